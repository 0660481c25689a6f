/*
 * Checks the tree search and the upper-casing it uses when case is ignored. A table of small cases
 * pins down results on a hand-written tree, through two overloads of FindTreeNode. UpperCaser is
 * then compared with Collator::toUpper over difficult texts and several locales. Last, a large
 * generated tree is searched, and each result is compared with a plain scan over texts that the
 * collator has upper-cased.
 */
#include "query/Search.h"
#include "store/Database.h"
#include "text/Collation.h"

#include <gtest/gtest.h>

namespace {

using hb::DatabaseTree;
// Stands for a missing node in both directions: as a result it means no match, as a start or a
// parent it means there is none.
constexpr auto npos = DatabaseTree::npos;

const char* const kTree = "0123456789abcdef0123456789abcdef\n" // 0
                          "\tВася\n"                           // 1
                          "\t\t10.0.0.1\n"                     // 2
                          "\tPlayerOne\n"                      // 3
                          "\t\t10.0.0.2\n"                     // 4
                          "fedcba9876543210fedcba9876543210\n" // 5
                          "\tвася_2\n"                         // 6
                          "\t\t192.168.1.10\n"                 // 7
                          "\tstraße\n"                         // 8
                          "\t\t10.0.0.1\n";                    // 9

struct FindCase {
    // Used as the suffix of the test's name, so it must be unique in the table and made of letters
    // and digits.
    const char* name;
    const char* query;
    bool caseSensitive;
    bool wholeWord;
    DatabaseTree::Index start;
    DatabaseTree::Index expected;
};

class FindTreeNodeTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindTreeNodeTest, FindsTheFirstMatchAtOrAfterStart)
{
    const hb::Collator collator("ru");
    const hb::UpperCaser upper(collator);
    const DatabaseTree tree = hb::ParseDatabaseText(kTree);
    const FindCase& c = GetParam();
    EXPECT_EQ(hb::FindTreeNode(tree, c.start, c.query, c.caseSensitive, c.wholeWord, upper), c.expected);
    // The convenience form builds its own folding and must agree.
    EXPECT_EQ(hb::FindTreeNode(tree, c.start, c.query, c.caseSensitive, c.wholeWord, collator), c.expected);
}

// ВАСЯ from 0 stops at entry 1; from 2 that entry is already behind, so вася_2 at 6 is the first
// hit. With wholeWord the entire entry must equal the query: вася ignoring case fits entry 1, but
// with case it fits none, because entry 6 goes on with _2.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindTreeNodeTest,
    ::testing::Values(
        FindCase{"UpperLatinInsideLowerHash", "ABC", false, false, 0, 0},
        FindCase{"CaseSensitiveLatinMisses", "ABC", true, false, 0, npos},
        FindCase{"CyrillicFolds", "ВАСЯ", false, false, 0, 1},
        FindCase{"CyrillicFoldsFromLaterStart", "ВАСЯ", false, false, 2, 6},
        FindCase{"CyrillicCaseSensitive", "вася", true, false, 0, 6},
        FindCase{"WholeTextIgnoringCase", "вася", false, true, 0, 1},
        FindCase{"WholeTextCaseSensitiveMisses", "вася", true, true, 0, npos},
        FindCase{"PartOfHashIsNoWholeText", "0123456789abcdef", false, true, 0, npos},
        FindCase{"FullHashOtherCaseIgnoringCase", "0123456789ABCDEF0123456789ABCDEF", false, true, 0, 0},
        FindCase{"FullHashOtherCaseCaseSensitive", "0123456789ABCDEF0123456789ABCDEF", true, true, 0, npos},
        FindCase{"StartItselfCanMatch", "10.0.0.1", true, true, 2, 2},
        FindCase{"NextOccurrenceAcrossHashes", "10.0.0.1", true, true, 3, 9},
        FindCase{"LastEntry", "10.0.0.1", false, true, 3, 9},
#ifdef _WIN32
        // Windows upper-cases character by character: "ß" stays.
        FindCase{"SharpSStaysWhenUpperCased", "STRAßE", false, false, 0, 8},
#else
        FindCase{"SharpSExpandsWhenUpperCased", "STRASSE", false, false, 0, 8},
#endif
        FindCase{"NothingAfterLast", "10.0.0.1", false, false, 10, npos},
        FindCase{"NoStartNode", "10", false, false, npos, npos},
        FindCase{"NoMatch", "nobody", false, false, 0, npos},
        FindCase{"EmptyQueryIsInsideEveryText", "", false, false, 4, 4},
        FindCase{"EmptyQueryCaseSensitive", "", true, false, 4, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindTreeNode, EmptyTreeFindsNothing)
{
    const hb::Collator collator("ru");
    // Start 0 is already past the end here, so the search must check the size before it reads an
    // entry.
    EXPECT_EQ(hb::FindTreeNode(DatabaseTree{}, 0, "a", false, false, collator), npos);
}

// The per-character table must give what the locale's upper-casing of the
// whole text gives, including where one character becomes several, where the
// locale changes ASCII letters, and where context matters.
TEST(UpperCaser, AgreesWithTheLocaleOnWholeTexts)
{
    // Beside the letters there are malformed inputs (an overlong pair, a lone lead byte), an i
    // followed by a combining dot, and the empty text.
    const char* const texts[] = {
        "Вася Пупкин",  "ёЁжЖщ",        "straße", "title", "ǰ",  "ΐόλος ά", "άι όλα", "i\xCC\x87",
        "mix Юx ß日本", "\xC0\x80 bad", "\xD0",   "😀 ok",  "ʼn", "ɐɑ",      "ǆ",      "",
    };
    for (const char* locale : {"ru", "en_US", "tr", "lt", "el", "de"}) {
        const hb::Collator collator(locale);
        // Built anew for each locale, since the same letter can have another upper case there: i
        // becomes İ in Turkish.
        const hb::UpperCaser upper(collator);
        for (int round = 0; round < 2; ++round) // the second round reads the filled table
            for (const char* text : texts)
                EXPECT_EQ(upper.toUpper(text), collator.toUpper(text)) << locale << " " << text;
    }
}

} // namespace

namespace {

// Against the plain definition (upper-case both with the locale, then look),
// over a tree large enough to span several blocks of folded text, whose
// entries mix ASCII, Cyrillic, characters that change length in upper case
// and characters beyond the table; the first half holds only characters that
// keep their length, so every folding path is taken.
TEST(FindTreeNode, AgreesWithTheDefinitionOnALargeTree)
{
    // The order matters: entries below 60000 draw from the first six pieces only, so a piece whose
    // length changes must stand after them.
    const char* const pieces[] = {"ab", "cd", "Вася", "ǆ", "10.0.0.", "x", "straße", "日本", "İi", "ı"};
    hb::DatabaseTree tree;
    std::uint32_t seed = 12345;
    // Steps the seed, which wraps at 32 bits, and returns 15 of its upper bits. The fixed seed
    // makes the same tree on each run, so a failure can be repeated.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    hb::DatabaseTree::Index hash = npos, nick = npos;
    for (int i = 0; i < 120000; ++i) {
        std::string text;
        for (int k = 0, n = 1 + static_cast<int>(next() % 3); k < n; ++k)
            text += pieces[next() % (i < 60000 ? 6 : std::size(pieces))];
        // Each group of seven is one hash, a nick with two entries, and a second nick with two
        // entries. As i = 0 gives a hash and i = 1 a nick, both parents are set before they are
        // used.
        const int level = i % 7 == 0 ? 0 : (i % 7 == 1 || i % 7 == 4) ? 1 : 2;
        if (level == 0)
            hash = tree.append(npos, text);
        else if (level == 1)
            nick = tree.append(hash, text);
        else
            tree.append(nick, text);
    }
    // No piece contains a space, so this is the one entry that its query can match.
    tree.append(nick, "the very last one");

    // Some matches exist only across joined pieces: BC and bcd need ab followed by cd. 日本X cannot
    // occur in the first 60000 entries, so a search from 0 has to pass them all.
    const char* const queries[] = {"BC", "bcd", "ВАСЯAB", "STRASSE",           "Ǆ",    "日本X",
                                   "İI", "I",   "0.AB",   "THE VERY LAST ONE", "abab", "xx"};
    for (const char* locale : {"ru", "tr", "el"}) {
        const hb::Collator collator(locale);
        const hb::UpperCaser upper(collator);
        // The expected side is upper-cased by the collator alone, so a mistake in UpperCaser
        // cannot hide in both results.
        std::vector<std::string> folded;
        for (hb::DatabaseTree::Index i = 0; i < tree.size(); ++i)
            folded.push_back(collator.toUpper(tree.text(i)));
        for (const char* query : queries) {
            const std::string q = collator.toUpper(query);
            for (bool wholeWord : {false, true}) {
                for (hb::DatabaseTree::Index start : {0u, 1u, 50000u, 119990u}) {
                    hb::DatabaseTree::Index expected = npos;
                    // The scan ends at the first hit, because expected is then no longer npos.
                    for (auto i = start; i < tree.size() && expected == npos; ++i)
                        if (wholeWord ? folded[i] == q : folded[i].find(q) != std::string::npos)
                            expected = i;
                    EXPECT_EQ(hb::FindTreeNode(tree, start, query, false, wholeWord, upper), expected)
                        << locale << " " << query << " whole " << wholeWord << " from " << start;
                }
            }
        }
    }
}

} // namespace
