/*
 * Checks which grid rows a selected database entry brings up, and the index that finds nicks and
 * IPs by their text. Both start from a tree parsed from indented text. The row tests build the
 * index, ask for the rows and turn them into strings; the index tests compare its answers with a
 * plain scan of the tree. An index is used together with the tree it was built from, as its
 * entries are positions in that tree.
 */
#include "query/CrossReference.h"
#include "store/Database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hb::DatabaseTree;
using Index = DatabaseTree::Index;

// Rows as "nick hash ip", the way the grid shows them.
std::vector<std::string> Rows(const DatabaseTree& tree, Index selected)
{
    const hb::CrossReferenceIndex index(tree);
    const auto rows = hb::CrossReferenceRows(tree, index, selected);
    if (!rows)
        return {"<none>"};
    std::vector<std::string> out;
    for (Index ip : *rows) {
        // A row is known by its IP entry alone; the nick is its parent and the hash is the parent
        // of that.
        const Index nick = tree.parent(ip);
        out.push_back(std::string(tree.text(nick)) + " " + std::string(tree.text(tree.parent(nick))) + " " +
                      std::string(tree.text(ip)));
    }
    return out;
}

Index Find(const DatabaseTree& tree, std::string_view text, int occurrence = 0)
{
    // The count goes down only on entries with the right text, because && skips the decrement for
    // the others. Occurrence 1 of "a" is therefore the nick under H2.
    for (Index i = 0; i < tree.size(); ++i)
        if (tree.text(i) == text && occurrence-- == 0)
            return i;
    // The failure is recorded without ending the test, which goes on with the first entry.
    ADD_FAILURE() << "no entry " << text;
    return 0;
}

const char* const kDatabase = "H1\n"
                              "\ta\n"
                              "\t\t1.1.1.1\n"
                              "\t\t2.2.2.2\n"
                              "\tb\n"
                              "\t\t3.3.3.3\n"
                              "\tBob\n"
                              "\t\t9.9.9.9\n"
                              "H2\n"
                              "\tc\n"
                              "\t\t1.1.1.1\n"
                              "\ta\n"
                              "\t\t4.4.4.4\n"
                              "\t\t5.5.5.5\n"
                              "\t\t\tdeeper\n"
                              "\tbob\n"
                              "\t\t8.8.8.8\n"
                              "H3\n"
                              "H4\n"
                              "\tlonely\n";

struct Case {
    const char* name;
    const char* selected;
    int occurrence;
    std::vector<std::string> rows;
};

class CrossReferenceRowsTest : public testing::TestWithParam<Case> {};

TEST_P(CrossReferenceRowsTest, ListsRowsInTreeOrder)
{
    const DatabaseTree tree = hb::ParseDatabaseText(kDatabase);
    const Case& c = GetParam();
    EXPECT_EQ(Rows(tree, Find(tree, c.selected, c.occurrence)), c.rows);
}

// GoogleTest builds test names from these case names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Grid, CrossReferenceRowsTest,
    testing::Values(
        Case{"HashListsItsOwnBranch",
             "H1",
             0,
             {"a H1 1.1.1.1", "a H1 2.2.2.2", "b H1 3.3.3.3", "Bob H1 9.9.9.9"}},
        Case{"NickFirstOccurrence", "a", 0, {"a H1 1.1.1.1", "a H1 2.2.2.2", "a H2 4.4.4.4", "a H2 5.5.5.5"}},
        Case{"NickSecondOccurrenceSameRows",
             "a",
             1,
             {"a H1 1.1.1.1", "a H1 2.2.2.2", "a H2 4.4.4.4", "a H2 5.5.5.5"}},
        Case{"NickCaseSignificant", "Bob", 0, {"Bob H1 9.9.9.9"}},
        Case{"IpAcrossHashes", "1.1.1.1", 1, {"a H1 1.1.1.1", "c H2 1.1.1.1"}},
        Case{"HashWithoutNicks", "H3", 0, {}}, Case{"NickWithoutIps", "lonely", 0, {}},
        Case{"DeeperEntryGivesNoAnswer", "deeper", 0, {"<none>"}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Many distinct texts share buckets: every lookup must still give exactly the
// entries with that text, in tree order.
TEST(CrossReferenceIndex, FindsExactlyTheEqualTexts)
{
    std::string text;
    for (int h = 0; h < 300; ++h) {
        text += "hash" + std::to_string(h) + "\n";
        for (int n = 0; n < 1 + h % 3; ++n) {
            text += "\tnick" + std::to_string((h * 7 + n) % 97) + "\n";
            for (int i = 0; i < 1 + (h + n) % 2; ++i)
                text += "\t\t10.0." + std::to_string((h + i) % 41) + "." + std::to_string(n) + "\n";
        }
    }
    const DatabaseTree tree = hb::ParseDatabaseText(text);
    const hb::CrossReferenceIndex index(tree);
    for (Index probe = 0; probe < tree.size(); ++probe) {
        const std::uint32_t level = tree.level(probe);
        std::vector<Index> expected;
        // Only nicks (level 1) and IPs (level 2) can be found; for a hash the expected list stays
        // empty.
        if (level == 1 || level == 2)
            for (Index i = 0; i < tree.size(); ++i)
                if (tree.level(i) == level && tree.text(i) == tree.text(probe))
                    expected.push_back(i);
        ASSERT_EQ(index.find(tree, level, tree.text(probe)), expected) << tree.text(probe);
    }
    EXPECT_TRUE(index.find(tree, 1, "nobody").empty());
    // This text does occur in the tree, but as an IP, so the level must be part of the match.
    EXPECT_TRUE(index.find(tree, 1, "10.0.1.0").empty()); // an IP text is no nick
}

TEST(CrossReferenceIndex, EmptyTree)
{
    // With no entries at all, building the index and looking things up must still work.
    const DatabaseTree tree;
    const hb::CrossReferenceIndex index(tree);
    EXPECT_TRUE(index.find(tree, 1, "a").empty());
    EXPECT_TRUE(index.find(tree, 2, "").empty());
}

} // namespace
