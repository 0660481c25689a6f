/*
 * Allocates large blocks on huge page boundaries and advises the system to back them with huge
 * pages. Requests below kLargeFrom take the ordinary operator new, and FreeLarge repeats that size
 * test to choose the matching delete.
 */
#include "base/LargeBuffer.h"

#include <cstdint>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace hb {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLargeFrom = std::size_t{1} << 20;

std::size_t RoundedLarge(std::size_t bytes)
{
    // The mask works because kHugePage is a power of two: 3 MiB becomes 4 MiB.
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

} // namespace

void AdviseHugePages(const void* data, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = kHugePage;
    if (data == nullptr || bytes < 2 * kHuge)
        return;
    // The start rounds up and the end down, so memory of neighbouring blocks is not advised: 4 MiB
    // starting at 1 MiB leaves the range from 2 to 4 MiB.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin,
                MADV_HUGEPAGE); // advice only: failure is harmless
#else
    (void)data;
    (void)bytes;
#endif
}

void* AllocateLarge(std::size_t bytes)
{
    if (bytes < kLargeFrom)
        return ::operator new(bytes);
    const std::size_t rounded = RoundedLarge(bytes);
    void* data = ::operator new (rounded, std::align_val_t{kHugePage});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(data, rounded, MADV_HUGEPAGE); // advice only: failure is harmless
#endif
    return data;
}

void ReturnLargeBlocksWhenFreed()
{
#ifdef __GLIBC__
    constexpr int kMappedFrom = 4 << 20;
    mallopt(M_MMAP_THRESHOLD, kMappedFrom); // fixed, so glibc no longer raises it
#endif
}

// bytes must be the size passed to AllocateLarge, not the rounded one.
void FreeLarge(void* data, std::size_t bytes) noexcept
{
    if (bytes < kLargeFrom)
        ::operator delete(data);
    else
        ::operator delete (data, std::align_val_t{kHugePage});
}

} // namespace hb
