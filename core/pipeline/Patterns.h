#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hb {

// The six patterns of the record pipeline, as hand-written matchers with the
// results of a leftmost-first backtracking search in this dialect: "\s" is
// exactly space, TAB, LF, CR and FF; "\d" the ASCII digits; "[a-z\d]" ASCII
// lower-case letters and digits. Every pattern character is ASCII, so
// matching the bytes of UTF-8 text gives the matches of matching its
// characters. Each matcher runs in time linear in the subject.
//
//   NamePattern      \(name(\s)?\:\s([^\s]+)\)\,\s           nick = group 2
//   HashPattern      hash(\s)?\:\s([a-z\d]+)                 hash = group 2
//   IpPattern        ip\:\s(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})   IP = group 1
//   Hash32Pattern    ([a-z\d]{32})                           group 1 (found inline by the grouping)
//   LeadTokenPattern ^([^\s]+)\s                             group 1
//   BareIpPattern    (\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})    group 1

struct MatchSpan {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t begin = npos;
    std::size_t end = npos;
    bool matched() const { return begin != npos; }
    std::string_view in(std::string_view subject) const
    {
        return matched() ? subject.substr(begin, end - begin) : std::string_view();
    }
};

struct PatternMatch {
    MatchSpan whole;
    MatchSpan group1;
    MatchSpan group2; // only NamePattern and HashPattern have a second group
    explicit operator bool() const { return whole.matched(); }
};

// Character classes by table: a branch per class test mispredicts on the
// random mix of letters and digits in a hash.
namespace detail {
enum : std::uint8_t { kSpace = 1, kDigit = 2, kHashChar = 4 };
inline constexpr std::array<std::uint8_t, 256> kPatternClasses = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\r', '\f'})
        t[c] = kSpace;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = kDigit | kHashChar;
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = kHashChar;
    return t;
}();
} // namespace detail

inline bool IsPatternSpace(unsigned char c)
{
    return detail::kPatternClasses[c] & detail::kSpace;
}
inline bool IsPatternDigit(unsigned char c)
{
    return detail::kPatternClasses[c] & detail::kDigit;
}
inline bool IsPatternHashChar(unsigned char c)
{
    return detail::kPatternClasses[c] & detail::kHashChar;
}

PatternMatch MatchNamePattern(std::string_view subject);
PatternMatch MatchHashPattern(std::string_view subject);
PatternMatch MatchIpPattern(std::string_view subject);
PatternMatch MatchLeadTokenPattern(std::string_view subject);
PatternMatch MatchBareIpPattern(std::string_view subject);

// A line holding "session id" or "session_id", case-sensitive.
bool IsSessionLine(std::string_view line);

} // namespace hb
