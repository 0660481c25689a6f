/*
 * Finds the first 32 hash characters in a row in one pass; a run ending at index 31 gives {0, 32}.
 */
#include "support/Hash32Pattern.h"

namespace hb {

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

} // namespace hb
