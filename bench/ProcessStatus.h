#pragma once

#include <cstring>
#include <fstream>
#include <string>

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
