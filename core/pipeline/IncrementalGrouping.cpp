#include "pipeline/IncrementalGrouping.h"

#include "base/Parallel.h"
#include "base/ProbeTable.h"
#include "pipeline/Patterns.h"
#include "pipeline/WrittenOrder.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

namespace hb {

// Why copying is exact. Grouping puts every record in the group of its own
// hash field and writes each group from that group's records alone, in the
// written order of WrittenOrder.h. When the collator orders tails
// bytewise (TailsAreBytewise), a record whose hash field is a run of
// [a-z0-9] and whose IP field is a dotted quad has collation weights that
// end with those of a space, the hash characters (one weight each, all
// distinct), a space and the IP's: read from the end they give the hash
// field back, so two equal such records have the same hash field, and
// records are only ever equal within a group.
//
// A database whose groups are written in the form grouping gives (checked
// below) is what grouping its own flattened records gives
// again, so its groups that no new record touches come out unchanged, and a
// group some new record touches comes out as grouping its old and new
// records alone gives it. New records whose hash field holds no 32-character
// run belong to no group, and are never equal to a grouped record (their
// hash field is shorter), so they change nothing.

namespace {

bool IsHashField(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return IsPatternHashChar(c); });
}

enum class RecordKind { Grouped, NoGroup, Other };

// Records as extraction makes them are Grouped or NoGroup by the length of
// their hash; any other (Other) is outside what the argument above covers.
RecordKind Classify(const RecordFields& r)
{
    if (!IsHashField(r.hash) || !IsWrittenIp(r.ip))
        return RecordKind::Other;
    return r.hash.size() >= 32 ? RecordKind::Grouped : RecordKind::NoGroup;
}

using Index = DatabaseTree::Index;

struct HashOf32 {
    std::size_t operator()(std::string_view s) const { return Hash32Bytes(s.data()); }
};

using HashSet = std::unordered_set<std::string_view, HashOf32>;

// Wall-clock seconds between laps.
class Stopwatch {
  public:
    void lap(double& seconds)
    {
        const auto now = std::chrono::steady_clock::now();
        seconds = std::chrono::duration<double>(now - start_).count();
        start_ = now;
    }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// ---------------------------------------------------------------------------
// Sorting the new records

struct NewRecords {
    HashSet hashes;                   // the hashes of the groups they touch
    std::vector<std::size_t> grouped; // the records in a group, by index in the set
    std::size_t noGroup = 0;          // the records in none
};

// The new records by the groups of their hashes; nullopt when one is
// outside what copying covers.
std::optional<NewRecords> SortNewRecords(const RecordSet& fresh)
{
    NewRecords out;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const RecordFields r = fresh.fields(i);
        switch (Classify(r)) {
        case RecordKind::Grouped:
            out.grouped.push_back(i);
            out.hashes.insert(r.hash.substr(0, 32));
            break;
        case RecordKind::NoGroup:
            ++out.noGroup;
            break;
        case RecordKind::Other:
            return std::nullopt;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Checking the old tree

// The first record of an old group whose hash entry is at h: the form
// checked puts its first nick at h + 1 and that nick's first IP at h + 2.
void FirstRecordOf(const DatabaseTree& tree, Index h, std::string& out)
{
    RecordText(out, tree.text(h + 1), tree.text(h), tree.text(h + 2));
}

// The old groups, by their hash entries.
struct OldGroups {
    std::vector<Index> groups;  // all of them, in order
    std::vector<Index> touched; // those a new record touches
    std::vector<Index> kept;    // the others, copied as they stand
    std::size_t keptNicks = 0, keptIps = 0;
};

// A slice of the old tree checked entry by entry against the written order:
// hash(), nick() and ip() each take an entry of their level and say whether
// the tree still has the form and order grouping writes. Mostly each nick's
// records all come before the next one's (the ranges of WrittenOrder.h),
// which settles both the order of the two nicks and that they are on lines
// of their own; where the ranges overlap (a next nick with a character
// weighed as a space, say) the first records are compared and the nick with
// each earlier one of the group.
class OldTreeWalk {
  public:
    OldTreeWalk(const DatabaseTree& old, const HashSet& freshHashes, const Collator& collator)
        : old_(old), freshHashes_(freshHashes), collator_(collator), top_(NickRangeTop(collator))
    {
    }

    // The groups of [begin, end), which starts at a hash entry; nullopt
    // where the slice leaves the form.
    std::optional<OldGroups> run(Index begin, Index end)
    {
        for (Index i = begin; i < end; ++i)
            if (!entry(i))
                return std::nullopt;
        if (!closeGroup())
            return std::nullopt;
        return std::move(found_);
    }

  private:
    bool entry(Index i)
    {
        switch (old_.level(i)) {
        case 0:
            return hash(i);
        case 1:
            return nick(i);
        case 2:
            return ip(i);
        default:
            return false;
        }
    }

    bool hash(Index i)
    {
        const std::string_view text = old_.text(i);
        if (!closeGroup() || !IsWrittenHash(text))
            return false;
        group_ = Group{i, freshHashes_.count(text) > 0};
        groupNicks_.clear();
        return true;
    }

    bool nick(Index i)
    {
        const std::string_view text = old_.text(i);
        if (nick_.awaitingIp || !IsWrittenNick(text))
            return false;
        bool overlaps = false;
        if (group_.nicks > 0) {
            overlaps = !afterPreviousNick(text);
            if (overlaps && !onALineOfItsOwn(i, text))
                return false;
            if (!groupNicks_.empty())
                groupNicks_.push_back(text);
        }
        previousNickHigh_.clear();
        AppendNickRangeHigh(previousNickHigh_, text, top_);
        nick_ = Nick{i, overlaps, true, {}};
        ++group_.nicks;
        return true;
    }

    bool ip(Index i)
    {
        const std::string_view text = old_.text(i);
        if (!IsWrittenIp(text))
            return false;
        if (nick_.awaitingIp) {
            if (!firstRecordInOrder(i, text))
                return false;
        } else if (!IpLineBefore(nick_.previousIp, text)) {
            return false;
        }
        nick_.previousIp = text;
        nick_.awaitingIp = false;
        ++group_.ips;
        return true;
    }

    // Whether all the records of nick text come after all those of the
    // group's previous nick.
    bool afterPreviousNick(std::string_view text)
    {
        scratch_.clear();
        AppendNickRangeLow(scratch_, text);
        return RecordBefore(collator_, previousNickHigh_, scratch_);
    }

    // Whether nick text, at i, shares a line with none of the group's
    // earlier nicks (compared one by one: a group of more than 64 is left to
    // grouping).
    bool onALineOfItsOwn(Index i, std::string_view text)
    {
        if (groupNicks_.empty())
            for (Index k = group_.entry + 1; k < i; ++k)
                if (old_.level(k) == 1)
                    groupNicks_.push_back(old_.text(k));
        if (groupNicks_.size() > 64)
            return false;
        for (const std::string_view earlier : groupNicks_)
            if (SameLine(collator_, earlier, text))
                return false;
        return true;
    }

    // The first IP, text at i, of the current nick makes its first record:
    // after the previous nick's where their ranges overlap, and, for the
    // group's first nick, after the previous group's first record.
    bool firstRecordInOrder(Index i, std::string_view text)
    {
        if (nick_.overlapsPrevious) {
            RecordText(scratch_, old_.text(group_.previousNick), old_.text(group_.entry),
                       old_.text(group_.previousNickIp));
            RecordText(first_, old_.text(nick_.entry), old_.text(group_.entry), text);
            if (!RecordBefore(collator_, scratch_, first_))
                return false;
        }
        group_.previousNick = nick_.entry;
        group_.previousNickIp = i;
        if (group_.nicks == 1) {
            FirstRecordOf(old_, group_.entry, first_);
            if (!previousGroupFirst_.empty() && !RecordBefore(collator_, previousGroupFirst_, first_))
                return false;
            previousGroupFirst_.swap(first_);
        }
        return true;
    }

    bool closeGroup()
    {
        if (group_.entry == DatabaseTree::npos)
            return true;
        if (group_.nicks == 0 || nick_.awaitingIp)
            return false;
        found_.groups.push_back(group_.entry);
        if (group_.touched) {
            found_.touched.push_back(group_.entry);
        } else {
            found_.kept.push_back(group_.entry);
            found_.keptNicks += group_.nicks;
            found_.keptIps += group_.ips;
        }
        return true;
    }

    struct Group {
        Index entry = DatabaseTree::npos;
        bool touched = false;
        std::size_t nicks = 0, ips = 0;
        Index previousNick = 0, previousNickIp = 0; // the first record of the last nick with an IP
    };
    struct Nick {
        Index entry = DatabaseTree::npos;
        bool overlapsPrevious = false; // its range and the previous nick's
        bool awaitingIp = false;       // its first IP
        std::string_view previousIp;
    };

    const DatabaseTree& old_;
    const HashSet& freshHashes_;
    const Collator& collator_;
    const std::string_view top_; // NickRangeTop
    OldGroups found_;
    Group group_;
    Nick nick_;
    std::vector<std::string_view> groupNicks_; // the group's nicks, once two ranges overlap
    std::string previousGroupFirst_;           // the previous group's first record
    std::string previousNickHigh_;             // the top of the previous nick's range
    std::string first_, scratch_;
};

// Whether two of the tree's hash entries (all 32 characters long) hold the
// same text. The table's slots are fetched a few entries ahead: a database
// has hundreds of thousands of hashes, each slot a miss of the caches.
bool HasRepeatedHash(const DatabaseTree& tree, const std::vector<Index>& entries)
{
    ProbeTable<> table(std::bit_ceil(entries.size() * 2 + 16));
    constexpr std::size_t kAhead = 16;
    std::vector<std::uint64_t> hashes(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k)
        hashes[k] = Hash32Bytes(tree.text(entries[k]).data());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (k + kAhead < entries.size())
            table.prefetch(hashes[k + kAhead]);
        const std::string_view text = tree.text(entries[k]);
        if (table.findOrAdd(hashes[k], entries[k], [&](Index e) { return tree.text(e) == text; }) !=
            ProbeTable<>::kMissing)
            return true;
    }
    return false;
}

// Slices of the old tree for the walks, each from a hash entry on.
std::vector<Index> SliceBounds(const DatabaseTree& old, std::size_t slices)
{
    std::vector<Index> bounds{0};
    for (std::size_t k = 1; k < slices; ++k) {
        auto at = static_cast<Index>(old.size() * k / slices);
        while (at < old.size() && old.level(at) != 0)
            ++at;
        bounds.push_back(std::max(at, bounds.back()));
    }
    bounds.push_back(static_cast<Index>(old.size()));
    return bounds;
}

// The old tree walked in parallel slices; then the order of the groups where
// two slices meet, and repeated hashes. nullopt: the tree is not in the form
// grouping writes.
std::optional<OldGroups> CheckOldTree(const DatabaseTree& old, const HashSet& freshHashes,
                                      const Collator& collator, std::size_t entriesPerSlice)
{
    const std::vector<Index> bounds = SliceBounds(old, WorkerCount(old.size(), entriesPerSlice));
    const std::size_t slices = bounds.size() - 1;
    std::vector<std::optional<OldGroups>> walks(slices);
    RunSlices(slices, [&](std::size_t k) {
        walks[k] = OldTreeWalk(old, freshHashes, collator).run(bounds[k], bounds[k + 1]);
    });
    OldGroups all;
    std::string previous, next;
    for (const std::optional<OldGroups>& walk : walks) {
        if (!walk)
            return std::nullopt;
        if (walk->groups.empty())
            continue;
        if (!all.groups.empty()) {
            FirstRecordOf(old, all.groups.back(), previous);
            FirstRecordOf(old, walk->groups.front(), next);
            if (!RecordBefore(collator, previous, next))
                return std::nullopt;
        }
        all.groups.insert(all.groups.end(), walk->groups.begin(), walk->groups.end());
        all.touched.insert(all.touched.end(), walk->touched.begin(), walk->touched.end());
        all.kept.insert(all.kept.end(), walk->kept.begin(), walk->kept.end());
        all.keptNicks += walk->keptNicks;
        all.keptIps += walk->keptIps;
    }
    std::vector<std::optional<OldGroups>>().swap(walks);
    if (HasRepeatedHash(old, all.groups))
        return std::nullopt;
    std::vector<Index>().swap(all.groups);
    return all;
}

// ---------------------------------------------------------------------------
// Regrouping the touched groups, and placing them

struct Regrouped {
    RecordSet records; // the touched groups' old records, then the new ones
    GroupResult grouped;
};

Regrouped RegroupTouched(const DatabaseTree& old, const std::vector<Index>& touched, const RecordSet& fresh,
                         const std::vector<std::size_t>& grouped, std::shared_ptr<const Collator> collator)
{
    Regrouped out{RecordSet(std::move(collator)), GroupResult{}};
    RecordSet& records = out.records;
    records.reserve(grouped.size() + touched.size() * 4);
    for (const Index h : touched) {
        Index nick = h;
        for (Index i = h + 1, end = old.subtreeEnd(h); i < end; ++i) {
            if (old.level(i) == 1) {
                nick = i;
                continue;
            }
            records.add(old.text(nick), old.text(h), old.text(i));
        }
    }
    for (const std::size_t i : grouped)
        records.add(fresh.fields(i));
    out.grouped = GroupRecords(records);
    return out;
}

// The first index from 'from' on, below 'size', for which before() no
// longer holds (before() holds for a leading run): galloping, then a binary
// search within the last step.
template <class Before> std::size_t GallopTo(std::size_t from, std::size_t size, Before&& before)
{
    std::size_t step = 1, lo = from, hi = from;
    while (hi < size && before(hi)) {
        lo = hi + 1;
        hi += step;
        step *= 2;
    }
    hi = std::min(hi, size);
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (before(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

struct Placement {
    std::vector<std::size_t> start;        // first line of each regrouped group, and the end
    std::vector<std::size_t> insertBefore; // the kept group each regrouped group precedes
};

// Each regrouped group goes before the first kept group whose first record
// comes after its own (no two are equal: their hashes differ).
Placement PlaceRegrouped(const DatabaseTree& old, const std::vector<Index>& kept, const Regrouped& regrouped,
                         const Collator& collator)
{
    // The first record of each regrouped group: a new one may come first
    // with a longer hash or another spelling of the group's first nick.
    const RecordSet& records = regrouped.records;
    std::unordered_map<std::string_view, std::size_t, HashOf32> firstOfGroup;
    for (std::size_t i = 0; i < records.size(); ++i)
        firstOfGroup.emplace(records.fields(i).hash.substr(0, 32), i);

    Placement out;
    const LineList& lines = regrouped.grouped.lines;
    std::string keptFirst, first;
    auto keptBefore = [&](std::size_t k) {
        FirstRecordOf(old, kept[k], keptFirst);
        return RecordBefore(collator, keptFirst, first);
    };
    std::size_t position = 0; // regrouped groups come in order: search on from here
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (lines[l].starts_with('\t'))
            continue;
        out.start.push_back(l);
        first.assign(records[firstOfGroup.at(lines[l])]);
        position = GallopTo(position, kept.size(), keptBefore);
        out.insertBefore.push_back(position);
    }
    out.start.push_back(lines.size());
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
    Stopwatch stopwatch;

    const std::optional<NewRecords> sorted = SortNewRecords(fresh);
    if (!sorted)
        return std::nullopt;
    stopwatch.lap(times.newRecords);

    std::optional<OldGroups> groups = CheckOldTree(old, sorted->hashes, collator, entriesPerSlice);
    if (!groups)
        return std::nullopt;
    stopwatch.lap(times.check);

    Regrouped regrouped =
        RegroupTouched(old, groups->touched, fresh, sorted->grouped, std::move(collatorPtr));
    Placement placement = PlaceRegrouped(old, groups->kept, regrouped, collator);

    IncrementalGrouping result;
    result.old_ = &old;
    result.kept_ = std::move(groups->kept);
    result.regrouped_ = std::move(regrouped.grouped);
    result.regroupedStart_ = std::move(placement.start);
    result.insertBefore_ = std::move(placement.insertBefore);
    result.hashLineCount_ = static_cast<std::int32_t>(result.kept_.size()) + result.regrouped_.hashLineCount;
    result.nickLineCount_ = static_cast<std::int32_t>(groups->keptNicks) + result.regrouped_.nickLineCount;
    result.recordCount_ = groups->keptIps + regrouped.records.size() + sorted->noGroup;
    stopwatch.lap(times.regroup);
    times.copiedGroups = result.kept_.size();
    times.regroupedGroups = result.insertBefore_.size();
    result.times_ = times;
    return result;
}

IncrementalGrouping::Cursor::Cursor(const IncrementalGrouping& grouping, const RecordProgress& onRecord)
    : g_(grouping), progress_(onRecord, static_cast<std::int64_t>(grouping.recordCount_))
{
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
        progress_.reached(static_cast<std::int64_t>(records_));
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
            progress_.finish();
            return false;
        }
    }
}

} // namespace hb
