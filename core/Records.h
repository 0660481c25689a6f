#pragma once

#include "Collation.h"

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

// An ordered list of strings without two equal ones, order and equality by
// the collator (letter case ignored). add() is a binary search plus an insert,
// so it suits the small bookkeeping lists; a RecordSet holds millions.
class SortedUniqueList {
  public:
    explicit SortedUniqueList(const Collator& collator) : collator_(&collator) {}

    // False (and the list unchanged) when an equal string is already there.
    bool add(std::string_view s);
    void clear() { items_.clear(); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const std::string& operator[](std::size_t i) const { return items_[i]; }

  private:
    const Collator* collator_;
    std::vector<std::string> items_;
};

// Records in the order they were added, with byte-identical repeats dropped
// (a repeat is always the later, so the earlier wins as in the set). Needs no
// collator, so extraction workers each fill one of their own and hand it over.
class RecordBatch {
  public:
    void add(std::string_view record);
    // The same as adding each in turn; faster, as the lookups of the records
    // overlap their waits for memory.
    void add(const std::string_view* records, std::size_t count);
    std::size_t size() const { return offsets_.size(); }
    bool empty() const { return offsets_.empty(); }
    std::string_view operator[](std::size_t i) const
    {
        return std::string_view(arena_).substr(offsets_[i], lengths_[i]);
    }
    void clear();
    std::size_t memoryUsage() const;

  private:
    friend class RecordSet;
    void rehash(std::size_t slotCount);
    void add(std::string_view record, std::size_t hash);

    std::string arena_;
    std::vector<std::uint64_t> offsets_;
    std::vector<std::uint32_t> lengths_;
    // Open addressing. A slot holds where its record lies and a part of its
    // hash, so that a lookup touches the slot and the record's text only.
    struct Slot {
        std::uint64_t offset = kEmpty;
        std::uint32_t length = 0;
        std::uint32_t print = 0;
    };
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    std::vector<Slot> slots_;
};

// The sorted, duplicate-free set of records of one run. Order and equality
// are the collator's; of equal records the first one added stays. Adds are
// collected and settled in one sort when the set is next read, so filling it
// with n records costs O(n log n), not the O(n^2) of inserting one by one.
// Reading settles pending adds, so do not read one set from two threads
// while adds are pending.
class RecordSet {
  public:
    explicit RecordSet(std::shared_ptr<const Collator> collator);
    ~RecordSet();
    RecordSet(RecordSet&&) noexcept;
    RecordSet& operator=(RecordSet&&) noexcept;

    void add(std::string_view record);
    // Adds every record of the batch, in the batch's order.
    void add(RecordBatch&& batch);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // The i-th record in set order.
    std::string_view operator[](std::size_t i) const;
    void clear();

    const Collator& collator() const { return *collator_; }
    std::size_t memoryUsage() const;

  private:
    void settle() const;

    std::shared_ptr<const Collator> collator_;
    struct Sorted;
    mutable std::unique_ptr<Sorted> sorted_;   // settled records, set order
    mutable std::vector<RecordBatch> pending_; // adds not yet settled, in order
};

} // namespace hb
