/*
 * Checks conversion between UTF-8 and UTF-16, and that malformed input is replaced by U+FFFD in
 * the exact number expected.
 */
#include "base/Utf.h"

#include <gtest/gtest.h>

#include <string>

using namespace hb::utf;

TEST(Utf, InvalidUtf8BecomesOneReplacementPerMaximalSubpart)
{
    struct Case {
        std::string in;
        std::string repaired;
        bool valid;
    };
    const std::string r(kReplacementUtf8);
    // E2 82 is a correct beginning that was cut short, so it is replaced as one. After ED the byte
    // A0 is not allowed, so each of the three bytes is replaced by itself.
    const Case cases[] = {
        {"abc", "abc", true},
        {"\xD0\xBD\xD0\xB8\xD0\xBA", "\xD0\xBD\xD0\xB8\xD0\xBA", true},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
        {"a\xFF"
         "b",
         "a" + r + "b", false},
        {"\xE2\x82", r, false},                     // cut three-byte sequence: one subpart
        {"\xED\xA0\x80", r + r + r, false},         // an encoded surrogate
        {"\xC0\xAF", r + r, false},                 // overlong
        {"\xF4\x90\x80\x80", r + r + r + r, false}, // above U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.in), c.valid) << c.in;
        EXPECT_EQ(RepairUtf8(c.in), c.repaired) << c.in;
    }
}

TEST(Utf, Utf16RoundTripsAndRepairsUnpairedSurrogates)
{
    const std::string text = "Ник \xF0\x9F\x98\x80 z";
    const std::u16string units = Utf8ToUtf16(text);
    EXPECT_EQ(units, u"Ник \U0001F600 z");
    EXPECT_EQ(Utf16ToUtf8(units), text);

    std::string le;
    AppendUtf16LE(le, text);
    // Two bytes per unit, and the emoji takes two units.
    EXPECT_EQ(le.size(), units.size() * 2);
    EXPECT_EQ(Utf16LEToUtf8(le), text);

    const std::string r(kReplacementUtf8);
    // The literal is split because b would otherwise be read as another hex digit.
    EXPECT_EQ(Utf16ToUtf8(u"a\xD800"
                          "b"),
              "a" + r + "b");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xDC00')), r);
    EXPECT_EQ(Utf16LEToUtf8(std::string("A\0B", 3)), "A"); // the odd last byte is dropped
}
