#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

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

// Memory for large arrays: blocks of a megabyte or more are aligned to huge
// pages and advised as above as a whole, so that none of their pages is
// faulted in 4 KiB at a time; smaller ones come from operator new.
void* AllocateLarge(std::size_t bytes);
void FreeLarge(void* data, std::size_t bytes) noexcept;

template <class T> struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U> LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(AllocateLarge(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { FreeLarge(p, n * sizeof(T)); }
    friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }
};

template <class T> using LargeVector = std::vector<T, LargeAllocator<T>>;

// The same, but resize() leaves new elements default-initialized (numbers
// and characters unset): for arrays written whole right after, so that
// their memory is written once, not zeroed first.
template <class T> struct LargeRawAllocator : LargeAllocator<T> {
    template <class U> struct rebind {
        using other = LargeRawAllocator<U>;
    };
    LargeRawAllocator() = default;
    template <class U> LargeRawAllocator(const LargeRawAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T> using LargeRawVector = std::vector<T, LargeRawAllocator<T>>;

// Has the C library give every block of 4 MiB or more pages of its own,
// returned to the system when the block is freed. glibc otherwise raises
// that size each time such a block is freed and serves later ones from its
// heap, where what one phase of a run freed stays resident beside what the
// next phase uses: create and update then peaked about 1.3x to 1.7x higher.
// Smaller blocks stay on the heap and are reused: mapping every block of a
// megabyte or more anew cost an update about a tenth more time in faults.
// Call at the start of main, before any thread; elsewhere than glibc it
// does nothing (the Windows heap already maps large blocks alone).
void ReturnLargeBlocksWhenFreed();

} // namespace hb
