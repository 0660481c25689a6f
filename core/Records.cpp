#include "Records.h"

#include "LargeBuffer.h"
#include "Parallel.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

namespace hb {

RecordLine MakeRecordLine(std::string_view nick, std::string_view hash, std::string_view ip)
{
    RecordLine line;
    line.reserve(nick.size() + hash.size() + ip.size() + 2);
    line.append(nick).append(1, ' ').append(hash).append(1, ' ').append(ip);
    return line;
}

bool SortedUniqueList::add(std::string_view s)
{
    std::size_t lo = 0, hi = items_.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const int c = collator_->compare(items_[mid], s);
        if (c == 0)
            return false;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(lo), std::string(s));
    return true;
}

// ---------------------------------------------------------------------------

void RecordBatch::add(std::string_view record)
{
    if (offsets_.size() * 2 >= slots_.size())
        rehash(std::max<std::size_t>(64, slots_.size() * 2));
    add(record, std::hash<std::string_view>{}(record));
}

void RecordBatch::add(const std::string_view* records, std::size_t count)
{
    constexpr std::size_t kGroup = 16;
    std::size_t hashes[kGroup];
    for (std::size_t begin = 0; begin < count; begin += kGroup) {
        const std::size_t n = std::min(kGroup, count - begin);
        while ((offsets_.size() + n) * 2 >= slots_.size())
            rehash(std::max<std::size_t>(64, slots_.size() * 2));
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = 0; i < n; ++i) {
            hashes[i] = std::hash<std::string_view>{}(records[begin + i]);
            __builtin_prefetch(&slots_[hashes[i] & mask]);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const Slot& s = slots_[hashes[i] & mask];
            if (s.offset != kEmpty)
                __builtin_prefetch(arena_.data() + s.offset);
        }
        for (std::size_t i = 0; i < n; ++i)
            add(records[begin + i], hashes[i]);
    }
}

void RecordBatch::add(std::string_view record, std::size_t hash)
{
    const auto print = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    for (; slots_[slot].offset != kEmpty; slot = (slot + 1) & mask) {
        const Slot& s = slots_[slot];
        if (s.print == print && s.length == record.size() &&
            std::string_view(arena_).substr(s.offset, s.length) == record)
            return;
    }
    slots_[slot] = Slot{arena_.size(), static_cast<std::uint32_t>(record.size()), print};
    offsets_.push_back(arena_.size());
    lengths_.push_back(static_cast<std::uint32_t>(record.size()));
    arena_.append(record);
}

void RecordBatch::rehash(std::size_t slotCount)
{
    slots_.assign(slotCount, Slot{});
    const std::size_t mask = slotCount - 1;
    for (std::size_t i = 0; i < offsets_.size(); ++i) {
        const std::size_t hash = std::hash<std::string_view>{}((*this)[i]);
        std::size_t slot = hash & mask;
        while (slots_[slot].offset != kEmpty)
            slot = (slot + 1) & mask;
        slots_[slot] = Slot{offsets_[i], lengths_[i], static_cast<std::uint32_t>(hash >> 32)};
    }
}

void RecordBatch::clear()
{
    arena_.clear();
    offsets_.clear();
    lengths_.clear();
    slots_.clear();
}

std::size_t RecordBatch::memoryUsage() const
{
    return arena_.capacity() + offsets_.capacity() * sizeof(std::uint64_t) +
           lengths_.capacity() * sizeof(std::uint32_t) + slots_.capacity() * sizeof(Slot);
}

// ---------------------------------------------------------------------------

struct RecordSet::Sorted {
    std::string arena;
    std::vector<std::uint64_t> ends; // records in set order, back to back

    std::size_t size() const { return ends.size(); }
    std::string_view operator[](std::size_t i) const
    {
        const std::uint64_t begin = i == 0 ? 0 : ends[i - 1];
        return std::string_view(arena).substr(begin, ends[i] - begin);
    }
};

RecordSet::RecordSet(std::shared_ptr<const Collator> collator)
    : collator_(std::move(collator)), sorted_(std::make_unique<Sorted>())
{
}

RecordSet::~RecordSet() = default;
RecordSet::RecordSet(RecordSet&&) noexcept = default;
RecordSet& RecordSet::operator=(RecordSet&&) noexcept = default;

void RecordSet::add(std::string_view record)
{
    if (pending_.empty())
        pending_.emplace_back();
    pending_.back().add(record);
}

void RecordSet::add(RecordBatch&& batch)
{
    if (batch.empty())
        return;
    // The batch's own lookup table is not needed any more.
    batch.slots_.clear();
    batch.slots_.shrink_to_fit();
    pending_.push_back(std::move(batch));
    // Later single adds must not go into the moved batch's predecessor.
    pending_.emplace_back();
}

std::size_t RecordSet::size() const
{
    settle();
    return sorted_->size();
}

std::string_view RecordSet::operator[](std::size_t i) const
{
    settle();
    return (*sorted_)[i];
}

void RecordSet::clear()
{
    pending_.clear();
    sorted_ = std::make_unique<Sorted>();
}

std::size_t RecordSet::memoryUsage() const
{
    std::size_t total = sorted_->arena.capacity() + sorted_->ends.capacity() * sizeof(std::uint64_t);
    for (const RecordBatch& batch : pending_)
        total += batch.memoryUsage();
    return total;
}

namespace {

// A record during the settling sort: the first bytes of its collation key
// as a number (most comparisons end there), the key, and its place in the
// order of adding, which breaks ties so that the first one added comes first.
struct SortEntry {
    std::uint64_t prefix;
    const char* key;
    std::uint32_t keyLength;
    std::uint32_t addIndex;
};

std::uint64_t KeyPrefix(std::string_view key)
{
    unsigned char bytes[8] = {};
    std::memcpy(bytes, key.data(), std::min<std::size_t>(8, key.size()));
    std::uint64_t prefix = 0;
    for (unsigned char b : bytes)
        prefix = (prefix << 8) | b;
    return prefix;
}

} // namespace

void RecordSet::settle() const
{
    // Settled sets are read from several threads at once: no write then.
    if (pending_.empty())
        return;
    bool anyPending = false;
    for (const RecordBatch& batch : pending_)
        anyPending = anyPending || !batch.empty();
    if (!anyPending) {
        pending_.clear();
        return;
    }

    // Everything in the order it was added: what is settled came first.
    std::vector<std::string_view> records;
    std::size_t total = sorted_->size();
    for (const RecordBatch& batch : pending_)
        total += batch.size();
    records.reserve(total);
    for (std::size_t i = 0; i < sorted_->size(); ++i)
        records.push_back((*sorted_)[i]);
    // Byte-identical repeats across batches need no collation key: the
    // first one is kept, as the sort would keep it.
    std::vector<std::uint32_t> seen(std::bit_ceil(total * 2 + 1), 0);
    const std::size_t mask = seen.size() - 1;
    auto firstOfItsBytes = [&](std::string_view record) {
        std::size_t slot = std::hash<std::string_view>{}(record)&mask;
        for (; seen[slot] != 0; slot = (slot + 1) & mask)
            if (records[seen[slot] - 1] == record)
                return false;
        seen[slot] = static_cast<std::uint32_t>(records.size() + 1);
        return true;
    };
    for (std::size_t i = 0; i < records.size(); ++i) { // the settled ones are unique already
        std::size_t slot = std::hash<std::string_view>{}(records[i]) & mask;
        while (seen[slot] != 0)
            slot = (slot + 1) & mask;
        seen[slot] = static_cast<std::uint32_t>(i + 1);
    }
    for (const RecordBatch& batch : pending_)
        for (std::size_t i = 0; i < batch.size(); ++i)
            if (firstOfItsBytes(batch[i]))
                records.push_back(batch[i]);
    std::vector<std::uint32_t>().swap(seen);
    total = records.size();

    // Collation keys, computed in parallel slices.
    const std::size_t slices = WorkerCount(total, 20000);
    std::vector<std::string> keyArenas(slices);
    std::vector<SortEntry> entries(total);
    RunSlices(slices, [&](std::size_t slice) {
        const std::size_t begin = total * slice / slices, end = total * (slice + 1) / slices;
        std::string& arena = keyArenas[slice];
        arena.reserve((end - begin) * 64);
        std::vector<std::size_t> keyBegins(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            keyBegins[i - begin] = arena.size();
            collator_->appendSortKey(records[i], arena);
        }
        arena.shrink_to_fit();
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t keyBegin = keyBegins[i - begin];
            const std::size_t keyEnd = i + 1 < end ? keyBegins[i + 1 - begin] : arena.size();
            entries[i].key = arena.data() + keyBegin;
            entries[i].keyLength = static_cast<std::uint32_t>(keyEnd - keyBegin);
            entries[i].addIndex = static_cast<std::uint32_t>(i);
            entries[i].prefix = KeyPrefix(std::string_view(entries[i].key, entries[i].keyLength));
        }
    });
    // Keys hold no zero byte, so equal prefixes of two short keys mean equal keys.
    auto keyCompare = [](const SortEntry& a, const SortEntry& b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix ? -1 : 1;
        if (a.keyLength <= 8 && b.keyLength <= 8)
            return 0;
        const int c = std::string_view(a.key, a.keyLength).compare(std::string_view(b.key, b.keyLength));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    };
    ParallelSort(entries, [&](const SortEntry& a, const SortEntry& b) {
        const int c = keyCompare(a, b);
        return c != 0 ? c < 0 : a.addIndex < b.addIndex;
    });

    // Of each run of equal keys the first, which is the first one added.
    auto next = std::make_unique<Sorted>();
    std::size_t kept = 0, bytes = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 && keyCompare(entries[i - 1], entries[i]) == 0)
            continue;
        entries[kept++] = entries[i];
        bytes += records[entries[i].addIndex].size();
    }
    entries.resize(kept);
    keyArenas.clear();
    ReserveLarge(next->arena, bytes);
    ReserveLarge(next->ends, kept);
    for (const SortEntry& e : entries) {
        next->arena.append(records[e.addIndex]);
        next->ends.push_back(next->arena.size());
    }
    records.clear();
    sorted_ = std::move(next);
    pending_.clear();
}

} // namespace hb
