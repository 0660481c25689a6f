#include "Records.h"

#include "LargeBuffer.h"
#include "Parallel.h"

#include <algorithm>
#include <bit>
#include <chrono>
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

namespace {

std::uint64_t RecordHash(std::string_view record)
{
    return std::hash<std::string_view>{}(record);
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

void RecordBatch::add(std::string_view record)
{
    arena_.append(record);
    ends_.push_back(arena_.size());
    hashes_.push_back(RecordHash(record));
}

void RecordBatch::add(const std::string_view* records, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        add(records[i]);
}

void RecordBatch::clear()
{
    arena_.clear();
    ends_.clear();
    hashes_.clear();
}

std::size_t RecordBatch::memoryUsage() const
{
    return arena_.capacity() + (ends_.capacity() + hashes_.capacity()) * sizeof(std::uint64_t);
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

// Records added since the last settling, in the order of adding, each once:
// an open-addressing table finds a byte-identical repeat before it is stored.
struct RecordSet::Pending {
    std::string arena;
    std::vector<std::uint64_t> ends;
    // A slot holds a record's number plus one (0: empty) and a part of its
    // hash, so that a lookup touches the slot and the record's text only.
    struct Slot {
        std::uint32_t record = 0;
        std::uint32_t print = 0;
    };
    std::vector<Slot> slots;

    std::size_t size() const { return ends.size(); }
    std::string_view operator[](std::size_t i) const
    {
        const std::uint64_t begin = i == 0 ? 0 : ends[i - 1];
        return std::string_view(arena).substr(begin, ends[i] - begin);
    }

    void reserve(std::size_t more)
    {
        const std::size_t wanted = std::bit_ceil((size() + more) * 2 + 64);
        if (wanted > slots.size())
            rehash(wanted);
        if (ends.capacity() < size() + more) {
            std::vector<std::uint64_t> grown;
            ReserveLarge(grown, size() + more);
            grown.assign(ends.begin(), ends.end());
            ends.swap(grown);
        }
    }

    void rehash(std::size_t slotCount)
    {
        std::vector<Slot>().swap(slots);
        ReserveLarge(slots, slotCount);
        slots.assign(slotCount, Slot{});
        const std::size_t mask = slotCount - 1;
        for (std::size_t i = 0; i < size(); ++i) {
            const std::uint64_t h = RecordHash((*this)[i]);
            std::size_t slot = h & mask;
            while (slots[slot].record != 0)
                slot = (slot + 1) & mask;
            slots[slot] = Slot{static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(h >> 32)};
        }
    }

    void prefetch(std::uint64_t h) const { __builtin_prefetch(&slots[h & (slots.size() - 1)]); }

    void add(std::string_view record, std::uint64_t h)
    {
        if ((size() + 1) * 2 > slots.size())
            rehash(std::max<std::size_t>(64, slots.size() * 2));
        const auto print = static_cast<std::uint32_t>(h >> 32);
        const std::size_t mask = slots.size() - 1;
        std::size_t slot = h & mask;
        for (; slots[slot].record != 0; slot = (slot + 1) & mask) {
            const Slot& s = slots[slot];
            if (s.print == print && (*this)[s.record - 1] == record)
                return;
        }
        slots[slot] = Slot{static_cast<std::uint32_t>(size() + 1), print};
        arena.append(record);
        ends.push_back(arena.size());
    }
};

RecordSet::RecordSet(std::shared_ptr<const Collator> collator)
    : collator_(std::move(collator)), sorted_(std::make_unique<Sorted>())
{
}

RecordSet::~RecordSet() = default;
RecordSet::RecordSet(RecordSet&&) noexcept = default;
RecordSet& RecordSet::operator=(RecordSet&&) noexcept = default;

void RecordSet::reserve(std::size_t records)
{
    if (!pending_)
        pending_ = std::make_unique<Pending>();
    pending_->reserve(records);
}

void RecordSet::add(std::string_view record)
{
    if (!pending_)
        pending_ = std::make_unique<Pending>();
    pending_->add(record, RecordHash(record));
}

void RecordSet::add(RecordBatch&& batch)
{
    if (batch.empty())
        return;
    if (!pending_)
        pending_ = std::make_unique<Pending>();
    Pending& pending = *pending_;
    // The slots of the records a few places on are fetched ahead.
    constexpr std::size_t kAhead = 8;
    const std::size_t n = batch.size();
    if (pending.slots.size() < (pending.size() + n) * 2)
        pending.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n)
            pending.prefetch(batch.hashes_[i + kAhead]);
        pending.add(batch[i], batch.hashes_[i]);
    }
    batch.clear();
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
    pending_.reset();
    sorted_ = std::make_unique<Sorted>();
}

std::size_t RecordSet::memoryUsage() const
{
    std::size_t total = sorted_->arena.capacity() + sorted_->ends.capacity() * sizeof(std::uint64_t);
    if (pending_)
        total += pending_->arena.capacity() + pending_->ends.capacity() * sizeof(std::uint64_t) +
                 pending_->slots.capacity() * sizeof(Pending::Slot);
    return total;
}

namespace {

// A record or nick during a sort by collation keys: the first bytes of its
// key as a number (most comparisons end there), the key, and its number,
// which breaks ties so that the first one added comes first.
struct SortEntry {
    std::uint64_t prefix;
    const char* key;
    std::uint32_t keyLength;
    std::uint32_t index;

    std::string_view keyText() const { return std::string_view(key, keyLength); }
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

// Keys hold no zero byte, so equal prefixes of two short keys mean equal keys.
int KeyCompare(const SortEntry& a, const SortEntry& b)
{
    if (a.prefix != b.prefix)
        return a.prefix < b.prefix ? -1 : 1;
    if (a.keyLength <= 8 && b.keyLength <= 8)
        return 0;
    const int c = a.keyText().compare(b.keyText());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Collation keys of texts [0, count), made in parallel slices; text(i, out)
// appends the i-th text to out. The arenas hold the keys.
template <class TextOf>
std::vector<SortEntry> MakeKeys(std::size_t count, const Collator& collator, std::vector<std::string>& arenas,
                                TextOf&& textOf)
{
    const std::size_t slices = WorkerCount(count, 20000);
    arenas.assign(slices, std::string());
    std::vector<SortEntry> entries(count);
    RunSlices(slices, [&](std::size_t slice) {
        const std::size_t begin = count * slice / slices, end = count * (slice + 1) / slices;
        std::string& arena = arenas[slice];
        arena.reserve((end - begin) * 32);
        std::vector<std::size_t> keyBegins(end - begin);
        std::string text;
        for (std::size_t i = begin; i < end; ++i) {
            keyBegins[i - begin] = arena.size();
            text.clear();
            textOf(i, text);
            collator.appendSortKey(text, arena);
        }
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t keyBegin = keyBegins[i - begin];
            const std::size_t keyEnd = i + 1 < end ? keyBegins[i + 1 - begin] : arena.size();
            entries[i].key = arena.data() + keyBegin;
            entries[i].keyLength = static_cast<std::uint32_t>(keyEnd - keyBegin);
            entries[i].index = static_cast<std::uint32_t>(i);
            entries[i].prefix = KeyPrefix(entries[i].keyText());
        }
    });
    return entries;
}

// The records of 'which' in collation order of the whole record, the first
// added of each run of equal ones only (numbers are in the order of adding).
void OrderByWholeKeys(const std::vector<std::string_view>& records, std::vector<std::uint32_t>& which,
                      const Collator& collator)
{
    std::vector<std::string> arenas;
    std::vector<SortEntry> entries =
        MakeKeys(which.size(), collator, arenas,
                 [&](std::size_t i, std::string& out) { out.append(records[which[i]]); });
    for (SortEntry& e : entries)
        e.index = which[e.index];
    ParallelSort(entries, [](const SortEntry& a, const SortEntry& b) {
        const int c = KeyCompare(a, b);
        return c != 0 ? c < 0 : a.index < b.index;
    });
    which.clear();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (i == 0 || KeyCompare(entries[i - 1], entries[i]) != 0)
            which.push_back(entries[i].index);
}

// The characters of a record's hash and IP as the program writes them.
constexpr std::string_view kTailChars = " .0123456789abcdefghijklmnopqrstuvwxyz";

bool IsTailChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ' ';
}

} // namespace

bool TailsAreBytewise(const Collator& collator)
{
    if (!collator.isPlainOver(kTailChars))
        return false;
    for (std::size_t i = 0; i + 1 < kTailChars.size(); ++i)
        if (collator.compare(kTailChars.substr(i, 1), kTailChars.substr(i + 1, 1)) >= 0)
            return false;
    return collator.compare("z", "\xEF\xBF\xBF") < 0 && collator.compare(" ", "") > 0;
}

namespace {

// Where a record's tail begins: its second-last space, when all that follows
// is made of tail characters; npos otherwise.
std::size_t TailBegin(std::string_view r)
{
    std::size_t spaces = 0;
    for (std::size_t k = r.size(); k > 0; --k) {
        const char c = r[k - 1];
        if (!IsTailChar(c))
            return std::string_view::npos;
        if (c == ' ' && ++spaces == 2)
            return k - 1;
    }
    return std::string_view::npos;
}

// Set order without a collation key per record. A record is a nick n and a
// tail t (" hash IP") of plain characters, t starting with a space. The
// collator compares the weights of the whole text level by level, so for
// every t:  key(n + " ") < key(n + t) < key(n + " " + U+FFFF)  (call these
// lo(n) and hi(n)). Hence:
//  - nicks whose [lo, hi] ranges do not overlap order all their records by
//    the nicks alone;
//  - nicks with equal lo have equal weights, so their records order by the
//    tails alone, which plain characters order by their bytes (and equal
//    tails make equal records: the first added stays).
// Only where ranges of different lo overlap (a nick that is another plus a
// space and more, say) are whole records keyed, as are records whose tail
// is not plain (each is its own range [key, key]).
std::vector<std::uint32_t> NickOrder(const std::vector<std::string_view>& records, const Collator& collator,
                                     RecordSet::SettleTimes& times)
{
    const auto start = std::chrono::steady_clock::now();
    const std::size_t n = records.size();
    // Distinct nicks, numbered in order of first appearance; a record with
    // a tail that is not plain is a "nick" of its own, keyed whole.
    std::vector<std::uint32_t> nickOf(n);
    std::vector<std::uint32_t> tailAt(n);
    std::vector<std::uint32_t> firstRecord; // of each nick
    std::vector<char> whole;                // the nick is a whole record
    {
        std::vector<std::uint32_t> slots(std::bit_ceil(n * 2 + 2), 0);
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t tail = TailBegin(records[i]);
            if (tail == std::string_view::npos) {
                tailAt[i] = static_cast<std::uint32_t>(records[i].size());
                nickOf[i] = static_cast<std::uint32_t>(firstRecord.size());
                firstRecord.push_back(static_cast<std::uint32_t>(i));
                whole.push_back(1);
                continue;
            }
            tailAt[i] = static_cast<std::uint32_t>(tail);
            const std::string_view nick = records[i].substr(0, tail);
            std::size_t slot = std::hash<std::string_view>{}(nick)&mask;
            for (;; slot = (slot + 1) & mask) {
                const std::uint32_t id = slots[slot];
                if (id == 0) {
                    slots[slot] = static_cast<std::uint32_t>(firstRecord.size() + 1);
                    nickOf[i] = static_cast<std::uint32_t>(firstRecord.size());
                    firstRecord.push_back(static_cast<std::uint32_t>(i));
                    whole.push_back(0);
                    break;
                }
                const std::uint32_t r = firstRecord[id - 1];
                if (!whole[id - 1] && records[r].substr(0, tailAt[r]) == nick) {
                    nickOf[i] = id - 1;
                    break;
                }
            }
        }
    }
    const std::size_t nicks = firstRecord.size();
    auto nickText = [&](std::size_t id) {
        const std::uint32_t r = firstRecord[id];
        return records[r].substr(0, tailAt[r]);
    };
    std::vector<std::string> loArenas, hiArenas;
    std::vector<SortEntry> lo = MakeKeys(nicks, collator, loArenas, [&](std::size_t id, std::string& out) {
        out.append(nickText(id));
        if (!whole[id])
            out.append(1, ' ');
    });
    std::vector<SortEntry> hi = MakeKeys(nicks, collator, hiArenas, [&](std::size_t id, std::string& out) {
        out.append(nickText(id));
        if (!whole[id])
            out.append(" \xEF\xBF\xBF");
    });
    std::vector<SortEntry> byLo = lo;
    ParallelSort(byLo, [](const SortEntry& a, const SortEntry& b) {
        const int c = KeyCompare(a, b);
        return c != 0 ? c < 0 : a.index < b.index;
    });
    // Clusters: runs of nicks whose ranges overlap, in order. A cluster of
    // one lo and no whole record orders by tails; any other by whole keys.
    std::vector<std::uint32_t> clusterOf(nicks);
    std::vector<char> byTails;
    for (std::size_t k = 0; k < nicks;) {
        const SortEntry* reach = &hi[byLo[k].index];
        bool oneLo = !whole[byLo[k].index];
        std::size_t end = k + 1;
        for (; end < nicks && KeyCompare(byLo[end], *reach) <= 0; ++end) {
            const std::uint32_t id = byLo[end].index;
            oneLo = oneLo && !whole[id] && KeyCompare(byLo[end], byLo[k]) == 0;
            if (KeyCompare(hi[id], *reach) > 0)
                reach = &hi[id];
        }
        for (std::size_t j = k; j < end; ++j)
            clusterOf[byLo[j].index] = static_cast<std::uint32_t>(byTails.size());
        byTails.push_back(oneLo ? 1 : 0);
        k = end;
    }
    const std::size_t clusters = byTails.size();
    std::vector<SortEntry>().swap(byLo);
    std::vector<SortEntry>().swap(lo);
    std::vector<SortEntry>().swap(hi);
    loArenas.clear();
    hiArenas.clear();
    times.nickKeys = SecondsSince(start);

    // Records by cluster, in the order of adding within each.
    const auto orderStart = std::chrono::steady_clock::now();
    std::vector<std::uint32_t> begin(clusters + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
        ++begin[clusterOf[nickOf[i]] + 1];
    for (std::size_t c = 0; c < clusters; ++c)
        begin[c + 1] += begin[c];
    std::vector<std::uint32_t> order(n);
    {
        std::vector<std::uint32_t> fill(begin.begin(), begin.end() - 1);
        for (std::size_t i = 0; i < n; ++i)
            order[fill[clusterOf[nickOf[i]]]++] = static_cast<std::uint32_t>(i);
    }
    std::vector<std::uint32_t>().swap(nickOf);
    std::vector<std::uint32_t>().swap(clusterOf);

    // Each cluster in order, in slices of about equal records. A record
    // that is not kept (it equals an earlier one) becomes kDropped.
    constexpr std::uint32_t kDropped = 0xFFFFFFFFu;
    const std::size_t slices = WorkerCount(n, 50000);
    std::vector<std::size_t> sliceBegin(slices + 1, clusters);
    sliceBegin[0] = 0;
    for (std::size_t s = 1, c = 0; s < slices; ++s) {
        while (c < clusters && begin[c] < n * s / slices)
            ++c;
        sliceBegin[s] = c;
    }
    RunSlices(slices, [&](std::size_t s) {
        std::vector<std::uint32_t> kept;
        for (std::size_t c = sliceBegin[s]; c < sliceBegin[s + 1]; ++c) {
            const auto first = order.begin() + begin[c], last = order.begin() + begin[c + 1];
            if (last - first <= 1)
                continue;
            if (byTails[c]) {
                auto tail = [&](std::uint32_t i) { return records[i].substr(tailAt[i]); };
                std::stable_sort(first, last,
                                 [&](std::uint32_t a, std::uint32_t b) { return tail(a) < tail(b); });
                for (auto it = last - 1; it != first; --it)
                    if (tail(*it) == tail(*(it - 1)))
                        *it = kDropped;
                continue;
            }
            kept.assign(first, last); // in the order of adding
            OrderByWholeKeys(records, kept, collator);
            std::copy(kept.begin(), kept.end(), first);
            std::fill(first + static_cast<std::ptrdiff_t>(kept.size()), last, kDropped);
        }
    });
    std::size_t out = 0;
    for (std::size_t k = 0; k < n; ++k)
        if (order[k] != kDropped)
            order[out++] = order[k];
    order.resize(out);
    times.order = SecondsSince(orderStart);
    return order;
}

} // namespace

void RecordSet::settle() const
{
    // Settled sets are read from several threads at once: no write then.
    if (!pending_)
        return;
    if (pending_->size() == 0) {
        pending_.reset();
        return;
    }
    std::vector<Pending::Slot>().swap(pending_->slots); // repeats are gone; the table is not needed any more

    // Everything in the order it was added: what is settled came first.
    std::vector<std::string_view> records;
    records.reserve(sorted_->size() + pending_->size());
    for (std::size_t i = 0; i < sorted_->size(); ++i)
        records.push_back((*sorted_)[i]);
    for (std::size_t i = 0; i < pending_->size(); ++i)
        records.push_back((*pending_)[i]);

    settleTimes_ = {};
    std::vector<std::uint32_t> order;
    if (TailsAreBytewise(*collator_)) {
        order = NickOrder(records, *collator_, settleTimes_);
    } else {
        const auto start = std::chrono::steady_clock::now();
        order.resize(records.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = static_cast<std::uint32_t>(i);
        OrderByWholeKeys(records, order, *collator_);
        settleTimes_.order = SecondsSince(start);
    }

    const auto copyStart = std::chrono::steady_clock::now();
    auto next = std::make_unique<Sorted>();
    std::size_t bytes = 0;
    for (std::uint32_t i : order)
        bytes += records[i].size();
    ReserveLarge(next->arena, bytes);
    ReserveLarge(next->ends, order.size());
    for (std::uint32_t i : order) {
        next->arena.append(records[i]);
        next->ends.push_back(next->arena.size());
    }
    records.clear();
    sorted_ = std::move(next);
    pending_.reset();
    settleTimes_.copy = SecondsSince(copyStart);
}

} // namespace hb
