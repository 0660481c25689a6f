// The record pipeline against what it must beat, each figure a ratio to a
// baseline measured in the same run, every run from the files on disk; the
// commands and their baselines run in alternated rounds (BENCH_RUNS, at least
// 3), each figure the median, with the load average beside it:
//   create   `hashbase-cli create` of a generated log vs `grep -oP | sort -u`
//            of the three fields and vs a memchr line count of the file
//   phases   where create's time goes: read, match, settle (dedupe and
//            collate), group, write
//   update   `hashbase-cli update` of a database of about 3M lines with a
//            10 MB log vs `hashbase-cli count` of that database
//   slow     the same update of that database with its hash groups in
//            reverse order, and under another collation (`--locale en` on a
//            database written under `ru`) vs count
//   refresh  RefreshDatabase of that database with the log (read whole, then
//            unchanged, then with 10 MB appended) vs reading the database
//   group    GroupRecords on 10^4..10^6 records vs sorting them with the collator
// Usage: bench_pipeline [LOG_MB] [FOLDER] [SHAPE]
//   (default 1024 MB, the temporary folder, SHAPE "users": one distinct
//   record per two session lines; "repeats": one per five, as logs of few players)
#include "ProcessStatus.h"
#include "base/LargeBuffer.h"
#include "pipeline/Extraction.h"
#include "pipeline/Flatten.h"
#include "pipeline/Grouping.h"
#include "pipeline/IncrementalGrouping.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Records.h"
#include "store/Database.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <stdlib.h>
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

// A record: one (nick, hash, IP), the nick in windows-1251.
struct Record {
    std::string nick, hash, ip;
};

// Players: a hash, one to three nicks (one in five Cyrillic, some case
// variants of another's nick), each with one to four IPs.
std::vector<Record> Players(std::size_t records, unsigned seed)
{
    static const char* latin[] = {"Vasya", "Sniper", "xXx_Killer_xXx", "noob", "Tank",    "Doc",
                                  "Ghost", "player", "Maverick",       "Zed",  "ProGamer"};
    // Вася, Снайпер, Тень, Медведь, Ёжик in windows-1251
    static const char* cyrillic[] = {"\xC2\xE0\xF1\xFF", "\xD1\xED\xE0\xE9\xEF\xE5\xF0", "\xD2\xE5\xED\xFC",
                                     "\xCC\xE5\xE4\xE2\xE5\xE4\xFC", "\xA8\xE6\xE8\xEA"};
    std::mt19937_64 rng(seed);
    std::vector<Record> out;
    out.reserve(records + 16);
    while (out.size() < records) {
        std::string hash(32, '0');
        for (char& c : hash)
            c = "0123456789abcdef"[rng() % 16];
        const int nicks = 1 + static_cast<int>(rng() % 3 == 0) + static_cast<int>(rng() % 7 == 0);
        for (int n = 0; n < nicks; ++n) {
            std::string nick = rng() % 5 == 0 ? cyrillic[rng() % 5] : latin[rng() % 11];
            nick += std::to_string(rng() % 1000000);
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

struct LogShape {
    double distinctPerSessionLine; // 0.5 for "users", 0.2 for "repeats"
};

struct GeneratedLog {
    std::uint64_t bytes = 0;
    std::size_t lines = 0;
    std::size_t sessionLines = 0;
};

// Writes about 'bytes' of log to path: one line in five a session line
// (two layouts), the rest chat and server noise, CR LF line ends. A session
// line brings a record not seen before with the shape's probability, else
// one seen earlier.
GeneratedLog WriteLog(const std::string& path, std::uint64_t bytes, LogShape shape, unsigned seed)
{
    const std::size_t expectedSessions = static_cast<std::size_t>(bytes / 100 / 5) + 16;
    const std::vector<Record> players = Players(
        static_cast<std::size_t>(static_cast<double>(expectedSessions) * shape.distinctPerSessionLine * 1.2) +
            16,
        seed);
    static const char* words[] = {"gg",       "wp",           "lol",  "where", "is",
                                  "the",      "bomb",         "rush", "B",     "\xEF\xF0\xE8\xE2\xE5\xF2",
                                  "\xE4\xE0", "\xED\xE5\xF2", "ok",   "go",    "!!!"};
    std::mt19937_64 rng(seed + 1);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string log;
    GeneratedLog result;
    std::size_t nextNew = 0;
    char stamp[32];
    auto anyPlayer = [&]() -> const Record& { return players[rng() % std::max<std::size_t>(1, nextNew)]; };
    while (result.bytes + log.size() < bytes) {
        std::snprintf(stamp, sizeof stamp, "2024-05-%02d %02d:%02d:%02d ", static_cast<int>(1 + rng() % 28),
                      static_cast<int>(rng() % 24), static_cast<int>(rng() % 60),
                      static_cast<int>(rng() % 60));
        log += stamp;
        const unsigned kind = rng() % 10;
        if (kind < 2) {
            const bool fresh = nextNew == 0 || (std::uniform_real_distribution<double>(0, 1)(rng) <
                                                    shape.distinctPerSessionLine &&
                                                nextNew < players.size());
            const Record& r = fresh ? players[nextNew++] : anyPlayer();
            ++result.sessionLines;
            if (rng() % 10 == 0)
                log += "[net] session_id=" + std::to_string(rng() % 100000) + " ip: " + r.ip +
                       " hash: " + r.hash + " (name: " + r.nick + "), joined";
            else
                log += "[net] client connected, session id " + std::to_string(rng() % 100000) +
                       " (name: " + r.nick + "), hash: " + r.hash + ", ip: " + r.ip + ":27005";
        } else if (kind < 7) {
            log += "[chat] " + anyPlayer().nick + ":";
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
        ++result.lines;
        if (log.size() > (4u << 20)) {
            out.write(log.data(), static_cast<std::streamsize>(log.size()));
            result.bytes += log.size();
            log.clear();
        }
    }
    out.write(log.data(), static_cast<std::streamsize>(log.size()));
    result.bytes += log.size();
    return result;
}

struct RunResult {
    double seconds = 0;
    double cpuSeconds = 0; // user + system of the process and everything it waited for
    long maxRssKb = 0;     // the largest resident size among them (not their sum)
    int status = -1;
};

double TimevalSeconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

template <class F> RunResult RunChild(F&& body)
{
    RunResult result;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    result.seconds = Seconds(start);
    result.cpuSeconds = TimevalSeconds(usage.ru_utime) + TimevalSeconds(usage.ru_stime);
    result.maxRssKb = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A command line through the shell.
RunResult Run(const std::string& command)
{
    return RunChild([&] {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
}

// The plain newline count a user could write: the file in 16 MiB pieces, memchr.
RunResult CountNewlines(const std::string& path)
{
    return RunChild([&] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        std::vector<char> buffer(std::size_t{16} << 20);
        std::size_t lines = 0;
        for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got <= 0)
                break;
            const char* p = buffer.data();
            const char* end = p + got;
            while (const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
                ++lines;
                p = static_cast<const char*>(hit) + 1;
            }
        }
        ::close(fd);
        return lines > 0 ? 0 : 1;
    });
}

std::string Quote(const std::string& s)
{
    return "'" + s + "'";
}

// A run with the load average just after it (of the minute it ends).
struct LoadedRun {
    RunResult run;
    double load = 0;
};

// Rounds of the commands in turn, each once a round (BENCH_RUNS rounds, at
// least 3): the runs of command c, with the load average after each, are
// element c.
std::vector<std::vector<LoadedRun>> Alternate(const std::vector<std::function<RunResult()>>& commands)
{
    std::vector<std::vector<LoadedRun>> runs(commands.size());
    for (int round = BenchRuns(); round > 0; --round)
        for (std::size_t c = 0; c < commands.size(); ++c)
            runs[c].push_back({commands[c](), LoadAverage()});
    return runs;
}

// The largest peak resident size of the runs, in KiB.
long LargestPeak(const std::vector<LoadedRun>& runs)
{
    long peak = 0;
    for (const LoadedRun& r : runs)
        peak = std::max(peak, r.run.maxRssKb);
    return peak;
}

// The first exit status of the runs that is not 0, else 0.
int ExitStatus(const std::vector<LoadedRun>& runs)
{
    for (const LoadedRun& r : runs)
        if (r.run.status != 0)
            return r.run.status;
    return 0;
}

// The run of median wall time.
LoadedRun Median(std::vector<LoadedRun> runs)
{
    std::sort(runs.begin(), runs.end(),
              [](const LoadedRun& a, const LoadedRun& b) { return a.run.seconds < b.run.seconds; });
    return runs[runs.size() / 2];
}

void PrintMedianRatio(const char* what, const std::vector<LoadedRun>& runs,
                      const std::vector<LoadedRun>& base, const char* baseline, const char* target)
{
    const LoadedRun a = Median(runs);
    const LoadedRun b = Median(base);
    std::vector<double> cpuA, cpuB;
    for (const LoadedRun& r : runs)
        cpuA.push_back(r.run.cpuSeconds);
    for (const LoadedRun& r : base)
        cpuB.push_back(r.run.cpuSeconds);
    std::sort(cpuA.begin(), cpuA.end());
    std::sort(cpuB.begin(), cpuB.end());
    const double ca = cpuA[cpuA.size() / 2], cb = cpuB[cpuB.size() / 2];
    std::printf("%s: %.2f s (load %.1f) vs %s %.2f s (load %.1f) = %.2fx wall%s; CPU %.2f s vs %.2f s = "
                "%.2fx (medians of %zu alternated runs)\n",
                what, a.run.seconds, a.load, baseline, b.run.seconds, b.load, a.run.seconds / b.run.seconds,
                target, ca, cb, ca / cb, runs.size());
}

std::string Cli()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/hashbase-cli";
}

const hb::TextEnvironment& Environment()
{
    static const hb::TextEnvironment env = [] {
        hb::TextEnvironment e;
        e.codePage = hb::CodePage::Get("windows-1251");
        e.collator = std::make_shared<const hb::Collator>("ru");
        return e;
    }();
    return env;
}

struct Phase {
    const char* name;
    double wall, cpu;
};

// Runs body and adds its wall and CPU time to phases under name.
template <class F> void Timed(std::vector<Phase>& phases, const char* name, F&& body)
{
    const auto start = Clock::now();
    const double cpu = ProcessCpuSeconds();
    body();
    phases.push_back({name, Seconds(start), ProcessCpuSeconds() - cpu});
}

void PrintPhases(const char* what, const std::vector<Phase>& phases)
{
    double wall = 0, cpu = 0;
    for (const Phase& p : phases) {
        wall += p.wall;
        cpu += p.cpu;
    }
    std::printf("%s phases (in one process, wall / CPU):", what);
    for (const Phase& p : phases)
        std::printf(" %s %.2f/%.2f s (%.0f%%)", p.name, p.wall, p.cpu, 100 * p.wall / wall);
    std::printf("; total %.2f/%.2f s\n", wall, cpu);
}

// create's stages one by one: reading the file (the newline count's pass),
// matching (extraction beyond that read), settling the set (deduplication
// and collation), grouping and writing.
std::size_t CreatePhases(const std::string& logPath, const std::string& dbPath)
{
    const hb::TextEnvironment& env = Environment();
    std::vector<Phase> phases;
    const RunResult read = CountNewlines(logPath); // a child process: its own CPU time
    phases.push_back({"read", read.seconds, read.cpuSeconds});
    hb::RecordSet records(env.collator);
    Timed(phases, "read+match", [&] { hb::ExtractRecordLines(logPath, records, *env.codePage); });
    std::size_t distinct = 0;
    Timed(phases, "dedupe+collate", [&] { distinct = records.size(); });
    const hb::RecordSet::SettleTimes settle = records.lastSettleTimes();
    hb::GroupResult grouped;
    Timed(phases, "group", [&] { grouped = hb::GroupRecords(records); });
    records.clear();
    Timed(phases, "write", [&] { hb::WriteDatabaseFile(dbPath, grouped.lines, *env.codePage); });
    PrintPhases("create", phases);
    std::printf("  (read+match includes dropping repeated records; dedupe+collate, wall: nick keys %.2f s, "
                "order %.2f s, copy %.2f s)\n",
                settle.nickKeys, settle.order, settle.copy);
    return distinct;
}

void BenchCreate(const std::string& folder, std::uint64_t bytes, LogShape shape)
{
    const std::string logPath = folder + "/bench_pipeline.log";
    const std::string db = folder + "/bench_pipeline_db.txt";
    auto start = Clock::now();
    const GeneratedLog log = WriteLog(logPath, bytes, shape, 7);
    std::printf("(wrote the log in %.1f s)\n", Seconds(start));

    const auto rounds = Alternate(
        {[&] {
             Run("cat " + Quote(logPath) + " > /dev/null"); // the same warm page cache for everyone
             return CountNewlines(logPath);
         },
         [&] {
             std::filesystem::remove(db);
             return Run("exec " + Quote(Cli()) + " --codepage windows-1251 --locale ru create " + Quote(db) +
                        " " + Quote(logPath) + " > /dev/null");
         },
         [&] {
             return Run("LC_ALL=C grep -a -oP '\\(name: \\S+\\), hash: [a-z0-9]{32}, ip: [0-9.]+' " +
                        Quote(logPath) + " | LC_ALL=C sort -u > " + Quote(folder + "/bench_pipeline_c.txt"));
         }});
    const auto& count = rounds[0];
    const auto& create = rounds[1];
    const auto& grep = rounds[2];
    std::uintmax_t grepLines = 0;
    {
        std::ifstream in(folder + "/bench_pipeline_c.txt");
        grepLines = static_cast<std::uintmax_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    }
    std::filesystem::remove(db);
    const std::size_t distinct = CreatePhases(logPath, db);

    std::printf("log: %.0f MiB, %zu lines, %zu session lines, %zu distinct records (%.2f a session line); "
                "grep | sort -u found %ju\n",
                static_cast<double>(log.bytes) / 1048576.0, log.lines, log.sessionLines, distinct,
                static_cast<double>(distinct) / static_cast<double>(log.sessionLines), grepLines);
    std::printf("create exit %d\n", ExitStatus(create));
    PrintMedianRatio("create vs grep", create, grep, "LC_ALL=C grep -a -oP | LC_ALL=C sort -u",
                     " (target <= 0.5x)");
    PrintMedianRatio("create vs count", create, count, "memchr newline count", " (target <= 8x)");
    const double budget = 256.0 * 1048576.0 + 200.0 * static_cast<double>(distinct);
    const double compact = 256.0 * 1048576.0 + 100.0 * static_cast<double>(distinct);
    const long peak = LargestPeak(create);
    std::printf("create peak memory %.0f MiB vs 256 MiB + 200 B a distinct record %.0f MiB = %.2fx (target "
                "<= 1x), vs 256 MiB + 100 B a record %.0f MiB = %.2fx (target <= 1x); grep | sort's largest "
                "process %.0f MiB (the largest of the rounds)\n",
                peak / 1024.0, budget / 1048576.0, peak * 1024.0 / budget, compact / 1048576.0,
                peak * 1024.0 / compact, LargestPeak(grep) / 1024.0);
    for (const char* name : {"/bench_pipeline.log", "/bench_pipeline_db.txt", "/bench_pipeline_c.txt"})
        if (!std::getenv("BENCH_KEEP")) // the files stay for profiling
            std::filesystem::remove(folder + name);
}

// The database's hash groups, each with its lines, in reverse order: the same
// content in an order the program does not write.
void WriteReversed(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::pair<std::size_t, std::size_t>> groups; // [begin, end) of each hash's lines
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text[at] != '\t' || groups.empty())
            groups.emplace_back(at, end);
        else
            groups.back().second = end;
        at = end;
    }
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    for (auto g = groups.rbegin(); g != groups.rend(); ++g)
        out.write(text.data() + g->first, static_cast<std::streamsize>(g->second - g->first));
}

bool SameBytes(const std::string& a, const std::string& b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

// Updates that cannot copy the old database's groups: its hash groups in
// reverse order, and `--locale en` on a database written under `ru`; each
// against `hashbase-cli count` of the database, in alternated runs. The
// reversed database must come out as the one in written order does.
void BenchSlowUpdates(const std::string& folder, const std::string& db, const std::string& logPath)
{
    const std::string reversed = folder + "/bench_update_reversed.txt";
    const std::string work = folder + "/bench_update_work.txt";
    const std::string written = folder + "/bench_update_written.txt";
    WriteReversed(db, reversed);
    const std::string cli = "exec " + Quote(Cli()) + " --codepage windows-1251 ";
    std::filesystem::copy_file(db, written, std::filesystem::copy_options::overwrite_existing);
    Run(cli + "--locale ru update " + Quote(written) + " " + Quote(logPath) + " > /dev/null");
    bool same = true;
    const auto rounds = Alternate(
        {[&] {
             Run("cat " + Quote(db) + " " + Quote(reversed) + " " + Quote(logPath) + " > /dev/null");
             return Run(cli + "--locale ru count " + Quote(db) + " > /dev/null");
         },
         [&] {
             std::filesystem::copy_file(reversed, work, std::filesystem::copy_options::overwrite_existing);
             const RunResult r =
                 Run(cli + "--locale ru update " + Quote(work) + " " + Quote(logPath) + " > /dev/null");
             same = same && r.status == 0 && SameBytes(work, written);
             return r;
         },
         [&] {
             std::filesystem::copy_file(db, work, std::filesystem::copy_options::overwrite_existing);
             const RunResult r =
                 Run(cli + "--locale en update " + Quote(work) + " " + Quote(logPath) + " > /dev/null");
             same = same && r.status == 0;
             return r;
         }});
    const auto& count = rounds[0];
    const auto& reversedRuns = rounds[1];
    const auto& otherLocale = rounds[2];
    std::printf("reversed database's update %s the written one's\n",
                same ? "wrote the bytes of" : "DIFFERS FROM");
    PrintMedianRatio("update of the reversed database vs count", reversedRuns, count, "hashbase-cli count",
                     " (target <= 5x)");
    PrintMedianRatio("update --locale en of a ru database vs count", otherLocale, count, "hashbase-cli count",
                     " (target <= 5x)");
    const double dbBytes = static_cast<double>(std::filesystem::file_size(db));
    for (const auto& [what, list] :
         {std::pair{"reversed", &reversedRuns}, std::pair{"--locale en", &otherLocale}}) {
        const long peak = LargestPeak(*list);
        std::printf("update (%s) peak memory %.0f MiB vs the database file %.0f MiB = %.2fx (target <= 3x)\n",
                    what, peak / 1024.0, dbBytes / 1048576.0, peak * 1024.0 / dbBytes);
    }

    // The window's first refresh cycle after opening the reversed database:
    // the tree shown is the file as read, the log is read whole. Each round
    // in a process of its own (its peak is the cycle's), timed there against
    // reading the database just before.
    const hb::TextEnvironment& env = Environment();
    for (int k = 0, runs = BenchRuns(); k < runs; ++k) {
        std::filesystem::copy_file(reversed, work, std::filesystem::copy_options::overwrite_existing);
        const double load = LoadAverage();
        const RunResult child = RunChild([&] {
            hb::DatabaseTree shown;
            auto start = Clock::now();
            double cpu = ProcessCpuSeconds();
            hb::ReadDatabaseFile(shown, work, *env.codePage);
            const double readWall = Seconds(start), readCpu = ProcessCpuSeconds() - cpu;
            hb::LogMarks marks;
            start = Clock::now();
            cpu = ProcessCpuSeconds();
            hb::RefreshDatabase(work, shown, {logPath}, env, {.marks = &marks});
            const double wall = Seconds(start), used = ProcessCpuSeconds() - cpu;
            std::printf(
                "refresh cycle, first, of the reversed database (round %d, load %.1f): %.2f s vs reading "
                "the database %.2f s = %.2fx wall (target <= 3x); CPU %.2f s vs %.2f s = %.2fx\n",
                k + 1, load, wall, readWall, wall / readWall, used, readCpu, used / readCpu);
            std::fflush(stdout);
            return SameBytes(work, written) ? 0 : 1;
        });
        std::printf("  its process's peak memory %.0f MiB = %.2fx the file (target <= 3x)%s\n",
                    child.maxRssKb / 1024.0, child.maxRssKb * 1024.0 / dbBytes,
                    child.status == 0 ? "" : "; it DIFFERS from the update's bytes");
    }
    for (const std::string& path : {reversed, work, written})
        std::filesystem::remove(path);
}

// A database of about 3M lines as the program writes it, a 10 MB log with
// half its records already in the database; update against count.
void BenchUpdate(const std::string& folder, bool all, bool slow)
{
    const hb::TextEnvironment& env = Environment();
    const std::string db = folder + "/bench_update_db.txt";
    const std::string copy = folder + "/bench_update_copy.txt";
    const std::string logPath = folder + "/bench_update.log";
    // Made in a child process: a peak resident size of a command started
    // later counts the resident pages of the process that forked it.
    RunChild([&] {
        const std::vector<Record> players = Players(1800000, 5);
        hb::RecordSet records(env.collator);
        for (const Record& r : players)
            records.add(hb::MakeRecordLine(env.codePage->decode(r.nick), r.hash, r.ip));
        const hb::GroupResult grouped = hb::GroupRecords(records);
        hb::WriteDatabaseFile(db, grouped.lines, *env.codePage);
        std::printf("database: %zu lines, %.0f MiB\n", grouped.lines.size(),
                    static_cast<double>(std::filesystem::file_size(db)) / 1048576.0);
        WriteLog(logPath, 10u << 20, LogShape{0.5}, 9);
        std::fflush(stdout);
        return 0;
    });
    std::printf("(this process's resident size, which the peaks below include: %.0f MiB)\n",
                static_cast<double>(StatusKiB("VmRSS:")) / 1024.0);

    const auto rounds = Alternate(
        {[&] {
             Run("cat " + Quote(db) + " " + Quote(logPath) + " > /dev/null");
             return Run("exec " + Quote(Cli()) + " --codepage windows-1251 --locale ru count " + Quote(db) +
                        " > /dev/null");
         },
         [&] {
             std::filesystem::copy_file(db, copy, std::filesystem::copy_options::overwrite_existing);
             return Run("exec " + Quote(Cli()) + " --codepage windows-1251 --locale ru update " +
                        Quote(copy) + " " + Quote(logPath) + " > /dev/null");
         }});
    const auto& count = rounds[0];
    const auto& update = rounds[1];
    std::printf("update exit %d\n", ExitStatus(update));
    PrintMedianRatio("update vs count", update, count, "hashbase-cli count", " (target <= 5x)");
    const double dbBytes = static_cast<double>(std::filesystem::file_size(db));
    const long peak = LargestPeak(update);
    std::printf(
        "update peak memory %.0f MiB vs the database file %.0f MiB = %.2fx (target <= 3x; the largest of "
        "the rounds)\n",
        peak / 1024.0, dbBytes / 1048576.0, peak * 1024.0 / dbBytes);

    if (slow)
        BenchSlowUpdates(folder, db, logPath);
    if (!all) {
        for (const std::string& path : {db, copy, logPath})
            std::filesystem::remove(path);
        return;
    }

    // update's stages in one process, as UpdateDatabase runs them.
    std::filesystem::copy_file(db, copy, std::filesystem::copy_options::overwrite_existing);
    std::vector<Phase> phases;
    hb::DatabaseTree tree;
    Timed(phases, "read db", [&] { hb::ReadDatabaseFile(tree, copy, *env.codePage); });
    hb::RecordSet fresh(env.collator);
    Timed(phases, "read+match log", [&] { hb::ExtractRecordLines(logPath, fresh, *env.codePage); });
    Timed(phases, "dedupe+collate", [&] { (void)fresh.size(); });
    std::optional<hb::IncrementalGrouping> grouping;
    Timed(phases, "check+group",
          [&] { grouping = hb::IncrementalGrouping::Make(tree, fresh, env.collator); });
    if (!grouping) {
        std::printf("the database was not taken for copying: no update phases\n");
    } else {
        Timed(phases, "write", [&] {
            hb::IncrementalGrouping::Cursor cursor = grouping->lines();
            hb::WriteDatabaseFile(
                copy, [&](std::string_view& line) { return cursor.next(line); }, *env.codePage);
        });
        PrintPhases("update", phases);
        const hb::IncrementalGrouping::Times& t = grouping->times();
        std::printf(
            "  check+group: new records by hash %.2f s, the walk over the old database %.2f s, grouping "
            "the %zu touched and new groups %.2f s (wall); %zu groups copied\n",
            t.newRecords, t.check, t.regroupedGroups, t.regroup, t.copiedGroups);
    }

    // The timed refresh (the window's cycle without its reload of the tree)
    // against reading the database: a first cycle reads the log whole, the
    // next finds it unchanged, the one after with 10 MB appended.
    auto readDatabase = [&](hb::DatabaseTree& into) {
        const auto start = Clock::now();
        const double cpu = ProcessCpuSeconds();
        hb::ReadDatabaseFile(into, db, *env.codePage);
        return Phase{"read", Seconds(start), ProcessCpuSeconds() - cpu};
    };
    hb::LogMarks marks;
    struct Cycle {
        Phase read, refresh;
    };
    auto cycle = [&] {
        hb::DatabaseTree shown;
        Cycle c{readDatabase(shown), {}};
        hb::ReadDatabaseFile(shown, copy, *env.codePage);
        const auto start = Clock::now();
        const double cpu = ProcessCpuSeconds();
        hb::RefreshDatabase(copy, shown, {logPath}, env, {.marks = &marks});
        c.refresh = Phase{"refresh", Seconds(start), ProcessCpuSeconds() - cpu};
        return c;
    };
    // The median of a few cycles by their wall-time ratio.
    auto report = [&](const char* what, const char* target, int runs) {
        std::vector<Cycle> cycles;
        for (int k = 0; k < runs; ++k)
            cycles.push_back(cycle());
        std::sort(cycles.begin(), cycles.end(), [](const Cycle& a, const Cycle& b) {
            return a.refresh.wall / a.read.wall < b.refresh.wall / b.read.wall;
        });
        const Cycle& c = cycles[cycles.size() / 2];
        std::printf("refresh cycle, %s: %.2f s vs reading the database %.2f s = %.2fx wall%s; CPU %.2f s vs "
                    "%.2f s = %.2fx%s\n",
                    what, c.refresh.wall, c.read.wall, c.refresh.wall / c.read.wall, target, c.refresh.cpu,
                    c.read.cpu, c.refresh.cpu / c.read.cpu, runs > 1 ? " (median of 5)" : "");
    };
    std::filesystem::copy_file(db, copy, std::filesystem::copy_options::overwrite_existing);
    report("first, the log read whole", "", 1);
    report("the log unchanged", " (target <= 2x)", 5);
    const std::string more = folder + "/bench_update_more.log";
    WriteLog(more, 10u << 20, LogShape{0.5}, 11);
    Run("cat " + Quote(more) + " >> " + Quote(logPath));
    report("10 MB appended", " (target <= 5x)", 1);
    for (const std::string& path : {db, copy, logPath, more})
        std::filesystem::remove(path);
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
            double cpu = ProcessCpuSeconds();
            grouped = hb::GroupRecords(records);
            group = std::min(group, Seconds(start));
            groupCpu = std::min(groupCpu, ProcessCpuSeconds() - cpu);

            std::vector<std::string_view> shuffled;
            shuffled.reserve(n);
            for (std::size_t i = 0; i < n; ++i)
                shuffled.push_back(records[i]);
            std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(3));
            start = Clock::now();
            cpu = ProcessCpuSeconds();
            std::sort(shuffled.begin(), shuffled.end(),
                      [&](std::string_view a, std::string_view b) { return collator->less(a, b); });
            sort = std::min(sort, Seconds(start));
            sortCpu = std::min(sortCpu, ProcessCpuSeconds() - cpu);
        }
        std::printf("group %7zu records: %.3f s vs collator sort %.3f s = %.2fx (target <= 0.5x); CPU %.3f s "
                    "vs %.3f s = %.2fx; %d hashes, %d nicks\n",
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

} // namespace

int main(int argc, char* argv[])
{
    hb::ReturnLargeBlocksWhenFreed();
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const std::string folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
    const std::string shape = argc > 3 ? argv[3] : "users";
    if (shape != "users" && shape != "repeats") {
        std::fprintf(stderr, "SHAPE is users or repeats\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* only = std::getenv("BENCH_ONLY"); // create, update (with slow), slow or group
    const auto wanted = [&](const char* part) { return !only || std::strcmp(only, part) == 0; };
    if (wanted("create"))
        BenchCreate(folder, megabytes << 20, LogShape{shape == "users" ? 0.5 : 0.2});
    if (wanted("update") || wanted("slow"))
        BenchUpdate(folder, wanted("update"), wanted("update") || wanted("slow"));
    if (wanted("group"))
        BenchGrouping();
    return 0;
}
