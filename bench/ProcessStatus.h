#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

// A figure of this process from /proc/self/status, in KiB ("VmRSS:", "VmHWM:");
// -1 where the line is missing.
inline long StatusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::strlen(key)));
    return -1;
}

// CPU time of the whole process, all threads, in seconds: on a shared machine
// the wall clock also counts the time other programs had the cores.
inline double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The load average of the last minute, the first field of /proc/loadavg; -1
// where it cannot be read. Printed beside figures taken on a shared machine.
inline double LoadAverage()
{
    std::ifstream loadavg("/proc/loadavg");
    double load = -1;
    loadavg >> load;
    return load;
}

// How many rounds a benchmark whose figures are medians runs: BENCH_RUNS, at
// least 3.
inline int BenchRuns()
{
    const char* text = std::getenv("BENCH_RUNS");
    return std::max(3, text ? std::atoi(text) : 3);
}

// The median of values (of an even count, the upper of the middle two).
inline double MedianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto mid = values.begin() + static_cast<long>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}
