#pragma once

#include "store/Database.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hb {

class Collator;

// Upper case by a collator's locale, fast enough to fold every entry of a
// large tree: ASCII goes eight bytes at a time, other characters below U+0800
// (Latin, Greek, Cyrillic and the like) come from a table filled from the
// collator on first use, and only what the table cannot hold goes to the
// collator itself. Not thread-safe (the table fills lazily): one per thread.
class UpperCaser {
  public:
    explicit UpperCaser(const Collator& collator);

    std::string toUpper(std::string_view utf8) const;

    // Writes the upper case of utf8 at out[length] onwards, growing out as
    // needed, and returns the new length. out's size is capacity, not length.
    std::size_t appendUpper(std::string_view utf8, std::vector<char>& out, std::size_t length) const;

    // True when ASCII letters fold as plain a-z to A-Z and nothing else of
    // ASCII changes, so that an ASCII text keeps its length.
    bool plainAscii() const { return asciiStandard_; }

    // Folds n bytes of UTF-8 into out (room for n bytes), byte for byte:
    // false when some character's upper case has another length than the
    // character (then the caller folds text by text). Needs plainAscii().
    bool foldKeepingLength(const char* utf8, std::size_t n, char* out) const;

  private:
    static constexpr std::uint32_t kUnknown = 0;
    static constexpr std::uint32_t kComplex = 0xFF000000u;

    std::uint32_t entry(std::uint32_t codePoint) const;
    // Needs room for 2 * size + 8 bytes at out. False when some character
    // needs the collator.
    bool foldByTable(std::string_view utf8, char* out, std::size_t& written) const;

    const Collator& collator_;
    bool useTable_ = true;
    bool asciiSimple_ = true;   // every ASCII character has one ASCII upper case
    bool asciiStandard_ = true; // ... and it is the plain a-z to A-Z
    std::array<char, 128> asciiUpper_{};
    // Code points up to U+07FF: length << 24 | up to three UTF-8 bytes.
    mutable std::vector<std::uint32_t> table_;
};

// The first entry at or after start, in tree order, whose text matches text:
// case-insensitive matching compares upper cases, wholeWord compares whole
// texts instead of looking for the query inside them. npos when start is npos
// or past the end, or when nothing matches.
DatabaseTree::Index FindTreeNode(const DatabaseTree& tree, DatabaseTree::Index start, std::string_view text,
                                 bool caseSensitive, bool wholeWord, const UpperCaser& upper);
DatabaseTree::Index FindTreeNode(const DatabaseTree& tree, DatabaseTree::Index start, std::string_view text,
                                 bool caseSensitive, bool wholeWord, const Collator& collator);

} // namespace hb
