/*
 * Checks two kinds of clipboard text: a block of grid cells, parted by TABs, and a database branch
 * with a label on every line. Branch lines all end in CR LF; a block has line ends only when it
 * holds more than one row.
 */
#include "query/ClipboardText.h"
#include "store/Database.h"

#include <gtest/gtest.h>

namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(GridBlockText, JoinsCellsAndRows)
{
    struct Case {
        const char* name;
        Rows rows;
        std::string expected;
    };
    // A CR is what puts a cell in quotes, and each CR turns into LF, so CR LF inside a cell
    // becomes two LFs. An LF or a quote alone changes nothing.
    const Case cases[] = {
        {"OneCell", {{"10.0.0.1"}}, "10.0.0.1"},
        {"OneRowHasNoLineBreak", {{"nick", "hash", "ip"}}, "nick\thash\tip"},
        {"TwoRowsEndWithCrLf", {{"a", "b", "c"}, {"d", "", "f"}}, "a\tb\tc\r\nd\t\tf\r\n"},
        {"CrIsQuotedAndBecomesLf", {{"x\ry", "z"}}, "\"x\ny\"\tz"},
        {"CrLfInCell", {{"x\r\ny"}, {"q"}}, "\"x\n\ny\"\r\nq\r\n"},
        {"LfAloneAndQuotesStayAsTheyAre", {{"x\ny", "say \"hi\"", "</b>"}}, "x\ny\tsay \"hi\"\t</b>"},
        {"NoRows", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hb::GridBlockText(c.rows), c.expected) << c.name;
}

// Entries are numbered from the top: h is 0, z is 5, lonely is 6, last is 7 and deeper is 10.
const char* const kTree = "h\n"
                          "\tp\n"
                          "\t\tx\n"
                          "\t\ty\n"
                          "\tq\n"
                          "\t\tz\n"
                          "lonely\n"
                          "last\n"
                          "\tr\n"
                          "\t\tw\n"
                          "\t\t\tdeeper\n";

TEST(BranchText, LabelsTheWholeHashBranchFromAnyOfItsEntries)
{
    const hb::DatabaseTree tree = hb::ParseDatabaseText(kTree);
    const std::string first = "Hash:\th\r\n"
                              "\tNick:\tp\r\n"
                              "\tIP:\tx\r\n"
                              "\tIP:\ty\r\n"
                              "\tNick:\tq\r\n"
                              "\tIP:\tz\r\n";
    // A hash, a nick and IPs under both nicks all have to climb to the same hash.
    for (hb::DatabaseTree::Index entry : {0u, 1u, 3u, 5u})
        EXPECT_EQ(hb::BranchText(tree, entry), first) << entry;

    EXPECT_EQ(hb::BranchText(tree, 6), "Hash:\tlonely\r\n");
    // The last branch runs to the end of the tree; entries below IPs carry no label.
    EXPECT_EQ(hb::BranchText(tree, 10), "Hash:\tlast\r\n\tNick:\tr\r\n\tIP:\tw\r\n");
    EXPECT_EQ(hb::BranchText(tree, hb::DatabaseTree::npos), "");
}

} // namespace
