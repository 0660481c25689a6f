#include "pipeline/AutoUpdate.h"

#include <climits>

namespace hb {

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
