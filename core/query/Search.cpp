/*
 * Finds the first tree entry, at or after a start index, whose text contains or wholly equals a
 * query, by exact bytes or ignoring case. Ignoring case means that the query and the entries are
 * put in upper case by the same UpperCaser and then compared as bytes. UpperCaser folds ASCII
 * eight bytes at a time where it can, takes one- and two-byte characters from a table filled on
 * demand, and otherwise asks the collator. FindTreeNode checks the start index and picks the
 * search. Where ASCII folds the standard way, whole runs of entries are folded as one block, and a
 * block that does not keep its length is searched entry by entry.
 */
#include "query/Search.h"

#include "base/Platform.h"
#include "base/Utf.h"
#include "text/Collation.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace hb {

namespace {

// Languages whose upper-casing looks at neighbouring characters (Lithuanian
// drops a dot above after i, Greek drops accents and adds diaereses), so
// characters cannot be folded one by one.
bool UpperCaseNeedsContext(const std::string& locale)
{
    std::string language;
    for (char c : locale) {
        // Only the language part counts: "lt_LT" and "LT-lt" both give "lt".
        if (c == '_' || c == '-' || c == '@' || c == '.')
            break;
        language.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return language == "lt" || language == "el";
}

std::string Utf8Of(std::uint32_t codePoint)
{
    std::string s;
    utf::AppendUtf8(s, codePoint);
    return s;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// Upper case of eight ASCII bytes at once: 0x20 off each of a..z.
inline std::uint64_t UpperAsciiWord(std::uint64_t word)
{
    // Needs bytes below 0x80, so that no sum carries into the next byte. Adding 0x1F sets the high
    // bit from 'a' on (0x61 + 0x1F = 0x80), adding 5 sets it from '{' on (0x7B + 5 = 0x80). A byte
    // with only the first bit set is a letter, and 0x80 >> 2 is the 0x20 to take off.
    const std::uint64_t atLeastA = word + (0x80 - 'a') * kOnes;
    const std::uint64_t aboveZ = word + (0x80 - 'z' - 1) * kOnes;
    return word - (((atLeastA & ~aboveZ) & kHigh) >> 2);
}

// Folds n bytes into out (room for n + 8) eight at a time; false as soon as
// a byte is not ASCII.
inline bool FoldAscii(const unsigned char* p, std::size_t n, char* out)
{
    std::size_t i = 0;
    std::uint64_t word;
    for (; i + 8 <= n; i += 8) {
        std::memcpy(&word, p + i, 8);
        if (word & kHigh)
            return false;
        word = UpperAsciiWord(word);
        std::memcpy(out + i, &word, 8);
    }
    if (i < n) {
        // The tail is padded with zero bytes, which the folding leaves at zero. The store still
        // writes all eight bytes, hence the extra room asked of out.
        word = 0;
        std::memcpy(&word, p + i, n - i);
        if (word & kHigh)
            return false;
        word = UpperAsciiWord(word);
        std::memcpy(out + i, &word, 8);
    }
    return true;
}

} // namespace

// Asks the collator about each ASCII character once, to learn which shortcuts give its result. The
// table has 0x800 slots, one for each code point that UTF-8 writes in one or two bytes.
UpperCaser::UpperCaser(const Collator& collator) : collator_(collator), table_(0x800, kUnknown)
{
    useTable_ = !UpperCaseNeedsContext(collator.locale());
    for (int c = 0; c < 128; ++c) {
        const std::string upper = collator_.toUpper(std::string(1, static_cast<char>(c)));
        if (upper.size() == 1 && static_cast<unsigned char>(upper[0]) < 0x80)
            asciiUpper_[c] = upper[0];
        else
            asciiSimple_ = false; // e.g. the Turkish dotted capital I
        const char standard = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
        if (upper != std::string(1, standard))
            asciiStandard_ = false;
    }
    // Where neighbouring characters matter, even pure ASCII must go through the collator.
    asciiStandard_ = asciiStandard_ && useTable_;
}

// Looks up the upper case of a code point below 0x800, asking the collator the first time. The top
// byte holds the length and the low three the UTF-8 bytes, first byte lowest: é becomes É (C3 89),
// stored as 0x020089C3. The table is written without a lock although the method is const, so calls
// on one object must not overlap.
std::uint32_t UpperCaser::entry(std::uint32_t codePoint) const
{
    std::uint32_t& e = table_[codePoint];
    if (e == kUnknown) {
        const std::string upper = collator_.toUpper(Utf8Of(codePoint));
        // Only three bytes fit beneath the length; a longer or empty result sends the whole text
        // to the collator.
        if (upper.empty() || upper.size() > 3) {
            e = kComplex;
        } else {
            e = static_cast<std::uint32_t>(upper.size()) << 24;
            for (std::size_t k = 0; k < upper.size(); ++k)
                e |= static_cast<std::uint32_t>(static_cast<unsigned char>(upper[k])) << (8 * k);
        }
    }
    return e;
}

// Returns false when the text needs the collator. By then out may hold a partial result and
// written is not set, so the caller must start the text again.
bool UpperCaser::foldByTable(std::string_view utf8, char* out, std::size_t& written) const
{
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    if (asciiStandard_ && FoldAscii(p, n, out)) {
        written = n;
        return true;
    }
    char* const begin = out;
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80 && asciiSimple_) {
            *out++ = asciiUpper_[b];
            ++i;
            continue;
        }
        std::uint32_t codePoint;
        // An ASCII character gets here only when some ASCII character has no one-byte ASCII upper
        // case; all of them then go through the table.
        if (b < 0x80) {
            codePoint = b;
            i += 1;
        } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
            // Lead bytes C2..DF cover U+0080 to U+07FF, so the index stays inside the table. For
            // D0 BF it is (0x10 << 6) | 0x3F = 0x43F.
            codePoint = (static_cast<std::uint32_t>(b & 0x1F) << 6) | (p[i + 1] & 0x3F);
            i += 2;
        } else {
            return false;
        }
        const std::uint32_t e = entry(codePoint);
        if (e == kComplex)
            return false;
        const unsigned bytes = e >> 24;
        for (unsigned k = 0; k < bytes; ++k)
            *out++ = static_cast<char>((e >> (8 * k)) & 0xFF);
    }
    written = static_cast<std::size_t>(out - begin);
    return true;
}

// Folds so that every character stays at its offset, or returns false. ASCII is folded the
// standard way without asking, so call it only when plainAscii() holds. Unlike FoldAscii it stores
// a word only where eight bytes remain, so out needs just n bytes.
bool UpperCaser::foldKeepingLength(const char* utf8, std::size_t n, char* out) const
{
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    std::size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & kHigh) == 0) {
                word = UpperAsciiWord(word);
                std::memcpy(out + i, &word, 8);
                i += 8;
                continue;
            }
        }
        const unsigned char b = p[i];
        if (b < 0x80) {
            out[i] = asciiUpper_[b];
            ++i;
            continue;
        }
        if (b < 0xC2 || b > 0xDF || i + 1 >= n || (p[i + 1] & 0xC0) != 0x80)
            return false;
        const std::uint32_t e = entry((static_cast<std::uint32_t>(b & 0x1F) << 6) | (p[i + 1] & 0x3F));
        // A character that changes its length would shift all that follows: ı (two bytes) becomes
        // I (one byte).
        if ((e >> 24) != 2)
            return false;
        out[i] = static_cast<char>(e & 0xFF);
        out[i + 1] = static_cast<char>((e >> 8) & 0xFF);
        i += 2;
    }
    return true;
}

// Writes the upper case of the text at offset length and returns the new end. The size of out is
// only room, usually more than the text in use, so callers must go by the returned length. The
// vector may be reallocated, so pointers into it do not survive the call.
std::size_t UpperCaser::appendUpper(std::string_view utf8, std::vector<char>& out, std::size_t length) const
{
    // One byte folds to at most two (a two-byte character to at most three),
    // and the word-wide stores may write eight bytes past the end.
    const std::size_t room = 2 * utf8.size() + 8;
    if (out.size() < length + room)
        out.resize(std::max(2 * out.size(), length + room + 4096));
    std::size_t written = 0;
    if (useTable_ && foldByTable(utf8, out.data() + length, written))
        return length + written;
    // The collator's result may be longer than the room reserved above, so the size is checked
    // again.
    const std::string upper = collator_.toUpper(utf8);
    if (out.size() < length + upper.size())
        out.resize(length + upper.size());
    std::memcpy(out.data() + length, upper.data(), upper.size());
    return length + upper.size();
}

std::string UpperCaser::toUpper(std::string_view utf8) const
{
    std::vector<char> out;
    const std::size_t length = appendUpper(utf8, out, 0);
    return std::string(out.data(), length);
}

namespace {

using Index = DatabaseTree::Index;

inline bool IsAscii(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::uint64_t any = 0, word;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::memcpy(&word, p + i, 8);
        any |= word;
    }
    // The tail bytes all land in the lowest byte of the word, which the mask tests like the
    // others.
    for (; i < n; ++i)
        any |= p[i];
    return (any & kHigh) == 0;
}

// The folding loops reuse these between blocks.
struct Buffers {
    std::vector<char> folded;
    std::vector<std::size_t> begins;
};

// Entries never hold a line break (lines end at it), so folded texts joined
// by one can be searched as one block: a hit cannot straddle two entries.
constexpr char kSeparator = '\n';
// Folding in blocks bounds the buffer and lets an early match end the search before the rest is
// folded.
constexpr std::size_t kBlockBytes = 256 * 1024;

// Entries [first, last) folded one by one into a block; query is upper case.
Index FindInsideEntryByEntry(const DatabaseTree& tree, Index first, Index last, std::string_view query,
                             const UpperCaser& upper, Buffers& buffers)
{
    std::vector<char>& block = buffers.folded;
    std::vector<std::size_t>& begins = buffers.begins;
    const bool plainAscii = upper.plainAscii();
    while (first < last) {
        std::size_t length = 0;
        begins.clear();
        Index i = first;
        for (; i < last && length < kBlockBytes; ++i) {
            const std::string_view entry = tree.text(i);
            // Covers the separator and the eight bytes FoldAscii may write past the text;
            // appendUpper makes its own room.
            if (block.size() < length + 2 * entry.size() + 16)
                block.resize(2 * block.size() + 2 * entry.size() + 4096);
            block[length++] = kSeparator;
            begins.push_back(length);
            if (plainAscii && FoldAscii(reinterpret_cast<const unsigned char*>(entry.data()), entry.size(),
                                        block.data() + length))
                length += entry.size();
            else
                length = upper.appendUpper(entry, block, length);
        }
        if (const void* hit = platform::FindBytes(block.data(), length, query.data(), query.size())) {
            const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - block.data());
            // begins holds where each folded text starts, so the last start at or before the hit
            // names the entry. For "\nAB\nCDE" the starts are 1 and 4; a hit for "DE" at 5 gives
            // the second entry.
            const auto it = std::upper_bound(begins.begin(), begins.end(), at);
            return first + static_cast<Index>(it - begins.begin() - 1);
        }
        first = i;
    }
    return DatabaseTree::npos;
}

// The last entry of [first, last) whose text starts at or before p.
Index EntryAt(const DatabaseTree& tree, Index first, Index last, const char* p)
{
    // Keeps first at an entry starting at or before p, which the caller must ensure for the
    // initial one. Among entries starting at the same address the last wins, so empty texts are
    // passed over for the one that holds the byte.
    while (last - first > 1) {
        const Index middle = first + (last - first) / 2;
        if (tree.text(middle).data() <= p)
            first = middle;
        else
            last = middle;
    }
    return first;
}

Index FindWholeIgnoringCase(const DatabaseTree& tree, Index first, Index last, std::string_view query,
                            const UpperCaser& upper, Buffers& buffers);

// The texts of the entries lie one after another in the tree's text arena,
// so a run of entries is folded as one piece of memory; where folding keeps
// every length, an entry's folded text stands at the same offset as its text.
Index FindByBlocks(const DatabaseTree& tree, Index start, std::string_view query, bool wholeWord,
                   const UpperCaser& upper, Buffers& buffers)
{
    const Index size = static_cast<Index>(tree.size());
    const char* const arenaEnd = tree.text(size - 1).data() + tree.text(size - 1).size();
    for (Index first = start; first < size;) {
        const char* const begin = tree.text(first).data();
        // End the block with a whole entry.
        Index last = size;
        // The entry that reaches the limit is taken whole, so a block may exceed kBlockBytes, and
        // it holds at least one entry even if that one is longer than a block.
        if (static_cast<std::size_t>(arenaEnd - begin) > kBlockBytes)
            last = EntryAt(tree, first, size, begin + kBlockBytes) + 1;
        const char* const end = tree.text(last - 1).data() + tree.text(last - 1).size();
        const auto n = static_cast<std::size_t>(end - begin);
        if (buffers.folded.size() < n)
            buffers.folded.resize(n + 4096);
        char* const folded = buffers.folded.data();
        if (!upper.foldKeepingLength(begin, n, folded)) {
            // Only this block takes the slower way; the next one tries the block folding again.
            // The callee reuses and may reallocate buffers.folded, so the pointer folded is not
            // used after this.
            const Index found = wholeWord ? FindWholeIgnoringCase(tree, first, last, query, upper, buffers)
                                          : FindInsideEntryByEntry(tree, first, last, query, upper, buffers);
            if (found != DatabaseTree::npos)
                return found;
        } else if (wholeWord) {
            for (Index i = first; i < last; ++i) {
                const std::string_view text = tree.text(i);
                if (text.size() == query.size() &&
                    std::memcmp(folded + (text.data() - begin), query.data(), query.size()) == 0)
                    return i;
            }
        } else {
            std::size_t from = 0;
            while (from < n) {
                const void* hit = platform::FindBytes(folded + from, n - from, query.data(), query.size());
                if (!hit)
                    break;
                const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - folded);
                const Index entry = EntryAt(tree, first, last, begin + at);
                const std::string_view text = tree.text(entry);
                // The block has no separators, so a hit may span two entries: with "AB" and "CD"
                // side by side, "BC" is found at 1 but ends at 3, past the first entry's end at 2.
                if (begin + at + query.size() <= text.data() + text.size())
                    return entry;
                // Moves on by one byte, not by the query's length, as hits may overlap. With "A"
                // and "AA" side by side, "AA" is found at 0 across both entries, and the true
                // match starts at 1.
                from = at + 1; // the hit runs into the next entry
            }
        }
        first = last;
    }
    return DatabaseTree::npos;
}

// Entries [first, last) folded one by one and compared whole; query is upper case.
Index FindWholeIgnoringCase(const DatabaseTree& tree, Index first, Index last, std::string_view query,
                            const UpperCaser& upper, Buffers& buffers)
{
    const bool plainAscii = upper.plainAscii();
    for (Index i = first; i < last; ++i) {
        const std::string_view text = tree.text(i);
        // An ASCII text keeps its length in upper case.
        if (plainAscii && text.size() != query.size() && IsAscii(text))
            continue;
        const std::size_t length = upper.appendUpper(text, buffers.folded, 0);
        if (std::string_view(buffers.folded.data(), length) == query)
            return i;
    }
    return DatabaseTree::npos;
}

Index FindIgnoringCase(const DatabaseTree& tree, Index start, std::string_view text, bool wholeWord,
                       const UpperCaser& upper)
{
    // An empty whole-word query goes on and matches the first empty entry.
    if (text.empty() && !wholeWord)
        return start; // an empty query lies inside every text
    const std::string query = upper.toUpper(text);
    // Besides saving the search, this keeps a query from matching the separators between the
    // folded entries.
    if (query.find(kSeparator) != std::string::npos)
        return DatabaseTree::npos; // no entry holds a line break
    Buffers buffers;
    // The block search relies on standard ASCII folding; other locales fold each entry separately.
    if (upper.plainAscii())
        return FindByBlocks(tree, start, query, wholeWord, upper, buffers);
    const Index size = static_cast<Index>(tree.size());
    if (wholeWord)
        return FindWholeIgnoringCase(tree, start, size, query, upper, buffers);
    return FindInsideEntryByEntry(tree, start, size, query, upper, buffers);
}

} // namespace

DatabaseTree::Index FindTreeNode(const DatabaseTree& tree, DatabaseTree::Index start, std::string_view text,
                                 bool caseSensitive, bool wholeWord, const UpperCaser& upper)
{
    using Index = DatabaseTree::Index;
    const Index size = static_cast<Index>(tree.size());
    // The start entry itself is searched and the search does not wrap round, so a caller looking
    // for the next match passes the last result plus one; past the last entry that gives npos.
    if (start == DatabaseTree::npos || start >= size)
        return DatabaseTree::npos;
    if (!caseSensitive)
        return FindIgnoringCase(tree, start, text, wholeWord, upper);
    if (wholeWord) {
        for (Index i = start; i < size; ++i)
            if (tree.text(i) == text)
                return i;
        return DatabaseTree::npos;
    }
    for (Index i = start; i < size; ++i)
        if (tree.text(i).find(text) != std::string_view::npos)
            return i;
    return DatabaseTree::npos;
}

DatabaseTree::Index FindTreeNode(const DatabaseTree& tree, DatabaseTree::Index start, std::string_view text,
                                 bool caseSensitive, bool wholeWord, const Collator& collator)
{
    // Setting up an UpperCaser costs 128 collator calls and an empty table, so repeated searches
    // do better to keep one and call the other overload.
    const UpperCaser upper(collator);
    return FindTreeNode(tree, start, text, caseSensitive, wholeWord, upper);
}

} // namespace hb
