#include "Patterns.h"

namespace hb {

namespace {

constexpr std::size_t npos = MatchSpan::npos;

// The optional single whitespace before the colon of "name" and "hash":
// with it the colon must follow it; without it the colon must stand right
// after the keyword. Both alternatives are tried in that order, but since a
// whitespace character is never a colon at most one can succeed.
// Returns the colon's position, or npos, and sets ws to the whitespace's.
std::size_t ColonAfterKeyword(std::string_view s, std::size_t at, std::size_t& ws)
{
    const std::size_t n = s.size();
    ws = npos;
    if (at < n && IsPatternSpace(s[at])) {
        if (at + 1 < n && s[at + 1] == ':') {
            ws = at;
            return at + 1;
        }
        return npos;
    }
    if (at < n && s[at] == ':')
        return at;
    return npos;
}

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

} // namespace

PatternMatch MatchNamePattern(std::string_view s)
{
    const std::size_t n = s.size();
    for (std::size_t i = s.find("(name"); i != std::string_view::npos; i = s.find("(name", i + 1)) {
        std::size_t ws;
        const std::size_t colon = ColonAfterKeyword(s, i + 5, ws);
        if (colon == npos || colon + 1 >= n || !IsPatternSpace(s[colon + 1]))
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
    for (std::size_t i = s.find("hash"); i != std::string_view::npos; i = s.find("hash", i + 1)) {
        std::size_t ws;
        const std::size_t colon = ColonAfterKeyword(s, i + 4, ws);
        if (colon == npos || colon + 2 >= n || !IsPatternSpace(s[colon + 1]) ||
            !IsPatternHashChar(s[colon + 2]))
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
    for (std::size_t i = s.find("ip:"); i != std::string_view::npos; i = s.find("ip:", i + 1)) {
        if (i + 3 >= n || !IsPatternSpace(s[i + 3]))
            continue;
        const std::size_t end = DottedQuadAt(s, i + 4);
        if (end == npos)
            continue;
        PatternMatch m;
        m.whole = {i, end};
        m.group1 = {i + 4, end};
        return m;
    }
    return {};
}

PatternMatch MatchHash32Pattern(std::string_view s)
{
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        run = IsPatternHashChar(s[i]) ? run + 1 : 0;
        if (run == 32) {
            PatternMatch m;
            m.whole = {i - 31, i + 1};
            m.group1 = m.whole;
            return m;
        }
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
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!IsPatternDigit(s[i]))
            continue;
        const std::size_t end = DottedQuadAt(s, i);
        if (end != npos) {
            PatternMatch m;
            m.whole = {i, end};
            m.group1 = m.whole;
            return m;
        }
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
