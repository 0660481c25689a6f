#pragma once

#include "base/LargeBuffer.h"
#include "store/StringArena.h"
#include "text/Collation.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hb {

// A record: nick, hash and IP joined by single spaces, in UTF-8. Records taken
// over from a database join whatever texts its branch holds the same way.
using RecordLine = std::string;

RecordLine MakeRecordLine(std::string_view nick, std::string_view hash, std::string_view ip);

// A record's three fields, as views into its text.
struct RecordFields {
    std::string_view nick;
    std::string_view hash;
    std::string_view ip;
};

// The fields of a record whose nick and hash hold no space, as extraction
// makes them: the text up to the first space, up to the next, and the rest.
RecordFields SplitRecordLine(std::string_view record);

// Whether records can be ordered by their nicks' keys and their tails'
// bytes, the tail being " hash IP": the characters of hashes, IPs and the
// space are all distinct, none ignorable, in byte order, and the collator
// has a character above them (Collator::characterAbove; U+FFFF for ICU, an
// ideograph for Windows). Then for a nick n, any such tail t and that
// character top, key(n + " ") < key(n + t) < key(n + " " + top).
bool TailsAreBytewise(const Collator& collator);

// Distinct nicks in runs that set order keeps together, for a collator whose
// tails are bytewise: clusterOf[i] numbers the run of nick i, runs numbered in
// set order. A run with byTails set orders its records by their tails' bytes
// alone (its nicks are equal to the collator); any other needs the records'
// whole keys. A nick marked whole is a record of its own, with no tail.
struct NickClusters {
    LargeVector<std::uint32_t> clusterOf;
    LargeVector<char> byTails;
};
NickClusters ClusterNicks(const LargeVector<std::string_view>& nicks, const LargeVector<char>& whole,
                          const Collator& collator);

struct RecordKeys;

// Records in the order they were added, each with the hash the set's lookup
// uses, computed where the batch is filled. Needs no collator, so
// extraction workers each fill one of their own and hand it over; repeats
// are dropped by the set, once.
class RecordBatch {
  public:
    void add(std::string_view record);
    // A record built in place: its text appended to text(), then endRecord().
    std::string& text() { return records_.bytes(); }
    void endRecord();
    // The same for a record known to be a nick of nickBytes without spaces,
    // a space, and a hash and an IP of letters, digits and dots joined by a
    // space, as extraction makes them.
    void endRecord(std::size_t nickBytes);
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    std::string_view operator[](std::size_t i) const { return records_[i]; }
    // Empties the batch and keeps its memory for the next records.
    void clear();
    std::size_t memoryUsage() const;

  private:
    friend class RecordSet;
    void keep(const RecordKeys& keys);
    StringArena records_;
    std::vector<std::uint64_t> hashes_;
    std::vector<std::uint64_t> nickHashes_;
    std::vector<std::uint32_t> tails_;
    std::uint64_t firstNumber_ = 0; // given by RecordSet::number()
};

// The sorted, duplicate-free set of records of one run. Order and equality
// are the collator's; of equal records the first one added stays. Adds go
// through a table (in shards, which threads may fill at once) that drops
// byte-identical repeats at once; the rest are
// settled in one sort when the set is next read, so filling it with n
// records costs O(n log n), not the O(n^2) of inserting one by one. Reading
// settles pending adds, so do not read one set from two threads while adds
// are pending.
class RecordSet {
  public:
    explicit RecordSet(std::shared_ptr<const Collator> collator);
    ~RecordSet();
    RecordSet(RecordSet&&) noexcept;
    RecordSet& operator=(RecordSet&&) noexcept;

    // Room for about this many distinct records more, so that the table of
    // adds does not grow while it fills.
    void reserve(std::size_t records);

    // A record whose fields are those SplitRecordLine finds in it.
    void add(std::string_view record);
    // A record of these fields, which may hold spaces of their own (the
    // texts of a database's branch): the set keeps where each one ends.
    void add(std::string_view nick, std::string_view hash, std::string_view ip);
    void add(const RecordFields& fields) { add(fields.nick, fields.hash, fields.ip); }
    // Adds every record of the batch, in the batch's order.
    void add(RecordBatch&& batch);

    // Adding on several threads at once. number() the batches on one thread,
    // in the order they are to be added; then call addPart() once for every
    // part in [0, parts), on any threads, at the same time if wished. The
    // parts split the records by their hashes, and together they add what
    // add() of each batch in turn would. Nothing else may use the set until
    // all parts have returned; the batches are left as they were.
    void number(RecordBatch* const* batches, std::size_t count);
    void addPart(const RecordBatch* const* batches, std::size_t count, std::size_t part, std::size_t parts);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // The i-th record in set order.
    std::string_view operator[](std::size_t i) const;
    // The fields of the i-th record, as it was added.
    RecordFields fields(std::size_t i) const;
    void clear();

    const Collator& collator() const { return *collator_; }
    std::size_t memoryUsage() const;

    // Wall-clock seconds of the last settling, for benchmarks.
    struct SettleTimes {
        double nickKeys = 0; // collation keys of the distinct nicks and their order
        double order = 0;    // ordering the records within their nicks
        double copy = 0;     // the records copied into set order
    };
    const SettleTimes& lastSettleTimes() const { return settleTimes_; }

  private:
    void settle() const;

    std::shared_ptr<const Collator> collator_;
    struct Sorted;
    struct Pending;
    mutable std::unique_ptr<Sorted> sorted_;   // settled records, set order
    mutable std::unique_ptr<Pending> pending_; // adds not yet settled, in order, without repeats
    mutable SettleTimes settleTimes_;
};

} // namespace hb
