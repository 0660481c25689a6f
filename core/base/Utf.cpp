/*
 * Converts text between UTF-8 and UTF-16 and checks or repairs UTF-8. Decoding rests on NextUtf8,
 * which judges one sequence at a time: IsValidUtf8 calls it directly, RepairUtf8 and Utf8ToUtf16
 * through ForEachCodePoint, which puts U+FFFD in place of malformed bytes. No state is kept
 * between calls, so a caller that feeds text in pieces must carry a split sequence over itself.
 */
#include "base/Utf.h"

namespace hb::utf {

// cp is not checked: a surrogate would come out as three bytes that NextUtf8 rejects.
int EncodeUtf8(char32_t cp, char* out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        // U+20AC gives E2 82 AC: the top 4 bits, then 6 and 6.
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

void AppendUtf8(std::string& out, char32_t cp)
{
    char buffer[4];
    out.append(buffer, static_cast<std::size_t>(EncodeUtf8(cp, buffer)));
}

// Needs i < n, as s[i] is read unchecked.
Utf8Step NextUtf8(const unsigned char* s, std::size_t n, std::size_t i)
{
    Utf8Step step;
    const unsigned char c = s[i];
    if (c < 0x80) {
        step.length = 1;
        step.cp = c;
        return step;
    }
    std::size_t need;
    // Bounds for the second byte alone: after E0 and F0 they shut out overlong forms, after ED
    // surrogates, after F4 values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        // A stray continuation byte, C0 or C1 (always overlong), or F5 and up.
        step.invalidLength = 1;
        return step;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= n) {
            step.incomplete = true;
            step.invalidLength = k;
            return step;
        }
        const unsigned char d = s[i + k];
        if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) {
            // The offending byte is not counted, so it is decoded afresh: E2 41 yields U+FFFD,
            // then "A".
            step.invalidLength = k;
            return step;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    step.length = need + 1;
    step.cp = cp;
    return step;
}

bool IsValidUtf8(std::string_view bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const Utf8Step step = NextUtf8(s, n, i);
        if (step.length == 0)
            return false;
        i += step.length;
    }
    return true;
}

std::string RepairUtf8(std::string_view bytes)
{
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    std::string out;
    // Only a first guess: one bad byte grows to the three of U+FFFD.
    out.reserve(bytes.size() + 8);
    ForEachCodePoint(bytes, [&](char32_t c) { AppendUtf8(out, c); });
    return out;
}

namespace {

template <class UnitAt> std::string Utf16ToUtf8With(std::size_t units, UnitAt&& unitAt)
{
    std::string out;
    out.reserve(units * 2);
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t unit = unitAt(i);
        char32_t c = unit;
        // The bound is tested before the next unit is fetched; ++i then consumes the trail.
        if (IsLeadSurrogate(unit) && i + 1 < units && IsTrailSurrogate(unitAt(i + 1)))
            c = JoinSurrogates(unit, unitAt(++i));
        else if (IsSurrogate(unit))
            c = kReplacement;
        AppendUtf8(out, c);
    }
    return out;
}

} // namespace

std::string Utf16ToUtf8(std::u16string_view units)
{
    return Utf16ToUtf8With(units.size(), [&](std::size_t i) { return static_cast<char32_t>(units[i]); });
}

std::string Utf16LEToUtf8(std::string_view bytes)
{
    return Utf16ToUtf8With(bytes.size() / 2, [&](std::size_t i) {
        // Without the unsigned casts a byte from 0x80 up could sign-extend and spoil the unit.
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    });
}

std::u16string Utf8ToUtf16(std::string_view utf8)
{
    std::u16string out;
    // Enough for any input: four bytes make at most two units, shorter sequences one.
    out.reserve(utf8.size());
    ForEachCodePoint(utf8, [&](char32_t c) {
        if (c > 0xFFFF) {
            // U+1F600 less 0x10000 is 0xF600, giving D83D and DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    });
    return out;
}

void AppendUtf16LE(std::string& out, std::string_view utf8)
{
    for (const char16_t unit : Utf8ToUtf16(utf8)) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
}

} // namespace hb::utf
