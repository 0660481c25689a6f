// Linked accounts and address ranges on a database of about 3 million lines,
// each figure as a ratio against a baseline measured in the same run:
//   read:   ReadDatabaseFile of the file on disk (the baseline of the builds)
//   index:  the grid's cross-reference index and the link index, built
//   links:  Links of a hash at 2 hops     vs the grid fill of a nick (the
//           rows the main window lists for it, notes aside)
//   range:  a range query on the index    vs grep -c of the same prefix on
//           the file, and vs a walk of the whole tree
//   memory: the link index's bytes        vs the file's size
// Every round measures each of them once, in that order, and each figure is
// the median of its rounds (BENCH_RUNS, at least 3), in wall time and CPU
// time of this process (grep's CPU time is its own), with the load average
// printed at the start of each round.
// Usage: bench_links [FOLDER] [LINES]   (default: the system's temporary
//   folder, 3,000,000 lines; at least 100,000)
#include "ProcessStatus.h"
#include "base/LargeBuffer.h"
#include "query/AddressRange.h"
#include "query/CrossReference.h"
#include "query/Links.h"
#include "store/Database.h"
#include "text/Collation.h"
#include "text/TextCodec.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace {

using Index = hb::DatabaseTree::Index;

struct Time {
    double wall = 1e300;
    double cpu = 1e300;
};

Time Once(const std::function<void()>& action)
{
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    action();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count(),
            ProcessCpuSeconds() - cpu0};
}

// The median of wall and of CPU time, each on its own.
Time Median(const std::vector<Time>& times)
{
    std::vector<double> wall, cpu;
    for (const Time& t : times) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    return {MedianOf(wall), MedianOf(cpu)};
}

// The slowest of several runs, wall and CPU each.
Time Slowest(const std::vector<Time>& times)
{
    Time worst{0, 0};
    for (const Time& t : times) {
        worst.wall = std::max(worst.wall, t.wall);
        worst.cpu = std::max(worst.cpu, t.cpu);
    }
    return worst;
}

// Players as a Russian server's logs show them: most hashes alone, many
// returning under the same nick (in another letter case now and then) or
// from the same provider's address, a few addresses (gateways, clubs) and
// nicks ("Player") shared by thousands.
hb::LineList Generate(std::size_t targetLines)
{
    std::mt19937_64 random(15);
    const char* const latin[] = {"Vasya", "Petya",  "xXx_Killer", "Sniper",
                                 "noob",  "Shadow", "Wolf",       "Hunter"};
    const char* const cyrillic[] = {"Вася", "Петя", "Снайпер", "Тень", "Волк"};
    const char* const hex = "0123456789abcdef";
    hb::LineList lines;
    lines.reserve(targetLines + 8, targetLines * 20);
    std::string line;
    const auto ip = [&](std::string& out) {
        const auto kind = random() % 100;
        std::uint32_t a;
        if (kind < 2) // gateways: 100 addresses held by thousands of hashes
            a = 0x5BC80000u + std::uint32_t(random() % 100);
        else if (kind < 35) // a provider's pool: 300,000 addresses held by a few hashes each
            a = 0x0A000000u + std::uint32_t(random() % 300000) * 53u;
        else
            a = std::uint32_t(random()) | 0x01000000u;
        char buffer[20];
        std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                      a & 255);
        out += buffer;
    };
    while (lines.size() < targetLines) {
        line.clear();
        for (int i = 0; i < 32; ++i)
            line += hex[random() % 16];
        lines.push_back(line);
        const int nicks = random() % 4 == 0 ? 2 : 1;
        for (int n = 0; n < nicks; ++n) {
            line.assign(1, '\t');
            const auto kind = random() % 100;
            if (kind < 1) {
                line += "Player"; // a common nick
            } else {
                std::string nick = random() % 6 == 0 ? cyrillic[random() % 5] : latin[random() % 8];
                // returning players: 200,000 names; the rest are new
                nick += std::to_string(kind < 40 ? random() % 200000 : 1000000 + random() % 100000000);
                if (random() % 10 == 0)
                    for (char& c : nick)
                        c = char(std::toupper(static_cast<unsigned char>(c)));
                line += nick;
            }
            lines.push_back(line);
            const int ips = 1 + int(random() % 3);
            for (int i = 0; i < ips; ++i) {
                line.assign(2, '\t');
                ip(line);
                lines.push_back(line);
            }
        }
    }
    return lines;
}

Time RunGrep(const std::string& pattern, const std::string& file, long& count)
{
    Time t;
    const auto wall0 = std::chrono::steady_clock::now();
    const std::string command = "grep -c -- '" + pattern + "' '" + file + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe || std::fscanf(pipe, "%ld", &count) != 1)
        count = -1;
    if (pipe)
        pclose(pipe);
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    static double before = 0;
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    t.cpu = cpu - before;
    before = cpu;
    return t;
}

// limit, in seconds, is the figure's target (0: none), met or not by each clock.
void Print(const char* name, const Time& t, const Time& base, const char* baseName, double limit = 0)
{
    std::printf("%-40s %9.3f ms wall %9.3f ms CPU   ratio %8.4f wall %8.4f CPU  (vs %s)", name, t.wall * 1e3,
                t.cpu * 1e3, t.wall / base.wall, t.cpu / base.cpu, baseName);
    if (limit > 0)
        std::printf("  target <= %g ms: wall %s, CPU %s", limit * 1e3, t.wall <= limit ? "met" : "MISSED",
                    t.cpu <= limit ? "met" : "MISSED");
    std::printf("\n");
}

// A range and its plain-tool pattern: grep of the same lines, two TABs, then
// the range's whole octets.
struct RangeCase {
    const char* text = nullptr;
    hb::AddressRange range;
    std::string pattern;
    std::vector<Time> query, walk, grep;
    std::size_t found = 0, walked = 0;
    long grepped = 0;
};

RangeCase MakeRangeCase(const char* text)
{
    RangeCase c;
    c.text = text;
    c.range = hb::AddressRange::Parse(text);
    std::string prefix = text;
    if (const auto slash = prefix.find('/'); slash != std::string::npos) {
        prefix.resize(slash);
        const int bits = std::stoi(std::string(text).substr(slash + 1));
        int keep = bits / 8; // whole octets of these ranges
        std::size_t cut = 0;
        for (int k = 0; k < keep; ++k)
            cut = prefix.find('.', cut) + 1;
        prefix.resize(cut);
    }
    for (const char ch : "^\t\t" + prefix)
        c.pattern += ch == '.' ? std::string("\\.") : std::string(1, ch);
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    hb::ReturnLargeBlocksWhenFreed();
    const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
    const std::size_t targetLines =
        std::max<std::size_t>(100'000, argc > 2 ? std::stoul(argv[2]) : 3'000'000);
    const int runs = BenchRuns();
    const std::string file = (folder / "bench_links_db.txt").string();
    const auto codePage = hb::CodePage::Get("windows-1251");
    {
        const hb::LineList lines = Generate(targetLines);
        hb::WriteDatabaseFile(file, lines, *codePage);
    }
    const auto fileSize = std::filesystem::file_size(file);
    std::printf("database: %.1f MB\n", double(fileSize) / 1e6);

    hb::DatabaseTree tree;
    std::optional<hb::CrossReferenceIndex> crossReference;
    const auto collator = std::make_shared<hb::Collator>("ru");
    std::optional<hb::LinkIndex> index;
    long rssBefore = 0, rssAfter = 0;
    std::vector<Time> reads, crossBuilds, linkBuilds, grids, linksMedian, linksSlowest, huges;
    std::vector<RangeCase> ranges; // a provider's /16 (thousands of rows), a few, and a /24
    for (const char* text : {"10.1.0.0/16", "10.1.2.", "91.200.0.0/24"})
        ranges.push_back(MakeRangeCase(text));
    std::vector<Index> hashes, nicks;
    Index gatewayHash = hb::DatabaseTree::npos;
    std::size_t linked = 0, truncated = 0, reached = 0, rows = 0;
    const hb::LinkFilter filter; // limit 10, nothing ignored
    hb::LinkFilter open;         // the whole database within reach: 5 hops through every gateway
    open.sharedLimit = 1'000'000'000;

    for (int round = 1; round <= runs; ++round) {
        std::printf("round %d of %d: load %.2f\n", round, runs, LoadAverage());
        index.reset(); // both index the tree read again below
        crossReference.reset();
        reads.push_back(Once([&] { hb::ReadDatabaseFile(tree, file, *codePage); }));
        crossBuilds.push_back(Once([&] { crossReference.emplace(tree); }));
        if (round == 1)
            rssBefore = StatusKiB("VmRSS:");
        linkBuilds.push_back(Once([&] { index.emplace(tree, *crossReference, collator); }));
        if (round == 1)
            rssAfter = StatusKiB("VmRSS:");

        if (round == 1) {
            // 200 hashes and 200 nicks picked across the file, and a
            // gateway's hash, from which 5 hops reach every gateway.
            std::mt19937 pick(1);
            while (hashes.size() < 200 || nicks.size() < 200) {
                const Index e = Index(pick() % tree.size());
                if (tree.level(e) == 0 && hashes.size() < 200)
                    hashes.push_back(e);
                if (tree.level(e) == 1 && nicks.size() < 200 && tree.text(e) != "Player")
                    nicks.push_back(e);
            }
            for (Index e = 0; e < tree.size() && gatewayHash == hb::DatabaseTree::npos; ++e)
                if (tree.level(e) == 2 && tree.text(e).starts_with("91.200.0."))
                    gatewayHash = tree.parent(tree.parent(e));
        }
        std::vector<Time> gridTimes, linkTimes;
        linked = truncated = 0;
        for (std::size_t k = 0; k < 200; ++k) {
            gridTimes.push_back(Once([&] {
                // The grid fill of a nick: its rows, and the texts of each.
                const auto found = hb::CrossReferenceRows(tree, *crossReference, nicks[k]);
                for (const Index ip : *found)
                    rows += tree.text(ip).size() + tree.text(tree.parent(ip)).size() +
                            tree.text(tree.parent(tree.parent(ip))).size();
            }));
            linkTimes.push_back(Once([&] {
                const hb::LinkResult result = hb::Links(*index, hashes[k], 2, filter);
                linked += result.hashes.size();
                truncated += result.truncated;
                for (std::size_t r = 0; r < result.hashes.size(); ++r)
                    rows += hb::LinkChainText(*index, result, r).size();
            }));
        }
        grids.push_back(Median(gridTimes));
        linksMedian.push_back(Median(linkTimes));
        linksSlowest.push_back(Slowest(linkTimes));

        huges.push_back(Once([&] { reached = hb::Links(*index, gatewayHash, 5, open).hashes.size(); }));

        for (RangeCase& c : ranges) {
            std::vector<Time> queries; // a query is short: the median of five calls
            for (int q = 0; q < 5; ++q)
                queries.push_back(Once([&] { c.found = index->rangeEntries(c.range).size(); }));
            c.query.push_back(Median(queries));
            c.walk.push_back(Once([&] { c.walked = hb::RangeRows(tree, c.range).size(); }));
            c.grep.push_back(RunGrep(c.pattern, file, c.grepped));
        }
    }

    std::printf("entries: %zu; figures: medians of %d rounds\n", tree.size(), runs);
    const Time read = Median(reads);
    Print("read (ReadDatabaseFile)", read, read, "read");
    Print("cross-reference index (the grid's)", Median(crossBuilds), read, "read");
    Print("link index", Median(linkBuilds), read, "read");
    std::printf("%-40s %9.1f MB counted, %.1f MB resident growth (first round); ratio %.3f of the file "
                "(counted)\n",
                "link index memory", double(index->memoryUsage()) / 1e6,
                double(rssAfter - rssBefore) / 1024.0, double(index->memoryUsage()) / double(fileSize));
    std::printf("%-40s %9.1f MB; ratio %.3f of the file\n", "cross-reference index memory",
                double(crossReference->memoryUsage()) / 1e6,
                double(crossReference->memoryUsage()) / double(fileSize));

    const Time grid = Median(grids);
    const Time median = Median(linksMedian);
    const Time slowest = Median(linksSlowest);
    Print("grid fill of a nick (median of 200)", grid, grid, "grid fill");
    Print("links of a hash, 2 hops (median of 200)", median, grid, "grid fill");
    Print("links of a hash, 2 hops (slowest of 200)", slowest, grid, "grid fill");
    Print("links of a hash, 2 hops (median of 200)", median, read, "read", 50e-3);
    Print("links of a hash, 2 hops (slowest of 200)", slowest, read, "read", 50e-3);
    std::printf("%-40s %9.1f hashes on average, %zu of 200 stopped by the limits\n", "links found",
                double(linked) / 200, truncated);

    Print("links, 5 hops, no shared limit", Median(huges), read, "read");
    std::printf("%-40s %9zu hashes (stopped at the limits)\n", "reached", reached);

    for (const RangeCase& c : ranges) {
        const Time grep = Median(c.grep);
        const Time query = Median(c.query);
        std::printf("range %s: %zu rows (walk %zu, grep %ld)\n", c.text, c.found, c.walked, c.grepped);
        Print("  grep -c on the file", grep, grep, "grep");
        Print("  rangeEntries on the index", query, grep, "grep");
        Print("  rangeEntries on the index", query, read, "read", 10e-3);
        Print("  RangeRows, a walk of the tree", Median(c.walk), grep, "grep");
    }
    std::printf("peak resident memory: %.1f MB\n", double(StatusKiB("VmHWM:")) / 1024.0);
    std::filesystem::remove(file);
    return 0;
}
