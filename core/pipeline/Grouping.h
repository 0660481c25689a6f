#pragma once

#include "pipeline/Records.h"
#include "store/Database.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace hb {

struct GroupResult {
    LineList lines;                 // hash, TAB nick, TAB TAB IP lines in writing order
    std::int32_t hashLineCount = 0; // HashLineCount
    std::int32_t nickLineCount = 0; // NickLineCount
};

// onRecord(recordIndex, recordCount), throttled as PipelineProgress::onRecord.
using RecordProgress = std::function<void(std::int64_t recordIndex, std::int64_t recordCount)>;

// A hash of the 32 bytes at p, for tables of group hashes.
std::uint64_t Hash32Bytes(const char* p);

// Turns the set into database lines: each hash once, under it every nick
// seen with it, under each nick every IP seen with that hash and nick (or a
// nick the collator finds equal), read from each record's own fields, in the
// written order of WrittenOrder.h. A table of the hashes makes this cost
// about a sort.
GroupResult GroupRecords(const RecordSet& records, const RecordProgress& onRecord = {});

struct TreeGroupResult {
    GroupResult grouped;
    std::size_t recordCount = 0; // the records grouped, repeats dropped
};

// What GroupRecords gives for the set of the trees' records (flattened in
// order) followed by fresh's, without making that set: the records stay
// where the trees and fresh keep them, only the distinct nicks are keyed,
// and no record is copied. Needs every nick free of whitespace, every hash
// 32 [a-z0-9] and every IP of [a-z0-9.], as extraction and grouping make
// them, and a collator that orders hashes and IPs by their bytes (see
// TailsAreBytewise); otherwise nullopt, and the caller makes the set.
std::optional<TreeGroupResult> GroupTreeRecords(const std::vector<const DatabaseTree*>& trees,
                                                const RecordSet& fresh, const RecordProgress& onRecord = {});

// The same lines, made a group at a time as they are read rather than held
// all at once: what a run writes straight to its file. The trees and fresh
// must outlive it unchanged (its records point into their texts).
class TreeGrouping {
  public:
    // nullopt where GroupTreeRecords gives nullopt.
    static std::optional<TreeGrouping> Make(const std::vector<const DatabaseTree*>& trees,
                                            const RecordSet& fresh);
    TreeGrouping(TreeGrouping&&) noexcept;
    TreeGrouping& operator=(TreeGrouping&&) noexcept;
    ~TreeGrouping();

    std::size_t recordCount() const; // the records grouped, repeats dropped
    std::int32_t hashLineCount() const;

    struct State;
    // The lines in writing order, one at a time (each valid until the next
    // call); onRecord as GroupRecords calls it, with records reached.
    class Cursor {
      public:
        Cursor(Cursor&&) noexcept;
        Cursor& operator=(Cursor&&) noexcept;
        ~Cursor();
        bool next(std::string_view& line);
        // The nick lines: of all the lines once next() has returned false.
        std::int32_t nickLineCount() const;

      private:
        friend class TreeGrouping;
        struct Writer;
        Cursor(const State& state, const RecordProgress& onRecord);
        std::unique_ptr<Writer> writer_;
    };
    Cursor lines(const RecordProgress& onRecord = {}) const;

  private:
    TreeGrouping() = default;
    std::unique_ptr<State> state_;
};

} // namespace hb
