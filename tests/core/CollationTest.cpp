/*
 * Checks the collator's comparison, its choice of locales, upper-casing and use from several
 * threads, on both back ends, ICU and Windows. Two tests cover the tools for searching by prefix:
 * a character that sorts above any text of a set, and a key that bounds all texts with a given
 * start. Both try many generated texts with fixed seeds, so a failure comes back on the next run.
 */
#include "text/Collation.h"
#include "base/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

using namespace hb;

TEST(Collator, IgnoresCaseButNotAccents)
{
    const Collator ru("ru");
    EXPECT_TRUE(ru.equal("Вася", "ВАСЯ"));
    EXPECT_TRUE(ru.equal("nick", "NiCk"));
    EXPECT_FALSE(ru.equal("e", "é"));
    EXPECT_FALSE(ru.equal("е", "ё"));
    EXPECT_FALSE(ru.equal("a", "a "));
    // By bytes "Banana" would come first, as capitals precede small letters in ASCII.
    EXPECT_TRUE(ru.less("apple", "Banana"));
    EXPECT_TRUE(ru.less("Анна", "борис"));
    EXPECT_GT(ru.compare("b", "A"), 0);
    EXPECT_EQ(ru.locale(), "ru");
}

TEST(Collator, TakesTheLocalesTheSystemKnowsAndRefusesOthersAlike)
{
    for (const std::string name : {"ru", "ru-RU", "ru_RU", "ru_RU.UTF-8", "en_US", "uk", "root"})
        EXPECT_NO_THROW(Collator{name}) << name;
    // ICU on its own falls back to the root rules for a locale it does not know, so the refusal
    // and its message, the same on both back ends, have to come from Collator.
    for (const std::string name : {"xx-YY", "zz", "ru-QQ", "nonsense"}) {
        try {
            const Collator collator(name);
            ADD_FAILURE() << name << " was taken";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open the collation for locale \"" + name + "\"");
        }
    }
}

// Where ICU and Windows' CompareStringEx disagree, each back end has its own
// expected order: <0, 0 or >0 for ICU and for Windows.
TEST(Collator, OrdersAsItsBackEndDoes)
{
    struct Case {
        const char* locale;
        const char* a;
        const char* b;
        int icu, windows;
    } cases[] = {
        {"ru", "аа", "zz", -1, 1}, // ICU's ru puts Cyrillic first, Windows Latin
        {"en", "zz", "аа", -1, -1},
        // ICU weighs the hyphen first, Windows after the letters.
        {"ru", "coop", "co-op", 1, -1},
        {"ru", "co-op", "cop", -1, -1},
        {"ru", "o'neil", "oneil", -1, 1}, // Windows weighs the apostrophe after the letters
        {"en", "strasse", "straße", -1, 0},
        {"ru", "ёж", "ежик", -1, -1},
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        const int expected = c.windows;
#else
        const int expected = c.icu;
#endif
        // Only the sign is compared with the table.
        const int got = Collator(c.locale).compare(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), expected) << c.locale << ": " << c.a << " / " << c.b;
    }
}

TEST(Collator, FindsACharacterAboveEveryTextOfASet)
{
    // The character must top any text of the set after the same nick and a
    // space, whatever the nick holds; texts here are longer and more mixed
    // than the checks that chose it.
    const std::string set = " .0123456789abcdefghijklmnopqrstuvwxyz";
    // The nicks include an empty one, punctuation and a soft hyphen (C2 AD), which collations tend
    // to ignore, since a weightless or late-weighed character could upset the order of what
    // follows.
    static const char* nicks[] = {"",   "a",  "Bob", "Вася", "ёЖ",  "co-op",    "o'neil", "-", "'",
                                  "zz", "9.", "é",   "一",   "x_y", "\xC2\xAD", "Ω",      "z-"};
    for (const char* locale : {"ru", "en", "root", "de"}) {
        const Collator collator(locale);
        const std::string& above = collator.characterAbove(set);
        ASSERT_FALSE(above.empty()) << locale;
#ifdef _WIN32
        EXPECT_NE(above, "\xEF\xBF\xBF") << "Windows gives U+FFFF no weight";
#else
        EXPECT_EQ(above, "\xEF\xBF\xBF") << "ICU's top character";
#endif
        std::mt19937 rng(7);
        for (int i = 0; i < 3000; ++i) {
            const std::string nick = nicks[rng() % std::size(nicks)];
            std::string text;
            // Counts down to 0 inclusive, so a text has 1 to 40 characters and is never empty; the
            // empty text is checked after the loop.
            for (int k = static_cast<int>(rng() % 40); k >= 0; --k)
                text += set[rng() % set.size()];
            EXPECT_LT(collator.compare(nick + " " + text, nick + " " + above), 0)
                << locale << ": [" << nick << " " << text << "]";
        }
        EXPECT_LT(collator.compare("a ", "a " + above), 0) << locale;
        // Compares addresses, not contents: the second call must return the same stored string, so
        // the reference taken above stays usable.
        EXPECT_EQ(&collator.characterAbove(set), &above) << "found once and kept";
    }
    // With no characters to top, the answer is an empty string.
    EXPECT_TRUE(Collator("ru").characterAbove("").empty());
}

TEST(Collator, BoundsTheKeysOfEveryTextWithAGivenStart)
{
    // Any continuation but one that starts with the collation's very top
    // (U+FFFF in ICU, which is made to sort above all).
    static const char* starts[] = {"a ", "Bob ", "Вася ", "co-op ", "o'neil ", "ёЖ ", "9. ", "é ", "x"};
    static const char* pieces[] = {"",        "a", "Z", " ",        ".", "0123456789abcdef",
                                   "1.2.3.4", "ж", "-", "\xC2\xAD", "\t"};
    for (const char* locale : {"ru", "en", "root"}) {
        const Collator collator(locale);
        for (const std::string start : starts) {
            std::string key, bound;
            collator.appendSortKey(start, key);
            // The collator may decline to give a bound, in which case it must leave the output
            // untouched. That is accepted on Windows but counts as a failure with ICU.
            if (!collator.appendPrefixUpperBound(key, bound)) {
#ifndef _WIN32
                ADD_FAILURE() << "ICU always bounds: " << locale;
#endif
                EXPECT_TRUE(bound.empty());
                continue;
            }
            EXPECT_LT(key, bound) << locale << ": [" << start << "]";
            std::mt19937 rng(3);
            for (int i = 0; i < 300; ++i) {
                // Each text is the start followed by 1 to 5 pieces, some of them empty or
                // ignorable.
                std::string text = start, textKey;
                for (int k = static_cast<int>(rng() % 5); k >= 0; --k)
                    text += pieces[rng() % std::size(pieces)];
                collator.appendSortKey(text, textKey);
                EXPECT_LT(textKey, bound) << locale << ": [" << text << "]";
            }
            // Tight: a text that differs from the start at the first level is above.
            std::string above;
            // Replaces the last character of the start, so "Bob " becomes "Bobzz". Without this
            // check a bound far too high would pass, and a range search would take in unrelated
            // texts.
            collator.appendSortKey(start.substr(0, start.size() - 1) + "zz", above);
            EXPECT_GT(above, bound) << locale << ": [" << start << "]";
        }
    }
}

TEST(Collator, UpperCasesByItsLocale)
{
    // Turkish pairs the dotted i with a dotted capital, so the same letter gives different results
    // by locale.
    EXPECT_EQ(Collator("ru").toUpper("привет, ёж! abc"), "ПРИВЕТ, ЁЖ! ABC");
    EXPECT_EQ(Collator("tr").toUpper("i"), "İ");
    EXPECT_EQ(Collator("en").toUpper("i"), "I");
}

TEST(Collator, ComparesFromTwoThreadsAtOnce)
{
    const Collator ru("ru");
    std::vector<std::string> words;
    // 7919 and 20011 share no factor and i stays below 20011, so every word has a different
    // number. No two words are equal by the collator, and the sorted order is unique although
    // std::sort is not stable.
    for (int i = 0; i < 20000; ++i)
        words.push_back((i % 2 ? "Ник" : "ник") + std::to_string((i * 7919) % 20011) + (i % 3 ? "é" : "e"));
    auto sortedCopy = [&] {
        std::vector<std::string> copy = words;
        std::sort(copy.begin(), copy.end(), [&](const auto& a, const auto& b) { return ru.less(a, b); });
        return copy;
    };
    // Sorted on one thread first, as the reference for the two sorts that then share the same
    // collator.
    const std::vector<std::string> expected = sortedCopy();
    std::vector<std::string> first, second;
    std::thread a([&] { first = sortedCopy(); });
    std::thread b([&] { second = sortedCopy(); });
    a.join();
    b.join();
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
}
