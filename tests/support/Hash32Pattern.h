#pragma once

#include "pipeline/Patterns.h"

#include <string_view>

namespace hb {

// Hash32Pattern, "([a-z\d]{32})" (group 1): the first run of 32 hash
// characters in a record, as the reference grouping of the tests searches
// it. The grouping itself finds the run inline.
PatternMatch MatchHash32Pattern(std::string_view subject);

} // namespace hb
