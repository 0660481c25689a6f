#pragma once

#include <cstddef>

namespace hb {

// Asks the system to back a large buffer with huge pages, so that filling
// it costs one page fault per 2 MiB instead of one per 4 KiB: on databases
// and logs of hundreds of megabytes the faults of fresh memory otherwise
// take longer than the work done in it. Only whole huge pages inside the
// buffer are affected; small buffers and systems without the advice are
// left alone. Call it before the buffer is first written.
void AdviseHugePages(const void* data, std::size_t bytes);

// Reserves room for count elements and gives that room the advice above.
template <class Container> void ReserveLarge(Container& c, std::size_t count)
{
    c.reserve(count);
    AdviseHugePages(c.data(), c.capacity() * sizeof(*c.data()));
}

} // namespace hb
