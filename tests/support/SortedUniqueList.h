#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hb {

class Collator;

// An ordered list of strings without two equal ones, order and equality by
// the collator (letter case ignored). add() is a binary search plus an insert,
// so it suits the small bookkeeping lists of the reference grouping the
// tests compare with; a RecordSet holds millions.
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

} // namespace hb
