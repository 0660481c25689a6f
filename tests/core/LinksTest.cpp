/*
 * Checks how hashes are linked through the nicks and IPs they share, along with the address
 * ranges, link settings and CSV text that go with that search. The databases are short indented
 * texts: no tab is a hash, one tab a nick, two tabs an IP, and anything deeper takes no part in
 * links. A fixture parses such a text and builds the cross reference, collator and link index over
 * it in that order; the link tests then search from one entry and compare rows and printed chains.
 * The random test rebuilds the answer with its own search, so it does not depend on hand-written
 * expectations. Each test makes its own objects, so the tests can run in any order.
 */
#include "query/Links.h"
#include "TempDir.h"
#include "config/IniFile.h"
#include "query/AddressRange.h"
#include "query/CrossReference.h"
#include "query/TableText.h"
#include "store/Database.h"
#include "text/Collation.h"
#include "text/TextCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using hb::DatabaseTree;
using Index = DatabaseTree::Index;

TEST(AddressRangeTest, MatchesPrefixesWildcardsAndCidrOnTheTextsHeld)
{
    struct Case {
        const char* range;
        const char* ip;
        bool in;
    };
    const Case cases[] = {
        {"10.20.", "10.20.3.4", true},
        {"10.20", "10.20.3.4", true},
        {"10.2", "10.20.3.4", false}, // whole parts only
        {"10.20.", "10.200.3.4", false},
        {"10.20.", "010.20.3.4", false}, // the text as held
        {"10.20.", "10.20.300.1", true}, // a prefix reads the text, not the address
        {"010.", "010.20.3.4", true},
        {"10.20.3.4", "10.20.3.4", true}, // a whole address is itself
        {"10.20.3.4", "10.20.3.40", false},
        {"10.20.*.*", "10.20.255.0", true},
        {"10.20.*.*", "10.21.0.0", false},
        {"10.20.*", "10.20.1.1", true},
        {"10.*.5.*", "10.99.5.1", true},
        {"10.*.5.*", "10.99.6.1", false},
        {"*", "1.2.3.4", true},
        {"10.20.*.*", "10.20.01.1", false}, // a leading zero is no address
        {"10.20.0.0/16", "10.20.255.255", true},
        {"10.20.0.0/16", "10.21.0.0", false},
        {"10.20.7.9/16", "10.20.0.1", true}, // host bits are ignored
        {"10.20.0.0/16", "010.020.1.1", false},
        {"10.20.0.0/16", "10.20.256.1", false},
        {"10.20.0.0/16", "10.20.1.1 ", false},
        {"0.0.0.0/0", "255.255.255.255", true},
        {"1.2.3.4/32", "1.2.3.4", true},
        {"1.2.3.4/32", "1.2.3.5", false},
        {" 10.20.0.0/16 ", "10.20.1.1", true},
        {"192.168.1.128/25", "192.168.1.127", false},
        {"192.168.1.128/25", "192.168.1.200", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hb::AddressRange::Parse(c.range).contains(c.ip), c.in) << c.range << " " << c.ip;
}

// Parse reports bad input by throwing, and the message is meant for the user, so its wording is
// part of what is tested.
TEST(AddressRangeTest, RejectsTextsThatAreNoRangeWithARussianReason)
{
    struct Case {
        const char* range;
        const char* says;
    };
    // Some texts are wrong in two ways, and the expected reason shows which check wins. /33 lacks
    // an address and also has too long a mask, and the address is what gets reported. Blank text
    // counts as empty. A mask needs all four parts before the slash, so 10.0.0/8 fails although
    // 10.0.0 has a readable start.
    const Case cases[] = {
        {"10.300.0.0/16", "число 300 больше 255"},
        {"/33", "перед «/» нужен адрес"},
        {"10.0.0.0/33", "длина маски 33 больше 32"},
        {"10.0.0.0/", "не диапазон адресов"},
        {"10.0.0/8", "перед «/» нужен адрес"},
        {"abc", "«abc» — не диапазон адресов"},
        {"", "Укажите диапазон адресов"},
        {"   ", "Укажите диапазон адресов"},
        {"10..20", "не диапазон адресов"},
        {"1.2.3.4.5", "не диапазон адресов"},
        {"1.2.3.4.", "не диапазон адресов"},
        {"10.*.5", "не диапазон адресов"},
        {"10.2*.*.*", "не диапазон адресов"},
        {"1.2.3.1000", "не диапазон адресов"},
        {"-1.2.", "не диапазон адресов"},
    };
    for (const Case& c : cases) {
        // Only the range error is caught. An exception of another type leaves the loop and fails
        // the test at once, without trying the remaining cases.
        try {
            hb::AddressRange::Parse(c.range);
            ADD_FAILURE() << "accepted " << c.range;
        } catch (const hb::AddressRangeError& error) {
            // Looks for a fragment, so the rest of the message may change without breaking the
            // test.
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
                << c.range << ": " << error.what();
        }
    }
}

TEST(AddressRangeTest, CanonicalAddressesOnly)
{
    // The first part is the highest byte, so comparing the numbers orders addresses the same way
    // as comparing them part by part.
    EXPECT_EQ(hb::CanonicalIpv4("1.2.3.4"), 0x01020304u);
    // The largest 32-bit number is a real address here, so it cannot double as a mark of failure.
    EXPECT_EQ(hb::CanonicalIpv4("255.255.255.255"), 0xFFFFFFFFu);
    for (const char* text :
         {"01.2.3.4", "1.2.3", "1.2.3.4.", "256.1.1.1", "1.2.3.4x", "", "1..3.4", "1234.1.1.1"})
        EXPECT_FALSE(hb::CanonicalIpv4(text)) << text;
}

// Hashes are short names here; the tree does not care.
const char* const kLinked = "hA\n"
                            "\talice\n"
                            "\t\t1.1.1.1\n"
                            "\t\t2.2.2.2\n"
                            "hB\n"
                            "\tbob\n"
                            "\t\t2.2.2.2\n"
                            "\t\t7.7.7.7\n"
                            "hC\n"
                            "\tBOB\n" // the same nick by the collation
                            "\t\t3.3.3.3\n"
                            "hD\n"
                            "\tdave\n"
                            "\t\t3.3.3.3\n"
                            "\t\t\t4.4.4.4\n" // deeper than an IP: no link
                            "hE\n"
                            "\teve\n"
                            "\t\t1.1.1.1\n"
                            "\t\t5.5.5.5\n"
                            "hF\n"
                            "\tfred\n"
                            "\t\t5.5.5.5\n"
                            "hG\n"
                            "\tgus\n"
                            "\t\t5.5.5.5\n"
                            "hH\n"
                            "\thank\n"
                            "\t\t5.5.5.5\n"
                            "hI\n"
                            "\tivan\n" // no IP
                            "hB\n"     // the same hash again
                            "\tbob2\n"
                            "\t\t8.8.8.8\n"
                            "hJ\n"
                            "\tjack\n"
                            "\t\t8.8.8.8\n"
                            "\t\t4.4.4.4\n"
                            "hK\n"
                            "\talice\n"
                            "\t\t6.6.6.6\n"
                            "hL\n"
                            "\tnobody\n"
                            "\t\t7.7.7.7\n"
                            "\teve\n"; // closes the cycle hA - hE - hL - hB - hA

// One parsed database with everything a link search needs, plus helpers that turn entry indexes
// into readable text for the expectations.
struct Fixture {
    explicit Fixture(const char* text)
        : tree(hb::ParseDatabaseText(text)), crossReference(tree),
          collator(std::make_shared<hb::Collator>("ru")), index(tree, crossReference, collator)
    {
    }
    // Gives the entry whose text matches exactly, case included, counting occurrences from 0 in
    // tree order. This is how a test picks BOB rather than bob, or the second hB.
    Index find(std::string_view text, int occurrence = 0) const
    {
        // The count drops only on a match, because the right side of && is skipped otherwise. With
        // occurrence 1, the first match lowers it to 0 and the second is returned.
        for (Index i = 0; i < tree.size(); ++i)
            if (tree.text(i) == text && occurrence-- == 0)
                return i;
        // A fatal assertion needs a function returning void, so this one records the failure and
        // carries on with entry 0. Later mismatches in the same test may just follow from that.
        ADD_FAILURE() << "no entry " << text;
        return 0;
    }
    // "distance hash" per row, nearest first.
    std::vector<std::string> rows(const hb::LinkResult& result) const
    {
        std::vector<std::string> out;
        for (const hb::LinkedHash& h : result.hashes)
            out.push_back(std::to_string(h.distance) + " " + std::string(tree.text(h.entry)));
        return out;
    }
    // LinkChainText wants a row number within the result, not a tree entry, so the hash is looked
    // up among the rows first.
    std::string chainOf(const hb::LinkResult& result, std::string_view hash) const
    {
        for (std::size_t r = 0; r < result.hashes.size(); ++r)
            if (tree.text(result.hashes[r].entry) == hash)
                return hb::LinkChainText(index, result, r);
        return "<not linked>";
    }

    // Members are built in the order declared here, whatever the constructor's list says. The
    // index is made from the other three and the cross reference from the tree, so these lines
    // must not be reordered.
    DatabaseTree tree;
    hb::CrossReferenceIndex crossReference;
    std::shared_ptr<hb::Collator> collator;
    hb::LinkIndex index;
};

hb::LinkFilter Limit(std::int64_t k)
{
    hb::LinkFilter filter;
    filter.sharedLimit = k;
    return filter;
}

TEST(LinksTest, FollowsIpsAndNicksNearestFirstAndSkipsSharedAddresses)
{
    const Fixture f(kLinked);
    // Five hops are more than the sample needs. The search ends by itself at distance 3, which is
    // why truncated stays false.
    const hb::LinkResult result = hb::Links(f.index, f.find("hA"), 5, Limit(3));
    EXPECT_EQ(f.rows(result),
              (std::vector<std::string>{"0 hA", "1 hK", "1 hE", "1 hB", "2 hL", "2 hC", "2 hJ", "3 hD"}));
    EXPECT_FALSE(result.truncated);
    EXPECT_EQ(f.chainOf(result, "hA"), "hA");
    EXPECT_EQ(f.chainOf(result, "hK"), "hA —ник alice— hK");
    EXPECT_EQ(f.chainOf(result, "hL"), "hA —IP 1.1.1.1— hE —ник eve— hL");
    EXPECT_EQ(f.chainOf(result, "hD"), "hA —IP 2.2.2.2— hB —ник bob— hC —IP 3.3.3.3— hD");
    // The second hB entry is the same account: its IP 8.8.8.8 leads on.
    EXPECT_EQ(f.chainOf(result, "hJ"), "hA —IP 2.2.2.2— hB —IP 8.8.8.8— hJ");
    // Fatal on purpose, since the next lines read element 0.
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_EQ(result.skipped[0].text, "5.5.5.5");
    EXPECT_FALSE(result.skipped[0].ignored);

    // One IP more than the limit allows is followed: 5.5.5.5 has four hashes.
    const hb::LinkResult wider = hb::Links(f.index, f.find("hA"), 2, Limit(4));
    EXPECT_EQ(f.rows(wider), (std::vector<std::string>{"0 hA", "1 hK", "1 hE", "1 hB", "2 hL", "2 hF", "2 hG",
                                                       "2 hH", "2 hC", "2 hJ"}));

    // The start counts as distance 0, so one hop gives only direct neighbours and zero hops gives
    // the start alone.
    EXPECT_EQ(f.rows(hb::Links(f.index, f.find("hA"), 1, Limit(3))),
              (std::vector<std::string>{"0 hA", "1 hK", "1 hE", "1 hB"}));
    EXPECT_EQ(f.rows(hb::Links(f.index, f.find("hA"), 0, Limit(3))), (std::vector<std::string>{"0 hA"}));
}

TEST(LinksTest, IgnoreListsStopLinksByRangeAndByCollatedNick)
{
    const Fixture f(kLinked);
    hb::LinkFilter filter = Limit(3);
    filter.ignoredIps.push_back(hb::AddressRange::Parse("1.1.1."));
    filter.ignoredNicks.push_back("ALICE");
    const hb::LinkResult result = hb::Links(f.index, f.find("hA"), 2, filter);
    EXPECT_EQ(f.rows(result), (std::vector<std::string>{"0 hA", "1 hB", "2 hC", "2 hL", "2 hJ"}));
    EXPECT_EQ(f.chainOf(result, "hL"), "hA —IP 2.2.2.2— hB —IP 7.7.7.7— hL");
    std::vector<std::string> ignored;
    for (const hb::SkippedKey& key : result.skipped)
        if (key.ignored)
            ignored.push_back(key.text);
    // Skipped keys are reported as the tree spells them, so the filter's ALICE comes back as
    // alice.
    EXPECT_EQ(ignored, (std::vector<std::string>{"alice", "1.1.1.1"}));
}

// A search from a nick or an IP has no row of distance 0. The holders of that key come first at
// distance 1, and the chain opens with the key itself.
TEST(LinksTest, StartsFromANickOrAnIpAndNothingFromDeeperEntries)
{
    const Fixture f(kLinked);
    // The IP chosen is followed although it is shared.
    const hb::LinkResult fromIp = hb::Links(f.index, f.find("5.5.5.5"), 2, Limit(3));
    EXPECT_EQ(f.rows(fromIp), (std::vector<std::string>{"1 hE", "1 hF", "1 hG", "1 hH", "2 hL", "2 hA"}));
    EXPECT_EQ(f.chainOf(fromIp, "hA"), "IP 5.5.5.5 — hE —IP 1.1.1.1— hA");

    // The entry chosen sits under hC, yet hB is found too, because bob and BOB are equal by the
    // collation. The chain shows the spelling that was chosen.
    const hb::LinkResult fromNick = hb::Links(f.index, f.find("BOB"), 1, Limit(3));
    EXPECT_EQ(f.rows(fromNick), (std::vector<std::string>{"1 hB", "1 hC"}));
    EXPECT_EQ(f.chainOf(fromNick, "hC"), "ник BOB — hC");

    EXPECT_EQ(f.rows(hb::Links(f.index, f.find("ivan"), 3, Limit(3))), (std::vector<std::string>{"1 hI"}));
    EXPECT_TRUE(hb::Links(f.index, f.find("4.4.4.4"), 3, Limit(3)).hashes.empty()); // level 3
    // The IP 4.4.4.4 of hJ is not linked to the level-3 text under hD.
    EXPECT_EQ(f.rows(hb::Links(f.index, f.find("4.4.4.4", 1), 1, Limit(3))),
              (std::vector<std::string>{"1 hJ"}));
}

// The start uses up one place of maxHashes, so a limit of 3 leaves room for two of the three
// direct neighbours.
TEST(LinksTest, LimitsEndASearchWithTheNearestHashes)
{
    const Fixture f(kLinked);
    hb::LinkLimits limits;
    limits.maxHashes = 3;
    const hb::LinkResult result = hb::Links(f.index, f.find("hA"), 5, Limit(3), limits);
    EXPECT_EQ(f.rows(result), (std::vector<std::string>{"0 hA", "1 hK", "1 hE"}));
    EXPECT_TRUE(result.truncated);

    // Resets the hash limit to its default, so that only the work limit can end the next search.
    limits = {};
    limits.maxWork = 5;
    const hb::LinkResult tight = hb::Links(f.index, f.find("hA"), 5, Limit(3), limits);
    EXPECT_TRUE(tight.truncated);
    // The full search with this filter gives 8 rows. The exact number under the work limit is left
    // open, so a change in how work is counted need not break the test.
    EXPECT_LT(tight.hashes.size(), 8u);
}

TEST(LinksTest, NicksAndIpsOfAHashCoverEveryEntryOfItsText)
{
    const Fixture f(kLinked);
    const auto join = [](const std::vector<std::string_view>& texts) {
        std::string out;
        for (const auto t : texts)
            out += std::string(out.empty() ? "" : ",") + std::string(t);
        return out;
    };
    // Either hB entry stands for the whole account: the first gives the nick of the second, and
    // below the second gives the IPs of the first.
    EXPECT_EQ(join(hb::LinkedNicks(f.index, f.find("hB"))), "bob,bob2");
    EXPECT_EQ(join(hb::LinkedIps(f.index, f.find("hB", 1))), "2.2.2.2,7.7.7.7,8.8.8.8");
    EXPECT_EQ(join(hb::LinkedIps(f.index, f.find("hI"))), "");
    EXPECT_EQ(join(hb::LinkedIps(f.index, f.find("hD"))), "3.3.3.3");
}

// Random small databases against a plain breadth-first search over every
// pair of hashes: the same hashes at the same distances, and every chain is
// made of real shared IPs and nicks.
TEST(LinksTest, AgreesWithAPlainSearchOnRandomDatabases)
{
    // A fixed seed makes each run build the same databases, so a failure can be repeated.
    std::mt19937 random(15);
    const char* const nicks[] = {"ann", "Ann", "bob", "cat", "dan", "Дед", "дед", "eve"};
    for (int round = 0; round < 60; ++round) {
        // Hash names are drawn from two more than the number of entries, and nicks and addresses
        // from small sets, so repeats and shared keys are frequent. A hash may also have no nick,
        // and a nick no IP.
        std::string text;
        const int hashCount = 3 + int(random() % 12);
        for (int h = 0; h < hashCount; ++h) {
            text += 'h';
            text += std::to_string(random() % (hashCount + 2)); // duplicates happen
            text += '\n';
            for (int n = int(random() % 3); n > 0; --n) {
                text += std::string("\t") + nicks[random() % 8] + "\n";
                for (int i = int(random() % 3); i > 0; --i) {
                    text += "\t\t10.0.0.";
                    text += std::to_string(random() % 9);
                    text += '\n';
                }
            }
        }
        const Fixture f(text.c_str());
        const std::int64_t limit = 1 + std::int64_t(random() % 4);
        const int hops = 1 + int(random() % 4);

        // Keys: "ip:" + text, or "nick:" + lower case (the collation of these names).
        std::map<std::string, std::set<std::string>> holders;
        // The two maps are the same relation in both directions. Both use the hash text rather
        // than the entry, so repeated entries of one hash merge into a single node.
        std::map<std::string, std::set<std::string>> keysOf;
        // Folds case with the fixture's collator, so Ann and ann, or Дед and дед, give one key.
        // Only equality of the folded texts matters.
        const auto lower = [&](std::string_view nick) { return f.collator->toUpper(nick); };
        for (Index i = 0; i < f.tree.size(); ++i) {
            const std::uint32_t level = f.tree.level(i);
            std::string key;
            if (level == 1)
                key = "nick:" + lower(f.tree.text(i));
            else if (level == 2)
                key = "ip:" + std::string(f.tree.text(i));
            else
                continue;
            // A nick is directly below its hash, an IP one level further down.
            const Index hash = level == 1 ? f.tree.parent(i) : f.tree.parent(f.tree.parent(i));
            holders[key].insert(std::string(f.tree.text(hash)));
            keysOf[std::string(f.tree.text(hash))].insert(key);
        }
        const Index start = 0; // the first hash
        // Also serves as the set of visited hashes. The queue is first in, first out, so the first
        // distance stored for a hash is the shortest.
        std::map<std::string, int> distance{{std::string(f.tree.text(start)), 0}};
        std::deque<std::string> queue{std::string(f.tree.text(start))};
        while (!queue.empty()) {
            // Copied, because the queue's element is gone after the pop.
            const std::string hash = queue.front();
            queue.pop_front();
            if (distance[hash] >= hops)
                continue;
            for (const std::string& key : keysOf[hash]) {
                // The current hash counts as a holder too. With a limit of 1, a key that passes
                // belongs to this hash alone and leads nowhere.
                if (std::int64_t(holders[key].size()) > limit)
                    continue;
                for (const std::string& other : holders[key])
                    if (distance.emplace(other, distance[hash] + 1).second)
                        queue.push_back(other);
            }
        }

        const hb::LinkResult result = hb::Links(f.index, start, hops, Limit(limit));
        std::map<std::string, int> got;
        for (std::size_t r = 0; r < result.hashes.size(); ++r) {
            const hb::LinkedHash& row = result.hashes[r];
            got[std::string(f.tree.text(row.entry))] = int(row.distance);
            if (row.from == hb::LinkedHash::npos)
                continue;
            // from is a position in the result's own rows, so each link can be checked against the
            // row it came from.
            const hb::LinkedHash& previous = result.hashes[row.from];
            EXPECT_EQ(previous.distance + 1, row.distance);
            const std::string key = row.kind == hb::LinkKind::Ip ? "ip:" + std::string(f.tree.text(row.key))
                                                                 : "nick:" + lower(f.tree.text(row.key));
            // An unknown key would create an empty set here, so a link by a nick or IP that no
            // hash holds fails the check.
            EXPECT_TRUE(holders[key].contains(std::string(f.tree.text(previous.entry))));
            EXPECT_TRUE(holders[key].contains(std::string(f.tree.text(row.entry))));
        }
        // Compares hashes and distances together, and prints the database so that a failing round
        // can be rebuilt by hand.
        EXPECT_EQ(got, distance) << text;
        EXPECT_FALSE(result.truncated);
    }
}

// The walk has only the tree to read while the other call goes through the index, and both must
// give the same entries in the same order.
TEST(RangeRowsTest, IndexAndWalkGiveTheIpEntriesOfTheRangeInTreeOrder)
{
    const Fixture f("h1\n"
                    "\ta\n"
                    "\t\t10.20.0.1\n"
                    "\t\t010.20.0.2\n"
                    "\t\t10.21.0.1\n"
                    "h2\n"
                    "\tb\n"
                    "\t\t10.20.300.1\n"
                    "\t\t10.20.0.1\n"
                    "\t\t\t10.20.9.9\n" // deeper: not an IP
                    "\t\t9.255.255.255\n"
                    "\t\t11.0.0.0\n"
                    "\t10.20.5.5\n" // a nick, whatever it looks like
                    "h3\n"
                    "\tc\n"
                    "\t\t10.20.255.255\n");
    for (const char* text : {"10.20.", "10.20.0.0/16", "10.20.*.*", "10.*.0.*", "010.", "10.20.0.1",
                             "0.0.0.0/0", "10.0.0.0/7", "11.", "200."}) {
        const hb::AddressRange range = hb::AddressRange::Parse(text);
        std::vector<std::string> walked, indexed;
        for (const Index e : hb::RangeRows(f.tree, range))
            walked.push_back(std::string(f.tree.text(e)) + "@" + std::to_string(e));
        for (const Index e : f.index.rangeEntries(range))
            indexed.push_back(std::string(f.tree.text(e)) + "@" + std::to_string(e));
        EXPECT_EQ(indexed, walked) << text;
        if (std::string_view(text) == "10.20.") {
            EXPECT_EQ(walked, (std::vector<std::string>{"10.20.0.1@2", "10.20.300.1@7", "10.20.0.1@8",
                                                        "10.20.255.255@15"}));
        }
        if (std::string_view(text) == "10.20.0.0/16") {
            EXPECT_EQ(walked, (std::vector<std::string>{"10.20.0.1@2", "10.20.0.1@8", "10.20.255.255@15"}));
        }
    }
}

// Numbered settings are read past gaps and packed together, so ignoreip3 ends up as element 1 once
// the bad ignoreip1 is dropped.
TEST(LinkFilterTest, ReadsTheLimitAndTheIgnoreListsOfSettings)
{
    TempDir dir;
    const std::string path = dir.write("settings.ini", "[links]\r\n"
                                                       "sharedlimit=25\r\n"
                                                       "ignoreip0=10.0.0.0/8\r\n"
                                                       "ignoreip1=10.300.0.0/16\r\n"
                                                       "ignoreip3=192.168.\r\n"
                                                       "ignorenick0=admin\r\n"
                                                       "ignorenick2=Player\r\n");
    const hb::IniFile ini(path, hb::CodePage::Get("windows-1251"));
    const hb::LinkFilter filter = hb::ReadLinkFilter(ini);
    EXPECT_EQ(filter.sharedLimit, 25);
    ASSERT_EQ(filter.ignoredIps.size(), 2u); // the bad range is left out, the gap is no end
    EXPECT_TRUE(filter.ignoredIps[0].contains("10.1.2.3"));
    EXPECT_TRUE(filter.ignoredIps[1].contains("192.168.0.1"));
    EXPECT_EQ(filter.ignoredNicks, (std::vector<std::string>{"admin", "Player"}));

    // A file that does not exist gives the default limit of 10, while a limit of 0 in the file is
    // raised to 1.
    const hb::IniFile missing(dir.file("none.ini"), hb::CodePage::Get("windows-1251"));
    EXPECT_EQ(hb::ReadLinkFilter(missing).sharedLimit, 10);
    const std::string zero = dir.write("zero.ini", "[links]\r\nsharedlimit=0\r\n");
    EXPECT_EQ(hb::ReadLinkFilter(hb::IniFile(zero, hb::CodePage::Get("windows-1251"))).sharedLimit, 1);
}

} // namespace

namespace {

TEST(CsvTextTest, WritesRowsForSpreadsheetsWithoutRunningFormulas)
{
    // The UTF-8 byte order mark is written even when there are no rows.
    EXPECT_EQ(hb::CsvText({}), "\xEF\xBB\xBF");
    // A field is quoted only if it holds a semicolon, a quote or a line break, and quotes inside
    // it are doubled. An empty field stays empty, leaving just the separator.
    EXPECT_EQ(hb::CsvText({{"Шаг", "Хеш"}, {"1", "ab;c"}, {"say \"hi\"", ""}, {"a\r\nb", "x"}}),
              "\xEF\xBB\xBF"
              "Шаг;Хеш\r\n"
              "1;\"ab;c\"\r\n"
              "\"say \"\"hi\"\"\";\r\n"
              "\"a\r\nb\";x\r\n");
    // A leading =, +, - or @ gets an apostrophe in front so a spreadsheet reads the field as text.
    // It goes inside the quotes when the field needs them, and a=b is untouched because its sign
    // is not first.
    EXPECT_EQ(hb::CsvText({{"=HYPERLINK(\"x\")", "+1", "-=Killer=-", "@a", "a=b"}}),
              "\xEF\xBB\xBF"
              "\"'=HYPERLINK(\"\"x\"\")\";'+1;'-=Killer=-;'@a;a=b\r\n");
}

} // namespace
