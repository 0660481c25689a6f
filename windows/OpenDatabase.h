#pragma once

#include "query/CrossReference.h"
#include "query/Links.h"
#include "store/Database.h"

#include <QObject>
#include <memory>
#include <optional>

namespace hb {
class IniFile;
class NotesView;
struct TextEnvironment;
} // namespace hb

// The database the windows show, shared by the main window and the linked
// accounts window: the tree, the indexes built over it on first use, and the
// notes as both windows read them. The indexes live as long as the tree's
// entries: a refresh that leaves the file as it was keeps them, and only a
// new tree drops them.
class OpenDatabase : public QObject {
    Q_OBJECT
  public:
    // Why a new tree came in.
    enum class Replacement {
        Rewritten, // the open database was written anew (a refresh cycle)
        Opened,    // a database file was read: start-up, "Открыть базу"
    };

    explicit OpenDatabase(const hb::TextEnvironment& text, QObject* parent = nullptr);
    ~OpenDatabase() override;

    const hb::DatabaseTree& tree() const { return tree_; }

    // Takes fresh's entries (fresh is left empty, its old entries freed
    // before any index is built again) and drops the indexes of the old ones.
    void replace(hb::DatabaseTree& fresh, Replacement why);

    // Built at the first call after a new tree: loading does not wait for them.
    const hb::CrossReferenceIndex& crossReference();
    const hb::LinkIndex& linkIndex();
    // Whether linkIndex() answers at once (a search then needs no wait cursor).
    bool hasLinkIndex() const { return linkIndex_.has_value(); }

    // notes.ini as the main window keeps it open; null once it is released.
    // The caller keeps the file alive until it sets another one or null.
    void setNotesFile(hb::IniFile* ini);
    hb::IniFile* notesFile() const { return notesFile_; }
    // The notes of that file with their lookups remembered; null without one.
    hb::NotesView* notes();

  signals:
    // The tree's entries changed: every index into the old ones is void.
    void replaced();
    // After replaced(), when the new tree was read from a database file.
    void opened();

  private:
    const hb::TextEnvironment& text_;
    hb::DatabaseTree tree_;
    std::optional<hb::CrossReferenceIndex> crossReference_;
    std::optional<hb::LinkIndex> linkIndex_; // points into crossReference_
    hb::IniFile* notesFile_ = nullptr;
    std::unique_ptr<hb::NotesView> notes_;
};
