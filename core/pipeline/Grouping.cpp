#include "pipeline/Grouping.h"

#include "base/LargeBuffer.h"
#include "base/Parallel.h"
#include "base/ProbeTable.h"
#include "base/ProgressThrottle.h"
#include "pipeline/Patterns.h"
#include "pipeline/WrittenOrder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <unordered_map>

namespace hb {

// Grouping writes the order of WrittenOrder.h, reading each record's own
// fields: its group hash, nick and IP. Nicks of one player spelt in two ways
// so keep every address, and a nick that holds a hash or a dotted quad
// supplies neither.

namespace {

// The 32 bytes at a and b, compared as four words: most pairs differ in
// their first word, and a call of memcmp costs more than the comparison.
int Compare32Bytes(const char* a, const char* b)
{
    for (int w = 0; w < 4; ++w) {
        std::uint64_t x, y;
        std::memcpy(&x, a + 8 * w, 8);
        std::memcpy(&y, b + 8 * w, 8);
        if (x != y)
            return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
    return 0;
}

bool Equal32Bytes(const char* a, const char* b)
{
    std::uint64_t x[4], y[4];
    std::memcpy(x, a, 32);
    std::memcpy(y, b, 32);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0;
}

} // namespace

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
    std::uint32_t hashBegin = kNone; // the group hash
    std::uint32_t nickEnd = kNone;   // the nick is [0, nickEnd)
    std::uint32_t ipBegin = kNone;   // the IP
    std::uint32_t ipEnd = kNone;
};

// Where the first run of at least 32 [a-z0-9] of the field begins, or npos.
std::size_t FirstLongRun(std::string_view field)
{
    std::size_t run = 0;
    for (std::size_t k = 0; k < field.size(); ++k) {
        run = IsPatternHashChar(field[k]) ? run + 1 : 0;
        if (run == 32)
            return k + 1 - 32;
    }
    return std::string_view::npos;
}

// Exact 32-byte hash texts to their groups.
class HashTable {
  public:
    explicit HashTable(std::size_t expected)
    {
        std::size_t size = 64;
        while (size < expected * 2)
            size *= 2;
        slots_.reset(size);
    }

    // The value stored for text, or kNone when the text is not there.
    std::uint32_t find(const char* text) const { return find(text, Hash32Bytes(text)); }
    std::uint32_t find(const char* text, std::uint64_t h) const
    {
        const std::uint32_t key =
            slots_.find(h, [&](std::uint32_t k) { return Equal32Bytes(keys_[k].data(), text); });
        return key == kNone ? kNone : values_[key];
    }

    void prefetchSlot(std::uint64_t h) const { slots_.prefetch(h); }
    // Once the slot is at hand: the text it would be compared with.
    void prefetchKey(std::uint64_t h) const
    {
        if (const std::uint32_t key = slots_.firstAt(h); key != kNone)
            __builtin_prefetch(keys_[key].data());
    }

    void insert(const char* text, std::uint32_t value)
    {
        if ((keys_.size() + 1) * 2 > slots_.slotCount())
            grow();
        slots_.add(Hash32Bytes(text), static_cast<std::uint32_t>(keys_.size()));
        keys_.emplace_back();
        std::memcpy(keys_.back().data(), text, 32);
        values_.push_back(value);
    }

  private:
    static_assert(ProbeTable<>::kMissing == kNone);

    void grow()
    {
        slots_.reset(slots_.slotCount() * 2);
        for (std::uint32_t k = 0; k < keys_.size(); ++k)
            slots_.add(Hash32Bytes(keys_[k].data()), k);
    }

    ProbeTable<> slots_;                     // numbers of keys_
    std::vector<std::array<char, 32>> keys_; // the hash texts, kept compact
    std::vector<std::uint32_t> values_;
};

// One bookkeeping list of a group (nicks of a hash, IPs of a nick): strings
// in families of those that share a line (SameLine), numbered in the order
// their first members came. Small lists compare one by one; large ones
// switch to hashing collation keys, equal exactly for SameLine's pairs.
class GroupList {
  public:
    GroupList(const Collator& collator, bool exactOnly) : collator_(collator), exactOnly_(exactOnly) {}

    struct Found {
        std::uint32_t family;
        bool added; // s is the first of its family
    };

    Found add(std::string_view s)
    {
        const auto next = static_cast<std::uint32_t>(accepted_.size());
        if (!large_) {
            for (std::uint32_t f = 0; f < next; ++f)
                if (accepted_[f] == s)
                    return {f, false};
            if (!exactOnly_)
                for (std::uint32_t f = 0; f < next; ++f)
                    if (SameLine(collator_, accepted_[f], s))
                        return {f, false};
            accepted_.push_back(s);
            if (accepted_.size() > kSmall)
                goLarge();
            return {next, true};
        }
        const auto offered = offered_.emplace(s, next);
        if (!offered.second)
            return {offered.first->second, false}; // an exact repeat is never new
        if (!exactOnly_) {
            const auto keyed = acceptedKeys_.emplace(key(s), next);
            if (!keyed.second) {
                offered.first->second = keyed.first->second;
                return {keyed.first->second, false};
            }
        }
        accepted_.push_back(s);
        return {next, true};
    }

    // The first string of each family.
    std::string_view first(std::uint32_t family) const { return accepted_[family]; }
    std::size_t families() const { return accepted_.size(); }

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
        for (std::uint32_t f = 0; f < accepted_.size(); ++f) {
            offered_.emplace(accepted_[f], f);
            if (!exactOnly_)
                acceptedKeys_.emplace(key(accepted_[f]), f);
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
    std::unordered_map<std::string_view, std::uint32_t> offered_;
    std::unordered_map<std::string, std::uint32_t> acceptedKeys_;
};

// A record as the lines of its group need it, copied next to the others of
// the group so that writing a group reads one stretch of memory.
struct Member {
    const char* nickText = nullptr; // null: no nick
    const char* ipText = nullptr;   // null: no IP
    std::uint32_t nickLength = 0;
    std::uint32_t ipLength = 0;

    std::string_view nick() const { return std::string_view(nickText, nickLength); }
    std::string_view ip() const { return std::string_view(ipText, ipLength); }
};

// What each record's fields give.
std::vector<RecordFacts> FindRecordFacts(const RecordSet& records)
{
    const std::size_t n = records.size();
    std::vector<RecordFacts> facts;
    ReserveLarge(facts, n);
    facts.resize(n);
    const std::size_t slices = WorkerCount(n, 20000);
    RunSlices(slices, [&](std::size_t slice) {
        for (std::size_t i = n * slice / slices, end = n * (slice + 1) / slices; i < end; ++i) {
            const char* r = records[i].data();
            const RecordFields fields = records.fields(i);
            RecordFacts& f = facts[i];
            if (const std::size_t run = FirstLongRun(fields.hash); run != std::string_view::npos)
                f.hashBegin = static_cast<std::uint32_t>(fields.hash.data() + run - r);
            std::size_t nickEnd = 0;
            while (nickEnd < fields.nick.size() && !IsPatternSpace(fields.nick[nickEnd]))
                ++nickEnd;
            if (nickEnd > 0)
                f.nickEnd = static_cast<std::uint32_t>(nickEnd);
            if (const PatternMatch m = MatchBareIpPattern(fields.ip)) {
                f.ipBegin = static_cast<std::uint32_t>(fields.ip.data() + m.group1.begin - r);
                f.ipEnd = static_cast<std::uint32_t>(fields.ip.data() + m.group1.end - r);
            }
        }
    });
    return facts;
}

// The groups: one per hash, in the order hashes are first met.
struct Groups {
    std::vector<std::uint32_t> firstRecord;
    std::vector<const char*> hash;
    HashTable table{0};               // hash text to group
    std::vector<std::uint32_t> group; // the group of each record, kNone for none

    std::size_t size() const { return hash.size(); }
};

// The outer pass: each record's hash opens a group unless its bytes, or
// (when hashes are not plain for the collator) its key, have one already;
// then the record joins that group.
Groups FindGroups(const RecordSet& records, const std::vector<RecordFacts>& facts, const Collator& collator,
                  bool plainHashes)
{
    const std::size_t n = records.size();
    Groups groups;
    groups.table = HashTable(n / 8 + 16);
    std::unordered_map<std::string, std::uint32_t> groupKeys; // collation keys, when hashes are not plain
    ReserveLarge(groups.group, n);
    groups.group.assign(n, kNone);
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
            groups.group[i] = found;
            continue;
        }
        const auto next = static_cast<std::uint32_t>(groups.size());
        if (!plainHashes) {
            std::string key;
            collator.appendSortKey(std::string_view(h, 32), key);
            const auto keyed = groupKeys.emplace(std::move(key), next);
            if (!keyed.second) {
                groups.table.insert(h, keyed.first->second);
                groups.group[i] = keyed.first->second;
                continue;
            }
        }
        groups.group[i] = next;
        groups.table.insert(h, next);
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

Members CollectMembers(const RecordSet& records, const std::vector<RecordFacts>& facts, const Groups& groups)
{
    // Counting sort by group keeps set order within each group.
    Members result;
    std::vector<std::uint32_t>& start = result.start;
    start.assign(groups.size() + 1, 0);
    for (const std::uint32_t g : groups.group)
        if (g != kNone)
            ++start[g + 1];
    for (std::size_t g = 0; g < groups.size(); ++g)
        start[g + 1] += start[g];
    std::vector<Member>& members = result.members;
    ReserveLarge(members, start[groups.size()]);
    members.resize(start[groups.size()]);
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < groups.group.size(); ++i) {
        const std::uint32_t g = groups.group[i];
        if (g == kNone)
            continue;
        const RecordFacts& f = facts[i];
        const char* r = records[i].data();
        Member& m = members[fill[g]++];
        if (f.nickEnd != kNone)
            m = Member{r, nullptr, f.nickEnd, 0};
        if (f.ipBegin != kNone) {
            m.ipText = r + f.ipBegin;
            m.ipLength = f.ipEnd - f.ipBegin;
        }
    }
    return result;
}

// The lines of one group after another: the hash, the first nick of each
// family of collator-equal nicks, and under it the new IPs of the family's
// members. The members of group g are memberAt(k) for k in [start[g],
// start[g + 1]).
class GroupWriter {
  public:
    GroupWriter(const Collator& collator, bool plainIps) : nicks_(collator, false), ips_(collator, plainIps)
    {
    }

    // Appends group g's lines to out; counts its nick lines.
    template <class MemberAt>
    void write(const Groups& groups, const std::vector<std::uint32_t>& start, std::size_t g,
               MemberAt&& memberAt, LineList& out, std::int32_t& nickLines)
    {
        constexpr std::size_t kTextAhead = 8; // members whose text is fetched early
        const std::size_t memberCount = start[groups.size()];
        line_.assign(groups.hash[g], 32);
        out.push_back(line_);
        nicks_.clear();

        group_.clear();
        for (std::size_t k = start[g]; k < start[g + 1]; ++k)
            group_.push_back(memberAt(k));
        for (const Member& m : group_)
            __builtin_prefetch(m.nickText);
        for (std::size_t k = start[g + 1]; k < start[g + 1] + kTextAhead && k < memberCount; ++k)
            __builtin_prefetch(memberAt(k).nickText);
        familyOf_.clear();
        for (const Member& m : group_)
            familyOf_.push_back(m.nickText == nullptr ? kNone : nicks_.add(m.nick()).family);
        const std::size_t families = nicks_.families();

        // Members by family, in set order within each (a counting sort).
        familyStart_.assign(families + 1, 0);
        for (const std::uint32_t f : familyOf_)
            if (f != kNone)
                ++familyStart_[f + 1];
        for (std::size_t f = 0; f < families; ++f)
            familyStart_[f + 1] += familyStart_[f];
        byFamily_.resize(familyStart_[families]);
        for (std::size_t k = 0; k < familyOf_.size(); ++k)
            if (familyOf_[k] != kNone)
                byFamily_[familyStart_[familyOf_[k]]++] = static_cast<std::uint32_t>(k);
        for (std::size_t f = families; f > 0; --f)
            familyStart_[f] = familyStart_[f - 1];
        familyStart_[0] = 0;

        for (std::uint32_t f = 0; f < families; ++f) {
            line_.assign(1, '\t').append(nicks_.first(f));
            out.push_back(line_);
            ++nickLines;
            ips_.clear();
            for (std::uint32_t k = familyStart_[f]; k < familyStart_[f + 1]; ++k) {
                const Member& t = group_[byFamily_[k]];
                if (t.ipText != nullptr && ips_.add(t.ip()).added) {
                    line_.assign(2, '\t').append(t.ip());
                    out.push_back(line_);
                }
            }
        }
    }

  private:
    GroupList nicks_;
    GroupList ips_;
    std::string line_;
    std::vector<Member> group_;              // the group's members
    std::vector<std::uint32_t> familyOf_;    // of each member of the group, kNone: no nick
    std::vector<std::uint32_t> familyStart_; // the group's members by family
    std::vector<std::uint32_t> byFamily_;
};

// All the lines at once, for a set's members.
void WriteGroupLines(const Groups& groups, const Members& found, const Collator& collator, bool plainIps,
                     std::size_t recordBytes, ProgressThrottle<const RecordProgress&>& progress,
                     GroupResult& result)
{
    result.lines.reserve(groups.size() + 2 * found.members.size(), groups.size() * 33 + recordBytes);
    GroupWriter writer(collator, plainIps);
    auto memberAt = [&](std::size_t k) { return found.members[k]; };
    for (std::size_t g = 0; g < groups.size(); ++g) {
        progress.reached(groups.firstRecord[g]);
        writer.write(groups, found.start, g, memberAt, result.lines, result.nickLineCount);
    }
    result.hashLineCount = static_cast<std::int32_t>(groups.size());
}

} // namespace

GroupResult GroupRecords(const RecordSet& records, const RecordProgress& onRecord)
{
    GroupResult result;
    const std::size_t n = records.size();
    ProgressThrottle<const RecordProgress&> progress(onRecord, static_cast<std::int64_t>(n));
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
    std::vector<std::uint32_t>().swap(groups.group);
    std::size_t recordBytes = 0;
    for (std::size_t i = 0; i < n; ++i)
        recordBytes += records[i].size();
    WriteGroupLines(groups, members, collator, plainIps, recordBytes, progress, result);
    progress.finish();
    return result;
}

namespace {

// A record of a tree or of a set, in 16 bytes, its fields where they are
// kept: in a tree as in a set, an IP's text follows its hash's, close by.
// Once the records are grouped, ip gives the part of the IP its line shows
// (0: no IP line).
struct SourceRecord {
    const char* hash;   // 32 characters
    std::uint32_t ip;   // the IP's distance from the hash, times 256, plus its length
    std::uint32_t nick; // the number of its nick's text; kNone: a repeat, dropped

    const char* ipData() const { return hash + (ip >> 8); }
    std::uint32_t ipLength() const { return ip & 0xFF; }
    std::string_view ipText() const { return std::string_view(ipData(), ipLength()); }
};

// SourceRecord::ip of the IP ip of hash, or kNone where the IP lies too far
// from its hash or is too long to be held so.
std::uint32_t PackIp(const char* hash, std::string_view ip)
{
    const auto from = reinterpret_cast<std::uintptr_t>(hash);
    const auto at = reinterpret_cast<std::uintptr_t>(ip.data());
    if (at <= from || ip.size() > 0xFF || at - from + ip.size() >= (std::uintptr_t{1} << 24))
        return kNone;
    return static_cast<std::uint32_t>((at - from) << 8 | ip.size());
}

// Exact nick texts to numbers, in the order first met.
class NickNumbers {
  public:
    static constexpr std::size_t kBatch = 32;

    explicit NickNumbers(std::size_t expected) : slots_(std::bit_ceil(expected * 2 + 64)) {}

    // The numbers of count (at most kBatch) nicks appended to out. The
    // slots of all of them, then the texts those slots name, are fetched
    // before any is looked up, so that their misses overlap.
    void numberAll(const std::string_view* nicks, std::size_t count, LargeRawVector<std::uint32_t>& out)
    {
        while ((texts.size() + count) * 2 > slots_.slotCount())
            grow();
        std::array<std::uint64_t, kBatch> hashes;
        for (std::size_t k = 0; k < count; ++k) {
            hashes[k] = std::hash<std::string_view>{}(nicks[k]);
            slots_.prefetch(hashes[k]);
        }
        for (std::size_t k = 0; k < count; ++k)
            if (const std::uint32_t id = slots_.firstAt(hashes[k]); id != ProbeTable<>::kMissing)
                __builtin_prefetch(&texts[id]);
        for (std::size_t k = 0; k < count; ++k)
            if (const std::uint32_t id = slots_.firstAt(hashes[k]); id != ProbeTable<>::kMissing)
                __builtin_prefetch(texts[id].data());
        for (std::size_t k = 0; k < count; ++k) {
            const auto id = static_cast<std::uint32_t>(texts.size());
            const std::string_view nick = nicks[k];
            const std::uint32_t found =
                slots_.findOrAdd(hashes[k], id, [&](std::uint32_t n) { return texts[n] == nick; });
            if (found == ProbeTable<>::kMissing)
                texts.push_back(nick);
            out.push_back(found == ProbeTable<>::kMissing ? id : found);
        }
    }

    LargeVector<std::string_view> texts;

  private:
    void grow()
    {
        slots_.reset(slots_.slotCount() * 2);
        for (std::uint32_t id = 0; id < texts.size(); ++id)
            slots_.add(std::hash<std::string_view>{}(texts[id]), id);
    }

    ProbeTable<LargeAllocator<ProbeSlot>> slots_;
};

// Fields whose records set order keeps by their nicks and tails alone, as
// extraction makes them: a nick and a hash as they are written
// (IsWrittenNick, IsWrittenHash), an IP of [a-z0-9.].
bool PlainIp(std::string_view ip)
{
    for (const char c : ip)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'))
            return false;
    return true;
}

// The records of the trees in tree order, then those of the set in its
// order: onNick(text) at each nick of a tree and before each record of the
// set, then onRecord(hash, ip) for each record under it. With Check, false
// as soon as a record is not plain or is not where its level puts it; and
// false whenever onRecord is.
template <bool Check, class OnNick, class OnRecord>
bool WalkRecords(const std::vector<const DatabaseTree*>& trees, const RecordSet& fresh, OnNick&& onNick,
                 OnRecord&& onRecord)
{
    for (const DatabaseTree* tree : trees) {
        DatabaseTree::Index hashEntry = DatabaseTree::npos, nickEntry = DatabaseTree::npos;
        bool plainHash = false, plainNick = false;
        for (DatabaseTree::Index i = 0; i < tree->size(); ++i) {
            switch (tree->level(i)) {
            case 0:
                hashEntry = i;
                if constexpr (Check)
                    plainHash = IsWrittenHash(tree->text(i));
                break;
            case 1:
                nickEntry = i;
                if constexpr (Check)
                    plainNick = IsWrittenNick(tree->text(i));
                onNick(tree->text(i));
                break;
            case 2: {
                const std::string_view ip = tree->text(i);
                if constexpr (Check)
                    if (!plainHash || !plainNick || !PlainIp(ip) || tree->parent(i) != nickEntry ||
                        tree->parent(nickEntry) != hashEntry)
                        return false;
                if (!onRecord(tree->text(hashEntry).data(), ip))
                    return false;
                break;
            }
            default:
                break;
            }
        }
    }
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const RecordFields f = fresh.fields(i);
        if constexpr (Check)
            if (!IsWrittenNick(f.nick) || !IsWrittenHash(f.hash) || !PlainIp(f.ip))
                return false;
        onNick(f.nick);
        if (!onRecord(f.hash.data(), f.ip))
            return false;
    }
    return true;
}

// The numbers of the nicks of the trees and of the set, in the order
// WalkRecords meets them, appended to nickAt.
void NumberNicks(const std::vector<const DatabaseTree*>& trees, const RecordSet& fresh, NickNumbers& nicks,
                 LargeRawVector<std::uint32_t>& nickAt)
{
    std::array<std::string_view, NickNumbers::kBatch> batch;
    std::size_t filled = 0;
    auto add = [&](std::string_view nick) {
        batch[filled++] = nick;
        if (filled == batch.size()) {
            nicks.numberAll(batch.data(), filled, nickAt);
            filled = 0;
        }
    };
    for (const DatabaseTree* tree : trees)
        for (DatabaseTree::Index i = 0; i < tree->size(); ++i)
            if (tree->level(i) == 1)
                add(tree->text(i));
    for (std::size_t i = 0; i < fresh.size(); ++i)
        add(fresh.fields(i).nick);
    nicks.numberAll(batch.data(), filled, nickAt);
}

// A record's tail (" hash IP") against another's, bytewise.
bool TailLess(const SourceRecord& a, const SourceRecord& b)
{
    if (const int c = Compare32Bytes(a.hash, b.hash); c != 0)
        return c < 0;
    return a.ipText() < b.ipText();
}

bool TailEqual(const SourceRecord& a, const SourceRecord& b)
{
    return Equal32Bytes(a.hash, b.hash) && a.ipText() == b.ipText();
}

// The records of a run of nicks that the collator tells apart only with
// what follows them, [first, last) in the order of adding: in the order of
// their whole keys, the first added of equal ones; the rest marked dropped.
void OrderByWholeKeys(SourceRecord* first, SourceRecord* last, const LargeVector<std::string_view>& nickTexts,
                      const Collator& collator)
{
    struct Keyed {
        std::string key;
        std::uint32_t added;
    };
    std::vector<Keyed> keyed;
    std::string text;
    for (const SourceRecord* r = first; r != last; ++r) {
        text.assign(nickTexts[r->nick]).append(1, ' ').append(r->hash, 32).append(1, ' ').append(r->ipText());
        keyed.push_back({std::string(), static_cast<std::uint32_t>(r - first)});
        collator.appendSortKey(text, keyed.back().key);
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return a.key != b.key ? a.key < b.key : a.added < b.added;
    });
    std::vector<SourceRecord> kept;
    for (std::size_t k = 0; k < keyed.size(); ++k)
        if (k == 0 || keyed[k].key != keyed[k - 1].key)
            kept.push_back(first[keyed[k].added]);
    SourceRecord* out = std::copy(kept.begin(), kept.end(), first);
    for (; out != last; ++out)
        out->nick = kNone;
}

// The records in set order, each repeat of an earlier one dropped. Their
// nicks are numbered first; then the records are read twice: to count each
// nick's records, and, the nicks' runs (clusters) known, to put each record
// straight into its run, in the order of adding within each run; each run is then
// ordered by tail, the first added of equal ones kept. Empty where a record
// is not plain.
struct OrderedRecords {
    LargeRawVector<SourceRecord> records;
    LargeVector<std::string_view> nickTexts;
    std::size_t hashes = 0; // at least the distinct hashes
};
std::optional<OrderedRecords> SetOrder(const std::vector<const DatabaseTree*>& trees, const RecordSet& fresh,
                                       const Collator& collator)
{
    std::size_t entries = fresh.size();
    for (const DatabaseTree* tree : trees)
        entries += tree->size();
    OrderedRecords result;
    LargeVector<std::string_view>& nickTexts = result.nickTexts;
    LargeRawVector<std::uint32_t> nickAt; // the number of each nick met in the walk
    LargeVector<std::uint32_t> perNick;   // the records of each nick
    std::size_t n = 0;
    {
        NickNumbers nicks(entries / 4);
        ReserveLarge(nickAt, entries);
        NumberNicks(trees, fresh, nicks, nickAt);
        perNick.assign(nicks.texts.size(), 0);
        std::size_t at = 0;
        std::uint32_t nick = kNone;
        const char* lastHash = nullptr;
        const bool plain = WalkRecords<true>(
            trees, fresh, [&](std::string_view) { nick = nickAt[at++]; },
            [&](const char* hash, std::string_view ip) {
                if (PackIp(hash, ip) == kNone)
                    return false;
                ++perNick[nick];
                ++n;
                if (hash != lastHash) // records of one hash entry are met together
                    ++result.hashes;
                lastHash = hash;
                return true;
            });
        if (!plain)
            return std::nullopt;
        nickTexts.swap(nicks.texts); // the table is not needed any more
    }
    NickClusters found;
    {
        const LargeVector<char> whole(nickTexts.size(), 0);
        found = ClusterNicks(nickTexts, whole, collator);
    }
    const std::size_t clusters = found.byTails.size();
    LargeVector<std::uint32_t> begin(clusters + 1, 0);
    for (std::size_t id = 0; id < perNick.size(); ++id)
        begin[found.clusterOf[id] + 1] += perNick[id];
    LargeVector<std::uint32_t>().swap(perNick);
    for (std::size_t c = 0; c < clusters; ++c)
        begin[c + 1] += begin[c];

    LargeRawVector<SourceRecord>& sorted = result.records;
    ReserveLarge(sorted, n);
    sorted.resize(n);
    {
        LargeVector<std::uint32_t> fill(begin.begin(), begin.end() - 1);
        std::size_t at = 0;
        std::uint32_t nick = kNone;
        std::uint32_t* next = nullptr;
        WalkRecords<false>(
            trees, fresh,
            [&](std::string_view) {
                nick = nickAt[at++];
                next = &fill[found.clusterOf[nick]];
            },
            [&](const char* hash, std::string_view ip) {
                sorted[(*next)++] = SourceRecord{hash, PackIp(hash, ip), nick};
                return true;
            });
    }
    LargeRawVector<std::uint32_t>().swap(nickAt);
    LargeVector<std::uint32_t>().swap(found.clusterOf);

    const std::vector<std::size_t> sliceBegin = SliceRuns(begin, clusters, n);
    RunSlices(sliceBegin.size() - 1, [&](std::size_t s) {
        for (std::size_t c = sliceBegin[s]; c < sliceBegin[s + 1]; ++c) {
            SourceRecord* first = sorted.data() + begin[c];
            SourceRecord* last = sorted.data() + begin[c + 1];
            if (last - first <= 1)
                continue;
            if (!found.byTails[c]) {
                OrderByWholeKeys(first, last, nickTexts, collator);
                continue;
            }
            if (last - first <= 16) {
                for (SourceRecord* it = first + 1; it != last; ++it) {
                    const SourceRecord moving = *it;
                    SourceRecord* hole = it;
                    for (; hole != first && TailLess(moving, *(hole - 1)); --hole)
                        *hole = *(hole - 1);
                    *hole = moving;
                }
            } else {
                std::stable_sort(first, last, TailLess);
            }
            for (SourceRecord* it = last - 1; it != first; --it)
                if (TailEqual(*it, *(it - 1)))
                    it->nick = kNone;
        }
    });
    std::size_t out = 0;
    for (std::size_t k = 0; k < n; ++k)
        if (sorted[k].nick != kNone)
            sorted[out++] = sorted[k];
    sorted.resize(out);
    return result;
}

} // namespace

struct TreeGrouping::State {
    const Collator* collator = nullptr;
    bool plainIps = false;
    LargeRawVector<SourceRecord> records; // in set order
    LargeVector<std::string_view> nickTexts;
    LargeRawVector<std::uint32_t> order; // the records by group, set order within each
    Groups groups;
    std::vector<std::uint32_t> start; // of each group's records, and the end

    // The k-th record by group; asked for in turn, it fetches ahead.
    Member member(std::size_t k) const
    {
        if (k + 16 < order.size())
            __builtin_prefetch(&records[order[k + 16]]);
        if (k + 8 < order.size())
            __builtin_prefetch(&nickTexts[records[order[k + 8]].nick]);
        const SourceRecord& r = records[order[k]];
        const std::string_view nick = nickTexts[r.nick];
        return Member{nick.data(), r.ip != 0 ? r.ipData() : nullptr, static_cast<std::uint32_t>(nick.size()),
                      r.ipLength()};
    }
};

struct TreeGrouping::Cursor::Writer {
    Writer(const State& s, const RecordProgress& onRecord)
        : state(s), progress(onRecord, static_cast<std::int64_t>(s.records.size())),
          writer(*s.collator, s.plainIps)
    {
    }
    const State& state;
    ProgressThrottle<RecordProgress> progress;
    GroupWriter writer;
    LineList group;       // the lines of the group being handed out
    std::size_t next = 0; // the next group
    std::size_t line = 0; // the next line of 'group'
    std::int32_t nickLines = 0;
    bool finished = false;
};

std::optional<TreeGrouping> TreeGrouping::Make(const std::vector<const DatabaseTree*>& trees,
                                               const RecordSet& fresh)
{
    const Collator& collator = fresh.collator();
    if (!TailsAreBytewise(collator) || !collator.isPlainOver("abcdefghijklmnopqrstuvwxyz0123456789"))
        return std::nullopt;
    auto state = std::make_unique<State>();
    state->collator = &collator;
    state->plainIps = collator.isPlainOver("0123456789.");
    std::size_t hashes = 0;
    {
        std::optional<OrderedRecords> ordered = SetOrder(trees, fresh, collator);
        if (!ordered)
            return std::nullopt;
        state->records.swap(ordered->records);
        state->nickTexts.swap(ordered->nickTexts);
        hashes = ordered->hashes;
    }
    LargeRawVector<SourceRecord>& records = state->records;
    const std::size_t n = records.size();

    // Groups by exact hash, in the order of their first records. The table
    // holds group numbers only: the hash texts stay where the trees keep
    // them. Slots, group entries and texts lie anywhere: each is fetched
    // ahead, once the one before it is at hand.
    Groups& groups = state->groups;
    groups.hash.reserve(hashes);
    groups.firstRecord.reserve(hashes);
    ProbeTable<LargeAllocator<ProbeSlot>> table(std::bit_ceil(hashes * 2 + 64));
    LargeRawVector<std::uint32_t> groupOf;
    ReserveLarge(groupOf, n);
    groupOf.resize(n);
    constexpr std::size_t kAhead = 16;
    std::array<std::uint64_t, kAhead> ahead{}; // the hashes of records k .. k + 15
    for (std::size_t k = 0; k < kAhead && k < n; ++k)
        ahead[k] = Hash32Bytes(records[k].hash);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t h = ahead[k % kAhead];
        if (k + 2 * kAhead < n)
            __builtin_prefetch(records[k + 2 * kAhead].hash);
        if (k + kAhead < n) {
            const std::uint64_t later = Hash32Bytes(records[k + kAhead].hash);
            ahead[k % kAhead] = later;
            table.prefetch(later);
        }
        if (k + 8 < n)
            if (const std::uint32_t g = table.firstAt(ahead[(k + 8) % kAhead]); g < groups.size())
                __builtin_prefetch(&groups.hash[g]);
        if (k + 4 < n)
            if (const std::uint32_t g = table.firstAt(ahead[(k + 4) % kAhead]); g < groups.size())
                __builtin_prefetch(groups.hash[g]);
        const char* text = records[k].hash;
        const auto next = static_cast<std::uint32_t>(groups.size());
        std::uint32_t g = table.findOrAdd(
            h, next, [&](std::uint32_t found) { return Equal32Bytes(groups.hash[found], text); });
        if (g == kNone) {
            g = next;
            groups.hash.push_back(text);
            groups.firstRecord.push_back(static_cast<std::uint32_t>(k));
        }
        groupOf[k] = g;
    }
    table.release();

    // The records by group, set order kept within each (a counting sort of
    // their numbers); each record keeps only the IP its line shows.
    std::vector<std::uint32_t>& start = state->start;
    start.assign(groups.size() + 1, 0);
    for (const std::uint32_t g : groupOf)
        ++start[g + 1];
    for (std::size_t g = 0; g < groups.size(); ++g)
        start[g + 1] += start[g];
    LargeRawVector<std::uint32_t>& order = state->order;
    ReserveLarge(order, n);
    order.resize(n);
    {
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t k = 0; k < n; ++k) {
            if (k + 16 < n)
                __builtin_prefetch(records[k + 16].ipData());
            SourceRecord& r = records[k];
            const std::string_view ip = r.ipText();
            if (const PatternMatch match = MatchBareIpPattern(ip))
                r.ip = PackIp(r.hash, ip.substr(match.group1.begin, match.group1.end - match.group1.begin));
            else
                r.ip = 0;
            order[fill[groupOf[k]]++] = static_cast<std::uint32_t>(k);
        }
    }
    TreeGrouping result;
    result.state_ = std::move(state);
    return result;
}

TreeGrouping::TreeGrouping(TreeGrouping&&) noexcept = default;
TreeGrouping& TreeGrouping::operator=(TreeGrouping&&) noexcept = default;
TreeGrouping::~TreeGrouping() = default;

std::size_t TreeGrouping::recordCount() const
{
    return state_->records.size();
}

std::int32_t TreeGrouping::hashLineCount() const
{
    return static_cast<std::int32_t>(state_->groups.size());
}

TreeGrouping::Cursor TreeGrouping::lines(const RecordProgress& onRecord) const
{
    return Cursor(*state_, onRecord);
}

TreeGrouping::Cursor::Cursor(const State& state, const RecordProgress& onRecord)
    : writer_(std::make_unique<Writer>(state, onRecord))
{
}
TreeGrouping::Cursor::Cursor(Cursor&&) noexcept = default;
TreeGrouping::Cursor& TreeGrouping::Cursor::operator=(Cursor&&) noexcept = default;
TreeGrouping::Cursor::~Cursor() = default;

bool TreeGrouping::Cursor::next(std::string_view& line)
{
    Writer& w = *writer_;
    const State& s = w.state;
    while (w.line >= w.group.size()) {
        if (w.next >= s.groups.size()) {
            if (!w.finished) {
                w.progress.finish();
                w.finished = true;
            }
            return false;
        }
        w.group.clear();
        w.line = 0;
        w.progress.reached(s.groups.firstRecord[w.next]);
        w.writer.write(
            s.groups, s.start, w.next++, [&](std::size_t k) { return s.member(k); }, w.group, w.nickLines);
    }
    line = w.group[w.line++];
    return true;
}

std::int32_t TreeGrouping::Cursor::nickLineCount() const
{
    return writer_->nickLines;
}

std::optional<TreeGroupResult> GroupTreeRecords(const std::vector<const DatabaseTree*>& trees,
                                                const RecordSet& fresh, const RecordProgress& onRecord)
{
    std::optional<TreeGrouping> grouping = TreeGrouping::Make(trees, fresh);
    if (!grouping)
        return std::nullopt;
    TreeGroupResult result;
    result.recordCount = grouping->recordCount();
    TreeGrouping::Cursor cursor = grouping->lines(onRecord);
    for (std::string_view line; cursor.next(line);)
        result.grouped.lines.push_back(line);
    result.grouped.hashLineCount = grouping->hashLineCount();
    result.grouped.nickLineCount = cursor.nickLineCount();
    return result;
}

} // namespace hb
