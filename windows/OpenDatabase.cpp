/*
 * Holds the current tree and builds what depends on it only when asked. replace() drops both
 * indexes, swaps the tree in and then signals; linkIndex() builds the cross-reference first if
 * needed. The notes view follows the notes file in the same lazy way.
 */
#include "OpenDatabase.h"

#include "config/Notes.h"
#include "config/TextEnvironment.h"

// Only a reference to text is kept, so it must outlive this object.
OpenDatabase::OpenDatabase(const hb::TextEnvironment& text, QObject* parent) : QObject(parent), text_(text) {}

// Defined here because the unique_ptr needs the complete NotesView type to delete it.
OpenDatabase::~OpenDatabase() = default;

void OpenDatabase::replace(hb::DatabaseTree& fresh, Replacement why)
{
    linkIndex_.reset();
    crossReference_.reset();
    tree_.swap(fresh);
    hb::DatabaseTree().swap(fresh); // the old entries go before the indexes grow again
    emit replaced();
    if (why == Replacement::Opened)
        emit opened();
}

const hb::CrossReferenceIndex& OpenDatabase::crossReference()
{
    if (!crossReference_)
        crossReference_.emplace(tree_);
    return *crossReference_;
}

const hb::LinkIndex& OpenDatabase::linkIndex()
{
    // The crossReference() call fills crossReference_ first, and it must stay in place as long as
    // this index.
    if (!linkIndex_)
        linkIndex_.emplace(tree_, crossReference(), text_.collator);
    return *linkIndex_;
}

void OpenDatabase::setNotesFile(hb::IniFile* ini)
{
    if (ini == notesFile_)
        return;
    // Drops the view with its remembered lookups before the file changes; notes() makes a new one
    // on demand.
    notes_.reset();
    notesFile_ = ini;
}

hb::NotesView* OpenDatabase::notes()
{
    if (!notesFile_)
        return nullptr;
    if (!notes_)
        notes_ = std::make_unique<hb::NotesView>(*notesFile_);
    return notes_.get();
}
