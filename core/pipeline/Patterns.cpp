#include "pipeline/Patterns.h"

#include <cstring>

namespace hb {

namespace {

constexpr std::size_t npos = MatchSpan::npos;

std::size_t DigitRun(std::string_view s, std::size_t at, std::size_t limit)
{
    std::size_t i = at;
    while (i < s.size() && i - at < limit && IsPatternDigit(s[i]))
        ++i;
    return i - at;
}

// \d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3} anchored at 'at'; returns the end or npos.
// A greedy \d{1,3} that must be followed by a dot can only succeed with the
// whole digit run, so no backtracking is needed.
std::size_t DottedQuadAt(std::string_view s, std::size_t at)
{
    std::size_t p = at;
    for (int group = 0; group < 3; ++group) {
        const std::size_t r = DigitRun(s, p, 4);
        if (r == 0 || r > 3 || p + r >= s.size() || s[p + r] != '.')
            return npos;
        p += r + 1;
    }
    const std::size_t r = DigitRun(s, p, 3);
    return r == 0 ? npos : p + r;
}

// The extraction patterns all hold a colon, which is rarer in log text than
// any of their letters: candidates are found by their colon, in order, so the
// first one that matches is the leftmost match.
std::size_t NextColon(std::string_view s, std::size_t from)
{
    if (from >= s.size())
        return npos;
    const void* hit = std::memchr(s.data() + from, ':', s.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) : npos;
}

// "keyword(\s)?\:" ending at the colon c: the keyword's start and the
// optional whitespace, or npos. With a whitespace before the colon the
// keyword must stand before it; without, right before the colon.
bool HasAt(std::string_view s, std::size_t at, std::string_view keyword)
{
    for (std::size_t k = 0; k < keyword.size(); ++k)
        if (s[at + k] != keyword[k])
            return false;
    return true;
}

std::size_t KeywordBeforeColon(std::string_view s, std::size_t c, std::string_view keyword, std::size_t& ws)
{
    const std::size_t k = keyword.size();
    ws = npos;
    if (c >= 1 && IsPatternSpace(s[c - 1])) {
        if (c >= k + 1 && HasAt(s, c - 1 - k, keyword)) {
            ws = c - 1;
            return c - 1 - k;
        }
        return npos;
    }
    if (c >= k && HasAt(s, c - k, keyword))
        return c - k;
    return npos;
}

} // namespace

PatternMatch MatchNamePattern(std::string_view s)
{
    const std::size_t n = s.size();
    for (std::size_t colon = NextColon(s, 0); colon != npos; colon = NextColon(s, colon + 1)) {
        std::size_t ws;
        const std::size_t i = KeywordBeforeColon(s, colon, "(name", ws);
        if (i == npos || colon + 1 >= n || !IsPatternSpace(s[colon + 1]))
            continue;
        // The nick runs to the first whitespace; backtracking can only end it
        // where ")," and that whitespace follow, so right before the "),".
        const std::size_t nick = colon + 2;
        std::size_t e = nick;
        while (e < n && !IsPatternSpace(s[e]))
            ++e;
        if (e >= n || e - nick < 3 || s[e - 2] != ')' || s[e - 1] != ',')
            continue;
        PatternMatch m;
        m.whole = {i, e + 1};
        if (ws != npos)
            m.group1 = {ws, ws + 1};
        m.group2 = {nick, e - 2};
        return m;
    }
    return {};
}

PatternMatch MatchHashPattern(std::string_view s)
{
    const std::size_t n = s.size();
    for (std::size_t colon = NextColon(s, 0); colon != npos; colon = NextColon(s, colon + 1)) {
        std::size_t ws;
        const std::size_t i = KeywordBeforeColon(s, colon, "hash", ws);
        if (i == npos || colon + 2 >= n || !IsPatternSpace(s[colon + 1]) || !IsPatternHashChar(s[colon + 2]))
            continue;
        std::size_t e = colon + 2;
        while (e < n && IsPatternHashChar(s[e]))
            ++e;
        PatternMatch m;
        m.whole = {i, e};
        if (ws != npos)
            m.group1 = {ws, ws + 1};
        m.group2 = {colon + 2, e};
        return m;
    }
    return {};
}

PatternMatch MatchIpPattern(std::string_view s)
{
    const std::size_t n = s.size();
    for (std::size_t colon = NextColon(s, 0); colon != npos; colon = NextColon(s, colon + 1)) {
        if (colon < 2 || s[colon - 2] != 'i' || s[colon - 1] != 'p' || colon + 1 >= n ||
            !IsPatternSpace(s[colon + 1]))
            continue;
        const std::size_t end = DottedQuadAt(s, colon + 2);
        if (end == npos)
            continue;
        PatternMatch m;
        m.whole = {colon - 2, end};
        m.group1 = {colon + 2, end};
        return m;
    }
    return {};
}

PatternMatch MatchLeadTokenPattern(std::string_view s)
{
    if (s.empty() || IsPatternSpace(s[0]))
        return {};
    std::size_t e = 1;
    while (e < s.size() && !IsPatternSpace(s[e]))
        ++e;
    if (e == s.size())
        return {};
    PatternMatch m;
    m.whole = {0, e + 1};
    m.group1 = {0, e};
    return m;
}

PatternMatch MatchBareIpPattern(std::string_view s)
{
    // A match starts one to three digits before a full stop. For each full
    // stop in turn only the earliest such start can succeed: a later one
    // meets the same full stop and the same rest.
    const char* data = s.data();
    std::size_t floor = 0;
    for (const void* hit = std::memchr(data, '.', s.size()); hit;) {
        const std::size_t dot = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        std::size_t start = dot;
        while (start > floor && dot - start < 3 && IsPatternDigit(s[start - 1]))
            --start;
        if (start < dot) {
            const std::size_t end = DottedQuadAt(s, start);
            if (end != npos) {
                PatternMatch m;
                m.whole = {start, end};
                m.group1 = m.whole;
                return m;
            }
        }
        floor = dot + 1;
        hit = floor < s.size() ? std::memchr(data + floor, '.', s.size() - floor) : nullptr;
    }
    return {};
}

bool IsSessionLine(std::string_view line)
{
    for (std::size_t i = line.find("session"); i != std::string_view::npos; i = line.find("session", i + 1)) {
        if (i + 10 <= line.size() && (line[i + 7] == ' ' || line[i + 7] == '_') && line[i + 8] == 'i' &&
            line[i + 9] == 'd')
            return true;
    }
    return false;
}

} // namespace hb
