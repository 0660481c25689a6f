#include "pipeline/Grouping.h"
#include "FuzzChecks.h"
#include "pipeline/Flatten.h"
#include "pipeline/IncrementalGrouping.h"
#include "pipeline/Patterns.h"
#include "support/Hash32Pattern.h"
#include "support/SortedUniqueList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

using namespace hb;

namespace {

struct Grouped {
    std::vector<std::string> lines;
    std::int32_t hashes = 0;
    std::int32_t nicks = 0;
    bool operator==(const Grouped&) const = default;
};

// The reading of a record's fields, naively.
std::string FirstLongRun(std::string_view field)
{
    for (std::size_t i = 0; i + 32 <= field.size(); ++i)
        if (std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i),
                        field.begin() + static_cast<std::ptrdiff_t>(i + 32),
                        [](char c) { return IsPatternHashChar(c); }))
            return std::string(field.substr(i, 32));
    return {};
}

std::string NickOf(std::string_view field)
{
    std::size_t end = 0;
    while (end < field.size() && !IsPatternSpace(field[end]))
        ++end;
    return std::string(field.substr(0, end));
}

std::string IpOf(std::string_view field)
{
    const PatternMatch m = MatchBareIpPattern(field);
    return m ? std::string(m.group1.in(field)) : std::string();
}

// Three nested passes over the whole set, reading each record's fields: the
// reference the indexed grouping must reproduce line for line.
Grouped GroupLiterally(const RecordSet& set)
{
    Grouped out;
    const Collator& collator = set.collator();
    SortedUniqueList seenHashes(collator), nicks(collator), ips(collator);
    for (std::size_t v = 0; v < set.size(); ++v) {
        const std::string h = FirstLongRun(set.fields(v).hash);
        if (h.empty() || !seenHashes.add(h))
            continue;
        nicks.clear();
        out.lines.push_back(h);
        ++out.hashes;
        for (std::size_t s = 0; s < set.size(); ++s) {
            const std::string hs = FirstLongRun(set.fields(s).hash);
            const std::string n = NickOf(set.fields(s).nick);
            if (hs.empty() || !collator.equal(hs, h) || n.empty() || !nicks.add(n))
                continue;
            ips.clear();
            out.lines.push_back("\t" + n);
            ++out.nicks;
            for (std::size_t t = 0; t < set.size(); ++t) {
                const std::string ht = FirstLongRun(set.fields(t).hash);
                const std::string p = IpOf(set.fields(t).ip);
                if (ht.empty() || !collator.equal(ht, h) || !collator.equal(NickOf(set.fields(t).nick), n) ||
                    p.empty())
                    continue;
                if (ips.add(p))
                    out.lines.push_back("\t\t" + p);
            }
        }
    }
    return out;
}

// How grouping read records before it read their fields: three passes that
// search the whole record's text. Kept to show that records without two
// spellings of a nick under one hash and without odd nicks group as before.
Grouped GroupByTextSearch(const RecordSet& set)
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

// A record by its fields, which may hold spaces (a database's texts).
struct Fields {
    std::string nick, hash, ip;
};

RecordSet SetOf(std::shared_ptr<const Collator> collator, const std::vector<Fields>& records)
{
    RecordSet set(std::move(collator));
    for (const Fields& r : records)
        set.add(r.nick, r.hash, r.ip);
    return set;
}

const std::string kH1 = "0123456789abcdef0123456789abcdef";
const std::string kH2 = "fedcba9876543210fedcba9876543210";

// Record sets built to hit every rule where text and field disagree.
std::vector<Fields> AdversarialRecords(std::mt19937& rng, int count, int hashPool, int nickPool)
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
                                      "cscs",
                                      "Ёлка",
                                      "елка",
                                      "a\xC2\xAD"
                                      "b",
                                      "ab",
                                      "my " + kH1,
                                      "q 1.2.3.4"};
    for (int i = 0; i < nickPool; ++i)
        nicks.push_back(std::string(rng() % 2 ? "N" : "n").append(std::to_string(rng() % 1000)));
    const std::vector<std::string> ips = {
        "10.0.0.10", "10.0.0.2",       "1.2.3.4",   "n/a",      "",         "1.2.3",   "1234.5.6.7",
        "5.6.7.8",   "10.0.0.2 extra", "\t9.9.9.9", "1.23.4.5", "1.2.34.5", "x " + kH2};
    std::vector<Fields> out;
    for (int i = 0; i < count; ++i) {
        const std::string& nick = nicks[rng() % nicks.size()];
        const std::string& hash = hashes[rng() % hashes.size()];
        const std::string& ip = ips[rng() % ips.size()];
        out.push_back(rng() % 10 == 0 ? Fields{hash, nick, ip} : Fields{nick, hash, ip});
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

TEST(GroupRecords, ReadsEachRecordsOwnFields)
{
    struct Case {
        const char* what;
        std::vector<Fields> records;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"empty set", {}, {}},
        {"short hash forms no group", {{"a", "abc", "1.1.1.1"}}, {}},
        {"long hash is cut to 32", {{"a", kH1 + "ff", "1.1.1.1"}}, {kH1, "\ta", "\t\t1.1.1.1"}},
        {"spellings of one nick: the first is shown, every address kept",
         {{"Bob", kH1, "1.1.1.1"}, {"bob", kH1, "2.2.2.2"}, {"BOB", kH1, "3.3.3.3"}},
         {kH1, "\tBob", "\t\t1.1.1.1", "\t\t2.2.2.2", "\t\t3.3.3.3"}},
        {"the set keeps the other spelling of an equal record",
         {{"bob", kH1, "9.9.9.9"}, {"Bob", kH1, "8.8.8.8"}, {"BOB", kH1, "9.9.9.9"}},
         {kH1, "\tBob", "\t\t8.8.8.8", "\t\t9.9.9.9"}},
        {"Cyrillic spellings (first in ru with ICU, after Latin on Windows), and a character the "
         "collator ignores",
         {{"Вася", kH1, "1.1.1.1"},
          {"ВАСЯ", kH1, "2.2.2.2"},
          {"a\xC2\xAD"
           "b",
           kH1, "3.3.3.3"},
          {"ab", kH1, "4.4.4.4"}},
#ifdef _WIN32
         {kH1,
          "\ta\xC2\xAD"
          "b",
          "\t\t3.3.3.3", "\t\t4.4.4.4", "\tВася", "\t\t1.1.1.1", "\t\t2.2.2.2"}},
#else
         {kH1, "\tВася", "\t\t1.1.1.1", "\t\t2.2.2.2",
          "\ta\xC2\xAD"
          "b",
          "\t\t3.3.3.3", "\t\t4.4.4.4"}},
#endif
        {"nick holding a dotted quad",
         {{"ab1.2.3.4x", kH1, "5.6.7.8"}},
         {kH1, "\tab1.2.3.4x", "\t\t5.6.7.8"}},
        {"nick holding a hash supplies none",
         {{"a", kH1, "1.1.1.1"}, {"b-" + kH1, kH2, "2.2.2.2"}, {"c", kH2, "3.3.3.3"}},
         {kH1, "\ta", "\t\t1.1.1.1", kH2, "\tb-" + kH1, "\t\t2.2.2.2", "\tc", "\t\t3.3.3.3"}},
        {"a database nick with a space and a hash-like word",
         {{"my " + kH2, kH1, "1.1.1.1"}},
         {kH1, "\tmy", "\t\t1.1.1.1"}},
        {"a nick with a tab keeps its IP under the first word",
         {{"a\tb", kH1, "1.1.1.1"}},
         {kH1, "\ta", "\t\t1.1.1.1"}},
        {"a hash field with more words: its first long run",
         {{"a", "x " + kH2 + " 1.2.3.4", "5.6.7.8"}},
         {kH2, "\ta", "\t\t5.6.7.8"}},
        {"IP text without a dotted quad", {{"a", kH1, "n/a"}}, {kH1, "\ta"}},
        {"IP text with a word first", {{"a", kH1, "at 9.9.9.9"}}, {kH1, "\ta", "\t\t9.9.9.9"}},
        {"empty nick: a hash line alone", {{"", kH1, "1.1.1.1"}}, {kH1}},
        {"a hash inside a longer run is cut from its start",
         {{"a", kH2, "1.1.1.1"}, {"b", "zz" + kH2 + "zz", "2.2.2.2"}},
         {kH2, "\ta", "\t\t1.1.1.1", "zz" + kH2.substr(0, 30), "\tb", "\t\t2.2.2.2"}},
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
    GroupRecords(SetOf(Locale("ru"), std::vector<std::string>{}),
                 [&](std::int64_t, std::int64_t) { called = true; });
    EXPECT_FALSE(called);
}

// ---------------------------------------------------------------------------
// Grouping an old database with new records, copying the groups they do not touch

namespace {

// The database lines grouping writes for these records, as a tree.
DatabaseTree TreeOf(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text.append(line).append("\n");
    return ParseDatabaseText(text);
}

struct Update {
    Grouped full; // the old tree flattened, the new records after, all grouped
    std::size_t fullRecords = 0;
    bool copied = false; // the incremental grouping took it
    Grouped incremental;
    std::size_t incrementalRecords = 0;
};

Update GroupUpdate(std::shared_ptr<const Collator> collator, const DatabaseTree& old,
                   const std::vector<std::string>& fresh, std::size_t entriesPerSlice = 500000)
{
    Update out;
    RecordSet all(collator);
    FlattenDatabase(old, all);
    for (const std::string& r : fresh)
        all.add(r);
    out.full = GroupIndexed(all);
    out.fullRecords = all.size();
    const RecordSet freshSet = SetOf(collator, fresh);
    const std::optional<IncrementalGrouping> grouping =
        IncrementalGrouping::Make(old, freshSet, collator, entriesPerSlice);
    if (!grouping)
        return out;
    out.copied = true;
    IncrementalGrouping::Cursor cursor = grouping->lines();
    for (std::string_view line; cursor.next(line);)
        out.incremental.lines.emplace_back(line);
    out.incremental.hashes = grouping->hashLineCount();
    out.incremental.nicks = grouping->nickLineCount();
    out.incrementalRecords = grouping->recordCount();
    return out;
}

// Records as logs give them: nicks that are case variants, prefixes of one
// another, Cyrillic, with characters the collator ignores or weighs as a
// space; IPs whose text order is not their numeric order.
std::vector<std::string> LogLikeRecords(std::mt19937& rng, int count, const std::vector<std::string>& hashes)
{
    static const std::vector<std::string> nicks = {"Bob",
                                                   "BOB",
                                                   "bob",
                                                   "Вася",
                                                   "ВАСЯ",
                                                   "вася",
                                                   "ab",
                                                   "ab_x",
                                                   "abx",
                                                   "ab-x",
                                                   "ab\xC2\xA0x",
                                                   "a\xC2\xAD"
                                                   "b",
                                                   "e",
                                                   "\xC3\xA9",
                                                   "E",
                                                   "ё",
                                                   "е",
                                                   "n1",
                                                   "n10",
                                                   "n2",
                                                   "N1",
                                                   "x.y",
                                                   "1.2.3",
                                                   "0",
                                                   "zz",
                                                   "Zz",
                                                   "ЖЖ",
                                                   "жж",
                                                   "x\xC2\xA0",
                                                   "_",
                                                   "ǅ",
                                                   "ǆ"};
    static const std::vector<std::string> ips = {"10.0.0.10", "10.0.0.2", "1.2.3.4",  "1.2.3.40",
                                                 "9.9.9.9",   "1.23.4.5", "1.2.34.5", "255.255.255.255"};
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(MakeRecordLine(nicks[rng() % nicks.size()], hashes[rng() % hashes.size()],
                                     ips[rng() % ips.size()]));
    return out;
}

std::vector<std::string> RandomHashes(std::mt19937& rng, int count)
{
    std::vector<std::string> hashes;
    for (int i = 0; i < count; ++i) {
        std::string h;
        for (int k = 0; k < 32; ++k)
            h += "0123456789abcdefghijklmnopqrstuvwxyz"[rng() % (k == 0 ? 3 : 36)];
        hashes.push_back(h);
    }
    return hashes;
}

} // namespace

TEST(IncrementalGrouping, EqualsGroupingEverythingOnGeneratedUpdates)
{
    for (const char* locale : {"ru", "en", "root"}) {
        const auto collator = Locale(locale);
        std::mt19937 rng(4321);
        int copied = 0;
        const int rounds = 300;
        for (int round = 0; round < rounds; ++round) {
            const std::vector<std::string> hashes = RandomHashes(rng, 1 + static_cast<int>(rng() % 12));
            const RecordSet oldSet =
                SetOf(collator, LogLikeRecords(rng, static_cast<int>(rng() % 150), hashes));
            const Grouped written = GroupIndexed(oldSet);
            const DatabaseTree old = TreeOf(written.lines);
            // New records of old and new hashes; now and then records that
            // belong to no group (short hashes), and in a few rounds ones
            // that supply or share hashes through their nicks.
            std::vector<std::string> hashesNow = hashes;
            for (const std::string& h : RandomHashes(rng, static_cast<int>(rng() % 4)))
                hashesNow.push_back(h);
            std::vector<std::string> fresh = LogLikeRecords(rng, static_cast<int>(rng() % 40), hashesNow);
            if (round % 3 == 0)
                fresh.push_back(MakeRecordLine("short", "abc", "1.1.1.1"));
            if (round % 10 == 0)
                for (const Fields& r : AdversarialRecords(rng, 5, 0, 3))
                    fresh.push_back(MakeRecordLine(r.nick, r.hash, r.ip));
            // The old tree is checked in slices that meet at any group.
            const Update u = GroupUpdate(collator, old, fresh, 1 + rng() % 20);
            if (fresh.size() < 30 && old.size() < 150) {
                RecordSet all(collator);
                FlattenDatabase(old, all);
                for (const std::string& r : fresh)
                    all.add(r);
                ASSERT_EQ(u.full, GroupLiterally(all)) << locale << " round " << round;
            }
            if (!u.copied)
                continue;
            ++copied;
            ASSERT_EQ(u.incremental, u.full) << locale << " round " << round;
            ASSERT_EQ(u.incrementalRecords, u.fullRecords) << locale << " round " << round;
        }
        // The rounds without records that supply hashes through their nicks
        // all take the incremental way, where the collator allows it at all
        // (not the Windows one: its ordering of hashes and IPs is not bytewise).
        if (TailsAreBytewise(*collator))
            EXPECT_GE(copied, rounds - rounds / 10) << locale;
        else
            EXPECT_EQ(copied, 0) << locale;
    }
}

TEST(IncrementalGrouping, FallsBackWhereCopyingCouldDiffer)
{
    const auto ru = Locale("ru");
    const std::string h3 = "aaaaaaaaaabbbbbbbbbbccccccccccdd";
    // A database as grouping writes it, and edits of it.
    const std::vector<std::string> written = {
        kH1,           "\tBob", "\t\t10.0.0.10", "\t\t10.0.0.2", "\tcarol",
        "\t\t1.1.1.1", kH2,     "\tdave",        "\t\t2.2.2.2"};
    const std::vector<std::string> fresh = {MakeRecordLine("eve", h3, "3.3.3.3"),
                                            MakeRecordLine("bob", kH1, "10.0.0.3")};
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<std::string> fresh;
        bool copied;
    };
    auto edited = [&](std::size_t at, std::vector<std::string> with, std::size_t remove = 1) {
        std::vector<std::string> lines = written;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at),
                    lines.begin() + static_cast<std::ptrdiff_t>(at + remove));
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), with.begin(), with.end());
        return lines;
    };
    const std::vector<Case> cases = {
        {"as written", written, fresh, true},
        {"empty database", {}, fresh, true},
        {"groups out of order",
         {kH2, "\tdave", "\t\t2.2.2.2", kH1, "\tBob", "\t\t10.0.0.10", "\t\t10.0.0.2"},
         fresh,
         false},
        {"nicks out of order", edited(1, {"\tcarol", "\t\t1.1.1.1", "\tBob", "\t\t10.0.0.10"}, 5), fresh,
         false},
        {"IPs in numeric order", edited(2, {"\t\t10.0.0.2", "\t\t10.0.0.10"}, 2), fresh, false},
        {"repeated IP", edited(3, {"\t\t10.0.0.10"}), fresh, false},
        {"case variants under one hash", edited(4, {"\tBOB"}), fresh, false},
        {"hash repeated", edited(6, {kH1}), fresh, false},
        {"hash in capitals", edited(6, {"FEDCBA9876543210FEDCBA9876543210"}), fresh, false},
        {"short hash", edited(6, {"fedcba"}), fresh, false},
        {"nick without IPs", edited(4, {"\tcarol"}, 2), fresh, false},
        {"hash without nicks", {kH1, kH2, "\tdave", "\t\t2.2.2.2"}, fresh, false},
        {"entry below an IP", edited(3, {"\t\t10.0.0.2", "\t\t\tnote"}), fresh, false},
        {"IP with a trailing space", edited(8, {"\t\t2.2.2.2 "}), fresh, false},
        {"IP text that is not a dotted quad", edited(8, {"\t\tn/a"}), fresh, false},
        {"nick holding a space", edited(7, {"\tdave x"}), fresh, false},
        {"empty nick", edited(7, {"\t"}), fresh, false},
        {"nick holding a dotted quad", edited(7, {"\td1.2.3.4"}), fresh, true},
        {"nick holding another group's hash", edited(7, {"\td" + kH1}), fresh, true},
        {"new record whose nick holds a hash", written, {MakeRecordLine("x" + h3, "abc", "1.1.1.1")}, true},
        {"new record with a long hash", written, {MakeRecordLine("x", kH2 + "00", "1.1.1.1")}, true},
        {"new record spelling an old nick otherwise, first in its group",
         written,
         {MakeRecordLine("BOB", kH1, "1.1.1.1")},
         true},
        {"new record whose IP is no dotted quad", written, {MakeRecordLine("x", kH2, "n/a")}, false},
        {"new record with a short hash", written, {MakeRecordLine("x", "abc", "1.1.1.1")}, true},
        {"new record equal to an old one but for case",
         written,
         {MakeRecordLine("BOB", kH1, "10.0.0.2")},
         true},
    };
    for (const Case& c : cases) {
        const Update u = GroupUpdate(ru, TreeOf(c.lines), c.fresh, 1 + c.lines.size() / 2);
        EXPECT_EQ(u.copied, c.copied && TailsAreBytewise(*ru)) << c.what;
        if (u.copied) {
            EXPECT_EQ(u.incremental, u.full) << c.what;
            EXPECT_EQ(u.incrementalRecords, u.fullRecords) << c.what;
        }
    }
    // Collators that may not order hashes and IPs bytewise (ICU's hu has
    // contractions among lower-case letters, its th ignores full stops):
    // copied only where the tails are bytewise, and then the same.
    for (const char* locale : {"hu", "th"}) {
        const auto collator = Locale(locale);
        const Update u = GroupUpdate(collator, TreeOf(written), fresh);
        EXPECT_EQ(u.copied, TailsAreBytewise(*collator)) << locale;
        if (u.copied) {
            EXPECT_EQ(u.incremental, u.full) << locale;
        }
    }
}

TEST(IncrementalGrouping, ReportsProgressEndingAtTheLastRecord)
{
    const auto ru = Locale("ru");
    if (!TailsAreBytewise(*ru))
        GTEST_SKIP() << "this collator always groups everything";
    std::mt19937 rng(5);
    const std::vector<std::string> hashes = RandomHashes(rng, 2000);
    std::vector<std::string> records;
    for (int i = 0; i < 3000; ++i)
        records.push_back(MakeRecordLine(std::string("n").append(std::to_string(i)),
                                         hashes[static_cast<std::size_t>(i) % 2000], "1.1.1.1"));
    const DatabaseTree old = TreeOf(GroupIndexed(SetOf(ru, records)).lines);
    const RecordSet fresh = SetOf(ru, {MakeRecordLine("new", hashes[7], "2.2.2.2")});
    const std::optional<IncrementalGrouping> grouping = IncrementalGrouping::Make(old, fresh, ru);
    ASSERT_TRUE(grouping);
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    IncrementalGrouping::Cursor cursor =
        grouping->lines([&](std::int64_t index, std::int64_t count) { calls.emplace_back(index, count); });
    std::size_t lines = 0;
    for (std::string_view line; cursor.next(line);)
        ++lines;
    std::string_view after;
    EXPECT_FALSE(cursor.next(after)) << "stays at the end";
    EXPECT_EQ(lines, 2000u + 3000u * 2u + 2u);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(std::int64_t{3000}, std::int64_t{3001}));
    EXPECT_LT(calls.size(), 600u);
    EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
}

TEST(IncrementalGrouping, FuzzCheckHoldsOnRandomInputs)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        std::string bytes(rng() % 700, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        ASSERT_EQ(fuzz::CheckIncrementalBytes(bytes), "") << "round " << round;
    }
}

// ---------------------------------------------------------------------------
// Grouping databases in any order, and new records, without making their set

namespace {

struct FromTrees {
    Grouped full; // the trees flattened in turn, the new records after, all grouped
    std::size_t fullRecords = 0;
    std::optional<Grouped> fromTrees; // grouped where the trees keep them, when taken
    std::size_t treeRecords = 0;
};

FromTrees GroupFromTrees(std::shared_ptr<const Collator> collator,
                         const std::vector<const DatabaseTree*>& trees, const std::vector<std::string>& fresh)
{
    FromTrees out;
    RecordSet all(collator);
    for (const DatabaseTree* tree : trees)
        FlattenDatabase(*tree, all);
    const RecordSet freshSet = SetOf(collator, fresh);
    for (std::size_t i = 0; i < freshSet.size(); ++i)
        all.add(freshSet.fields(i));
    out.full = GroupIndexed(all);
    out.fullRecords = all.size();
    const std::optional<TreeGrouping> grouping = TreeGrouping::Make(trees, freshSet);
    if (!grouping)
        return out;
    {
        // A reading that stops part-way, as a comparison with the file
        // does, leaves the next one whole.
        TreeGrouping::Cursor first = grouping->lines();
        std::string_view line;
        for (int k = 0; k < 3 && first.next(line); ++k) {
        }
    }
    Grouped g;
    TreeGrouping::Cursor cursor = grouping->lines();
    for (std::string_view line; cursor.next(line);)
        g.lines.emplace_back(line);
    g.hashes = grouping->hashLineCount();
    g.nicks = cursor.nickLineCount();
    out.fromTrees = g;
    out.treeRecords = grouping->recordCount();
    return out;
}

// Lines of a database with its hash blocks in another order.
std::vector<std::string> Reordered(const std::vector<std::string>& lines, std::mt19937& rng, bool reverse)
{
    std::vector<std::vector<std::string>> blocks;
    for (const std::string& line : lines) {
        if (blocks.empty() || line.empty() || line[0] != '\t')
            blocks.emplace_back();
        blocks.back().push_back(line);
    }
    if (reverse)
        std::reverse(blocks.begin(), blocks.end());
    else
        std::shuffle(blocks.begin(), blocks.end(), rng);
    std::vector<std::string> out;
    for (const auto& block : blocks)
        out.insert(out.end(), block.begin(), block.end());
    return out;
}

} // namespace

TEST(GroupTreeRecords, EqualsGroupingTheFlattenedSetOfDatabasesInAnyOrder)
{
    for (const char* locale : {"ru", "en", "root"}) {
        const auto collator = Locale(locale);
        if (!TailsAreBytewise(*collator))
            continue;
        std::mt19937 rng(777);
        int taken = 0;
        const int rounds = 200;
        for (int round = 0; round < rounds; ++round) {
            const std::vector<std::string> hashes = RandomHashes(rng, 1 + static_cast<int>(rng() % 12));
            // Written under this collator or another one, then reversed,
            // shuffled, or with one of its blocks repeated.
            const auto writer = Locale(round % 2 ? "ru" : "en");
            std::vector<std::string> lines =
                GroupIndexed(SetOf(writer, LogLikeRecords(rng, static_cast<int>(rng() % 150), hashes))).lines;
            switch (round % 4) {
            case 0:
                lines = Reordered(lines, rng, true);
                break;
            case 1:
                lines = Reordered(lines, rng, false);
                break;
            case 2:
                if (!lines.empty())
                    lines.insert(lines.end(), lines.begin(),
                                 lines.begin() + static_cast<std::ptrdiff_t>(1 + rng() % lines.size()));
                break;
            default:
                break;
            }
            const DatabaseTree old = TreeOf(lines);
            const DatabaseTree other = TreeOf(
                GroupIndexed(SetOf(collator, LogLikeRecords(rng, static_cast<int>(rng() % 20), hashes)))
                    .lines);
            std::vector<const DatabaseTree*> trees = {&old};
            if (round % 5 == 0)
                trees.push_back(&other); // a merge
            std::vector<std::string> fresh = LogLikeRecords(rng, static_cast<int>(rng() % 40), hashes);
            if (round % 7 == 0)
                fresh.push_back(MakeRecordLine("short", "abc", "1.1.1.1"));
            const FromTrees r = GroupFromTrees(collator, trees, fresh);
            if (!r.fromTrees)
                continue;
            ++taken;
            ASSERT_EQ(*r.fromTrees, r.full) << locale << " round " << round;
            ASSERT_EQ(r.treeRecords, r.fullRecords) << locale << " round " << round;
        }
        // Only the rounds with a new record of a short hash are not taken.
        EXPECT_GE(taken, rounds - rounds / 7 - 1) << locale;
    }
}

TEST(GroupTreeRecords, TakesOnlyWhatItCanGroupTheSame)
{
    const auto ru = Locale("ru");
    const std::vector<std::string> written = {
        kH1,           "\tBob", "\t\t10.0.0.10", "\t\t10.0.0.2", "\tcarol",
        "\t\t1.1.1.1", kH2,     "\tdave",        "\t\t2.2.2.2"};
    const std::vector<std::string> fresh = {MakeRecordLine("bob", kH1, "10.0.0.3"),
                                            MakeRecordLine("BOB", kH1, "10.0.0.2")};
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<std::string> fresh;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"as written", written, fresh, true},
        {"groups reversed",
         {kH2, "\tdave", "\t\t2.2.2.2", kH1, "\tcarol", "\t\t1.1.1.1", "\tBob", "\t\t10.0.0.2",
          "\t\t10.0.0.10"},
         fresh,
         true},
        {"hash block repeated, case variants, repeated IPs",
         {kH1, "\tBob", "\t\t10.0.0.2", "\tBOB", "\t\t10.0.0.2", kH1, "\tbob", "\t\t10.0.0.2",
          "\t\t10.0.0.2"},
         fresh,
         true},
        {"hash and nick without children, entries below IPs",
         {kH2, kH1, "\tcarol", "\tBob", "\t\t10.0.0.2", "\t\t\tnote", "\t\t1.1.1.1"},
         fresh,
         true},
        {"IP that is not a dotted quad",
         {kH1, "\tBob", "\t\t1.2.3", "\t\t1.2.3.4.5", "\t\tx9.9.9.9"},
         fresh,
         true},
        {"no records at all", {}, {}, true},
        {"nick holding a space", {kH1, "\tBob x", "\t\t1.1.1.1"}, fresh, false},
        {"empty nick", {kH1, "\t", "\t\t1.1.1.1"}, fresh, false},
        {"short hash", {"abc", "\tBob", "\t\t1.1.1.1"}, fresh, false},
        {"hash in capitals", {"FEDCBA9876543210FEDCBA9876543210", "\tBob", "\t\t1.1.1.1"}, fresh, false},
        {"IP with a trailing space", {kH1, "\tBob", "\t\t1.1.1.1 "}, fresh, false},
        {"new record with a short hash", written, {MakeRecordLine("x", "abc", "1.1.1.1")}, false},
        {"IP of 255 characters", {kH1, "\tBob", "\t\t" + std::string(255, '7')}, fresh, true},
        {"IP of 256 characters", {kH1, "\tBob", "\t\t" + std::string(256, '7')}, fresh, false},
        {"IP 16 MiB after its hash", {kH1, "\t" + std::string(1 << 24, 'b'), "\t\t1.1.1.1"}, fresh, false},
    };
    for (const Case& c : cases) {
        const DatabaseTree tree = TreeOf(c.lines);
        const FromTrees r = GroupFromTrees(ru, {&tree}, c.fresh);
        EXPECT_EQ(r.fromTrees.has_value(), c.taken && TailsAreBytewise(*ru)) << c.what;
        if (r.fromTrees) {
            EXPECT_EQ(*r.fromTrees, r.full) << c.what;
            EXPECT_EQ(r.treeRecords, r.fullRecords) << c.what;
        }
    }
    // Where hashes and IPs are not ordered bytewise the set is made.
    const DatabaseTree tree = TreeOf(written);
    for (const char* locale : {"hu", "th"}) {
        const auto collator = Locale(locale);
        const FromTrees r = GroupFromTrees(collator, {&tree}, fresh);
        EXPECT_EQ(r.fromTrees.has_value(), TailsAreBytewise(*collator)) << locale;
        if (r.fromTrees) {
            EXPECT_EQ(*r.fromTrees, r.full) << locale;
        }
    }
}

TEST(GroupRecords, WritesAsBeforeWithoutSpellingsOrOddNicks)
{
    // Records as logs and databases written by grouping give them, with
    // every spelling of a nick under one hash but the first left out: the
    // lines are those of searching the records' text, as grouping did before
    // it read their fields.
    for (const char* locale : {"ru", "en", "hu", "th"}) {
        const auto collator = Locale(locale);
        std::mt19937 rng(2468);
        for (int round = 0; round < 300; ++round) {
            std::vector<std::string> hashes = RandomHashes(rng, 1 + static_cast<int>(rng() % 10));
            hashes.push_back(hashes.front() + "77"); // a long hash, cut to its group's
            hashes.push_back("abc");                 // a short one, in no group
            std::vector<std::string> records;
            std::vector<std::pair<std::string, std::string>> kept; // group hash, nick
            for (const std::string& r : LogLikeRecords(rng, static_cast<int>(rng() % 150), hashes)) {
                const RecordFields f = SplitRecordLine(r);
                const std::string group(f.hash.substr(0, 32));
                const bool otherSpelling = std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
                    return k.first == group && k.second != f.nick && collator->equal(k.second, f.nick);
                });
                if (otherSpelling)
                    continue;
                kept.emplace_back(group, std::string(f.nick));
                records.push_back(rng() % 8 == 0 ? MakeRecordLine(f.nick, f.hash, "n/a") : r);
            }
            const RecordSet set = SetOf(collator, records);
            ASSERT_EQ(GroupIndexed(set), GroupByTextSearch(set)) << locale << " round " << round;
        }
    }
}
