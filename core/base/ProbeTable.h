#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace hb {

// A slot of a ProbeTable: 8 bytes, so that a table of millions of items
// stays within the caches' reach.
struct ProbeSlot {
    std::uint32_t entry = 0; // the item's number plus one; 0: empty
    std::uint32_t print = 0; // the high half of the item's hash
};

// The open-addressing table behind every table of distinct texts in the
// core (records, nicks, group hashes). The items are numbered 0, 1, 2...
// and kept by the caller; a probe reads slots only, and an item only where
// the high halves of the hashes match, through the caller's comparison.
// Linear probing over a power of two of slots; the caller chooses the size
// and when to grow (reset() to more slots, then add() each item again).
template <class Allocator = std::allocator<ProbeSlot>> class ProbeTable {
  public:
    static constexpr std::uint32_t kMissing = 0xFFFFFFFFu;

    ProbeTable() = default;
    explicit ProbeTable(std::size_t slotCount) { reset(slotCount); }

    // slotCount empty slots, a power of two; the old ones are freed first.
    void reset(std::size_t slotCount)
    {
        release();
        slots_.assign(slotCount, ProbeSlot{});
    }
    void release() { std::vector<ProbeSlot, Allocator>().swap(slots_); }
    std::size_t slotCount() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    std::size_t memoryUsage() const { return slots_.capacity() * sizeof(ProbeSlot); }

    // For fetching ahead: the slot a probe for h starts at, and the item it
    // names (kMissing: none).
    void prefetch(std::uint64_t h) const { __builtin_prefetch(&slots_[h & mask()]); }
    std::uint32_t firstAt(std::uint64_t h) const { return slots_[h & mask()].entry - 1; }

    // The number of the item of hash h for which same(number) holds, or kMissing.
    template <class Same> std::uint32_t find(std::uint64_t h, Same&& same) const
    {
        const auto print = static_cast<std::uint32_t>(h >> 32);
        const std::size_t m = mask();
        for (std::size_t i = h & m;; i = (i + 1) & m) {
            const ProbeSlot& s = slots_[i];
            if (s.entry == 0)
                return kMissing;
            if (s.print == print && same(s.entry - 1))
                return s.entry - 1;
        }
    }

    // The same, but where there is no such item, number takes the free slot
    // the probe ended at, and the answer is kMissing.
    template <class Same> std::uint32_t findOrAdd(std::uint64_t h, std::uint32_t number, Same&& same)
    {
        const auto print = static_cast<std::uint32_t>(h >> 32);
        const std::size_t m = mask();
        for (std::size_t i = h & m;; i = (i + 1) & m) {
            ProbeSlot& s = slots_[i];
            if (s.entry == 0) {
                s = ProbeSlot{number + 1, print};
                return kMissing;
            }
            if (s.print == print && same(s.entry - 1))
                return s.entry - 1;
        }
    }

    // An item known not to be there yet, placed without comparing.
    void add(std::uint64_t h, std::uint32_t number)
    {
        const std::size_t m = mask();
        std::size_t i = h & m;
        while (slots_[i].entry != 0)
            i = (i + 1) & m;
        slots_[i] = ProbeSlot{number + 1, static_cast<std::uint32_t>(h >> 32)};
    }

  private:
    std::size_t mask() const { return slots_.size() - 1; }

    std::vector<ProbeSlot, Allocator> slots_;
};

} // namespace hb
