/*
 * Checks that sort keys can stand in for comparing texts, and for which locales an alphabet is
 * plain, meaning that its characters neither combine nor get ignored in the order. Hash characters
 * and address characters are tried apart because a locale can be plain over one and not the other.
 * The last test, for ICU only, checks the root rules that the plainness answer rests on.
 */
#include "text/Collation.h"

#ifndef _WIN32
#include <unicode/ucol.h>
#include <unicode/uset.h>
#endif

#include <gtest/gtest.h>

#include <random>

using namespace hb;

namespace {

const std::string kHashChars = "abcdefghijklmnopqrstuvwxyz0123456789";

// std::string::compare promises only the sign of its result, while the collator's result is
// compared as it is, so it must be exactly -1, 0 or 1.
int Sign(int v)
{
    return (v > 0) - (v < 0);
}

} // namespace

TEST(CollatorKeys, CompareAsTheTextsDo)
{
    // Holds pairs equal but for case, whose keys must be identical, as well as the empty text, a
    // no-break space and a byte that is not valid UTF-8.
    const std::vector<std::string> words = {"",      "a",   "A",       "b",        "Вася",       "ВАСЯ",
                                            "вася ", "ёж",  "еж",      "e",        "é",          "a b",
                                            "a\tb",  "n/a", "1.2.3.4", "10.0.0.2", "Z\xC2\xA0z", "\xFF"};
    for (const char* locale : {"ru", "en", "hu"}) {
        const Collator collator(locale);
        for (const std::string& a : words)
            for (const std::string& b : words) {
                // Fresh strings for each pair, since appendSortKey adds to what is already there.
                std::string ka, kb;
                collator.appendSortKey(a, ka);
                collator.appendSortKey(b, kb);
                EXPECT_EQ(Sign(ka.compare(kb)), collator.compare(a, b)) << locale << ": " << a << " / " << b;
            }
    }
}

TEST(CollatorKeys, PlainAlphabetsOfHashesAndAddresses)
{
    struct Case {
        const char* locale;
        bool hashes, addresses;
    } cases[] = {
        {"ru", true, true},   {"en", true, true},
        {"root", true, true}, {"hu", false, true}, // "ccs" equals "cscs"
        {"da", false, true},                       // "aa" is a letter of its own
#ifdef _WIN32
        {"th", true, true}, // Windows weighs full stops in Thai too
#else
        {"th", true, false}, // full stops are ignored
#endif
    };
    for (const Case& c : cases) {
        const Collator collator(c.locale);
        EXPECT_EQ(collator.isPlainOver(kHashChars), c.hashes) << c.locale;
        EXPECT_EQ(collator.isPlainOver("0123456789."), c.addresses) << c.locale;
    }
#ifndef _WIN32
    EXPECT_EQ(Collator("hu").compare("ccs", "cscs"), 0);
#endif
}

#ifndef _WIN32
// The ICU collator only.
TEST(CollatorKeys, RootHasNoContractionOrExpansionAmongAscii)
{
    // isPlainOver looks only at a locale's tailoring; this pins the root
    // collation it builds on.
    UErrorCode status = U_ZERO_ERROR;
    // An empty locale name opens ICU's root collation.
    UCollator* root = ucol_open("", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    USet* contractions = uset_openEmpty();
    USet* expansions = uset_openEmpty();
    ucol_getContractionsAndExpansions(root, contractions, expansions, true, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    // An item is either a range of single characters, reported with length 0, or a string. Only
    // strings made wholly of ASCII count as a failure.
    for (int32_t item = 0; item < uset_getItemCount(contractions); ++item) {
        UChar32 start, end;
        UChar text[64];
        // A status of its own for each item, because ICU functions do nothing when handed one that
        // already holds an error.
        UErrorCode itemStatus = U_ZERO_ERROR;
        const int32_t length = uset_getItem(contractions, item, &start, &end, text, 64, &itemStatus);
        bool ascii = length > 0;
        for (int32_t k = 0; k < length; ++k)
            ascii = ascii && text[k] < 0x80;
        EXPECT_FALSE(ascii) << "a root contraction of ASCII characters";
    }
    for (UChar32 c = 0x20; c < 0x7F; ++c)
        EXPECT_FALSE(uset_contains(expansions, c)) << "root expands " << static_cast<char>(c);
    uset_close(contractions);
    uset_close(expansions);
    ucol_close(root);
}
#endif
