#include "FuzzChecks.h"
#include "FuzzCommon.h"

#include "base/Errors.h"

#include <vector>

namespace hb::fuzz {

namespace {

struct Entry {
    std::size_t level = 0;
    std::string text;
    long long parent = -1;
};

struct PlainReading {
    std::vector<Entry> entries;
    std::string error; // the InvalidLevelError message, empty when none
};

// The level rule read as plainly as possible: a line's level is its count of
// leading TABs and spaces, the first line is a root whatever it is, and a
// line may be at most one level deeper than the line before it.
PlainReading ReadPlainly(std::string_view utf8)
{
    PlainReading reading;
    std::vector<long long> lastAtLevel;
    for (const std::string_view line : SplitLines(utf8)) {
        std::size_t level = 0;
        while (level < line.size() && (line[level] == '\t' || line[level] == ' '))
            ++level;
        Entry entry;
        entry.text = std::string(line.substr(level));
        if (reading.entries.empty()) {
            level = 0;
        } else if (level > reading.entries.back().level + 1) {
            reading.error = InvalidLevelError(static_cast<long long>(level), entry.text).what();
            return reading;
        }
        entry.level = level;
        entry.parent = level == 0 ? -1 : lastAtLevel[level - 1];
        lastAtLevel.resize(level);
        lastAtLevel.push_back(static_cast<long long>(reading.entries.size()));
        reading.entries.push_back(std::move(entry));
    }
    return reading;
}

// Compares every accessor of the tree with the plain reading.
std::string CompareTree(const DatabaseTree& tree, const std::vector<Entry>& entries, const char* what)
{
    const std::string prefix = std::string(what) + ": ";
    if (tree.size() != entries.size())
        return prefix + std::to_string(tree.size()) + " entries, expected " + std::to_string(entries.size());
    long long hashes = 0;
    long long nicks = 0;
    for (DatabaseTree::Index i = 0; i < tree.size(); ++i) {
        const Entry& e = entries[i];
        const std::string at = prefix + "entry " + std::to_string(i) + " ";
        if (tree.level(i) != e.level)
            return at + "level " + std::to_string(tree.level(i)) + ", expected " + std::to_string(e.level);
        if (tree.text(i) != e.text)
            return at + "text \"" + Printable(tree.text(i)) + "\", expected \"" + Printable(e.text) + "\"";
        const long long parent =
            tree.parent(i) == DatabaseTree::npos ? -1LL : static_cast<long long>(tree.parent(i));
        if (parent != e.parent)
            return at + "parent " + std::to_string(parent) + ", expected " + std::to_string(e.parent);
        // The subtree runs to the next entry that is not deeper.
        std::size_t end = i + 1;
        while (end < entries.size() && entries[end].level > e.level)
            ++end;
        if (tree.subtreeEnd(i) != end)
            return at + "subtree end " + std::to_string(tree.subtreeEnd(i)) + ", expected " +
                   std::to_string(end);
        const DatabaseTree::Index sibling = end < entries.size() && entries[end].level == e.level
                                                ? static_cast<DatabaseTree::Index>(end)
                                                : DatabaseTree::npos;
        if (tree.nextSibling(i) != sibling)
            return at + "next sibling wrong";
        if (tree.firstChild(i) != (end > i + 1 ? i + 1 : DatabaseTree::npos))
            return at + "first child wrong";
        hashes += e.level == 0;
        nicks += e.level == 1;
    }
    const DatabaseCounts counts = CountDatabase(tree);
    if (counts.hashes != hashes || counts.nicks != nicks)
        return prefix + "counts " + std::to_string(counts.hashes) + "/" + std::to_string(counts.nicks) +
               ", expected " + std::to_string(hashes) + "/" + std::to_string(nicks);
    return {};
}

// Decoding in pieces, cut where the input's own bytes say, gives the text
// and the encoding of decoding it whole.
std::string CheckPiecewiseDecoding(std::string_view bytes, const DecodedText& whole)
{
    const CodePage& codePage = TestCodePage();
    TextDecoder decoder(codePage);
    std::string text;
    std::size_t at = 0;
    std::size_t step = bytes.empty() ? 1 : static_cast<unsigned char>(bytes[0]) % 7 + 1;
    while (at < bytes.size()) {
        const std::size_t n = std::min(step, bytes.size() - at);
        if (!decoder.feed(bytes.substr(at, n), text))
            break;
        at += n;
        step = static_cast<unsigned char>(bytes[at - 1]) % 5 + 1;
    }
    if (!decoder.ended())
        decoder.finish(text);
    if (text != whole.utf8)
        return "decoding in pieces gives \"" + Printable(text) + "\", whole \"" + Printable(whole.utf8) +
               "\"";
    if (decoder.encoding() != whole.encoding)
        return "decoding in pieces chose another encoding";
    return {};
}

} // namespace

std::string CheckDatabaseBytes(std::string_view bytes)
{
    const CodePage& codePage = TestCodePage();
    const DecodedText decoded = DecodeFileText(bytes, codePage);
    if (std::string problem = CheckPiecewiseDecoding(bytes, decoded); !problem.empty())
        return problem;

    const PlainReading plain = ReadPlainly(decoded.utf8);
    DatabaseTree tree;
    std::string error;
    try {
        tree = ParseDatabaseText(decoded.utf8);
    } catch (const InvalidLevelError& e) {
        error = e.what();
        DatabaseTree partial;
        try {
            ParseDatabaseText(decoded.utf8, &partial);
        } catch (const InvalidLevelError&) {
        }
        tree.swap(partial);
    }
    if (error != plain.error)
        return "parse error \"" + Printable(error) + "\", expected \"" + Printable(plain.error) + "\"";
    if (std::string problem = CompareTree(tree, plain.entries, "parse"); !problem.empty())
        return problem;

    // The file reader's own reading (pieces, its own line cutting), fed from
    // memory in pieces as small as the input's last byte says, reads the same
    // tree: no scratch file per input.
    DatabaseTree fromFile;
    fromFile.append(DatabaseTree::npos, "left from before");
    std::string fileError;
    const std::size_t pieceSize = bytes.empty() ? 1 : static_cast<unsigned char>(bytes.back()) % 13 + 1;
    try {
        ReadDatabaseBytes(fromFile, bytes, codePage, OnInvalidLevel::KeepPartialTree, pieceSize);
    } catch (const InvalidLevelError& e) {
        fileError = e.what();
    }
    if (fileError != plain.error)
        return "file read error \"" + Printable(fileError) + "\", expected \"" + Printable(plain.error) +
               "\"";
    if (std::string problem = CompareTree(fromFile, plain.entries, "file read"); !problem.empty())
        return problem;

    // Written and read back, a tree whose texts the code page holds comes
    // back entry for entry.
    const LineList lines = TreeLines(tree);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!codePage.canEncode(lines[i]))
            return {};
    const std::string written = EncodeDatabaseLines(lines, codePage);
    // Code-page text that happens to begin with the bytes of a byte-order mark
    // ("яю", "юя", "п»ї") is read as that encoding: the format cannot say
    // otherwise. The program's own files begin with a hash, which never does.
    for (const std::string_view mark : {"\xFF\xFE", "\xFE\xFF", "\xEF\xBB\xBF"})
        if (written.starts_with(mark))
            return {};
    const DecodedText reread = DecodeFileText(written, codePage);
    DatabaseTree again;
    try {
        again = ParseDatabaseText(reread.utf8);
    } catch (const InvalidLevelError& e) {
        return std::string("written tree does not read back: ") + e.what();
    }
    return CompareTree(again, plain.entries, "written and read back");
}

} // namespace hb::fuzz
