#include "pipeline/Records.h"

#include "base/LargeBuffer.h"
#include "base/Parallel.h"
#include "base/ProbeTable.h"
#include "pipeline/WrittenOrder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace hb {

RecordLine MakeRecordLine(std::string_view nick, std::string_view hash, std::string_view ip)
{
    RecordLine line;
    line.reserve(nick.size() + hash.size() + ip.size() + 2);
    line.append(nick).append(1, ' ').append(hash).append(1, ' ').append(ip);
    return line;
}

RecordFields SplitRecordLine(std::string_view record)
{
    const std::size_t nickEnd = std::min(record.find(' '), record.size());
    const std::size_t hashBegin = std::min(nickEnd + 1, record.size());
    const std::size_t hashEnd = std::min(record.find(' ', hashBegin), record.size());
    const std::size_t ipBegin = std::min(hashEnd + 1, record.size());
    return {record.substr(0, nickEnd), record.substr(hashBegin, hashEnd - hashBegin), record.substr(ipBegin)};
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

bool IsTailChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ' ';
}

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

constexpr std::uint32_t kNoTail = 0xFFFFFFFFu;

// Where a record's nick and hash end (at the spaces that follow them), kept
// only for the records whose fields SplitRecordLine would not find: a nick
// or hash of a database that holds a space. The text alone cannot tell
// "a b" + hash from "a" + "b hash".
struct FieldEnds {
    std::uint32_t nick;
    std::uint32_t hash;
};

RecordFields FieldsAt(std::string_view record, const FieldEnds& ends)
{
    return {record.substr(0, ends.nick), record.substr(ends.nick + 1, ends.hash - ends.nick - 1),
            record.substr(ends.hash + 1)};
}

} // namespace

// A record's hash, its nick's (the text before its tail; a record without a
// plain tail is a nick of its own) and where the tail begins.
struct RecordKeys {
    std::uint64_t hash;
    std::uint64_t nickHash;
    std::uint32_t tail; // kNoTail: none
};

namespace {

RecordKeys KeysOf(std::string_view record, std::size_t tail)
{
    const std::uint64_t hash = RecordHash(record);
    if (tail == std::string_view::npos)
        return {hash, hash, kNoTail};
    return {hash, RecordHash(record.substr(0, tail)), static_cast<std::uint32_t>(tail)};
}

RecordKeys KeysOf(std::string_view record)
{
    return KeysOf(record, TailBegin(record));
}

} // namespace

void RecordBatch::add(std::string_view record)
{
    records_.bytes().append(record);
    endRecord();
}

void RecordBatch::endRecord()
{
    keep(KeysOf(records_.unfinished()));
}

void RecordBatch::endRecord(std::size_t nickBytes)
{
    const std::string_view record = records_.unfinished();
    keep(KeysOf(record,
                nickBytes < record.size() && record[nickBytes] == ' ' ? nickBytes : TailBegin(record)));
}

void RecordBatch::keep(const RecordKeys& keys)
{
    records_.end();
    hashes_.push_back(keys.hash);
    nickHashes_.push_back(keys.nickHash);
    tails_.push_back(keys.tail);
}

void RecordBatch::clear()
{
    records_.clear();
    hashes_.clear();
    nickHashes_.clear();
    tails_.clear();
}

std::size_t RecordBatch::memoryUsage() const
{
    return records_.memoryUsage() + (hashes_.capacity() + nickHashes_.capacity()) * sizeof(std::uint64_t) +
           tails_.capacity() * sizeof(std::uint32_t);
}

// ---------------------------------------------------------------------------

struct RecordSet::Sorted {
    LargeRawVector<char> arena;
    LargeRawVector<std::uint64_t> ends;                         // records in set order, back to back
    std::vector<std::pair<std::uint64_t, FieldEnds>> fieldEnds; // by record index, the few that need them

    const FieldEnds* fieldEndsAt(std::size_t i) const
    {
        if (fieldEnds.empty())
            return nullptr;
        const auto it = std::lower_bound(fieldEnds.begin(), fieldEnds.end(), i,
                                         [](const auto& e, std::size_t index) { return e.first < index; });
        return it != fieldEnds.end() && it->first == i ? &it->second : nullptr;
    }

    std::size_t size() const { return ends.size(); }
    std::string_view operator[](std::size_t i) const
    {
        const std::uint64_t begin = i == 0 ? 0 : ends[i - 1];
        return std::string_view(arena.data() + begin, ends[i] - begin);
    }
};

namespace {

// Memory for the texts of records, handed out in blocks that never move, to
// the shards of a set on several threads; the blocks are cut from chunks
// that grow to huge pages.
class TextPool {
  public:
    TextPool() = default;
    TextPool(const TextPool&) = delete;
    TextPool& operator=(const TextPool&) = delete;
    ~TextPool()
    {
        for (const Chunk& chunk : chunks_)
            FreeLarge(chunk.data, chunk.size);
    }

    // A block of at least 'bytes'; its size is put into 'size'.
    char* block(std::size_t bytes, std::size_t& size)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size = std::clamp<std::size_t>(nextChunk_ / 16, kMinBlock, kMaxBlock);
        if (bytes > size) {
            size = bytes; // a record longer than a block has one of its own
            return allocate(bytes);
        }
        if (room_ < size) {
            free_ = allocate(nextChunk_);
            room_ = nextChunk_;
            nextChunk_ = std::min(nextChunk_ * 2, kMaxChunk);
        }
        char* out = free_;
        free_ += size;
        room_ -= size;
        return out;
    }

    std::size_t bytes() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t total = 0;
        for (const Chunk& chunk : chunks_)
            total += chunk.size;
        return total;
    }

  private:
    static constexpr std::size_t kMinBlock = std::size_t{4} << 10;
    static constexpr std::size_t kMaxBlock = std::size_t{256} << 10;
    static constexpr std::size_t kMaxChunk = std::size_t{4} << 20;

    char* allocate(std::size_t bytes)
    {
        chunks_.reserve(chunks_.size() + 1);
        char* data = static_cast<char*>(AllocateLarge(bytes));
        chunks_.push_back(Chunk{data, bytes});
        return data;
    }

    struct Chunk {
        char* data;
        std::size_t size;
    };
    mutable std::mutex mutex_;
    std::vector<Chunk> chunks_;
    char* free_ = nullptr;
    std::size_t room_ = 0;
    std::size_t nextChunk_ = std::size_t{64} << 10;
};

// Records in the order of adding, with what settling needs of their nicks.
struct AddedRecords {
    LargeVector<std::string_view> records;
    LargeRawVector<std::uint32_t> tailAt; // the record's size when it has no tail
    LargeRawVector<std::uint32_t> nickOf;
    LargeVector<std::string_view> nickTexts;
    LargeVector<char> whole; // the nick is a whole record
};

} // namespace

// Records added since the last settling, each once: open-addressing tables
// find a byte-identical repeat before it is stored. The records are split
// into shards by their nicks' hashes, so that threads can fill different
// shards at once and each shard also numbers its distinct nicks for
// settling; each record keeps its number in the order of adding.
struct RecordSet::Pending {
    static constexpr std::size_t kShards = 16;

    struct Entry {
        const char* text;
        std::uint32_t length;
        std::uint32_t tail;   // kNoTail: the record is a nick of its own
        std::uint32_t nick;   // in its shard
        std::uint64_t number; // in the order of adding
        std::string_view view() const { return std::string_view(text, length); }
    };
    struct Nick {
        const char* text;
        std::uint32_t length;
        std::uint32_t whole; // a whole record, which no other shares
        std::string_view view() const { return std::string_view(text, length); }
    };
    // Numbers of entries and of nicks by their hashes.
    using Table = ProbeTable<LargeAllocator<ProbeSlot>>;

    // Own cache lines: shards are filled by different threads.
    struct alignas(64) Shard {
        LargeVector<Entry> entries;
        Table slots;
        LargeVector<Nick> nicks;
        Table nickSlots;
        // The texts, in blocks of the set's pool.
        TextPool* pool = nullptr;
        char* free = nullptr;
        std::size_t room = 0;

        const char* store(std::string_view text)
        {
            if (text.size() > room || free == nullptr)
                free = pool->block(text.size(), room);
            char* at = free;
            std::memcpy(at, text.data(), text.size());
            free += text.size();
            room -= text.size();
            return at;
        }

        void rehash(std::size_t slotCount)
        {
            slots.reset(slotCount);
            for (std::size_t i = 0; i < entries.size(); ++i)
                slots.add(RecordHash(entries[i].view()), static_cast<std::uint32_t>(i));
        }

        void rehashNicks(std::size_t slotCount)
        {
            nickSlots.reset(slotCount);
            for (std::size_t i = 0; i < nicks.size(); ++i)
                if (!nicks[i].whole)
                    nickSlots.add(RecordHash(nicks[i].view()), static_cast<std::uint32_t>(i));
        }

        // Room for this many entries in all, without growing the tables
        // (with a quarter as many nicks).
        // An empty shard makes its tables at its first record: a log that
        // brings none costs none.
        void reserve(std::size_t total)
        {
            expected = std::max(expected, total);
            if (!slots.empty() && std::bit_ceil(total * 2 + 16) > slots.slotCount())
                rehash(std::bit_ceil(total * 2 + 16));
            if (!nickSlots.empty() && std::bit_ceil(total / 2 + 16) > nickSlots.slotCount())
                rehashNicks(std::bit_ceil(total / 2 + 16));
            if (entries.capacity() < total)
                entries.reserve(total);
        }
        std::size_t expected = 0; // records reserved for

        // The slots add() will look at first for a record, fetched ahead.
        void prefetchSlots(std::uint64_t h, std::uint64_t nickHash) const
        {
            if (!slots.empty())
                slots.prefetch(h);
            if (!nickSlots.empty())
                nickSlots.prefetch(nickHash);
        }

        // The number of the nick of a record just stored at text.
        std::uint32_t nickOf(const char* text, std::size_t length, const RecordKeys& keys)
        {
            const auto id = static_cast<std::uint32_t>(nicks.size());
            if (keys.tail == kNoTail) {
                nicks.push_back(Nick{text, static_cast<std::uint32_t>(length), 1});
                return id;
            }
            const std::string_view nick(text, keys.tail);
            if ((nicks.size() + 1) * 2 > nickSlots.slotCount())
                rehashNicks(std::max<std::size_t>(64, nickSlots.empty() ? std::bit_ceil(expected / 2 + 16)
                                                                        : nickSlots.slotCount() * 2));
            const std::uint32_t found = nickSlots.findOrAdd(keys.nickHash, id, [&](std::uint32_t n) {
                return !nicks[n].whole && nicks[n].view() == nick;
            });
            if (found != Table::kMissing)
                return found;
            nicks.push_back(Nick{text, keys.tail, 0});
            return id;
        }

        // The stored text, or null for a repeat.
        const char* add(std::string_view record, const RecordKeys& keys, std::uint64_t number)
        {
            if ((entries.size() + 1) * 2 > slots.slotCount())
                rehash(std::max<std::size_t>(64, slots.empty() ? std::bit_ceil(expected * 2 + 16)
                                                               : slots.slotCount() * 2));
            const auto id = static_cast<std::uint32_t>(entries.size());
            if (slots.findOrAdd(keys.hash, id, [&](std::uint32_t n) {
                    return entries[n].view() == record;
                }) != Table::kMissing)
                return nullptr;
            const char* text = store(record);
            entries.push_back(Entry{text, static_cast<std::uint32_t>(record.size()), keys.tail,
                                    nickOf(text, record.size(), keys), number});
            return text;
        }

        std::size_t memoryUsage() const
        {
            return entries.capacity() * sizeof(Entry) + nicks.capacity() * sizeof(Nick) +
                   slots.memoryUsage() + nickSlots.memoryUsage();
        }
    };

    TextPool pool;
    std::array<Shard, kShards> shards;
    std::uint64_t nextNumber = 0;

    Pending()
    {
        for (Shard& shard : shards)
            shard.pool = &pool;
    }

    static std::size_t ShardOf(std::uint64_t nickHash) { return (nickHash >> 26) & (kShards - 1); }

    std::size_t size() const
    {
        std::size_t n = 0;
        for (const Shard& shard : shards)
            n += shard.entries.size();
        return n;
    }

    void reserve(std::size_t more)
    {
        for (Shard& shard : shards)
            shard.reserve(shard.entries.size() + more / kShards + more / (kShards * 8) + 16);
    }

    void add(std::string_view record, const FieldEnds* ends = nullptr)
    {
        const RecordKeys keys = KeysOf(record);
        const char* text = shards[ShardOf(keys.nickHash)].add(record, keys, nextNumber++);
        if (text && ends)
            fieldEnds.emplace(text, *ends);
    }

    // The field ends kept for a record stored here (its text is where the
    // pool holds it; only an empty text can share its address with another).
    const FieldEnds* fieldEndsOf(std::string_view record) const
    {
        if (fieldEnds.empty() || record.empty())
            return nullptr;
        const auto it = fieldEnds.find(record.data());
        return it == fieldEnds.end() ? nullptr : &it->second;
    }

    std::unordered_map<const char*, FieldEnds> fieldEnds;
    std::string scratch; // a record being joined from its fields

    // The records in the order of adding, with their nicks numbered across
    // the shards.
    AddedRecords merge() const
    {
        AddedRecords m;
        const std::size_t n = size();
        std::array<std::uint32_t, kShards + 1> nickBase{};
        for (std::size_t s = 0; s < kShards; ++s)
            nickBase[s + 1] = nickBase[s] + static_cast<std::uint32_t>(shards[s].nicks.size());
        m.nickTexts.reserve(nickBase[kShards]);
        m.whole.reserve(nickBase[kShards]);
        for (const Shard& shard : shards)
            for (const Nick& nick : shard.nicks) {
                m.nickTexts.push_back(nick.view());
                m.whole.push_back(static_cast<char>(nick.whole));
            }
        m.records.resize(n);
        m.tailAt.resize(n);
        m.nickOf.resize(n);
        // Slices of the numbers, each merged from the shards on a thread.
        const std::size_t slices = WorkerCount(n, 50000);
        std::vector<std::array<std::size_t, kShards>> from(slices + 1);
        for (std::size_t slice = 0; slice <= slices; ++slice) {
            const std::uint64_t bound = slice == slices ? nextNumber : nextNumber / slices * slice;
            for (std::size_t s = 0; s < kShards; ++s)
                from[slice][s] = static_cast<std::size_t>(
                    std::lower_bound(shards[s].entries.begin(), shards[s].entries.end(), bound,
                                     [](const Entry& e, std::uint64_t b) { return e.number < b; }) -
                    shards[s].entries.begin());
        }
        RunSlices(slices, [&](std::size_t slice) {
            std::array<std::size_t, kShards> next = from[slice];
            const std::array<std::size_t, kShards>& end = from[slice + 1];
            std::size_t out = 0;
            for (std::size_t s = 0; s < kShards; ++s)
                out += next[s];
            for (;;) {
                std::size_t best = kShards;
                for (std::size_t s = 0; s < kShards; ++s)
                    if (next[s] < end[s] && (best == kShards || shards[s].entries[next[s]].number <
                                                                    shards[best].entries[next[best]].number))
                        best = s;
                if (best == kShards)
                    return;
                const Entry& e = shards[best].entries[next[best]++];
                m.records[out] = e.view();
                m.tailAt[out] = e.tail == kNoTail ? e.length : e.tail;
                m.nickOf[out] = nickBase[best] + e.nick;
                ++out;
            }
        });
        return m;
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
    pending_->add(record);
}

void RecordSet::add(std::string_view nick, std::string_view hash, std::string_view ip)
{
    if (!pending_)
        pending_ = std::make_unique<Pending>();
    std::string& record = pending_->scratch;
    record.assign(nick).append(1, ' ').append(hash).append(1, ' ').append(ip);
    if (nick.find(' ') == std::string_view::npos && hash.find(' ') == std::string_view::npos) {
        pending_->add(record);
        return;
    }
    const FieldEnds ends{static_cast<std::uint32_t>(nick.size()),
                         static_cast<std::uint32_t>(nick.size() + 1 + hash.size())};
    pending_->add(record, &ends);
}

void RecordSet::add(RecordBatch&& batch)
{
    RecordBatch* const batches[] = {&batch};
    number(batches, 1);
    addPart(batches, 1, 0, 1);
    batch.clear();
}

void RecordSet::number(RecordBatch* const* batches, std::size_t count)
{
    if (!pending_)
        pending_ = std::make_unique<Pending>();
    for (std::size_t b = 0; b < count; ++b) {
        batches[b]->firstNumber_ = pending_->nextNumber;
        pending_->nextNumber += batches[b]->size();
    }
}

void RecordSet::addPart(const RecordBatch* const* batches, std::size_t count, std::size_t part,
                        std::size_t parts)
{
    if (count == 0)
        return;
    Pending& pending = *pending_;
    // The slots of the records a few places on are fetched ahead.
    constexpr std::size_t kSlotAhead = 16;
    std::vector<std::uint32_t> mine; // this part's records of a batch
    for (std::size_t b = 0; b < count; ++b) {
        const RecordBatch& batch = *batches[b];
        const std::uint64_t* hashes = batch.hashes_.data();
        const std::uint64_t* nickHashes = batch.nickHashes_.data();
        mine.clear();
        for (std::size_t i = 0; i < batch.size(); ++i)
            if (Pending::ShardOf(nickHashes[i]) % parts == part)
                mine.push_back(static_cast<std::uint32_t>(i));
        auto shardOf = [&](std::size_t k) -> Pending::Shard& {
            return pending.shards[Pending::ShardOf(nickHashes[mine[k]])];
        };
        const std::size_t n = mine.size();
        for (std::size_t k = 0; k < n; ++k) {
            if (k + kSlotAhead < n)
                shardOf(k + kSlotAhead)
                    .prefetchSlots(hashes[mine[k + kSlotAhead]], nickHashes[mine[k + kSlotAhead]]);
            const std::size_t i = mine[k];
            shardOf(k).add(batch[i], RecordKeys{hashes[i], nickHashes[i], batch.tails_[i]},
                           batch.firstNumber_ + i);
        }
    }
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

RecordFields RecordSet::fields(std::size_t i) const
{
    settle();
    const std::string_view record = (*sorted_)[i];
    if (const FieldEnds* ends = sorted_->fieldEndsAt(i))
        return FieldsAt(record, *ends);
    return SplitRecordLine(record);
}

void RecordSet::clear()
{
    pending_.reset();
    sorted_ = std::make_unique<Sorted>();
}

std::size_t RecordSet::memoryUsage() const
{
    std::size_t total = sorted_->arena.capacity() + sorted_->ends.capacity() * sizeof(std::uint64_t);
    if (pending_) {
        total += pending_->pool.bytes();
        for (const Pending::Shard& shard : pending_->shards)
            total += shard.memoryUsage();
    }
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

// Keys [0, count), made in parallel slices: key(i, arena, scratch) appends
// the i-th key to arena (scratch: a string for the slice's own use). The
// arenas hold the keys; bytesPerKey is the room reserved for each.
template <class KeyOf>
LargeVector<SortEntry> AppendKeys(std::size_t count, std::size_t bytesPerKey,
                                  std::vector<std::string>& arenas, KeyOf&& keyOf)
{
    const std::size_t slices = WorkerCount(count, 20000);
    arenas.assign(slices, std::string());
    LargeVector<SortEntry> entries(count);
    RunSlices(slices, [&](std::size_t slice) {
        const std::size_t begin = count * slice / slices, end = count * (slice + 1) / slices;
        std::string& arena = arenas[slice];
        ReserveLarge(arena, (end - begin) * bytesPerKey);
        std::vector<std::size_t> keyBegins(end - begin);
        std::string scratch;
        for (std::size_t i = begin; i < end; ++i) {
            keyBegins[i - begin] = arena.size();
            keyOf(i, arena, scratch);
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

// Collation keys of texts [0, count); text(i, out) appends the i-th text to out.
template <class TextOf>
LargeVector<SortEntry> MakeKeys(std::size_t count, const Collator& collator, std::vector<std::string>& arenas,
                                TextOf&& textOf)
{
    return AppendKeys(count, 64, arenas, [&](std::size_t i, std::string& arena, std::string& text) {
        text.clear();
        textOf(i, text);
        collator.appendSortKey(text, arena);
    });
}

// The key of the top of a nick's range, from the key of its bottom (lo),
// appended to out: where the collator bounds every text that begins with
// the bottom's text, that bound (no second key of the nick is made); else
// the key of the nick, a space and top (NickRangeTop). A nick marked whole
// is its own range. text is room for the text keyed.
void AppendNickRangeHighKey(const SortEntry& lo, std::string_view nick, bool whole, std::string_view top,
                            const Collator& collator, std::string& out, std::string& text)
{
    if (whole) {
        out.append(lo.keyText());
    } else if (!collator.appendPrefixUpperBound(lo.keyText(), out)) {
        text.clear();
        AppendNickRangeHigh(text, nick, top);
        collator.appendSortKey(text, out);
    }
}

// Those keys for every nick, made beforehand in parallel: for a collator
// that does not bound keys, whose tops are keyed whole.
LargeVector<SortEntry> NickRangeHighKeys(const LargeVector<SortEntry>& lo,
                                         const LargeVector<std::string_view>& nickTexts,
                                         const LargeVector<char>& whole, const Collator& collator,
                                         std::vector<std::string>& arenas)
{
    const std::string_view top = NickRangeTop(collator);
    return AppendKeys(lo.size(), 24, arenas, [&](std::size_t i, std::string& arena, std::string& text) {
        AppendNickRangeHighKey(lo[i], nickTexts[i], whole[i] != 0, top, collator, arena, text);
    });
}

SortEntry EntryOf(const std::string& key)
{
    return SortEntry{KeyPrefix(key), key.data(), static_cast<std::uint32_t>(key.size()), 0};
}

// The records of 'which' in collation order of the whole record, the first
// added of each run of equal ones only (numbers are in the order of adding).
void OrderByWholeKeys(const LargeVector<std::string_view>& records, LargeVector<std::uint32_t>& which,
                      const Collator& collator)
{
    std::vector<std::string> arenas;
    LargeVector<SortEntry> entries =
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

} // namespace

bool TailsAreBytewise(const Collator& collator)
{
    if (!collator.isPlainOver(kTailChars))
        return false;
    for (std::size_t i = 0; i + 1 < kTailChars.size(); ++i)
        if (collator.compare(kTailChars.substr(i, 1), kTailChars.substr(i + 1, 1)) >= 0)
            return false;
    return !NickRangeTop(collator).empty() && collator.compare(" ", "") > 0;
}

NickClusters ClusterNicks(const LargeVector<std::string_view>& nickTexts, const LargeVector<char>& whole,
                          const Collator& collator)
{
    const std::size_t nicks = nickTexts.size();
    auto nickText = [&](std::size_t id) { return nickTexts[id]; };
    std::vector<std::string> loArenas, hiArenas;
    LargeVector<SortEntry> lo = MakeKeys(nicks, collator, loArenas, [&](std::size_t id, std::string& out) {
        if (whole[id])
            out.append(nickText(id));
        else
            AppendNickRangeLow(out, nickText(id));
    });
    // The tops of the ranges: bounds of the bottoms' keys, made as the walk
    // below meets each nick (once) without being kept; or, for a collator
    // that gives no bounds, keyed beforehand.
    const std::string_view top = NickRangeTop(collator);
    std::string reach, candidate, text;
    const bool bounds = nicks == 0 || collator.appendPrefixUpperBound(lo[0].keyText(), reach);
    LargeVector<SortEntry> hi;
    if (!bounds)
        hi = NickRangeHighKeys(lo, nickTexts, whole, collator, hiArenas);
    auto topOf = [&](const SortEntry& bottom, std::string& out) {
        out.clear();
        if (bounds)
            AppendNickRangeHighKey(bottom, nickText(bottom.index), whole[bottom.index] != 0, top, collator,
                                   out, text);
        else
            out.append(hi[bottom.index].keyText());
    };
    LargeVector<SortEntry>& byLo = lo; // ordered in place: the bottoms are not needed by number any more
    ParallelSort(byLo, [](const SortEntry& a, const SortEntry& b) {
        const int c = KeyCompare(a, b);
        return c != 0 ? c < 0 : a.index < b.index;
    });
    // Clusters: runs of nicks whose ranges overlap, in order. A cluster of
    // one lo and no whole record orders by tails; any other by whole keys.
    NickClusters result;
    LargeVector<std::uint32_t>& clusterOf = result.clusterOf;
    LargeVector<char>& byTails = result.byTails;
    clusterOf.resize(nicks);
    for (std::size_t k = 0; k < nicks;) {
        topOf(byLo[k], reach);
        SortEntry reachEntry = EntryOf(reach);
        bool oneLo = !whole[byLo[k].index];
        std::size_t end = k + 1;
        for (; end < nicks && KeyCompare(byLo[end], reachEntry) <= 0; ++end) {
            const std::uint32_t id = byLo[end].index;
            oneLo = oneLo && !whole[id] && KeyCompare(byLo[end], byLo[k]) == 0;
            topOf(byLo[end], candidate);
            if (KeyCompare(EntryOf(candidate), reachEntry) > 0) {
                reach.swap(candidate);
                reachEntry = EntryOf(reach);
            }
        }
        for (std::size_t j = k; j < end; ++j)
            clusterOf[byLo[j].index] = static_cast<std::uint32_t>(byTails.size());
        byTails.push_back(oneLo ? 1 : 0);
        k = end;
    }
    return result;
}

namespace {

// Set order without a collation key per record. A record is a nick n and a
// tail t (" hash IP") of plain characters, t starting with a space. The
// collator compares the weights of the whole text level by level, so for
// every t:  key(n + " ") < key(n + t) < key(n + " " + top)  (call these
// lo(n) and hi(n)), top being the collator's character above every tail;
// where the collator bounds the keys of every text that begins with
// n + " ", that bound serves as hi(n), and no second key is made. Hence:
//  - nicks whose [lo, hi] ranges do not overlap order all their records by
//    the nicks alone;
//  - nicks with equal lo have equal weights, so their records order by the
//    tails alone, which plain characters order by their bytes (and equal
//    tails make equal records: the first added stays).
// Only where ranges of different lo overlap (a nick that is another plus a
// space and more, say) are whole records keyed, as are records whose tail
// is not plain (each is its own range [key, key]).
LargeVector<std::uint32_t> NickOrder(AddedRecords& added, const Collator& collator,
                                     RecordSet::SettleTimes& times)
{
    const auto start = std::chrono::steady_clock::now();
    const LargeVector<std::string_view>& records = added.records;
    const std::size_t n = records.size();
    // The distinct nicks, numbered while they were added; a record with a
    // tail that is not plain is a "nick" of its own, keyed whole.
    LargeRawVector<std::uint32_t>& nickOf = added.nickOf;
    const LargeRawVector<std::uint32_t>& tailAt = added.tailAt;
    const LargeVector<std::string_view>& nickTexts = added.nickTexts;
    const LargeVector<char>& whole = added.whole;
    NickClusters found = ClusterNicks(nickTexts, whole, collator);
    LargeVector<std::uint32_t>& clusterOf = found.clusterOf;
    const LargeVector<char>& byTails = found.byTails;
    const std::size_t clusters = byTails.size();
    times.nickKeys = SecondsSince(start);

    // Records by cluster, in the order of adding within each.
    const auto orderStart = std::chrono::steady_clock::now();
    LargeVector<std::uint32_t> begin(clusters + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
        ++begin[clusterOf[nickOf[i]] + 1];
    for (std::size_t c = 0; c < clusters; ++c)
        begin[c + 1] += begin[c];
    LargeVector<std::uint32_t> order(n);
    {
        LargeVector<std::uint32_t> fill(begin.begin(), begin.end() - 1);
        for (std::size_t i = 0; i < n; ++i)
            order[fill[clusterOf[nickOf[i]]]++] = static_cast<std::uint32_t>(i);
    }
    LargeRawVector<std::uint32_t>().swap(nickOf);
    LargeVector<std::uint32_t>().swap(clusterOf);

    // Each cluster in order, in slices of about equal records. A record
    // that is not kept (it equals an earlier one) becomes kDropped.
    constexpr std::uint32_t kDropped = 0xFFFFFFFFu;
    const std::vector<std::size_t> sliceBegin = SliceRuns(begin, clusters, n);
    RunSlices(sliceBegin.size() - 1, [&](std::size_t s) {
        LargeVector<std::uint32_t> kept;
        for (std::size_t c = sliceBegin[s]; c < sliceBegin[s + 1]; ++c) {
            const auto first = order.begin() + begin[c], last = order.begin() + begin[c + 1];
            if (last - first <= 1)
                continue;
            if (byTails[c]) {
                auto tail = [&](std::uint32_t i) { return records[i].substr(tailAt[i]); };
                if (last - first <= 16) {
                    // Most nicks have a few records: an insertion sort, stable
                    // and without the buffer stable_sort allocates.
                    for (auto it = first + 1; it != last; ++it) {
                        const std::uint32_t moving = *it;
                        const std::string_view key = tail(moving);
                        auto hole = it;
                        for (; hole != first && key < tail(*(hole - 1)); --hole)
                            *hole = *(hole - 1);
                        *hole = moving;
                    }
                } else {
                    std::stable_sort(first, last,
                                     [&](std::uint32_t a, std::uint32_t b) { return tail(a) < tail(b); });
                }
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
    if (sorted_->size() > 0) {
        // What is settled came first: it is added again ahead of the rest.
        auto all = std::make_unique<Pending>();
        all->reserve(sorted_->size() + pending_->size());
        for (std::size_t i = 0; i < sorted_->size(); ++i)
            all->add((*sorted_)[i], sorted_->fieldEndsAt(i));
        const AddedRecords later = pending_->merge();
        for (const std::string_view record : later.records)
            all->add(record, pending_->fieldEndsOf(record));
        pending_ = std::move(all);
        sorted_ = std::make_unique<Sorted>();
    }
    // Repeats are gone; the tables are not needed any more.
    for (Pending::Shard& shard : pending_->shards) {
        shard.slots.release();
        shard.nickSlots.release();
    }
    AddedRecords added = pending_->merge();
    for (Pending::Shard& shard : pending_->shards) { // the texts stay in the pool
        LargeVector<Pending::Entry>().swap(shard.entries);
        LargeVector<Pending::Nick>().swap(shard.nicks);
    }
    const LargeVector<std::string_view>& records = added.records;

    settleTimes_ = {};
    LargeVector<std::uint32_t> order;
    if (TailsAreBytewise(*collator_)) {
        order = NickOrder(added, *collator_, settleTimes_);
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
    next->ends.resize(order.size());
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        bytes += records[order[k]].size();
        next->ends[k] = bytes;
    }
    next->arena.resize(bytes);
    const std::size_t slices = WorkerCount(order.size(), 50000);
    RunSlices(slices, [&](std::size_t slice) {
        const std::size_t first = order.size() * slice / slices, last = order.size() * (slice + 1) / slices;
        char* out = next->arena.data() + (first == 0 ? 0 : next->ends[first - 1]);
        for (std::size_t k = first; k < last; ++k) {
            const std::string_view r = records[order[k]];
            if (!r.empty())
                std::memcpy(out, r.data(), r.size());
            out += r.size();
        }
    });
    if (!pending_->fieldEnds.empty())
        for (std::size_t k = 0; k < order.size(); ++k)
            if (const FieldEnds* ends = pending_->fieldEndsOf(records[order[k]]))
                next->fieldEnds.emplace_back(k, *ends);
    added = AddedRecords{};
    sorted_ = std::move(next);
    pending_.reset();
    settleTimes_.copy = SecondsSince(copyStart);
}

} // namespace hb
