// Sorting nicks by the list comparison: Collator::compare (ucol_strcollUTF8
// on the fly) against sort keys computed once per string and compared with
// memcmp, the usual alternative. Prints the ratio of the two.
// Usage: bench_collation [COUNT]   (default 1,000,000 strings)
#include "base/LargeBuffer.h"
#include "text/Collation.h"

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char* argv[])
{
    hb::ReturnLargeBlocksWhenFreed();
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    // The fixed seed gives the same sequence of numbers on each run, so runs with the same COUNT
    // sort comparable data.
    std::mt19937_64 random(11);
    const char* stems[] = {"Vasya", "vasya", "Petya",   "xXx_Killer", "Sniper",
                           "Вася",  "ВАСЯ",  "Снайпер", "Тень",       "noob"};
    // Ten stems times 100000 suffixes allow a million different nicks, so the default count draws
    // repeats as well.
    std::vector<std::string> nicks;
    nicks.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        nicks.push_back(std::string(stems[random() % 10]) + std::to_string(random() % 100000));

    const hb::Collator collator("ru");

    // Sorting a copy keeps nicks in its generated order, the input that the sort-key half starts
    // from.
    std::vector<std::string> direct = nicks;
    auto start = std::chrono::steady_clock::now();
    std::sort(direct.begin(), direct.end(),
              [&](const auto& a, const auto& b) { return collator.less(a, b); });
    const double directSeconds = Seconds(start);

    // Sort keys, including the time to make them.
    UErrorCode status = U_ZERO_ERROR;
    UCollator* ucol = ucol_open("ru", &status);
    // Secondary strength ignores letter case: "Vasya7" and "vasya7" get equal keys.
    ucol_setStrength(ucol, UCOL_SECONDARY);
    start = std::chrono::steady_clock::now();
    std::vector<std::string> keys(count);
    std::vector<UChar> units;
    for (std::size_t i = 0; i < count; ++i) {
        int32_t length = 0;
        // UTF-8 never needs more UTF-16 units than it has bytes: "Вася1" is 9 bytes but 5 units,
        // in a buffer of 10.
        units.resize(nicks[i].size() + 1);
        // ICU calls do nothing when status already holds a failure, so it is cleared for each
        // string.
        status = U_ZERO_ERROR;
        u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &length, nicks[i].data(),
                      static_cast<int32_t>(nicks[i].size()), &status);
        keys[i].resize(64);
        int32_t keyLength =
            ucol_getSortKey(ucol, units.data(), length, reinterpret_cast<uint8_t*>(keys[i].data()), 64);
        // The return value is the size the key needs, even if the buffer was too small: for 80,
        // the buffer grows to 80 and a second call fills it.
        if (keyLength > 64) {
            keys[i].resize(static_cast<std::size_t>(keyLength));
            keyLength = ucol_getSortKey(ucol, units.data(), length,
                                        reinterpret_cast<uint8_t*>(keys[i].data()), keyLength);
        }
        keys[i].resize(static_cast<std::size_t>(keyLength));
    }
    // Sorting 32-bit indices leaves keys and nicks in place, so order[i] still finds the nick
    // belonging to a key.
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        // A sort key ends in a zero byte and has none before it, so strcmp sees the whole key.
        return std::strcmp(keys[a].c_str(), keys[b].c_str()) < 0;
    });
    const double keySeconds = Seconds(start);
    ucol_close(ucol);

    // std::sort may leave equal nicks in any order, so positions are compared with the collator,
    // not byte by byte.
    std::size_t disagreements = 0;
    for (std::size_t i = 0; i < count; ++i)
        disagreements += collator.compare(direct[i], nicks[order[i]]) != 0;
    std::printf("sort %zu nicks: Collator::compare %.3f s, sort keys %.3f s: ratio %.2f%s\n", count,
                directSeconds, keySeconds, directSeconds / keySeconds,
                disagreements ? " (ORDERS DISAGREE)" : "");
    return disagreements ? 1 : 0;
}
