#include "Grouping.h"
#include "Patterns.h"

#include <gtest/gtest.h>

#include <random>

using namespace hb;

namespace {

struct Grouped {
    std::vector<std::string> lines;
    std::int32_t hashes = 0;
    std::int32_t nicks = 0;
    bool operator==(const Grouped&) const = default;
};

// The three nested passes over the whole set, literally: the reference the
// indexed grouping must reproduce line for line.
Grouped GroupLiterally(const RecordSet& set)
{
    Grouped out;
    const Collator& collator = set.collator();
    SortedUniqueList seenHashes(collator), nicks(collator), ips(collator);
    for (std::size_t v = 0; v < set.size(); ++v) {
        const PatternMatch hm = MatchHash32Pattern(set[v]);
        if (!hm)
            continue;
        const std::string h(hm.group1.in(set[v]));
        if (!seenHashes.add(h))
            continue;
        nicks.clear();
        out.lines.push_back(h);
        ++out.hashes;
        for (std::size_t s = 0; s < set.size(); ++s) {
            const std::string_view S = set[s];
            if (S.find(h) == std::string_view::npos)
                continue;
            const PatternMatch lm = MatchLeadTokenPattern(S);
            if (!lm)
                continue;
            const std::string n(lm.group1.in(S));
            if (!nicks.add(n))
                continue;
            ips.clear();
            out.lines.push_back("\t" + n);
            ++out.nicks;
            for (std::size_t t = 0; t < set.size(); ++t) {
                const std::string_view T = set[t];
                if (!T.starts_with(n + " ") || T.find(h) == std::string_view::npos)
                    continue;
                const PatternMatch im = MatchBareIpPattern(T);
                if (!im)
                    continue;
                const std::string p(im.group1.in(T));
                if (ips.add(p))
                    out.lines.push_back("\t\t" + p);
            }
        }
    }
    return out;
}

Grouped GroupIndexed(const RecordSet& set)
{
    const GroupResult r = GroupRecords(set);
    Grouped out;
    for (std::size_t i = 0; i < r.lines.size(); ++i)
        out.lines.emplace_back(r.lines[i]);
    out.hashes = r.hashLineCount;
    out.nicks = r.nickLineCount;
    return out;
}

std::shared_ptr<const Collator> Locale(const char* name)
{
    return std::make_shared<const Collator>(name);
}

RecordSet SetOf(std::shared_ptr<const Collator> collator, const std::vector<std::string>& records)
{
    RecordSet set(std::move(collator));
    for (const std::string& r : records)
        set.add(r);
    return set;
}

const std::string kH1 = "0123456789abcdef0123456789abcdef";
const std::string kH2 = "fedcba9876543210fedcba9876543210";

// Record sets built to hit every rule where text and field disagree.
std::vector<std::string> AdversarialRecords(std::mt19937& rng, int count, int hashPool, int nickPool)
{
    std::vector<std::string> hashes = {kH1,
                                       kH2,
                                       kH1 + "99",
                                       "9" + kH1,
                                       kH1.substr(0, 31),
                                       "abc",
                                       "0123456789ABCDEF0123456789abcdef",
                                       "ccscscs" + std::string(25, 'a'),
                                       "cscsccs" + std::string(25, 'a'),
                                       ""};
    for (int i = 0; i < hashPool; ++i) {
        std::string h;
        for (int k = 0; k < 32; ++k)
            h += "abc0123xyz"[rng() % 10];
        hashes.push_back(h);
    }
    std::vector<std::string> nicks = {"Bob",
                                      "BOB",
                                      "bob",
                                      "Вася",
                                      "ВАСЯ",
                                      "alice",
                                      "carol",
                                      "my nick",
                                      "a\tb",
                                      "",
                                      " lead",
                                      "ab1.2.3.4x",
                                      "nick" + kH2,
                                      "x" + kH1 + "y",
                                      std::string(40, 'q'),
                                      "Z\xC2\xA0"
                                      "z",
                                      "é",
                                      "e",
                                      "ccs",
                                      "cscs"};
    for (int i = 0; i < nickPool; ++i)
        nicks.push_back(std::string(rng() % 2 ? "N" : "n").append(std::to_string(rng() % 1000)));
    const std::vector<std::string> ips = {
        "10.0.0.10",  "10.0.0.2", "1.2.3.4",        "n/a",       "",         "1.2.3",
        "1234.5.6.7", "5.6.7.8",  "10.0.0.2 extra", "\t9.9.9.9", "1.23.4.5", "1.2.34.5"};
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        const std::string& nick = nicks[rng() % nicks.size()];
        const std::string& hash = hashes[rng() % hashes.size()];
        const std::string& ip = ips[rng() % ips.size()];
        out.push_back(rng() % 10 == 0 ? hash + " " + nick + " " + ip : MakeRecordLine(nick, hash, ip));
    }
    return out;
}

} // namespace

TEST(GroupRecords, WorkedExample)
{
    const RecordSet set = SetOf(
        Locale("ru"), {MakeRecordLine("alice", kH1, "10.0.0.10"), MakeRecordLine("alice", kH1, "10.0.0.2"),
                       MakeRecordLine("bob", kH2, "192.168.1.1"), MakeRecordLine("carol", kH1, "10.0.0.2")});
    const Grouped expected{{kH1, "\talice", "\t\t10.0.0.10", "\t\t10.0.0.2", "\tcarol", "\t\t10.0.0.2", kH2,
                            "\tbob", "\t\t192.168.1.1"},
                           2,
                           3};
    EXPECT_EQ(GroupIndexed(set), expected);
    EXPECT_EQ(GroupLiterally(set), expected);
}

TEST(GroupRecords, FieldsThatDisagreeWithTheirText)
{
    struct Case {
        const char* what;
        std::vector<std::string> records;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"empty set", {}, {}},
        {"short hash forms no group", {MakeRecordLine("a", "abc", "1.1.1.1")}, {}},
        {"long hash is cut to 32", {MakeRecordLine("a", kH1 + "ff", "1.1.1.1")}, {kH1, "\ta", "\t\t1.1.1.1"}},
        {"case variants: the first keeps its IPs, the other's are lost",
         {MakeRecordLine("Bob", kH1, "1.1.1.1"), MakeRecordLine("bob", kH1, "2.2.2.2")},
         {kH1, "\tBob", "\t\t1.1.1.1"}},
        {"nick holding a dotted quad supplies the IP",
         {MakeRecordLine("ab1.2.3.4x", kH1, "5.6.7.8")},
         {kH1, "\tab1.2.3.4x", "\t\t1.2.3.4"}},
        {"nick with a space keeps its IP under the first word",
         {MakeRecordLine("my nick", kH1, "1.1.1.1")},
         {kH1, "\tmy", "\t\t1.1.1.1"}},
        {"IP text without a dotted quad", {MakeRecordLine("a", kH1, "n/a")}, {kH1, "\ta"}},
        {"nick holding a hash supplies the record's group, and is listed under its own hash too",
         {MakeRecordLine("a", kH1, "1.1.1.1"), MakeRecordLine("b-" + kH1, kH2, "2.2.2.2"),
          MakeRecordLine("c", kH2, "3.3.3.3")},
         {kH1, "\ta", "\t\t1.1.1.1", "\tb-" + kH1, "\t\t2.2.2.2", kH2, "\tb-" + kH1, "\t\t2.2.2.2", "\tc",
          "\t\t3.3.3.3"}},
        {"a hash inside a longer run is found at any offset",
         {MakeRecordLine("a", kH2, "1.1.1.1"), MakeRecordLine("b", "zz" + kH2 + "zz", "2.2.2.2")},
         {kH2, "\ta", "\t\t1.1.1.1", "\tb", "\t\t2.2.2.2", "zz" + kH2.substr(0, 30), "\tb", "\t\t2.2.2.2"}},
    };
    for (const Case& c : cases) {
        const RecordSet set = SetOf(Locale("ru"), c.records);
        const Grouped got = GroupIndexed(set);
        EXPECT_EQ(got.lines, c.lines) << c.what;
        EXPECT_EQ(got, GroupLiterally(set)) << c.what;
    }
}

TEST(GroupRecords, MatchesTheLiteralPassesOnGeneratedSets)
{
    // hu has contractions among lower-case letters ("ccs" and "cscs" are
    // equal there, so two different hashes can be), which takes the
    // bookkeeping of hashes off its exact fast path; th ignores full stops,
    // so 1.23.4.5 and 1.2.34.5 are one IP there.
    for (const char* locale : {"ru", "en", "hu", "th"}) {
        const auto collator = Locale(locale);
        std::mt19937 rng(1234);
        for (int round = 0; round < 600; ++round) {
            const int count = 1 + static_cast<int>(rng() % 120);
            const RecordSet set =
                SetOf(collator, AdversarialRecords(rng, count, round % 4, round % 3 == 0 ? 60 : 3));
            const Grouped literal = GroupLiterally(set);
            ASSERT_EQ(GroupIndexed(set), literal) << locale << " round " << round;
        }
    }
}

TEST(GroupRecords, LargeGroupsUseTheirIndexTheSameWay)
{
    // Two hashes shared by hundreds of nicks, case variants and IPs, so the
    // per-group index and the hashed bookkeeping take over.
    std::mt19937 rng(77);
    std::vector<std::string> records;
    for (int i = 0; i < 1500; ++i) {
        std::string nick = (rng() % 2 ? "Ник" : "ник") + std::to_string(rng() % 300);
        records.push_back(
            MakeRecordLine(nick, rng() % 2 ? kH1 : kH2 + "x" + kH1,
                           "10.0." + std::to_string(rng() % 4) + "." + std::to_string(rng() % 30)));
    }
    const RecordSet set = SetOf(Locale("ru"), records);
    const Grouped literal = GroupLiterally(set);
    EXPECT_GT(literal.nicks, 400);
    EXPECT_EQ(GroupIndexed(set), literal);
}

TEST(GroupRecords, ReportsProgressEndingAtTheLastRecord)
{
    std::vector<std::string> records;
    for (int i = 0; i < 5000; ++i)
        records.push_back(MakeRecordLine(std::string("n").append(std::to_string(i)), kH1, "1.1.1.1"));
    const RecordSet set = SetOf(Locale("ru"), records);
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    GroupRecords(set, [&](std::int64_t index, std::int64_t count) { calls.emplace_back(index, count); });
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(std::int64_t{4999}, std::int64_t{5000}));
    EXPECT_LT(calls.size(), 600u);
    bool called = false;
    GroupRecords(SetOf(Locale("ru"), {}), [&](std::int64_t, std::int64_t) { called = true; });
    EXPECT_FALSE(called);
}
