/*
 * Checks the turning of a parsed database tree of hashes, nicks and IPs into flat records. Each
 * case parses a text, flattens it into a set that already holds one record, and compares the whole
 * set and the two entry counts.
 */
#include "pipeline/Flatten.h"

#include <gtest/gtest.h>

using namespace hb;

namespace {

std::vector<std::string> Contents(const RecordSet& set)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < set.size(); ++i)
        out.emplace_back(set[i]);
    return out;
}

} // namespace

TEST(FlattenDatabase, OneRecordPerIpEntryAndTheCountsOfAllEntries)
{
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> records;
        std::int32_t hashes, nicks;
    };
    // Counts are of entries in the tree, not of records: in the last case two nicks and three IPs
    // collapse into one record, yet nicks is 2. An IP entry with empty text still gives a record,
    // ending in a space.
    const std::vector<Case> cases = {
        {"empty", "", {}, 0, 0},
        {"ordinary branches",
         "h1\r\n\tbob\r\n\t\t1.1.1.1\r\n\t\t2.2.2.2\r\n\tann\r\n\t\t3.3.3.3\r\nh2\r\n\tbob\r\n\t\t1.1.1."
         "1\r\n",
         {"ann h1 3.3.3.3", "bob h1 1.1.1.1", "bob h1 2.2.2.2", "bob h2 1.1.1.1"},
         2,
         3},
        {"entries without children count but give nothing", "h1\r\nh2\r\n\tlonely\r\n", {}, 2, 1},
        {"the same hash twice",
         "h\r\n\ta\r\n\t\t1.1.1.1\r\nh\r\n\tb\r\n\t\t1.1.1.1\r\n",
         {"a h 1.1.1.1", "b h 1.1.1.1"},
         2,
         2},
        {"texts kept as they stand, deeper entries ignored",
         "H X\r\n\tmy nick \r\n\t\tn/a\r\n\t\t\tdeep\r\n\t\t\r\n",
         {"my nick  H X ", "my nick  H X n/a"},
         1,
         1},
        {"case variants collapse into the first",
         "h\r\n\tBob\r\n\t\tA.b\r\n\t\ta.B\r\n\tBOB\r\n\t\ta.b\r\n",
         {"Bob h A.b"},
         1,
         2},
    };
    for (const Case& c : cases) {
        RecordSet set(std::make_shared<const Collator>("ru"));
        // Shows that flattening adds to a set and that the counts leave out what was there.
        set.add("kept h 1.1.1.1");
        const FlattenCounts counts = FlattenDatabase(ParseDatabaseText(c.text), set);
        std::vector<std::string> expected = c.records;
        // The set is sorted by its collator, so the kept record goes where that same order puts
        // it.
        expected.insert(std::upper_bound(expected.begin(), expected.end(), std::string("kept h 1.1.1.1"),
                                         [&](const std::string& a, const std::string& b) {
                                             return set.collator().less(a, b);
                                         }),
                        "kept h 1.1.1.1");
        EXPECT_EQ(Contents(set), expected) << c.what;
        EXPECT_EQ(counts.hashNodeCount, c.hashes) << c.what;
        EXPECT_EQ(counts.nickNodeCount, c.nicks) << c.what;
    }
}
