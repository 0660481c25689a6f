#pragma once

#include "store/StringArena.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hb {

class CodePage;

// A database held in memory: entries in tree order (depth-first pre-order),
// which is also the order of the file's lines, so an entry's index is its
// absolute index. One array per field and one text arena; no object per entry.
// Levels and the distances to an entry's parent and to the end of its subtree
// are stored in one or two bytes; the rare larger values live in side tables,
// so an entry costs about 9 bytes besides its text.
class DatabaseTree {
  public:
    using Index = std::uint32_t;
    static constexpr Index npos = 0xFFFFFFFFu;

    std::size_t size() const { return level_.size(); }
    bool empty() const { return level_.empty(); }

    std::uint32_t level(Index i) const
    {
        const std::uint8_t l = level_[i];
        return l != kWideLevel ? l : wideValue(wideLevels_, i);
    }
    std::string_view text(Index i) const
    {
        return std::string_view(arena_).substr(textBegin_[i], textBegin_[i + 1] - textBegin_[i]);
    }
    Index parent(Index i) const
    {
        const std::uint16_t d = parentDistance_[i];
        if (d == 0)
            return npos;
        return d != kWideDistance ? i - d : wideValue(wideParents_, i);
    }
    // One past the last entry of i's subtree.
    Index subtreeEnd(Index i) const
    {
        const std::uint16_t d = subtreeSize_[i];
        if (d == 0) // still open: the subtree runs to the last entry appended
            return static_cast<Index>(size());
        return d != kWideDistance ? i + d : wideSubtreeEnd(i);
    }
    Index firstChild(Index i) const { return (i + 1 < subtreeEnd(i)) ? i + 1 : npos; }
    Index nextSibling(Index i) const
    {
        const Index next = subtreeEnd(i);
        if (next >= size())
            return npos;
        // The entry right after a subtree is a sibling exactly when it is as deep.
        return level(next) == level(i) ? next : npos;
    }
    bool hasChildren(Index i) const { return i + 1 < subtreeEnd(i); }

    void clear();
    void swap(DatabaseTree& other) noexcept;
    void reserve(std::size_t entries, std::size_t textBytes);

    // Builder: appends an entry as the last child of parent (npos for a
    // root). parent must be the last appended entry or one of its ancestors.
    Index append(Index parent, std::string_view text);

    // Bytes in use by the entries (not counting reserved space).
    std::size_t memoryUsage() const;

  private:
    static constexpr std::uint8_t kWideLevel = 0xFF;
    static constexpr std::uint16_t kWideDistance = 0xFFFF;
    using WideValues = std::vector<std::pair<Index, Index>>; // sorted by entry
    static Index wideValue(const WideValues& values, Index i);
    Index wideSubtreeEnd(Index i) const;
    void closeSubtree(Index i, Index end);

    std::string arena_;
    std::vector<std::uint32_t> textBegin_{0}; // size() + 1 offsets into arena_
    std::vector<std::uint8_t> level_;
    std::vector<std::uint16_t> parentDistance_; // 0 for a root
    std::vector<std::uint16_t> subtreeSize_;    // 0 while the subtree is open
    WideValues wideLevels_;
    WideValues wideParents_;
    std::unordered_map<Index, Index> wideSubtreeEnds_; // subtrees close out of order
    std::vector<Index> open_;                          // the last appended entry and its ancestors
};

// A compact list of database lines (each already carrying its TAB indentation).
using LineList = StringArena;

// What a read that fails on an invalid level leaves in the caller's tree.
enum class OnInvalidLevel {
    KeepPartialTree,  // the entries read before the failing line
    KeepPreviousTree, // the tree is not touched at all
};

// Builds a tree from decoded text (UTF-8). Throws InvalidLevelError; on that
// error 'partial' (when given) receives the entries read before the line.
DatabaseTree ParseDatabaseText(std::string_view utf8, DatabaseTree* partial = nullptr);

// What a read found beyond the tree it built.
struct DatabaseReadInfo {
    bool endedAtNul = false; // the text ended at a NUL character, before the end of the file
};

// Replaces the tree's entries with the file's. A file that cannot be opened
// throws FileOpenError and leaves the tree as it was; an invalid level throws
// InvalidLevelError and leaves what 'onInvalidLevel' says.
// When stop is given and becomes true, the read ends early with
// ReadStoppedError and the tree is left as it was.
void ReadDatabaseFile(DatabaseTree& tree, const std::string& path, const CodePage& codePage,
                      OnInvalidLevel onInvalidLevel = OnInvalidLevel::KeepPartialTree,
                      const std::atomic<bool>* stop = nullptr, DatabaseReadInfo* info = nullptr);

// "Reading stopped": a read asked to stop did.
class ReadStoppedError : public std::runtime_error {
  public:
    ReadStoppedError() : std::runtime_error("Reading stopped") {}
};

// The same reading over bytes in memory, taken in pieces of pieceSize bytes
// (0: as the file reader takes them), for tests and fuzzing.
void ReadDatabaseBytes(DatabaseTree& tree, std::string_view bytes, const CodePage& codePage,
                       OnInvalidLevel onInvalidLevel = OnInvalidLevel::KeepPartialTree,
                       std::size_t pieceSize = 0, DatabaseReadInfo* info = nullptr);

// What reading a database file back gives, found while the file is written
// so that it need not be read again: the tree ReadDatabaseFile builds from the
// bytes written, or, when that read would fail (an invalid level), its error
// and an empty tree. With a reference tree (the tree the lines came from, say)
// that the read gives exactly, sameAsReference is set instead and tree is
// left empty: comparing costs less than building a copy.
struct ReadBack {
    const DatabaseTree* reference = nullptr; // in; must outlive the write
    DatabaseTree tree;
    bool sameAsReference = false;
    std::exception_ptr error;
};

// Each line followed by CR LF, in the code page, no byte-order mark, through
// SafeWriteFile. Throws FileCreateError. With readBack, fills it once the file
// is in place (left empty when the write fails).
void WriteDatabaseFile(const std::string& path, const LineList& lines, const CodePage& codePage,
                       ReadBack* readBack = nullptr);
// The same for lines made one at a time: next(line) points line at the next
// line (valid until the following call) and returns false after the last.
using LineSource = std::function<bool(std::string_view& line)>;
void WriteDatabaseFile(const std::string& path, const LineSource& next, const CodePage& codePage,
                       ReadBack* readBack = nullptr);
// The same, but a file that holds exactly the bytes that would be written is
// left as it is (not even its time changes): the bytes are compared with the
// file's first, and written only if they differ. lines() gives the lines from
// the first each time it is called (at most twice). Returns whether the file
// was written.
bool WriteDatabaseFileIfChanged(const std::string& path, const std::function<LineSource()>& lines,
                                const CodePage& codePage, ReadBack* readBack = nullptr);
std::string EncodeDatabaseLines(const LineList& lines, const CodePage& codePage);

struct DatabaseCounts {
    std::int32_t hashes = 0;
    std::int32_t nicks = 0;
};
DatabaseCounts CountDatabase(const DatabaseTree& tree);

} // namespace hb
