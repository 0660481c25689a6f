/*
 * Follows a text database from bytes to tree and back. Reading decodes the bytes by their
 * byte-order mark or else by the code page, and takes the number of leading blanks of a line as
 * its level in the tree; writing encodes lines with CR LF and can hand back the tree that the new
 * file reads as. DumpTree and ErrorOf turn trees and exceptions into plain strings, so that
 * results can be compared with written-out expectations or with a second way to the same result.
 * Large, deep, cut and random inputs test the limits of both directions.
 */
#include "store/Database.h"
#include "ProgramTexts.h"
#include "TempDir.h"
#include "base/Errors.h"
#include "store/FileStamp.h"
#include "text/TextCodec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>

using namespace hb;
using namespace std::string_literals;

namespace {

const CodePage& Cp1251()
{
    return *CodePage::Get("windows-1251");
}

using Dump = std::vector<std::string>;

// "<depth> <text>" for every entry, found by walking children and siblings
// (not by index), and checked against the stored level and parent.
Dump DumpTree(const DatabaseTree& tree)
{
    Dump out;
    if (tree.empty())
        return out;
    // An explicit stack takes the place of recursion, so the depth of the tree doesn't use up the
    // call stack.
    std::vector<std::pair<DatabaseTree::Index, std::uint32_t>> stack; // entry, depth
    // The roots are linked as siblings of one another, starting with entry 0, so following
    // nextSibling from there reaches each of them.
    for (auto root = DatabaseTree::Index{0}; root != DatabaseTree::npos; root = tree.nextSibling(root))
        stack.emplace_back(root, 0);
    // The last element is taken first, so the order is reversed to visit the first root first. The
    // children are pushed in reverse below for the same reason.
    std::reverse(stack.begin(), stack.end());
    std::size_t visited = 0;
    while (!stack.empty()) {
        const auto [i, depth] = stack.back();
        stack.pop_back();
        // Depth-first order has to match the stored order: the entry visited after n others must
        // have index n.
        EXPECT_EQ(i, visited++) << "tree order is index order";
        EXPECT_EQ(tree.level(i), depth);
        out.push_back(std::to_string(depth) + " " + std::string(tree.text(i)));
        std::vector<DatabaseTree::Index> children;
        for (auto c = tree.firstChild(i); c != DatabaseTree::npos; c = tree.nextSibling(c)) {
            EXPECT_EQ(tree.parent(c), i);
            children.push_back(c);
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.emplace_back(*it, depth + 1);
    }
    // An entry that no child or sibling link leads to would leave this count short of the size.
    EXPECT_EQ(visited, tree.size());
    return out;
}

// Returns the message of an Error, or an empty string when nothing was thrown. Exceptions of other
// types pass through and fail the test.
std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

struct ReadCase {
    // Becomes part of the test's name, for which GoogleTest accepts letters, digits and
    // underscores, without repeats.
    const char* name;
    std::string bytes;
    Dump tree;         // after the read (the partial tree when it fails)
    std::string error; // empty when the read succeeds
};

class ReadDatabaseTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadDatabaseTest, BuildsTheTreeTheFileDescribes)
{
    const ReadCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write("db.txt", c.bytes);
    DatabaseTree tree;
    // An entry from before the read shows whether the old tree is replaced, as here, or kept, as
    // in the second read below.
    tree.append(DatabaseTree::npos, "previous");
    EXPECT_EQ(ErrorOf([&] { ReadDatabaseFile(tree, path, Cp1251()); }), c.error);
    EXPECT_EQ(DumpTree(tree), c.tree);

    // By default a failed read leaves the entries before the bad line in the tree. With
    // KeepPreviousTree the same file must give the same error but leave the old tree untouched.
    if (!c.error.empty()) {
        DatabaseTree kept;
        kept.append(DatabaseTree::npos, "previous");
        EXPECT_EQ(ErrorOf([&] { ReadDatabaseFile(kept, path, Cp1251(), OnInvalidLevel::KeepPreviousTree); }),
                  c.error);
        EXPECT_EQ(DumpTree(kept), Dump{"0 previous"});
    }
}

// An address repeats under two nicks, and two nicks differ in case alone. The expected tree keeps
// them as separate entries with their text unchanged, including the zeros in 192.168.001.2.
const std::string kDatabase = "0123456789abcdef0123456789abcdef\r\n"
                              "\tVasya\r\n"
                              "\t\t10.0.0.1\r\n"
                              "\t\t192.168.001.2\r\n"
                              "\tPetya\r\n"
                              "\t\t10.0.0.1\r\n"
                              "ffffffffffffffffffffffffffffffff\r\n"
                              "\tvasya\r\n"
                              "\t\t8.8.8.8\r\n";
const Dump kDatabaseTree = {
    "0 0123456789abcdef0123456789abcdef", "1 Vasya", "2 10.0.0.1", "2 192.168.001.2", "1 Petya", "2 10.0.0.1",
    "0 ffffffffffffffffffffffffffffffff", "1 vasya", "2 8.8.8.8"};

// A level is the count of leading tabs and spaces, and may exceed that of the line before by at
// most one. " \t \tx y" has four blanks, so after "h" at level 0 it is refused as level 4. The
// first line is a root however far it is indented: "\t\th" becomes "0 h", and a line with two
// blanks right after it is too deep. A blank line is a root with empty text, so addresses that
// follow it have lost their nick and are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadDatabaseTest,
    ::testing::Values(
        ReadCase{"Empty", "", {}, ""}, ReadCase{"Database", kDatabase, kDatabaseTree, ""},
        ReadCase{"NoFinalBreak", kDatabase.substr(0, kDatabase.size() - 2), kDatabaseTree, ""},
        ReadCase{"LfAndCrBreaks", "h\n\tn\r\t\tip\r\n\tm\n", {"0 h", "1 n", "2 ip", "1 m"}, ""},
        ReadCase{"SpacesIndentLikeTabs",
                 "h\r\n n\r\n\t 1.1.1.1\r\n  2.2.2.2\r\n",
                 {"0 h", "1 n", "2 1.1.1.1", "2 2.2.2.2"},
                 ""},
        ReadCase{"TextKeptExactly", "h \r\n\tn  x \r\n", {"0 h ", "1 n  x "}, ""},
        ReadCase{"BlankLinesAreRoots",
                 "\r\nh\r\n\tn\r\n\r\n\r\nh2\r\n",
                 {"0 ", "0 h", "1 n", "0 ", "0 ", "0 h2"},
                 ""},
        ReadCase{"BlankLineBeforeIps",
                 "h\r\n\tn\r\n\r\n\t\t1.1.1.1\r\n",
                 {"0 h", "1 n", "0 "},
                 "Invalid level (2) for item \"1.1.1.1\""},
        ReadCase{"IpUnderHash",
                 "h\r\n\tn\r\nh2\r\n\t\t1.1.1.1\r\n\tm\r\n",
                 {"0 h", "1 n", "0 h2"},
                 "Invalid level (2) for item \"1.1.1.1\""},
        ReadCase{"IndentedFirstLine", "\t\th\r\n\tn\r\nh2\r\n", {"0 h", "1 n", "0 h2"}, ""},
        ReadCase{
            "IndentedFirstLineThenTooDeep", "\th\r\n\t\tn\r\n", {"0 h"}, "Invalid level (2) for item \"n\""},
        ReadCase{"LevelThreeAndBack",
                 "h\r\n\tn\r\n\t\tip\r\n\t\t\tdeep\r\n\tm\r\nh2\r\n",
                 {"0 h", "1 n", "2 ip", "3 deep", "1 m", "0 h2"},
                 ""},
        ReadCase{"MixedIndentTooDeep", "h\r\n \t \tx y\r\n", {"0 h"}, "Invalid level (4) for item \"x y\""},
        ReadCase{"Windows1251", "h\r\n\t\xC2\xE0\xF1\xFF\r\n", {"0 h", "1 Вася"}, ""},
        ReadCase{
            "Utf8WithMark", "\xEF\xBB\xBFh\r\n\t\xD0\x92\xD0\xB0\xD1\x81\xD1\x8F\r\n", {"0 h", "1 Вася"}, ""},
        ReadCase{"Utf8WithoutMarkIsCodePage", "h\r\n\t\xD0\x92\xD0\xB0\r\n", {"0 h", "1 Р’Р°"}, ""},
        ReadCase{"Utf16LE", "\xFF\xFEh\0\r\0\n\0\t\0\x12\x04\r\0\n\0"s, {"0 h", "1 В"}, ""},
        ReadCase{"Utf16BE", "\xFE\xFF\0h\0\n\0\t\x04\x12"s, {"0 h", "1 В"}, ""},
        ReadCase{"NulEndsTheText", "h\r\n\tn\0\r\n\t\tjunk\r\nx\r\n"s, {"0 h", "1 n"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

TEST(ReadDatabaseFile, FilesThatCannotBeOpenedLeaveTheTreeAlone)
{
    TempDir dir;
    DatabaseTree tree;
    tree.append(DatabaseTree::npos, "previous");
    const std::string missing = dir.file("missing.txt");
    EXPECT_EQ(ErrorOf([&] { ReadDatabaseFile(tree, missing, Cp1251()); }),
              "Cannot open file \"" + missing + "\". " + testing_platform::MissingFileReason());
    // A folder exists but can't be read as a file, so it must be reported as an error and not
    // taken for an empty database.
    const std::string folder = dir.path().string();
    EXPECT_EQ(ErrorOf([&] { ReadDatabaseFile(tree, folder, Cp1251()); }),
              "Cannot open file \"" + folder + "\". " + testing_platform::IsFolderReason());
    // Where permission bits don't stop the current user, as for root, the locked file would simply
    // open, so this part is left out.
    if (!testing_platform::PermissionsDoNotBind()) {
        const std::string locked = dir.write("locked.txt", "h\r\n");
        chmod(locked.c_str(), 0);
        EXPECT_EQ(ErrorOf([&] { ReadDatabaseFile(tree, locked, Cp1251()); }),
                  "Cannot open file \"" + locked + "\". " + testing_platform::AccessDeniedReason());
    }
    // None of the failed opens above may have cleared the tree, although the reads were made with
    // the default handling of errors.
    EXPECT_EQ(DumpTree(tree), Dump{"0 previous"});
}

TEST(ReadDatabaseFile, ReadingInPiecesGivesTheSameTreeAsReadingWhole)
{
    // Line breaks, multi-byte characters and surrogate pairs cut by the
    // reader's piece boundaries (1 MiB) at every offset.
    constexpr std::size_t kPiece = 1 << 20;
    for (const std::string& tail : {"\r\n\tВася\r\n\t\t1.1.1.1\r\n"s, "\r\n\t😀x\r\n"s}) {
        for (std::size_t shift = 0; shift < 8; ++shift) {
            for (const std::string& mark : {""s, "\xEF\xBB\xBF"s}) {
                std::string text = mark + "h";
                // The text before the tail is kPiece - 4 + shift bytes long, mark included, so the
                // boundary moves through the start of the tail. With shift 0 it falls after four
                // bytes, CR, LF, tab and the first byte of a UTF-8 "В"; with shift 3 it falls
                // between CR and LF; with shift 4 just before CR.
                text.append(kPiece - text.size() - 4 + shift, 'f');
                text += tail;
                // Without a mark the reader assumes the code page, so the text has to be encoded
                // in it. With a mark the UTF-8 bytes are written as they are.
                const std::string bytes = mark.empty() ? Cp1251().encode(text) : text;
                TempDir dir;
                DatabaseTree tree;
                ReadDatabaseFile(tree, dir.write("db.txt", bytes), Cp1251());
                // The expected tree comes from decoding the same bytes in one go and parsing the
                // result, with no piece boundaries.
                EXPECT_EQ(DumpTree(tree), DumpTree(ParseDatabaseText(DecodeFileText(bytes, Cp1251()).utf8)))
                    << "shift " << shift << " mark " << mark.size();
            }
            // UTF-16: a pair or a CR LF split between pieces.
            std::string bytes = "\xFF\xFE";
            // UTF-16 LE stores these characters as their ASCII byte and a zero. The s suffix keeps
            // the zeros, at which a plain C string would end.
            bytes += "h\0"s;
            // Adds whole two-byte units, so the size stays even. For shift 3 the loop stops at
            // kPiece - 2: CR fills the end of the first piece and LF opens the next.
            while (bytes.size() < kPiece - 6 + shift)
                bytes += "f\0"s;
            bytes += "\r\0\n\0\t\0\x3D\xD8\x00\xDE\r\0\n\0\t\0"s;
            TempDir dir;
            DatabaseTree tree;
            ReadDatabaseFile(tree, dir.write("db16.txt", bytes), Cp1251());
            const Dump dump = DumpTree(tree);
            ASSERT_EQ(dump.size(), 3u) << "shift " << shift;
            EXPECT_EQ(dump[1], "1 😀");
            // The text ends with a lone tab, which makes an entry at level 1 with no text.
            EXPECT_EQ(dump[2], "1 ");
        }
    }
}

TEST(ReadDatabaseFile, SurvivesHostileFiles)
{
    TempDir dir;
    DatabaseTree tree;

    // A million blank lines: a million empty roots, each counted as a hash.
    ReadDatabaseFile(tree, dir.write("blank.txt", std::string(1000000, '\n')), Cp1251());
    EXPECT_EQ(tree.size(), 1000000u);
    EXPECT_EQ(CountDatabase(tree).hashes, 1000000);
    EXPECT_EQ(tree.text(999999), "");

    // One line of 100 MB.
    const std::string longLine(100u << 20, 'x');
    ReadDatabaseFile(tree, dir.write("long.txt", longLine), Cp1251());
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree.text(0).size(), longLine.size());

    // Random bytes: either a tree or the invalid level error, nothing else.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::string bytes(4096, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        // A NUL ends the text, so random bytes would often be read just up to the first one.
        // Turning NULs into tabs in odd rounds lets the parser get further and meet more indents.
        if (round % 2)
            std::replace(bytes.begin(), bytes.end(), '\0', '\t');
        // Every third round starts with the UTF-16 LE mark, which sends the random bytes through
        // that decoder.
        const std::string path = dir.write("binary.txt", (round % 3 == 0 ? "\xFF\xFE" : "") + bytes);
        try {
            ReadDatabaseFile(tree, path, Cp1251());
        } catch (const InvalidLevelError&) {
        }
        // Checked after failed reads too: the partial tree they leave must still have roots at
        // level 0 and each child one level below its parent.
        for (DatabaseTree::Index i = 0; i < tree.size(); ++i) {
            const DatabaseTree::Index parent = tree.parent(i);
            ASSERT_EQ(tree.level(i), parent == DatabaseTree::npos ? 0u : tree.level(parent) + 1);
        }
    }
}

TEST(DatabaseTree, KeepsDeepAndWideTreesNavigable)
{
    // Deeper than a byte of level and wider than two bytes of distance.
    std::string text = "h\r\n\tn\r\n";
    for (int i = 0; i < 70000; ++i)
        text += "\t\t" + std::to_string(i) + "\r\n";
    text += "\tm\r\nh2\r\n";
    for (int depth = 1; depth <= 300; ++depth)
        text += std::string(depth, ' ') + "d" + std::to_string(depth) + "\r\n";
    text += "h3\r\n";
    const DatabaseTree tree = ParseDatabaseText(text);
    // Index by index: h is 0, n is 1, the 70000 addresses take 2 to 70001, m is 70002 and h2 is
    // 70003. d1 to d300 follow, so d300 is 70303 and h3 is 70304.
    const DatabaseTree::Index n = 1, m = 70002, h2 = 70003, deepest = h2 + 300, h3 = deepest + 1;
    ASSERT_EQ(tree.size(), h3 + 1u);
    // The end is one past the last descendant, here the index of the next root.
    EXPECT_EQ(tree.subtreeEnd(0), h2);
    EXPECT_EQ(tree.nextSibling(0), h2);
    EXPECT_EQ(tree.nextSibling(n), m);
    EXPECT_EQ(tree.parent(m), 0u);
    // The last address, 70001, lies 70000 entries after its parent, more than the 65535 that two
    // bytes can hold.
    EXPECT_EQ(tree.parent(m - 1), n);
    EXPECT_EQ(tree.level(deepest), 300u);
    EXPECT_EQ(tree.text(deepest), "d300");
    EXPECT_EQ(tree.parent(deepest), deepest - 1);
    EXPECT_EQ(tree.nextSibling(h2), h3);
    EXPECT_EQ(tree.firstChild(deepest), DatabaseTree::npos);
    EXPECT_EQ(tree.nextSibling(h3), DatabaseTree::npos);
    const DatabaseCounts counts = CountDatabase(tree);
    EXPECT_EQ(counts.hashes, 3);
    // Nicks are the entries at level 1: n, m and d1. The deeper ones of the chain are not counted.
    EXPECT_EQ(counts.nicks, 3);
    EXPECT_EQ(DumpTree(tree).size(), tree.size());

    // A chain a million entries deep is built and walked without recursion.
    DatabaseTree chain;
    DatabaseTree::Index last = DatabaseTree::npos;
    // Appending to npos makes a root, and each later entry becomes the child of the one before, so
    // the last has level 999999.
    for (int i = 0; i < 1000000; ++i)
        last = chain.append(last, "x");
    EXPECT_EQ(chain.level(last), 999999u);
    EXPECT_EQ(chain.subtreeEnd(0), 1000000u);
    EXPECT_EQ(CountDatabase(chain).nicks, 1);
    chain.clear();
    EXPECT_TRUE(chain.empty());
}

TEST(WriteDatabaseFile, WritesCodePageLinesWithCrLfAndReadsBack)
{
    TempDir dir;
    const std::string path = dir.file("db.txt");
    LineList lines;
    for (const char* line :
         {"0123456789abcdef0123456789abcdef", "\tВася", "\t\t10.0.0.1", "\tNick日", "\t\t1.2.3.4"})
        lines.push_back(line);
    WriteDatabaseFile(path, lines, Cp1251());
    // The code page has no character for the last one of "Nick日", so a question mark is written
    // and the name reads back as "Nick?".
    EXPECT_EQ(ReadBytes(path), "0123456789abcdef0123456789abcdef\r\n\t\xC2\xE0\xF1\xFF\r\n\t\t10.0.0.1\r\n"
                               "\tNick?\r\n\t\t1.2.3.4\r\n");

    DatabaseTree tree;
    ReadDatabaseFile(tree, path, Cp1251());
    EXPECT_EQ(DumpTree(tree),
              (Dump{"0 0123456789abcdef0123456789abcdef", "1 Вася", "2 10.0.0.1", "1 Nick?", "2 1.2.3.4"}));
    const DatabaseCounts counts = CountDatabase(tree);
    EXPECT_EQ(DatabaseSummary(counts.hashes, counts.nicks), "В базе содержится 1 хешей и 2 ников");

    // Lines longer than the writer's buffer, between short ones.
    LineList longLines;
    // Each of the two long lines is over 3 MiB. The short lines around them show that the order of
    // the output holds when a line doesn't fit the buffer.
    const std::string longNick(3 << 20, 'n');
    for (const std::string& line : {"h"s, "\t" + longNick, "\t\tВ"s, "\t" + longNick + "Ж"})
        longLines.push_back(line);
    WriteDatabaseFile(path, longLines, Cp1251());
    EXPECT_EQ(ReadBytes(path), "h\r\n\t" + longNick + "\r\n\t\t\xC2\r\n\t" + longNick + "\xC6\r\n");
    EXPECT_EQ(ReadBytes(path), EncodeDatabaseLines(longLines, Cp1251()));

    // Writing no lines must cut the long file from before down to nothing, and reading it must
    // then empty a tree that still has entries.
    WriteDatabaseFile(path, LineList{}, Cp1251());
    EXPECT_EQ(ReadBytes(path), "");
    ReadDatabaseFile(tree, path, Cp1251());
    EXPECT_TRUE(tree.empty());
    EXPECT_EQ(DatabaseSummary(CountDatabase(tree).hashes, CountDatabase(tree).nicks),
              "В базе содержится 0 хешей и 0 ников");

    const std::string inMissingFolder = dir.file("no/db.txt");
    EXPECT_EQ(ErrorOf([&] { WriteDatabaseFile(inMissingFolder, lines, Cp1251()); }),
              "Cannot create file \"" + inMissingFolder + "\". " + testing_platform::MissingFolderReason());
}

// The tree handed back by a write is what reading the written file gives,
// also where that is not the lines written: characters the code page lacks,
// a first line whose bytes read as a byte-order mark, line breaks and NULs
// inside a line, leading blanks that change the level or make it invalid.
TEST(WriteDatabaseFile, ReadBackIsWhatReadingTheWrittenFileGives)
{
    const std::string longNick(3 << 20, 'n');
    // The lines are written as given, and the file is then read by its own rules. "\tab\rcd" is
    // one line here but reads as two, "ab" at level 1 and "cd" as a root. "яю" at the very start
    // is encoded as FF FE, so the bytes after it are read as UTF-16.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"0123456789abcdef0123456789abcdef", "\tВася", "\t\t10.0.0.1", "\tNick日", "\t\t1.2.3.4", "h2",
         "\tx\x01y\x0Bz", "\t\tip\tinside"},
        {"яюabc", "\tВася", "\t\t1.1.1.1"},       // FF FE: read as UTF-16 LE
        {"юяabc", "\tn", "\t\t1.1.1.1"},          // FE FF: UTF-16 BE
        {"п»їabc", "\tВася", "\tnick", "\t\tip"}, // EF BB BF: the rest as UTF-8
        {"", "яюabc", "\tn"},                     // a mark's bytes after the start are text
        {"a", "\tb", "\t\tc", "яю"},              //
        {"h", "\tab\rcd", "\tx\ny", "\tend\r", "\t\tip"},
        {"h", "\tbe\0fore"s, "\tafter", "\t\tip"}, // a NUL ends the text
        {"h", "\tn", " \tblank-led ip", "\t \tdeep"},
        {"h", "\t nick"},                         // level 2 under a hash: invalid
        {"h", "\tn", "\t\tip", "\t\t\t\tdeeper"}, // invalid
        {"h", "\t" + longNick, "\t\tВ", "\t" + longNick + "Ж", "\t\t1"},
    };
    TempDir dir;
    const std::string path = dir.file("db.txt");
    for (const auto& texts : cases) {
        LineList lines;
        for (const std::string& text : texts)
            lines.push_back(text);
        // Each case goes through both forms of the call, a source that is asked for one line after
        // another and a ready list, which must give the same file and tree.
        for (const bool streamed : {false, true}) {
            SCOPED_TRACE((texts.empty() ? "(none)" : texts.front()) + (streamed ? " streamed" : " listed"));
            ReadBack back;
            if (streamed) {
                std::size_t i = 0;
                WriteDatabaseFile(
                    path,
                    [&](std::string_view& line) {
                        // Returning false ends the input. The view handed out points into the
                        // list, which outlives the call.
                        if (i == lines.size())
                            return false;
                        line = lines[i++];
                        return true;
                    },
                    Cp1251(), &back);
            } else {
                WriteDatabaseFile(path, lines, Cp1251(), &back);
            }
            EXPECT_EQ(ReadBytes(path), EncodeDatabaseLines(lines, Cp1251()));
            DatabaseTree read;
            // The tree starts empty and is kept on an invalid level, so for such a case the
            // comparison below expects an empty read-back tree as well.
            const std::string readError =
                ErrorOf([&] { ReadDatabaseFile(read, path, Cp1251(), OnInvalidLevel::KeepPreviousTree); });
            std::string backError;
            // An invalid level doesn't make the write throw: the file is written in full, and the
            // exception waits in back.error. Rethrowing it here gives its text for the comparison.
            if (back.error)
                backError = ErrorOf([&] { std::rethrow_exception(back.error); });
            EXPECT_EQ(backError, readError);
            EXPECT_EQ(DumpTree(back.tree), DumpTree(read));

            // Against the tree the file reads as, nothing is built.
            if (back.error)
                continue;
            ReadBack again;
            // The reference is passed by address, so the tree has to stay alive until the write is
            // done.
            again.reference = &read;
            WriteDatabaseFile(path, lines, Cp1251(), &again);
            EXPECT_TRUE(again.sameAsReference);
            EXPECT_TRUE(again.tree.empty());
        }
    }
}

// Against a reference tree that is not what the file reads as, the read-back
// tree is built in full, whether the difference comes first, in the middle or
// at the end.
TEST(WriteDatabaseFile, ReadBackBuildsTheTreeWhereTheReferenceDiffers)
{
    const Dump lines = {"h1", "\tn1", "\t\t1.1.1.1", "\t\t1.1.1.2", "h2", "\tn2", "\t\t2.2.2.2"};
    auto treeOf = [](const Dump& texts) {
        std::string text;
        for (const std::string& line : texts)
            text += line + "\n";
        // LF is enough here, because the parser makes the same entries from it as from CR LF.
        return ParseDatabaseText(text);
    };
    auto with = [&](std::size_t i, const std::string& line) {
        Dump changed = lines;
        changed[i] = line;
        return changed;
    };
    Dump longer = lines;
    // This reference agrees with the file to the end of the file's lines, so the difference is
    // just the entry left over.
    longer.push_back("\t\t2.2.2.3");
    const std::vector<Dump> references = {
        {},
        Dump(lines.begin(), lines.end() - 1),
        longer,
        with(0, "h0"),
        with(3, "\t\t1.1.1.3"),
        with(4, "\th2"), // same text, another parent
        with(6, "\t\t2.2.2.2 "),
    };
    TempDir dir;
    const std::string path = dir.file("db.txt");
    LineList list;
    for (const std::string& line : lines)
        list.push_back(line);
    for (const Dump& referenceLines : references) {
        SCOPED_TRACE(testing::PrintToString(referenceLines));
        const DatabaseTree reference = treeOf(referenceLines);
        ReadBack back;
        back.reference = &reference;
        WriteDatabaseFile(path, list, Cp1251(), &back);
        EXPECT_FALSE(back.sameAsReference);
        // The entries that matched before the difference have to be there too. With the fourth
        // line changed, the first three are equal to the reference, yet the tree returned must
        // hold all seven.
        EXPECT_EQ(DumpTree(back.tree), DumpTree(treeOf(lines)));
    }
}

// A file that already holds the bytes is left alone; any other is written
// whole, whether it differs at the start, in the middle, at the end or is
// missing.
TEST(WriteDatabaseFileIfChanged, WritesOnlyWhenTheBytesDiffer)
{
    LineList lines;
    for (const char* line :
         {"0123456789abcdef0123456789abcdef", "\tВася", "\t\t10.0.0.1", "\tNick", "\t\t1.2.3.4"})
        lines.push_back(line);
    const std::string bytes = EncodeDatabaseLines(lines, Cp1251());
    std::string middle = bytes;
    // Flips one bit, so the length stays the same and the file can be told apart by its contents
    // alone.
    middle[bytes.size() / 2] ^= 1;
    struct Case {
        const char* name;
        std::optional<std::string> before; // none: no file
        bool written;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, true},
        {"same", bytes, false},
        {"empty", "", true},
        {"longer", bytes + "x", true},
        {"shorter", bytes.substr(0, bytes.size() - 2), true},
        {"middle", middle, true},
        {"first byte", "1" + bytes.substr(1), true},
    };
    TempDir dir;
    const std::string path = dir.file("db.txt");
    DatabaseTree expected;
    ReadDatabaseBytes(expected, bytes, Cp1251());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left behind, so that the "missing" case really has no file.
        std::filesystem::remove(path);
        if (c.before)
            dir.write("db.txt", *c.before);
        // Taken after the file has been prepared, so any change found later comes from the call
        // under test.
        const FileStamp before = FileStamp::Of(path);
        ReadBack back;
        int sources = 0;
        const bool written = WriteDatabaseFileIfChanged(
            path,
            [&]() -> LineSource {
                // The function is given a maker of sources and not a single one, since a source
                // can't be rewound. Comparing with the old file may use one up, and writing then
                // needs another that starts at the first line.
                ++sources;
                // Each source has its own copy of i starting at 0, and mutable lets the lambda
                // advance it.
                return [&, i = std::size_t{0}](std::string_view& line) mutable {
                    if (i == lines.size())
                        return false;
                    line = lines[i++];
                    return true;
                };
            },
            Cp1251(), &back);
        EXPECT_EQ(written, c.written);
        EXPECT_LE(sources, 2);
        EXPECT_EQ(ReadBytes(path), bytes);
        if (!written) {
            // An unchanged stamp shows that the file was left alone and not rewritten with equal
            // bytes.
            EXPECT_EQ(FileStamp::Of(path), before);
        }
        EXPECT_FALSE(back.error);
        // The caller gets the tree whether or not the file was written, so it needn't read an
        // unchanged file again.
        EXPECT_EQ(DumpTree(back.tree), DumpTree(expected));
    }
    std::filesystem::create_directory(dir.file("folder"));
    // A folder at the path can't be replaced by a file. The source has no lines, so this also
    // shows that a folder isn't taken for a file that is already empty.
    EXPECT_THROW(WriteDatabaseFileIfChanged(
                     dir.file("folder"),
                     [&]() -> LineSource { return [](std::string_view&) { return false; }; }, Cp1251()),
                 FileCreateError);
}
