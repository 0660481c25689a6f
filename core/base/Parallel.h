#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace hb {

// How many threads to give work of n items, at least minPerWorker each.
inline std::size_t WorkerCount(std::size_t n, std::size_t minPerWorker)
{
    const std::size_t cores = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    return std::max<std::size_t>(1, std::min(cores, n / std::max<std::size_t>(1, minPerWorker)));
}

// Runs work(0) .. work(count - 1), each on a thread of its own but the last,
// which runs on the caller's. The first exception (by slice) is rethrown.
inline void RunSlices(std::size_t count, const std::function<void(std::size_t)>& work)
{
    std::vector<std::exception_ptr> errors(count);
    std::vector<std::thread> threads;
    auto guarded = [&](std::size_t slice) {
        try {
            work(slice);
        } catch (...) {
            errors[slice] = std::current_exception();
        }
    };
    for (std::size_t slice = 0; slice + 1 < count; ++slice)
        threads.emplace_back(guarded, slice);
    if (count > 0)
        guarded(count - 1);
    for (std::thread& t : threads)
        t.join();
    for (const std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
}

// Cuts runs of items into slices of whole runs with about equal items, one
// slice a worker: slice s takes runs [result[s], result[s + 1]). runBegin[r]
// is where run r begins among the n items.
template <class Begins>
std::vector<std::size_t> SliceRuns(const Begins& runBegin, std::size_t runs, std::size_t n)
{
    const std::size_t slices = WorkerCount(n, 50000);
    std::vector<std::size_t> sliceBegin(slices + 1, runs);
    sliceBegin[0] = 0;
    for (std::size_t s = 1, r = 0; s < slices; ++s) {
        while (r < runs && runBegin[r] < n * s / slices)
            ++r;
        sliceBegin[s] = r;
    }
    return sliceBegin;
}

// std::sort of slices in parallel, then merged pairwise.
template <class Items, class Less> void ParallelSort(Items& items, Less less)
{
    const std::size_t slices = WorkerCount(items.size(), 50000);
    if (slices <= 1) {
        std::sort(items.begin(), items.end(), less);
        return;
    }
    std::vector<std::size_t> bounds(slices + 1);
    for (std::size_t s = 0; s <= slices; ++s)
        bounds[s] = items.size() * s / slices;
    RunSlices(slices, [&](std::size_t s) {
        std::sort(items.begin() + bounds[s], items.begin() + bounds[s + 1], less);
    });
    for (std::size_t width = 1; width < slices; width *= 2) {
        std::vector<std::size_t> merges;
        for (std::size_t s = 0; s + width < slices; s += 2 * width)
            merges.push_back(s);
        RunSlices(merges.size(), [&](std::size_t m) {
            const std::size_t s = merges[m];
            std::inplace_merge(items.begin() + bounds[s], items.begin() + bounds[s + width],
                               items.begin() + bounds[std::min(slices, s + 2 * width)], less);
        });
    }
}

} // namespace hb
