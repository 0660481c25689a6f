#pragma once

#include "base/ProgressThrottle.h"
#include "pipeline/Grouping.h"
#include "pipeline/Records.h"
#include "store/Database.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hb {

// The lines that grouping the records of an old database together with new
// records gives, found without regrouping the old database: its groups that
// no new record touches are copied as they stand, and the touched and new
// groups are regrouped alone and put in their places. The lines, their order
// and the counts are exactly those of GroupRecords over the set of the old
// tree's flattened records followed by the new ones.
//
// That holds when the old tree has the form grouping itself writes, so
// Make() checks it in one pass: each hash 32 characters of [a-z0-9] and
// unique, each nick non-empty and free of whitespace, no two nicks of a hash
// on one line, each IP a dotted quad and nothing else, every hash with nicks
// and every nick with IPs, nothing deeper, and every group, nick and IP in
// the written order (WrittenOrder.h). The new records must have a hash
// field of [a-z0-9] and a dotted quad for IP, as extraction makes them.
// Anything else, a hand-edited database, one written with another
// collation, gives nullopt, and the caller groups everything.
class IncrementalGrouping {
  public:
    // fresh holds the new records only, added in the order the full run
    // would add them after the old tree's; collator is fresh's own.
    // The old tree is checked in parallel slices of at least entriesPerSlice
    // entries (tests make them small).
    static std::optional<IncrementalGrouping> Make(const DatabaseTree& old, const RecordSet& fresh,
                                                   std::shared_ptr<const Collator> collator,
                                                   std::size_t entriesPerSlice = 500000);

    std::int32_t hashLineCount() const { return hashLineCount_; }
    std::int32_t nickLineCount() const { return nickLineCount_; }
    // The records the full run would group.
    std::size_t recordCount() const { return recordCount_; }

    // Wall-clock seconds of Make's steps, and the groups each way, for benchmarks.
    struct Times {
        double newRecords = 0; // sorting out the new records by their hashes
        double check = 0;      // the walk over the old tree
        double regroup = 0;    // grouping the touched and new groups, and placing them
        std::size_t copiedGroups = 0;
        std::size_t regroupedGroups = 0;
    };
    const Times& times() const { return times_; }

    // The lines in writing order, one at a time (each valid until the next
    // call); onRecord as GroupRecords calls it, with records reached.
    class Cursor {
      public:
        bool next(std::string_view& line);

      private:
        friend class IncrementalGrouping;
        Cursor(const IncrementalGrouping& grouping, const RecordProgress& onRecord);

        const IncrementalGrouping& g_;
        ProgressThrottle<RecordProgress> progress_;
        std::size_t kept_ = 0;                   // the next kept group
        std::size_t regrouped_ = 0;              // the next regrouped group
        std::size_t line_ = 0, end_ = 0;         // lines of the regrouped group being written
        std::uint32_t entry_ = 0, entryEnd_ = 0; // entries of the kept group being written
        bool inRegrouped_ = false;
        bool inKept_ = false;
        std::size_t records_ = 0; // IP lines written
        bool finished_ = false;
        std::string text_;
    };
    Cursor lines(const RecordProgress& onRecord = {}) const { return Cursor(*this, onRecord); }

  private:
    IncrementalGrouping() = default;

    const DatabaseTree* old_ = nullptr;
    std::vector<DatabaseTree::Index> kept_;   // hash entries of the old groups copied, in order
    GroupResult regrouped_;                   // the touched and new groups
    std::vector<std::size_t> regroupedStart_; // first line of each regrouped group, and the end
    std::vector<std::size_t> insertBefore_;   // the kept group each regrouped group precedes
    std::int32_t hashLineCount_ = 0;
    std::int32_t nickLineCount_ = 0;
    std::size_t recordCount_ = 0;
    Times times_;
};

} // namespace hb
