#pragma once

#include <cstddef>
#include <cstdint>

namespace hb {

// The timer interval for a period: minutes times 60000 ms, or the longest
// interval the timer takes when that does not fit; 0 for a period of 0.
int AutoUpdateIntervalMs(std::int64_t minutes);

// What a tick finds before it does anything.
struct AutoUpdateState {
    bool switchedOn = false;        // the auto-update check box
    std::size_t treeEntries = 0;    // entries of the tree shown
    std::size_t listedFiles = 0;    // items of the auto-update file list
    bool databasePathKnown = false; // the status bar names the file the tree came from
    bool cycleRunning = false;      // a cycle, or the error box it shows, is still open
    bool writerRunning = false;     // another window is writing a database
};

enum class TickAction {
    Nothing, // the tick ends at once and changes nothing
    Defer,   // a cycle is due but must wait until the other writer has finished
    Run,
};
TickAction AutoUpdateTickAction(const AutoUpdateState& state);

// Running totals of what cycles added since the last open; signed 32-bit.
struct AutoUpdateTotals {
    std::int32_t hashes = 0;
    std::int32_t nicks = 0;
};

// Differences of one cycle: lines written minus entries of the tree before.
struct AutoUpdateDifference {
    std::int32_t hashes = 0;
    std::int32_t nicks = 0;
};
AutoUpdateDifference CycleDifference(std::int64_t hashLines, std::int64_t nickLines, std::int64_t hashNodes,
                                     std::int64_t nickNodes);
void AddToTotals(AutoUpdateTotals& totals, const AutoUpdateDifference& difference);

} // namespace hb
