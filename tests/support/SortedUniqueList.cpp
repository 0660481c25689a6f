/*
 * Keeps items_ sorted and free of repeats, as the binary search requires.
 */
#include "support/SortedUniqueList.h"

#include "text/Collation.h"

namespace hb {

bool SortedUniqueList::add(std::string_view s)
{
    std::size_t lo = 0, hi = items_.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const int c = collator_->compare(items_[mid], s);
        if (c == 0)
            return false;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo is now the first position whose item sorts after s, or the end.
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(lo), std::string(s));
    return true;
}

} // namespace hb
