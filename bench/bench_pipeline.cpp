// The record pipeline against what it must beat, each figure a ratio to a
// baseline measured in the same run:
//   extract  ExtractRecordLines on a generated log vs a memchr line count
//   group    GroupRecords on 10^4..10^6 records vs sorting them with the collator
//   create   `hashbase-cli create` on the log file vs grep | sed | sort -u
// Usage: bench_pipeline [LOG_MB] [FOLDER]   (default 1024 MB, the temporary folder)
#include "Extraction.h"
#include "Grouping.h"
#include "Records.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the whole process, all threads: on a shared machine the wall
// clock also counts the time other programs had the cores.
double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Players: a hash, one to three nicks (Latin, Cyrillic in windows-1251, case
// variants), each with one to four IPs; a record is one (nick, hash, IP).
struct Record {
    std::string nick, hash, ip;
};

std::vector<Record> Players(std::size_t records, unsigned seed)
{
    static const char* latin[] = {"Vasya", "Sniper", "xXx_Killer_xXx", "noob",
                                  "Tank",  "Doc",    "Ghost",          "player"};
    // Вася, Снайпер, Тень, Медведь in windows-1251
    static const char* cyrillic[] = {"\xC2\xE0\xF1\xFF", "\xD1\xED\xE0\xE9\xEF\xE5\xF0", "\xD2\xE5\xED\xFC",
                                     "\xCC\xE5\xE4\xE2\xE5\xE4\xFC"};
    std::mt19937_64 rng(seed);
    std::vector<Record> out;
    out.reserve(records + 16);
    while (out.size() < records) {
        std::string hash(32, '0');
        for (char& c : hash)
            c = "0123456789abcdef"[rng() % 16];
        const int nicks = 1 + static_cast<int>(rng() % 3 == 0) + static_cast<int>(rng() % 7 == 0);
        for (int n = 0; n < nicks; ++n) {
            std::string nick = rng() % 4 == 0 ? cyrillic[rng() % 4] : latin[rng() % 8];
            nick += std::to_string(rng() % 100000);
            if (rng() % 20 == 0)
                nick[0] = static_cast<char>(nick[0] ^ 0x20); // a case variant
            const int ips = 1 + static_cast<int>(rng() % 4);
            for (int k = 0; k < ips; ++k) {
                const std::string ip = std::to_string(1 + rng() % 223) + "." + std::to_string(rng() % 256) +
                                       "." + std::to_string(rng() % 256) + "." + std::to_string(rng() % 256);
                out.push_back({nick, hash, ip});
            }
        }
    }
    out.resize(records);
    return out;
}

// About 20% session lines, one distinct record per five of them; the rest
// chat and server noise, some of it mentioning sessions without the marker.
std::string GenerateLog(std::size_t bytes, std::size_t& sessionLines)
{
    const std::vector<Record> players = Players(bytes / 100 / 5 / 5 + 1, 7);
    static const char* words[] = {"gg",       "wp",           "lol",  "where", "is",
                                  "the",      "bomb",         "rush", "B",     "\xEF\xF0\xE8\xE2\xE5\xF2",
                                  "\xE4\xE0", "\xED\xE5\xF2", "ok",   "go",    "!!!"};
    std::mt19937_64 rng(11);
    std::string log;
    log.reserve(bytes + 256);
    sessionLines = 0;
    char stamp[32];
    while (log.size() < bytes) {
        std::snprintf(stamp, sizeof stamp, "2024-05-%02d %02d:%02d:%02d ", static_cast<int>(1 + rng() % 28),
                      static_cast<int>(rng() % 24), static_cast<int>(rng() % 60),
                      static_cast<int>(rng() % 60));
        log += stamp;
        const unsigned kind = rng() % 10;
        if (kind < 2) {
            const Record& r = players[rng() % players.size()];
            ++sessionLines;
            if (rng() % 10 == 0)
                log += "[net] session_id=" + std::to_string(rng() % 100000) + " ip: " + r.ip +
                       " hash: " + r.hash + " (name: " + r.nick + "), joined";
            else
                log += "[net] client connected, session id " + std::to_string(rng() % 100000) +
                       " (name: " + r.nick + "), hash: " + r.hash + ", ip: " + r.ip + ":27005";
        } else if (kind < 7) {
            const Record& r = players[rng() % players.size()];
            log += "[chat] " + r.nick + ":";
            for (int w = 2 + static_cast<int>(rng() % 10); w > 0; --w)
                log += std::string(" ") + words[rng() % 15];
        } else if (kind < 9) {
            log += "[game] round " + std::to_string(rng() % 1000) + " ended, score " +
                   std::to_string(rng() % 16) + ":" + std::to_string(rng() % 16) +
                   ", tick rate 64, frame time 15.6 ms";
        } else {
            log += "[net] session closed (timeout), players online: " + std::to_string(rng() % 64);
        }
        log += "\r\n";
    }
    return log;
}

std::size_t CountLinesWithMemchr(std::string_view text)
{
    std::size_t lines = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        ++lines;
        p = static_cast<const char*>(hit) + 1;
    }
    return lines;
}

struct RunResult {
    double seconds = 0;
    long maxRssKb = 0;
    int status = -1;
};

// Runs a command line through the shell, measuring its time and the largest
// resident size among the processes it ran.
RunResult Run(const std::string& command)
{
    RunResult result;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    result.seconds = Seconds(start);
    struct rusage children {};
    getrusage(RUSAGE_CHILDREN, &children);
    result.maxRssKb = children.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void BenchExtraction(const std::string& log, std::size_t sessionLines, std::size_t& distinct)
{
    const auto codePage = hb::CodePage::Get("windows-1251");
    const auto collator = std::make_shared<const hb::Collator>("ru");

    auto start = Clock::now();
    double cpu = CpuSeconds();
    const std::size_t lines = CountLinesWithMemchr(log);
    const double scan = Seconds(start);
    const double scanCpu = CpuSeconds() - cpu;

    hb::RecordSet records(collator);
    start = Clock::now();
    cpu = CpuSeconds();
    hb::ExtractRecordLinesFromBytes(log, records, *codePage);
    const double extract = Seconds(start);
    const double extractCpu = CpuSeconds() - cpu;
    start = Clock::now();
    distinct = records.size();
    const double settle = Seconds(start);

    std::printf("log: %.0f MB, %zu lines, %zu session lines, %zu distinct records\n", log.size() / 1e6, lines,
                sessionLines, distinct);
    std::printf("extract: %.3f s vs memchr line count %.3f s = %.2fx (target <= 3x)\n", extract, scan,
                extract / scan);
    std::printf("         CPU time of all threads %.3f s vs %.3f s = %.2fx\n", extractCpu, scanCpu,
                extractCpu / scanCpu);
    std::printf("         sorting the set: %.3f s more (%.2fx the count)\n", settle, settle / scan);
}

void BenchGrouping()
{
    const auto collator = std::make_shared<const hb::Collator>("ru");
    const auto codePage = hb::CodePage::Get("windows-1251");
    double previous = 0, previousCpu = 0;
    for (std::size_t count : {10000u, 100000u, 1000000u}) {
        const std::vector<Record> players = Players(count, static_cast<unsigned>(count));
        hb::RecordSet records(collator);
        for (const Record& r : players)
            records.add(hb::MakeRecordLine(codePage->decode(r.nick), r.hash, r.ip));
        const std::size_t n = records.size();

        // The best of several runs of each, against the noise of a shared
        // machine; wall clock and CPU time of all threads alike.
        hb::GroupResult grouped;
        double group = 1e9, sort = 1e9, groupCpu = 1e9, sortCpu = 1e9;
        const int runs = count <= 10000 ? 20 : count <= 100000 ? 5 : 3;
        for (int run = 0; run < runs; ++run) {
            auto start = Clock::now();
            double cpu = CpuSeconds();
            grouped = hb::GroupRecords(records);
            group = std::min(group, Seconds(start));
            groupCpu = std::min(groupCpu, CpuSeconds() - cpu);

            std::vector<std::string_view> shuffled;
            shuffled.reserve(n);
            for (std::size_t i = 0; i < n; ++i)
                shuffled.push_back(records[i]);
            std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(3));
            start = Clock::now();
            cpu = CpuSeconds();
            std::sort(shuffled.begin(), shuffled.end(),
                      [&](std::string_view a, std::string_view b) { return collator->less(a, b); });
            sort = std::min(sort, Seconds(start));
            sortCpu = std::min(sortCpu, CpuSeconds() - cpu);
        }
        std::printf("group %7zu records: %.3f s vs collator sort %.3f s = %.2fx (target <= 0.5x); CPU %.3f s "
                    "vs %.3f s "
                    "= %.2fx; %d hashes, %d nicks\n",
                    n, group, sort, group / sort, groupCpu, sortCpu, groupCpu / sortCpu,
                    grouped.hashLineCount, grouped.nickLineCount);
        if (previous > 0)
            std::printf("                       10x records took %.1fx the time, %.1fx the CPU time (target "
                        "<= 13x)\n",
                        group / previous, groupCpu / previousCpu);
        previousCpu = groupCpu;
        previous = group;
    }
}

void BenchCreate(const std::string& log, const std::string& folder, std::size_t distinct)
{
    const std::string logPath = folder + "/bench_pipeline.log";
    {
        std::ofstream out(logPath, std::ios::binary);
        out.write(log.data(), static_cast<std::streamsize>(log.size()));
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    const std::string cli = self + "/hashbase-cli";
    const std::string db = folder + "/bench_pipeline_db.txt";
    const std::string fields =
        "LC_ALL=C grep -a -oP 'session[ _]id.*\\(name: \\S+\\), hash: [a-z0-9]+, ip: [0-9.]+' '" + logPath +
        "' | LC_ALL=C sed -E 's/.*\\(name: (\\S+)\\), hash: ([a-z0-9]+), ip: ([0-9.]+)$/\\1 \\2 \\3/'";

    Run("cat '" + logPath + "' > /dev/null"); // the same warm page cache for everyone
    std::filesystem::remove(db);
    const RunResult create = Run("'" + cli + "' --codepage windows-1251 --locale ru create '" + db + "' '" +
                                 logPath + "' > /dev/null");
    const RunResult plain = Run(fields + " | LC_ALL=C sort -u > '" + folder + "/bench_pipeline_c.txt'");
    const bool haveRu = Run("locale -a | grep -qi '^ru_RU.utf8$'").status == 0;
    RunResult folded;
    if (haveRu)
        folded = Run(fields + " | LC_ALL=ru_RU.UTF-8 sort -f -u > '" + folder + "/bench_pipeline_ru.txt'");

    std::printf("create: hashbase-cli %.3f s (exit %d)\n", create.seconds, create.status);
    std::printf("        vs grep | sed | LC_ALL=C sort -u %.3f s = %.2fx (target <= 1.2x)\n", plain.seconds,
                create.seconds / plain.seconds);
    if (haveRu)
        std::printf("        vs grep | sed | LC_ALL=ru_RU.UTF-8 sort -f -u %.3f s = %.2fx (target <= 0.3x)\n",
                    folded.seconds, create.seconds / folded.seconds);
    else
        std::printf("        the ru_RU.UTF-8 locale is not installed: no folded sort to compare with\n");
    const double budget = static_cast<double>(log.size()) + 300.0 * static_cast<double>(distinct);
    std::printf(
        "        peak memory %.0f MB vs log + 300 B a distinct record %.0f MB = %.2fx (target <= 1x)\n",
        create.maxRssKb / 1024.0, budget / 1048576.0, create.maxRssKb * 1024.0 / budget);
    for (const char* name :
         {"/bench_pipeline.log", "/bench_pipeline_db.txt", "/bench_pipeline_c.txt", "/bench_pipeline_ru.txt"})
        std::filesystem::remove(folder + name);
}

} // namespace

int main(int argc, char* argv[])
{
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const std::string folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();

    std::size_t sessionLines = 0, distinct = 0;
    auto start = Clock::now();
    std::string log = GenerateLog(megabytes << 20, sessionLines);
    std::printf("(generated the log in %.1f s)\n", Seconds(start));
    BenchExtraction(log, sessionLines, distinct);
    BenchCreate(log, folder, distinct);
    log.clear();
    log.shrink_to_fit();
    BenchGrouping();
    return 0;
}
