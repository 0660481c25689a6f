#include "base/ProgressThrottle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

using namespace hb;

using Calls = std::vector<std::pair<std::int64_t, std::int64_t>>;
using Report = std::function<void(std::int64_t, std::int64_t)>;

// Every index reached, then finish(): a few hundred calls at most, rising,
// the first index and the last among them, nothing at all for no items.
TEST(ProgressThrottle, ReportsAFewHundredRisingIndicesEndingAtTheLast)
{
    for (const std::int64_t count : {0, 1, 2, 255, 256, 257, 1000, 123457}) {
        Calls calls;
        const Report report = [&](std::int64_t index, std::int64_t total) {
            calls.emplace_back(index, total);
        };
        ProgressThrottle<const Report&> throttle(report, count);
        for (std::int64_t i = 0; i < count; ++i)
            throttle.reached(i);
        throttle.finish();
        if (count == 0) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_FALSE(calls.empty()) << count;
        EXPECT_EQ(calls.front().first, 0) << count;
        EXPECT_EQ(calls.back(), std::make_pair(count - 1, count)) << count;
        EXPECT_LE(calls.size(), 513u) << count; // marks at least count / 256 apart
        EXPECT_TRUE(std::adjacent_find(calls.begin(), calls.end(),
                                       [](const auto& a, const auto& b) { return a.first >= b.first; }) ==
                    calls.end())
            << count << ": an index reported twice or going back";
    }
}

// Indices that jump, and past the end, as counted lines and records do; a
// throttle that keeps its own copy of the callback may be moved.
TEST(ProgressThrottle, JumpsPastTheEndReportTheLastIndexOnce)
{
    Calls calls;
    ProgressThrottle<Report> throttle(
        [&](std::int64_t index, std::int64_t total) { calls.emplace_back(index, total); }, 1000);
    ProgressThrottle<Report> moved = std::move(throttle);
    moved.reached(0);
    moved.reached(2); // before the next mark
    moved.reached(500);
    moved.reached(5000); // past the end
    moved.finish();
    EXPECT_EQ(calls, (Calls{{0, 1000}, {500, 1000}, {999, 1000}}));

    const Report none;
    ProgressThrottle<const Report&> silent(none, 10);
    EXPECT_NO_THROW({ // an empty std::function would throw if called
        silent.reached(3);
        silent.finish();
    });
}
