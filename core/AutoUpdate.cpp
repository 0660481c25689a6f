#include "AutoUpdate.h"

#include <climits>

namespace hb {

std::int64_t PeriodMinutes(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return 0;
    constexpr std::int64_t limit = INT64_MAX / 10;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return 0;
        value = value >= limit ? INT64_MAX : value * 10 + (c - '0');
    }
    return negative ? 0 : value;
}

int AutoUpdateIntervalMs(std::int64_t minutes)
{
    constexpr std::int64_t msPerMinute = 60000;
    if (minutes <= 0)
        return 0;
    if (minutes > INT_MAX / msPerMinute)
        return INT_MAX;
    return static_cast<int>(minutes * msPerMinute);
}

TickAction AutoUpdateTickAction(const AutoUpdateState& state)
{
    // A tick that falls due during a cycle merges into it; this also keeps a
    // failing log from stacking one error box per period.
    if (state.cycleRunning)
        return TickAction::Nothing;
    if (!state.switchedOn || state.treeEntries == 0 || state.listedFiles == 0 || !state.databasePathKnown)
        return TickAction::Nothing;
    return state.writerRunning ? TickAction::Defer : TickAction::Run;
}

namespace {

std::int32_t Wrap32(std::int64_t value)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

} // namespace

AutoUpdateDifference CycleDifference(std::int64_t hashLines, std::int64_t nickLines, std::int64_t hashNodes,
                                     std::int64_t nickNodes)
{
    return {Wrap32(hashLines - hashNodes), Wrap32(nickLines - nickNodes)};
}

void AddToTotals(AutoUpdateTotals& totals, const AutoUpdateDifference& difference)
{
    // Counts are signed 32-bit; past the range they wrap rather than being undefined.
    totals.hashes = Wrap32(std::int64_t{totals.hashes} + difference.hashes);
    totals.nicks = Wrap32(std::int64_t{totals.nicks} + difference.nicks);
}

} // namespace hb
