#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

namespace hb {

// Progress over count items (lines, records) passed on to report(index,
// count) a few hundred times at most, however many items there are: an
// index is passed on when it reaches the next of marks a 256th of the count
// apart, and finish() passes on the last index unless it just was. Indices
// past the last are passed on as the last. Report is the type of a callable
// that may be empty (a std::function), kept by the throttle, or a const
// reference to one that outlives it.
template <class Report> class ProgressThrottle {
  public:
    ProgressThrottle(Report report, std::int64_t count)
        : report_(std::forward<Report>(report)), count_(count), step_(std::max<std::int64_t>(1, count / 256))
    {
    }

    bool active() const { return report_ && count_ > 0; }

    void reached(std::int64_t index)
    {
        if (index < next_ || !active())
            return;
        last_ = std::min(index, count_ - 1);
        report_(last_, count_);
        next_ = (index / step_ + 1) * step_;
    }

    void finish()
    {
        if (!active() || last_ == count_ - 1)
            return;
        last_ = count_ - 1;
        report_(last_, count_);
    }

  private:
    Report report_;
    std::int64_t count_;
    std::int64_t step_;
    std::int64_t next_ = 0;
    std::int64_t last_ = -1; // the last index passed on
};

} // namespace hb
