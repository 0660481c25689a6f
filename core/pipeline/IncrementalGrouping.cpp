#include "pipeline/IncrementalGrouping.h"

#include "base/Parallel.h"
#include "pipeline/Patterns.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

namespace hb {

// Why copying is exact. Grouping puts every record in the group of its own
// hash field and writes each group from that group's records alone, in the
// order of the groups' first records. When the collator orders tails
// bytewise (TailsAreBytewise), a record whose hash field is a run of
// [a-z0-9] and whose IP field is a dotted quad has collation weights that
// end with those of a space, the hash characters (one weight each, all
// distinct), a space and the IP's: read from the end they give the hash
// field back, so two equal such records have the same hash field, and
// records are only ever equal within a group.
//
// The first record of a written group is its first nick, the hash and that
// nick's first IP. A database whose groups are written in the form grouping
// gives (checked below) is what grouping its own flattened records gives
// again, so its groups that no new record touches come out unchanged, and a
// group some new record touches comes out as grouping its old and new
// records alone gives it. New records whose hash field holds no 32-character
// run belong to no group, and are never equal to a grouped record (their
// hash field is shorter), so they change nothing.

namespace {

bool IsHash32(std::string_view s)
{
    return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) { return IsPatternHashChar(c); });
}

// Exactly four groups of one to three digits joined by dots.
bool IsDottedQuad(std::string_view s)
{
    std::size_t k = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (k >= s.size() || s[k] != '.')
                return false;
            ++k;
        }
        std::size_t digits = 0;
        while (k < s.size() && IsPatternDigit(s[k]) && digits < 4) {
            ++k;
            ++digits;
        }
        if (digits == 0 || digits > 3)
            return false;
    }
    return k == s.size();
}

// A nick as grouping writes it: the nick field up to its first whitespace.
bool IsWrittenNick(std::string_view s)
{
    return !s.empty() && std::none_of(s.begin(), s.end(), [](char c) { return IsPatternSpace(c); });
}

bool IsHashField(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return IsPatternHashChar(c); });
}

enum class RecordKind { Grouped, NoGroup, Other };

// Records as extraction makes them are Grouped or NoGroup by the length of
// their hash; any other (Other) is outside what the argument above covers.
RecordKind Classify(const RecordFields& r)
{
    if (!IsHashField(r.hash) || !IsDottedQuad(r.ip))
        return RecordKind::Other;
    return r.hash.size() >= 32 ? RecordKind::Grouped : RecordKind::NoGroup;
}

// Whether two of the tree's hash entries (all 32 characters long) hold the
// same text. The table's slots are fetched a few entries ahead: a database
// has hundreds of thousands of hashes, each slot a miss of the caches.
bool HasRepeatedHash(const DatabaseTree& tree, const std::vector<DatabaseTree::Index>& entries)
{
    struct Slot {
        std::uint32_t print = 0;
        DatabaseTree::Index entry = DatabaseTree::npos;
    };
    std::vector<Slot> slots(std::bit_ceil(entries.size() * 2 + 16));
    const std::size_t mask = slots.size() - 1;
    constexpr std::size_t kAhead = 16;
    std::vector<std::uint64_t> hashes(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k)
        hashes[k] = Hash32Bytes(tree.text(entries[k]).data());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (k + kAhead < entries.size())
            __builtin_prefetch(&slots[hashes[k + kAhead] & mask]);
        const auto print = static_cast<std::uint32_t>(hashes[k] >> 32);
        const std::string_view text = tree.text(entries[k]);
        std::size_t s = hashes[k] & mask;
        for (; slots[s].entry != DatabaseTree::npos; s = (s + 1) & mask)
            if (slots[s].print == print && tree.text(slots[s].entry) == text)
                return true;
        slots[s] = Slot{print, entries[k]};
    }
    return false;
}

struct HashOf32 {
    std::size_t operator()(std::string_view s) const { return Hash32Bytes(s.data()); }
};

void AppendRecord(std::string& out, std::string_view nick, std::string_view hash, std::string_view ip)
{
    out.assign(nick).append(1, ' ').append(hash).append(1, ' ').append(ip);
}

// The first record of an old group whose hash entry is at h: the form
// checked puts its first nick at h + 1 and that nick's first IP at h + 2.
void FirstRecordOf(const DatabaseTree& tree, DatabaseTree::Index h, std::string& out)
{
    AppendRecord(out, tree.text(h + 1), tree.text(h), tree.text(h + 2));
}

// What a walk over a slice of the old tree found.
struct OldWalk {
    bool ok = false;
    std::vector<DatabaseTree::Index> groups, touched, kept; // hash entries
    std::size_t keptNicks = 0, keptIps = 0;
};

// The old tree's entries [begin, end), from a hash entry on, checked in one walk: its form, and each group,
// nick and IP in the order grouping writes them: groups by their first records, nicks of a group by their
// first records and no two equal, IPs of a nick by their bytes. Mostly each nick's records all come before
// the next one's, key(n + " " + U+FFFF) < key(next + " "), which settles both for the nick; where their
// ranges overlap (a next nick with a character weighed as a space, say) the first records are compared and
// the nick with each earlier one of the group.
OldWalk WalkOld(const DatabaseTree& old, DatabaseTree::Index begin, DatabaseTree::Index end,
                const std::unordered_set<std::string_view, HashOf32>& freshHashes, const Collator& collator)
{
    OldWalk out;
    std::string previousFirst, first, previousNickEnd, nickStart, previousNickFirst;
    std::vector<std::string_view> groupNicks; // when ranges overlap
    DatabaseTree::Index group = DatabaseTree::npos, nick = DatabaseTree::npos;
    DatabaseTree::Index previousNick = 0, previousNickIp = 0; // the first record of the group's previous nick
    bool groupTouched = false, nickHasIp = true, compareFirstRecords = false;
    std::size_t groupNickCount = 0, groupIps = 0;
    std::string_view previousIp;
    auto closeGroup = [&] {
        if (group == DatabaseTree::npos)
            return true;
        if (groupNickCount == 0 || !nickHasIp)
            return false;
        out.groups.push_back(group);
        if (groupTouched) {
            out.touched.push_back(group);
        } else {
            out.kept.push_back(group);
            out.keptNicks += groupNickCount;
            out.keptIps += groupIps;
        }
        return true;
    };
    for (DatabaseTree::Index i = begin; i < end; ++i) {
        const std::string_view text = old.text(i);
        switch (old.level(i)) {
        case 0:
            if (!closeGroup() || !IsHash32(text))
                return out;
            group = i;
            groupTouched = freshHashes.count(text) > 0;
            groupNickCount = groupIps = 0;
            groupNicks.clear();
            break;
        case 1:
            if (!nickHasIp || !IsWrittenNick(text))
                return out;
            compareFirstRecords = false;
            if (groupNickCount > 0) {
                nickStart.assign(text).append(1, ' ');
                if (collator.compare(previousNickEnd, nickStart) >= 0) {
                    if (groupNicks.empty())
                        for (DatabaseTree::Index k = group + 1; k < i; ++k)
                            if (old.level(k) == 1)
                                groupNicks.push_back(old.text(k));
                    if (groupNicks.size() > 64)
                        return out;
                    for (const std::string_view earlier : groupNicks)
                        if (collator.equal(earlier, text))
                            return out;
                    compareFirstRecords = true;
                }
                if (!groupNicks.empty())
                    groupNicks.push_back(text);
            }
            previousNickEnd.assign(text).append(" \xEF\xBF\xBF");
            nick = i;
            ++groupNickCount;
            nickHasIp = false;
            break;
        case 2:
            if (!IsDottedQuad(text) || (nickHasIp && !(previousIp < text)))
                return out;
            if (!nickHasIp) { // the nick's first record
                if (compareFirstRecords) {
                    AppendRecord(previousNickFirst, old.text(previousNick), old.text(group),
                                 old.text(previousNickIp));
                    AppendRecord(first, old.text(nick), old.text(group), text);
                    if (collator.compare(previousNickFirst, first) >= 0)
                        return out;
                }
                previousNick = nick;
                previousNickIp = i;
            }
            if (groupNickCount == 1 && !nickHasIp) { // the group's first record
                FirstRecordOf(old, group, first);
                if (!previousFirst.empty() && collator.compare(previousFirst, first) >= 0)
                    return out;
                previousFirst.swap(first);
            }
            previousIp = text;
            nickHasIp = true;
            ++groupIps;
            break;
        default:
            return out;
        }
    }
    out.ok = closeGroup();
    return out;
}

} // namespace

std::optional<IncrementalGrouping> IncrementalGrouping::Make(const DatabaseTree& old, const RecordSet& fresh,
                                                             std::shared_ptr<const Collator> collatorPtr,
                                                             std::size_t entriesPerSlice)
{
    const Collator& collator = *collatorPtr;
    if (!TailsAreBytewise(collator))
        return std::nullopt;
    Times times;
    auto start = std::chrono::steady_clock::now();
    auto lap = [&](double& seconds) {
        const auto now = std::chrono::steady_clock::now();
        seconds = std::chrono::duration<double>(now - start).count();
        start = now;
    };

    // The new records by the groups of their hashes.
    std::unordered_set<std::string_view, HashOf32> freshHashes;
    std::vector<std::size_t> groupedFresh;
    std::size_t noGroup = 0;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const RecordFields r = fresh.fields(i);
        switch (Classify(r)) {
        case RecordKind::Grouped:
            groupedFresh.push_back(i);
            freshHashes.insert(r.hash.substr(0, 32));
            break;
        case RecordKind::NoGroup:
            ++noGroup;
            break;
        case RecordKind::Other:
            return std::nullopt;
        }
    }

    lap(times.newRecords);
    IncrementalGrouping result;
    result.old_ = &old;

    // The old tree in slices that start at hash entries, walked in parallel;
    // then the order of the groups where two slices meet, and repeats.
    const std::size_t slices = WorkerCount(old.size(), entriesPerSlice);
    std::vector<DatabaseTree::Index> bounds{0};
    for (std::size_t k = 1; k < slices; ++k) {
        auto at = static_cast<DatabaseTree::Index>(old.size() * k / slices);
        while (at < old.size() && old.level(at) != 0)
            ++at;
        bounds.push_back(std::max(at, bounds.back()));
    }
    bounds.push_back(static_cast<DatabaseTree::Index>(old.size()));
    std::vector<OldWalk> walks(slices);
    RunSlices(slices, [&](std::size_t k) {
        walks[k] = WalkOld(old, bounds[k], bounds[k + 1], freshHashes, collator);
    });
    std::vector<DatabaseTree::Index> touched, groups;
    std::size_t keptNicks = 0, keptIps = 0;
    std::string previous, next;
    for (std::size_t k = 0; k < slices; ++k) {
        const OldWalk& w = walks[k];
        if (!w.ok)
            return std::nullopt;
        if (w.groups.empty())
            continue;
        if (!groups.empty()) {
            FirstRecordOf(old, groups.back(), previous);
            FirstRecordOf(old, w.groups.front(), next);
            if (collator.compare(previous, next) >= 0)
                return std::nullopt;
        }
        groups.insert(groups.end(), w.groups.begin(), w.groups.end());
        touched.insert(touched.end(), w.touched.begin(), w.touched.end());
        result.kept_.insert(result.kept_.end(), w.kept.begin(), w.kept.end());
        keptNicks += w.keptNicks;
        keptIps += w.keptIps;
    }
    std::vector<OldWalk>().swap(walks);
    if (HasRepeatedHash(old, groups))
        return std::nullopt;
    std::vector<DatabaseTree::Index>().swap(groups);
    lap(times.check);

    // The touched groups' old records, then the new ones, grouped alone.
    RecordSet regroup(collatorPtr);
    regroup.reserve(groupedFresh.size() + touched.size() * 4);
    for (const DatabaseTree::Index h : touched) {
        DatabaseTree::Index nick = h;
        for (DatabaseTree::Index i = h + 1, end = old.subtreeEnd(h); i < end; ++i) {
            if (old.level(i) == 1) {
                nick = i;
                continue;
            }
            regroup.add(old.text(nick), old.text(h), old.text(i));
        }
    }
    for (const std::size_t i : groupedFresh)
        regroup.add(fresh.fields(i));
    result.regrouped_ = GroupRecords(regroup);
    // The first record of each regrouped group: a new one may come first
    // with a longer hash or another spelling of the group's first nick.
    std::unordered_map<std::string_view, std::size_t, HashOf32> firstOfGroup;
    for (std::size_t i = 0; i < regroup.size(); ++i)
        firstOfGroup.emplace(regroup.fields(i).hash.substr(0, 32), i);

    // Each regrouped group goes before the first kept group whose first
    // record comes after its own (no two are equal: their hashes differ).
    const LineList& lines = result.regrouped_.lines;
    std::string keptFirst, first;
    auto keptBefore = [&](std::size_t k, const std::string& firstRecord) {
        FirstRecordOf(old, result.kept_[k], keptFirst);
        return collator.compare(keptFirst, firstRecord) < 0;
    };
    std::size_t position = 0; // regrouped groups come in order: search on from here
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (lines[l].starts_with('\t'))
            continue;
        result.regroupedStart_.push_back(l);
        first.assign(regroup[firstOfGroup.at(lines[l])]);
        // Galloping, then a binary search within the last step.
        std::size_t step = 1, lo = position, hi = position;
        while (hi < result.kept_.size() && keptBefore(hi, first)) {
            lo = hi + 1;
            hi += step;
            step *= 2;
        }
        hi = std::min(hi, result.kept_.size());
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (keptBefore(mid, first))
                lo = mid + 1;
            else
                hi = mid;
        }
        position = lo;
        result.insertBefore_.push_back(position);
    }
    result.regroupedStart_.push_back(lines.size());

    result.hashLineCount_ = static_cast<std::int32_t>(result.kept_.size()) + result.regrouped_.hashLineCount;
    result.nickLineCount_ = static_cast<std::int32_t>(keptNicks) + result.regrouped_.nickLineCount;
    result.recordCount_ = keptIps + regroup.size() + noGroup;
    lap(times.regroup);
    times.copiedGroups = result.kept_.size();
    times.regroupedGroups = result.insertBefore_.size();
    result.times_ = times;
    return result;
}

IncrementalGrouping::Cursor::Cursor(const IncrementalGrouping& grouping, const RecordProgress& onRecord)
    : g_(grouping), onRecord_(onRecord), step_(std::max<std::size_t>(1, grouping.recordCount_ / 256))
{
}

void IncrementalGrouping::Cursor::reached(std::size_t records)
{
    if (!onRecord_ || g_.recordCount_ == 0 || records < nextReport_)
        return;
    const std::size_t index = std::min(records, g_.recordCount_ - 1);
    onRecord_(static_cast<std::int64_t>(index), static_cast<std::int64_t>(g_.recordCount_));
    nextReport_ = (records / step_ + 1) * step_;
}

bool IncrementalGrouping::Cursor::next(std::string_view& line)
{
    for (;;) {
        if (inRegrouped_) {
            if (line_ < end_) {
                line = g_.regrouped_.lines[line_++];
                records_ += line.starts_with("\t\t");
                return true;
            }
            inRegrouped_ = false;
            ++regrouped_;
        } else if (inKept_) {
            if (entry_ < entryEnd_) {
                const DatabaseTree& tree = *g_.old_;
                const std::uint32_t level = tree.level(entry_);
                text_.assign(level, '\t').append(tree.text(entry_));
                records_ += level == 2;
                ++entry_;
                line = text_;
                return true;
            }
            inKept_ = false;
            ++kept_;
        }
        if (finished_)
            return false;
        reached(records_);
        if (regrouped_ < g_.insertBefore_.size() && g_.insertBefore_[regrouped_] <= kept_) {
            line_ = g_.regroupedStart_[regrouped_];
            end_ = g_.regroupedStart_[regrouped_ + 1];
            inRegrouped_ = true;
        } else if (kept_ < g_.kept_.size()) {
            entry_ = g_.kept_[kept_];
            entryEnd_ = g_.old_->subtreeEnd(entry_);
            inKept_ = true;
        } else {
            finished_ = true;
            if (onRecord_ && g_.recordCount_ > 0)
                onRecord_(static_cast<std::int64_t>(g_.recordCount_ - 1),
                          static_cast<std::int64_t>(g_.recordCount_));
            return false;
        }
    }
}

} // namespace hb
