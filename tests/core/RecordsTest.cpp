#include "pipeline/Records.h"
#include "support/SortedUniqueList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

using namespace hb;

namespace {

std::shared_ptr<const Collator> Ru()
{
    static const auto collator = std::make_shared<const Collator>("ru");
    return collator;
}

std::vector<std::string> Contents(const RecordSet& set)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < set.size(); ++i)
        out.emplace_back(set[i]);
    return out;
}

// The list as the one-by-one binary-search insert builds it: stable sort by
// the collator, then the first of each run of equal strings.
std::vector<std::string> ReferenceSet(const std::vector<std::string>& adds, const Collator& collator)
{
    std::vector<std::string> sorted = adds;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const std::string& a, const std::string& b) { return collator.less(a, b); });
    std::vector<std::string> out;
    for (const std::string& s : sorted)
        if (out.empty() || !collator.equal(out.back(), s))
            out.push_back(s);
    return out;
}

std::vector<std::string> RandomRecords(unsigned seed, int count)
{
    static const char* nicks[] = {"Bob", "BOB", "bob", "Вася", "ВАСЯ", "вася", "Ёжик", "ежик",
                                  "a_b", "A_B", "x",   "",     "zz",   "Zz",   "é",    "e"};
    static const char* hashes[] = {"0123456789abcdef0123456789abcdef", "0123456789ABCDEF0123456789ABCDEF",
                                   "fedcba9876543210fedcba9876543210", "abc"};
    static const char* ips[] = {"10.0.0.10", "10.0.0.2", "1.2.3.4", "n/a", ""};
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(MakeRecordLine(nicks[rng() % 16], hashes[rng() % 4], ips[rng() % 5]) +
                      (rng() % 4 == 0 ? std::to_string(rng() % 50) : ""));
    return out;
}

} // namespace

TEST(SortedUniqueList, RejectsWhatEqualsAnElementIgnoringCase)
{
    SortedUniqueList list(*Ru());
    EXPECT_TRUE(list.add("player"));
    EXPECT_FALSE(list.add("Player"));
    EXPECT_TRUE(list.add("Анна"));
    EXPECT_FALSE(list.add("АННА"));
    EXPECT_TRUE(list.add("alice"));
    ASSERT_EQ(list.size(), 3u);
#ifdef _WIN32
    // Windows puts Latin first in every locale.
    const std::vector<std::string> expected = {"alice", "player", "Анна"};
#else
    const std::vector<std::string> expected = {"Анна", "alice", "player"}; // ICU's ru puts Cyrillic first
#endif
    EXPECT_EQ(list[0], expected[0]);
    EXPECT_EQ(list[1], expected[1]);
    EXPECT_EQ(list[2], expected[2]) << "the first added of equal strings stays";
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(list.add("Player"));
}

TEST(RecordSet, MatchesOneByOneInsertsOnRandomAdds)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const std::vector<std::string> adds = RandomRecords(seed, 300);
        RecordSet set(Ru());
        for (const std::string& r : adds)
            set.add(r);
        ASSERT_EQ(Contents(set), ReferenceSet(adds, *Ru())) << "seed " << seed;
    }
}

TEST(RecordSet, KeepsTheFirstAddedAcrossBatchesSinglesAndReads)
{
    // Adds in three shapes: batches (as extraction workers hand them over),
    // single adds, and adds after the set was read and settled once.
    const std::vector<std::string> adds = RandomRecords(99, 3000);
    RecordSet set(Ru());
    RecordBatch first;
    for (std::size_t i = 0; i < 1000; ++i)
        first.add(adds[i]);
    set.add(std::move(first));
    for (std::size_t i = 1000; i < 1500; ++i)
        set.add(adds[i]);
    EXPECT_EQ(Contents(set), ReferenceSet({adds.begin(), adds.begin() + 1500}, *Ru()));
    RecordBatch second;
    for (std::size_t i = 1500; i < 2500; ++i)
        second.add(adds[i]);
    set.add(std::move(second));
    for (std::size_t i = 2500; i < adds.size(); ++i)
        set.add(adds[i]);
    EXPECT_EQ(Contents(set), ReferenceSet(adds, *Ru()));
}

TEST(RecordSet, AddsBatchesInPartsOnSeveralThreadsAsInTurn)
{
    // Equal records (case variants) fall in different batches and parts:
    // the first added must stay whichever thread adds it.
    const std::vector<std::string> adds = RandomRecords(7, 4000);
    for (const std::size_t parts : {1, 2, 3}) {
        RecordSet set(Ru());
        set.add(adds[0]);
        std::vector<RecordBatch> batches(5);
        for (std::size_t i = 1; i < adds.size(); ++i)
            batches[i * batches.size() / adds.size()].add(adds[i]);
        std::vector<RecordBatch*> order;
        for (RecordBatch& batch : batches)
            order.push_back(&batch);
        set.number(order.data(), order.size());
        std::vector<std::thread> threads;
        for (std::size_t part = 0; part < parts; ++part)
            threads.emplace_back([&, part] { set.addPart(order.data(), order.size(), part, parts); });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(Contents(set), ReferenceSet(adds, *Ru())) << parts << " parts";
    }
}

TEST(RecordSet, SettlesLargeSetsInParallelTheSameWay)
{
    // Enough records for the key computation and the sort to be split.
    std::vector<std::string> adds;
    std::mt19937 rng(5);
    for (int i = 0; i < 120000; ++i) {
        std::string nick = (rng() % 2 ? "Ник" : "ник") + std::to_string(rng() % 40000);
        if (rng() % 3 == 0)
            std::transform(nick.begin(), nick.end(), nick.begin(), [](char c) { return c == 'N' ? 'n' : c; });
        adds.push_back(
            MakeRecordLine(nick, "0123456789abcdef0123456789abcdef", std::to_string(rng() % 7) + ".1.1.1"));
    }
    RecordSet set(Ru());
    for (const std::string& r : adds)
        set.add(r);
    EXPECT_EQ(Contents(set), ReferenceSet(adds, *Ru()));
}

TEST(RecordSet, EmptyAndCleared)
{
    RecordSet set(Ru());
    EXPECT_EQ(set.size(), 0u);
    set.add(RecordBatch());
    EXPECT_TRUE(set.empty());
    set.add("a b c");
    set.add("A B C");
    EXPECT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0], "a b c");
    set.clear();
    EXPECT_TRUE(set.empty());
}

TEST(RecordSet, OrdersByNicksAndTailsWhereTheCollatorAllows)
{
    // Set order by nick keys and tail bytes (and the copying updates built
    // on it) needs hashes and IPs ordered by their bytes and a character
    // above them; the usual collators have both on every platform.
    for (const char* locale : {"ru", "en", "root", "de"})
        EXPECT_TRUE(TailsAreBytewise(Collator(locale))) << locale;
    // hu joins Latin letters ("cs", "dzs"): hashes are not plain there.
    EXPECT_FALSE(TailsAreBytewise(Collator("hu")));
}

TEST(RecordSet, OrdersAsWholeRecordsWhateverTheNicksHold)
{
    // The set keys only the nicks where it can; its order must stay that of
    // whole records. Nicks here are made to fool a nick-first order: one
    // nick the start of another (with a space, tab, dot or digit after it),
    // nicks holding hash- and IP-like text, case and accent variants,
    // characters the collator ignores, and tails that are not plain.
    static const char* parts[] = {"a",
                                  "A",
                                  " ",
                                  "\t",
                                  ".",
                                  "0",
                                  "9",
                                  "z",
                                  "é",
                                  "E",
                                  "ё",
                                  "Ё",
                                  "е",
                                  "\x01",
                                  "\xC2\xAD",
                                  "\xE2\x80\x8D",
                                  "ab",
                                  "fe",
                                  "0123456789abcdef0123456789abcdef",
                                  "1.2.3.4",
                                  "\xEF\xBF\xBD",
                                  "_",
                                  "-",
                                  "'",
                                  "\xE4\xB8\x80",  // an ideograph
                                  "\xEF\xA9\xAC"}; // the top of tails on Windows
    static const char* hashes[] = {"0123456789abcdef0123456789abcdef",
                                   "fedcba9876543210fedcba9876543210",
                                   "0123456789abcdef0123456789abcde",
                                   "",
                                   "ABC",
                                   "a b"};
    static const char* ips[] = {"1.2.3.4", "1.2.3.40", "10.0.0.1", "", "n/a", "1.2.3.4 x"};
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 rng(seed);
        std::vector<std::string> adds;
        for (int i = 0; i < 400; ++i) {
            std::string nick;
            for (int k = static_cast<int>(rng() % 4); k >= 0; --k)
                nick += parts[rng() % std::size(parts)];
            const bool plainTail = rng() % 8 != 0;
            adds.push_back(MakeRecordLine(nick, hashes[plainTail ? rng() % 3 : rng() % std::size(hashes)],
                                          ips[plainTail ? rng() % 3 : rng() % std::size(ips)]));
            if (rng() % 5 == 0)
                adds.push_back(adds[rng() % adds.size()]); // an exact repeat
        }
        for (const char* locale : {"ru", "en", "root"}) {
            const auto collator = std::make_shared<const Collator>(locale);
            RecordSet set(collator);
            for (const std::string& r : adds)
                set.add(r);
            ASSERT_EQ(Contents(set), ReferenceSet(adds, *collator)) << "seed " << seed << ", " << locale;
        }
    }
}
