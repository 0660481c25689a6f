#include "Grouping.h"

#include "LargeBuffer.h"
#include "Parallel.h"
#include "Patterns.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

namespace hb {

// Grouping gives exactly the lines of three nested passes over the set:
//   for each record R with a 32-character hash h not yet seen: line h;
//     for each record S containing h, with a lead token n new in this group:
//       line TAB n; for each record T beginning with n + " " and containing
//       h, with a dotted quad p new under this nick: line TAB TAB p.
// Instead of rescanning the set per line, every record is looked up once per
// 32-character window of its long [a-z0-9] runs in a table of the group
// hashes, which lists for each group exactly the records containing its hash,
// in set order.

std::uint64_t Hash32Bytes(const char* p)
{
    std::uint64_t w[4];
    std::memcpy(w, p, 32);
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t x : w) {
        h ^= x;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    return h;
}

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

struct RecordFacts {
    std::uint32_t hashBegin = kNone; // first 32-character hash
    std::uint32_t tokenEnd = kNone;  // end of the lead token
    std::uint32_t ipBegin = kNone;   // first dotted quad
    std::uint32_t ipEnd = kNone;
    bool spaceAfterToken = false; // the token is followed by a space, not other whitespace
    bool otherLongRuns = false;   // [a-z0-9] runs of 32 or more beyond the hash itself
};

// The hash of a record (the first 32 characters of its first run of at least
// 32 [a-z0-9]) and whether any other 32-character window exists in it.
void FindHashRuns(std::string_view r, RecordFacts& f)
{
    std::size_t run = 0;
    for (std::size_t k = 0; k <= r.size(); ++k) {
        if (k < r.size() && IsPatternHashChar(r[k])) {
            ++run;
            continue;
        }
        if (run >= 32) {
            if (f.hashBegin == kNone) {
                f.hashBegin = static_cast<std::uint32_t>(k - run);
                f.otherLongRuns = run > 32;
            } else {
                f.otherLongRuns = true;
                return;
            }
        }
        run = 0;
    }
}

// Exact 32-byte hash texts to a value: a group id, or kRejected for a hash
// that the collator found equal to an earlier group's.
class HashTable {
  public:
    static constexpr std::uint32_t kRejected = 0xFFFFFFFEu;

    explicit HashTable(std::size_t expected)
    {
        std::size_t size = 64;
        while (size < expected * 2)
            size *= 2;
        slots_.assign(size, Slot{});
    }

    // The value stored for text, or kNone when the text is not there.
    std::uint32_t find(const char* text) const { return find(text, Hash32Bytes(text)); }
    std::uint32_t find(const char* text, std::uint64_t h) const
    {
        const auto print = static_cast<std::uint32_t>(h >> 32);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.entry == kNone)
                return kNone;
            if (s.print == print && std::memcmp(keys_[s.entry].data(), text, 32) == 0)
                return values_[s.entry];
        }
    }

    void prefetchSlot(std::uint64_t h) const { __builtin_prefetch(&slots_[h & (slots_.size() - 1)]); }
    // Once the slot is at hand: the text it would be compared with.
    void prefetchKey(std::uint64_t h) const
    {
        const Slot& s = slots_[h & (slots_.size() - 1)];
        if (s.entry != kNone)
            __builtin_prefetch(keys_[s.entry].data());
    }

    void insert(const char* text, std::uint32_t value)
    {
        if ((keys_.size() + 1) * 2 > slots_.size())
            grow();
        place(text, static_cast<std::uint32_t>(keys_.size()));
        keys_.emplace_back();
        std::memcpy(keys_.back().data(), text, 32);
        values_.push_back(value);
    }

  private:
    // Slots hold a part of the hash and an entry number: 8 bytes, so that
    // a table of a million hashes stays within the caches' reach.
    struct Slot {
        std::uint32_t print = 0;
        std::uint32_t entry = kNone;
    };

    void place(const char* text, std::uint32_t entry)
    {
        const std::uint64_t h = Hash32Bytes(text);
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = h & mask;
        while (slots_[i].entry != kNone)
            i = (i + 1) & mask;
        slots_[i] = Slot{static_cast<std::uint32_t>(h >> 32), entry};
    }

    void grow()
    {
        slots_.assign(slots_.size() * 2, Slot{});
        for (std::uint32_t e = 0; e < keys_.size(); ++e)
            place(keys_[e].data(), e);
    }

    std::vector<Slot> slots_;
    std::vector<std::array<char, 32>> keys_; // the hash texts, kept compact
    std::vector<std::uint32_t> values_;
};

// One bookkeeping list of a group (nicks of a hash, IPs of a nick): the
// first of each collator-equal family is new, the rest are not. Small lists
// compare one by one; large ones switch to hashing collation keys.
class GroupList {
  public:
    GroupList(const Collator& collator, bool exactOnly) : collator_(collator), exactOnly_(exactOnly) {}

    bool add(std::string_view s)
    {
        if (!large_) {
            for (std::string_view a : accepted_)
                if (a == s)
                    return false;
            if (!exactOnly_)
                for (std::string_view a : accepted_)
                    if (collator_.equal(a, s))
                        return false;
            accepted_.push_back(s);
            if (accepted_.size() > kSmall)
                goLarge();
            return true;
        }
        if (!offered_.insert(s).second)
            return false; // an exact repeat is never new
        if (exactOnly_)
            return true;
        return acceptedKeys_.insert(key(s)).second;
    }

    void clear()
    {
        accepted_.clear();
        if (large_) {
            offered_.clear();
            acceptedKeys_.clear();
            large_ = false;
        }
    }

  private:
    static constexpr std::size_t kSmall = 12;

    void goLarge()
    {
        large_ = true;
        for (std::string_view a : accepted_) {
            offered_.insert(a);
            if (!exactOnly_)
                acceptedKeys_.insert(key(a));
        }
    }

    std::string key(std::string_view s) const
    {
        std::string k;
        collator_.appendSortKey(s, k);
        return k;
    }

    const Collator& collator_;
    bool exactOnly_;
    bool large_ = false;
    std::vector<std::string_view> accepted_;
    std::unordered_set<std::string_view> offered_;
    std::unordered_set<std::string> acceptedKeys_;
};

// A record as the lines of its group need it, copied next to the others of
// the group so that writing a group reads one stretch of memory.
struct Member {
    const char* text = nullptr;
    std::uint32_t record = 0;
    std::uint32_t tokenEnd = kNone;
    std::uint32_t ipBegin = kNone;
    std::uint32_t ipEnd = kNone;
    bool inner = false; // the inner pass can take it: a space after the token, and a dotted quad

    std::string_view token() const { return std::string_view(text, tokenEnd); }
    std::string_view ip() const { return std::string_view(text + ipBegin, ipEnd - ipBegin); }
};

// Calls onRecord for a few hundred evenly spread indices and the last one.
class Throttle {
  public:
    Throttle(const RecordProgress& onRecord, std::int64_t count)
        : onRecord_(onRecord), count_(count), step_(std::max<std::int64_t>(1, count / 256))
    {
    }
    void reached(std::int64_t index)
    {
        if (onRecord_ && index >= next_) {
            onRecord_(index, count_);
            next_ = (index / step_ + 1) * step_;
        }
    }
    void finish()
    {
        if (onRecord_ && count_ > 0)
            onRecord_(count_ - 1, count_);
    }

  private:
    const RecordProgress& onRecord_;
    std::int64_t count_;
    std::int64_t step_;
    std::int64_t next_ = 0;
};

// What the three patterns find in each record.
std::vector<RecordFacts> FindRecordFacts(const RecordSet& records)
{
    const std::size_t n = records.size();
    std::vector<RecordFacts> facts;
    ReserveLarge(facts, n);
    facts.resize(n);
    const std::size_t slices = WorkerCount(n, 20000);
    RunSlices(slices, [&](std::size_t slice) {
        for (std::size_t i = n * slice / slices, end = n * (slice + 1) / slices; i < end; ++i) {
            const std::string_view r = records[i];
            RecordFacts& f = facts[i];
            FindHashRuns(r, f);
            if (const PatternMatch m = MatchLeadTokenPattern(r)) {
                f.tokenEnd = static_cast<std::uint32_t>(m.group1.end);
                f.spaceAfterToken = r[m.group1.end] == ' ';
            }
            if (const PatternMatch m = MatchBareIpPattern(r)) {
                f.ipBegin = static_cast<std::uint32_t>(m.group1.begin);
                f.ipEnd = static_cast<std::uint32_t>(m.group1.end);
            }
        }
    });
    return facts;
}

// The groups: one per hash, in the order hashes are first met.
struct Groups {
    std::vector<std::uint32_t> firstRecord;
    std::vector<const char*> hash;
    HashTable table{0};                  // hash text to group (or kRejected)
    std::vector<std::uint32_t> ownGroup; // the group of each record's own hash

    std::size_t size() const { return hash.size(); }
};

// The outer pass: each record's own hash opens a group unless one of its
// bytes, or (when hashes are not plain for the collator) of its key, exists.
Groups FindGroups(const RecordSet& records, const std::vector<RecordFacts>& facts, const Collator& collator,
                  bool plainHashes)
{
    const std::size_t n = records.size();
    Groups groups;
    groups.table = HashTable(n / 8 + 16);
    std::unordered_set<std::string> groupKeys; // collation keys, when hashes are not plain
    ReserveLarge(groups.ownGroup, n);
    groups.ownGroup.assign(n, kNone);
    // Memory is fetched ahead in two steps: the slot of a record 16 places
    // on, and the text its slot points to 8 places on.
    auto hashAt = [&](std::size_t i) { return Hash32Bytes(records[i].data() + facts[i].hashBegin); };
    for (std::size_t i = 0; i < n; ++i) {
        if (i + 16 < n && facts[i + 16].hashBegin != kNone)
            groups.table.prefetchSlot(hashAt(i + 16));
        if (i + 8 < n && facts[i + 8].hashBegin != kNone)
            groups.table.prefetchKey(hashAt(i + 8));
        if (facts[i].hashBegin == kNone)
            continue;
        const char* h = records[i].data() + facts[i].hashBegin;
        if (const std::uint32_t found = groups.table.find(h); found != kNone) {
            groups.ownGroup[i] = found;
            continue;
        }
        if (!plainHashes) {
            std::string key;
            collator.appendSortKey(std::string_view(h, 32), key);
            if (!groupKeys.insert(std::move(key)).second) {
                groups.table.insert(h, HashTable::kRejected);
                groups.ownGroup[i] = HashTable::kRejected;
                continue;
            }
        }
        groups.ownGroup[i] = static_cast<std::uint32_t>(groups.size());
        groups.table.insert(h, groups.ownGroup[i]);
        groups.hash.push_back(h);
        groups.firstRecord.push_back(static_cast<std::uint32_t>(i));
    }
    return groups;
}

// The records of each group, group by group in set order: start[g] ..
// start[g + 1] are those of group g.
struct Members {
    std::vector<Member> members;
    std::vector<std::uint32_t> start;
};

// Every record under every group hash it contains, anywhere in it: each
// occurrence lies in a run of at least 32 [a-z0-9] characters.
Members CollectMembers(const RecordSet& records, const std::vector<RecordFacts>& facts,
                       const Groups& groupsFound)
{
    const std::size_t n = records.size();
    const std::size_t groups = groupsFound.size();
    const HashTable& table = groupsFound.table;
    const std::vector<std::uint32_t>& ownGroup = groupsFound.ownGroup;
    const std::size_t slices = WorkerCount(n, 20000);
    std::vector<std::vector<std::uint32_t>> found(slices); // pairs (group, record)
    RunSlices(slices, [&](std::size_t slice) {
        std::vector<std::uint32_t>& out = found[slice];
        ReserveLarge(out, 2 * (n * (slice + 1) / slices - n * slice / slices)); // one pair a record, usually
        std::vector<std::uint32_t> inRecord;
        for (std::size_t i = n * slice / slices, end = n * (slice + 1) / slices; i < end; ++i) {
            if (!facts[i].otherLongRuns) {
                // The only 32-character window is the record's own hash.
                if (ownGroup[i] != kNone && ownGroup[i] != HashTable::kRejected) {
                    out.push_back(ownGroup[i]);
                    out.push_back(static_cast<std::uint32_t>(i));
                }
                continue;
            }
            const std::string_view r = records[i];
            inRecord.clear();
            std::size_t run = 0;
            for (std::size_t k = 0; k <= r.size(); ++k) {
                if (k < r.size() && IsPatternHashChar(r[k])) {
                    ++run;
                    continue;
                }
                for (std::size_t w = k - run; run >= 32 && w + 32 <= k; ++w) {
                    const std::uint32_t g = table.find(r.data() + w);
                    if (g != kNone && g != HashTable::kRejected &&
                        std::find(inRecord.begin(), inRecord.end(), g) == inRecord.end())
                        inRecord.push_back(g);
                }
                run = 0;
            }
            for (std::uint32_t g : inRecord) {
                out.push_back(g);
                out.push_back(static_cast<std::uint32_t>(i));
            }
        }
    });
    // Counting sort by group keeps set order within each group.
    Members result;
    std::vector<std::uint32_t>& start = result.start;
    start.assign(groups + 1, 0);
    for (const auto& pairs : found)
        for (std::size_t k = 0; k < pairs.size(); k += 2)
            ++start[pairs[k] + 1];
    for (std::size_t g = 0; g < groups; ++g)
        start[g + 1] += start[g];
    std::vector<Member>& members = result.members;
    ReserveLarge(members, start[groups]);
    members.resize(start[groups]);
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (auto& pairs : found) {
        for (std::size_t k = 0; k < pairs.size(); k += 2) {
            const std::uint32_t i = pairs[k + 1];
            const RecordFacts& f = facts[i];
            Member& m = members[fill[pairs[k]]++];
            m.text = records[i].data();
            m.record = i;
            m.tokenEnd = f.tokenEnd;
            m.ipBegin = f.ipBegin;
            m.ipEnd = f.ipEnd;
            m.inner = f.tokenEnd != kNone && f.spaceAfterToken && f.ipBegin != kNone;
        }
        std::vector<std::uint32_t>().swap(pairs);
    }
    return result;
}

// The lines, group by group: the hash, each new nick of its members, and
// under each nick the new IPs of the members with that nick.
void WriteGroupLines(const Groups& groupsFound, const Members& found, const Collator& collator, bool plainIps,
                     std::size_t recordBytes, Throttle& progress, GroupResult& result)
{
    const std::size_t groups = groupsFound.size();
    const std::vector<Member>& members = found.members;
    const std::vector<std::uint32_t>& start = found.start;
    result.lines.reserve(groups + 2 * members.size(), groups * 33 + recordBytes);
    GroupList nicks(collator, false);
    GroupList ips(collator, plainIps);
    std::string line;
    std::vector<const Member*> byToken; // members the inner pass can take, by token
    auto tokenLess = [](const Member* a, const Member* b) {
        const int c = a->token().compare(b->token());
        return c != 0 ? c < 0 : a->record < b->record;
    };
    constexpr std::size_t kTextAhead = 8; // members whose text is fetched early
    for (std::size_t g = 0; g < groups; ++g) {
        progress.reached(groupsFound.firstRecord[g]);
        line.assign(groupsFound.hash[g], 32);
        result.lines.push_back(line);
        ++result.hashLineCount;
        nicks.clear();

        const Member* first = members.data() + start[g];
        const Member* last = members.data() + start[g + 1];
        for (std::size_t k = start[g]; k < start[g + 1] + kTextAhead && k < members.size(); ++k)
            __builtin_prefetch(members[k].text);
        const bool indexed = last - first > 16;
        if (indexed) {
            byToken.clear();
            for (const Member* m = first; m != last; ++m)
                if (m->inner)
                    byToken.push_back(m);
            std::sort(byToken.begin(), byToken.end(), tokenLess);
        }

        for (const Member* s = first; s != last; ++s) {
            if (s->tokenEnd == kNone)
                continue;
            const std::string_view nick = s->token();
            if (!nicks.add(nick))
                continue;
            line.assign(1, '\t').append(nick);
            result.lines.push_back(line);
            ++result.nickLineCount;
            ips.clear();

            auto emitIp = [&](const Member& t) {
                if (ips.add(t.ip())) {
                    line.assign(2, '\t').append(t.ip());
                    result.lines.push_back(line);
                }
            };
            if (indexed) {
                auto lo =
                    std::lower_bound(byToken.begin(), byToken.end(), nick,
                                     [](const Member* a, std::string_view v) { return a->token() < v; });
                for (; lo != byToken.end() && (*lo)->token() == nick; ++lo)
                    emitIp(**lo);
            } else {
                for (const Member* t = first; t != last; ++t)
                    if (t->inner && t->token() == nick)
                        emitIp(*t);
            }
        }
    }
}

} // namespace

GroupResult GroupRecords(const RecordSet& records, const RecordProgress& onRecord)
{
    GroupResult result;
    const std::size_t n = records.size();
    Throttle progress(onRecord, static_cast<std::int64_t>(n));
    if (n == 0)
        return result;
    const Collator& collator = records.collator();
    // In the usual locales distinct hashes and dotted quads are never equal
    // for the collator, and the bookkeeping of hashes and IPs is exact.
    const bool plainHashes = collator.isPlainOver("abcdefghijklmnopqrstuvwxyz0123456789");
    const bool plainIps = collator.isPlainOver("0123456789.");

    std::vector<RecordFacts> facts = FindRecordFacts(records);
    Groups groups = FindGroups(records, facts, collator, plainHashes);
    const Members members = CollectMembers(records, facts, groups);
    std::vector<RecordFacts>().swap(facts);
    std::vector<std::uint32_t>().swap(groups.ownGroup);
    std::size_t recordBytes = 0;
    for (std::size_t i = 0; i < n; ++i)
        recordBytes += records[i].size();
    WriteGroupLines(groups, members, collator, plainIps, recordBytes, progress, result);
    progress.finish();
    return result;
}

} // namespace hb
