#pragma once

#include "store/Database.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hb {

class IniFile;

enum class NoteColour { Normal, Blue, Red };

// The name under which a hash or an IP stands in notes.ini, as a section and
// as a key. A hash of letters, digits, '-' and '_' and an IP of the same
// characters with at least one dot stand as they are (so every hash and IP
// the program writes keeps its plain name); any other text could turn into
// another section or key ("=", "[", "]", a leading ';', blanks, line breaks)
// or meet a text of the other kind, so it stands as "%h" (hash) or "%i" (IP)
// followed by the text with every byte but letters, digits, '-', '_' and '.'
// written as '%' and two lower-case hex digits. Names compare without regard
// to letter case, as every INI name does.
std::string NoteHashName(std::string_view hash);
std::string NoteIpName(std::string_view ip);

// The notes kept in notes.ini: a note T on hash H and IP A is stored twice,
// as key A = T in section H and as key H = T in section A, under the names
// above. A section "exists" while it holds a key.
//
// Lookups are remembered while the file stays the same (its identity, size
// and modification time are checked at every call), so drawing a screenful
// of entries, each asking about every IP of its branch, costs one stat per
// entry and no re-read of the file.
class NotesView {
  public:
    explicit NotesView(IniFile& ini);

    IniFile& ini() const { return ini_; }

    // Whether some note names the hash, or the IP (its section exists).
    bool hashHasNotes(std::string_view hash) const;
    bool ipHasNotes(std::string_view ip) const;

    // The note of (hash, ip): key ip of section hash; a hand-edited file that
    // lost that half still shows the other one, so the note cannot vanish by
    // an edit of a cell that looked empty.
    std::string note(std::string_view hash, std::string_view ip) const;

    // Writes both halves of the note, or removes both (and any section left
    // without keys) when text is empty. Line breaks become spaces: a value is
    // one line. A row without a hash or an IP has nothing to key a note by and
    // is ignored. Nothing is written when the file already says the same.
    // Throws IniWriteError when a write or a section removal fails; a failed
    // key removal is silent.
    void saveNote(std::string_view hash, std::string_view ip, std::string_view text);

    // The colour of a tree entry: a hash is blue when some note has it and red
    // when some IP of its branch has a note with it; an IP is blue when some
    // note has it and red when its pair with its hash has a note; nicks and
    // deeper entries stay normal.
    NoteColour treeEntryColour(const DatabaseTree& tree, DatabaseTree::Index entry) const;

    // The colour of a grid cell: the IP column is blue when its IP has notes;
    // a data row with a note is red throughout.
    NoteColour gridCellColour(int column, int row, std::string_view ip, std::string_view noteText) const;

    // The value actually stored for a typed note (one line).
    static std::string NoteValue(std::string_view text);

  private:
    struct FileStamp {
        bool exists = false;
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t mtimeSec = 0, mtimeNsec = 0;
        bool operator==(const FileStamp&) const = default;
    };
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // By names as they stand in the file.
    bool sectionExists(std::string_view section) const;
    void refresh() const;
    void forget() const;
    bool cachedSection(std::string_view section) const;
    bool cachedKey(std::string_view section, std::string_view key) const;

    IniFile& ini_;
    mutable FileStamp stamp_;
    mutable bool stampValid_ = false;
    mutable std::unordered_map<std::string, bool, StringHash, std::equal_to<>> sections_;
    mutable std::unordered_map<std::string, bool, StringHash, std::equal_to<>> keys_;
    mutable std::string keyBuffer_;
    mutable std::string hashName_, ipName_;
};

} // namespace hb
