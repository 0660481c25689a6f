#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 and UTF-16 by hand: text inside the program is UTF-8, files and the
// platform's wide interfaces may be UTF-16. Nothing here depends on a library.
namespace hb::utf {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Writes the UTF-8 of cp (at most 4 bytes) to out; returns how many.
int EncodeUtf8(char32_t cp, char* out);
void AppendUtf8(std::string& out, char32_t cp);

// One step over UTF-8 bytes at s[i]: a well-formed sequence (length > 0, cp),
// or the maximal subpart to replace with one U+FFFD (invalidLength > 0);
// incomplete when the sequence is cut by the end of the input but could
// still be completed.
struct Utf8Step {
    std::size_t length = 0;
    std::size_t invalidLength = 0;
    bool incomplete = false;
    char32_t cp = 0;
};
Utf8Step NextUtf8(const unsigned char* s, std::size_t n, std::size_t i);

// Calls onChar for every character of UTF-8 text, U+FFFD for each maximal
// invalid subpart. Returns false when there was one.
template <class F> bool ForEachCodePoint(std::string_view utf8, F&& onChar)
{
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    bool valid = true;
    for (std::size_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            onChar(static_cast<char32_t>(s[i++]));
            continue;
        }
        const Utf8Step step = NextUtf8(s, n, i);
        if (step.length == 0) {
            valid = false;
            onChar(kReplacement);
            i += step.invalidLength;
        } else {
            onChar(step.cp);
            i += step.length;
        }
    }
    return valid;
}

bool IsValidUtf8(std::string_view bytes);
// The text itself when valid, else with U+FFFD for every invalid subpart.
std::string RepairUtf8(std::string_view bytes);

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view units);
// UTF-16 LE bytes (an odd last byte is ignored) to UTF-8.
std::string Utf16LEToUtf8(std::string_view bytes);
std::u16string Utf8ToUtf16(std::string_view utf8);
// Appends the UTF-16 LE bytes of utf8 to out.
void AppendUtf16LE(std::string& out, std::string_view utf8);

inline bool IsLeadSurrogate(char32_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
inline bool IsTrailSurrogate(char32_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}
inline bool IsSurrogate(char32_t u)
{
    return u >= 0xD800 && u <= 0xDFFF;
}
inline char32_t JoinSurrogates(char32_t lead, char32_t trail)
{
    return 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00);
}

} // namespace hb::utf
