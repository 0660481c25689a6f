// The Windows back end of the platform's text services: code page tables from
// MultiByteToWideChar / WideCharToMultiByte, case folding from LCMapStringEx.
#include "base/Platform.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace hb::platform {

namespace {

// Code page numbers for the names ICU spells ("windows-1251", "cp866",
// "ibm-866", "koi8-r", "iso-8859-5"); 0 when the name is none of them.
UINT CodePageNumber(std::string name)
{
    // The name is lower-cased first, so every comparison below can use lower-case literals.
    // tolower is undefined for negative values other than EOF, hence the unsigned char parameter.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Accepts only a string that is digits to its very end: "1251" gives 1251, while "", "1251x"
    // and a number too large for UINT all give 0.
    auto number = [](std::string_view digits) -> UINT {
        UINT value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return error == std::errc() && end == digits.data() + digits.size() && !digits.empty() ? value : 0;
    };
    struct Named {
        std::string_view name;
        UINT codePage;
    };
    static constexpr Named kNamed[] = {
        // Code pages of more than one byte a character, named to be refused
        // as such (UTF-16 and UTF-32 by their Windows numbers).
        {"utf-8", CP_UTF8},  {"utf8", CP_UTF8},         {"utf-16", 1200},       {"utf-16le", 1200},
        {"utf-16be", 1201},  {"ucs-2", 1200},           {"utf-32", 12000},      {"utf-32le", 12000},
        {"utf-32be", 12001}, {"shift_jis", 932},        {"sjis", 932},          {"gbk", 936},
        {"gb2312", 936},     {"gb18030", 54936},        {"big5", 950},          {"euc-kr", 949},
        {"euc-jp", 20932},   {"koi8-r", 20866},         {"koi8r", 20866},       {"koi8-u", 21866},
        {"us-ascii", 20127}, {"ascii", 20127},          {"latin1", 28591},      {"macintosh", 10000},
        {"mac", 10000},      {"x-mac-cyrillic", 10007}, {"maccyrillic", 10007},
    };
    for (const Named& named : kNamed)
        if (name == named.name)
            return named.codePage;
    // The Windows numbers follow the part number, so "iso-8859-5" becomes 28590 + 5 = 28595. A
    // part outside 1 to 16 ends the search with 0.
    for (std::string_view prefix : {"iso-8859-", "iso8859-", "iso_8859-", "iso8859_"})
        if (name.starts_with(prefix)) {
            const UINT part = number(std::string_view(name).substr(prefix.size()));
            return part >= 1 && part <= 16 ? 28590 + part : 0;
        }
    // The first matching prefix decides, so "ibm-" has to stand before "ibm": otherwise "ibm-866"
    // would leave "-866", which does not parse as an unsigned number.
    for (std::string_view prefix : {"windows-", "cp", "ibm-", "ibm", "x-ibm"})
        if (name.starts_with(prefix))
            return number(std::string_view(name).substr(prefix.size()));
    // A bare number such as "1251" is taken as the code page itself.
    return number(name);
}

} // namespace

// Every failure sets the message and returns before the first write to the table, so the caller's
// chars stay as they were. Success leaves the message alone.
bool LoadCodePage(const std::string& name, CodePageChars& chars, std::string& message)
{
    const UINT codePage = CodePageNumber(name);
    // Windows offers these four pages to managed code only, so the validity check below would
    // report them as unknown instead of as too wide. Testing numbers also covers a name given as
    // "1200".
    if (codePage == 1200 || codePage == 1201 || codePage == 12000 || codePage == 12001) {
        message = "Code page \"" + name + "\" is not an 8-bit code page";
        return false;
    }
    CPINFOEXW info;
    if (codePage == 0 || !::IsValidCodePage(codePage) || !::GetCPInfoExW(codePage, 0, &info)) {
        message = "Unknown code page \"" + name + "\"";
        return false;
    }
    // A table of 256 entries needs one byte per character; UTF-8 and the East Asian pages are
    // turned away here.
    if (info.MaxCharSize != 1) {
        message = "Code page \"" + name + "\" is not an 8-bit code page";
        return false;
    }
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        wchar_t units[4] = {};
        // With MB_ERR_INVALID_CHARS an undefined byte yields a count of 0, which leaves cp at
        // U+FFFD and the byte marked as not round-tripping.
        const int count = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, &byte, 1, units, 4);
        char32_t cp = 0xFFFD;
        if (count == 1 && !(units[0] >= 0xD800 && units[0] <= 0xDFFF))
            cp = units[0];
        chars.decoded[b] = cp;
        chars.roundTrip[b] = false;
        if (cp == 0xFFFD)
            continue;
        // Without best fit, a character the code page cannot hold comes back
        // as the default character, never as a look-alike.
        char back[4] = {};
        BOOL usedDefault = FALSE;
        const int backCount = ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, units, 1, back,
                                                    sizeof back, nullptr, &usedDefault);
        // When two bytes decode to the same character, only the byte that Windows encodes it back
        // to is marked. usedDefault rules out a match that is merely the substituted default
        // character.
        chars.roundTrip[b] = backCount == 1 && back[0] == byte && !usedDefault;
    }
    return true;
}

char32_t FoldCase(char32_t c)
{
    // ASCII is answered without a system call.
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    wchar_t in[2];
    int length = 1;
    if (c > 0xFFFF) {
        // U+10400 minus 0x10000 is 0x400, which splits into 0xD801 and 0xDC00.
        in[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
        in[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        length = 2;
    } else {
        in[0] = static_cast<wchar_t>(c);
    }
    wchar_t out[4] = {};
    // The length is passed explicitly, so the result counts UTF-16 units without a terminator; 0
    // means failure.
    const int got =
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, length, out, 4, nullptr, nullptr, 0);
    if (got == 1 && !(out[0] >= 0xD800 && out[0] <= 0xDFFF))
        return out[0];
    // Joins a pair again: 0xD801 0xDC28 gives 0x10000 + 0x400 + 0x28 = U+10428.
    if (got == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF && out[1] >= 0xDC00 && out[1] <= 0xDFFF)
        return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (out[1] - 0xDC00);
    // A failed call, or a result that is not exactly one code point, leaves the character
    // unfolded.
    return c;
}

} // namespace hb::platform
