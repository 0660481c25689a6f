// Linked accounts and address ranges on a database of about 3 million lines,
// each figure as a ratio against a baseline measured in the same run:
//   read:   ReadDatabaseFile of the file on disk (the baseline of the builds)
//   index:  the grid's cross-reference index and the link index, built
//   links:  Links of a hash at 2 hops     vs the grid fill of a nick (the
//           rows the main window lists for it, notes aside)
//   range:  a range query on the index    vs grep -c of the same prefix on
//           the file, and vs a walk of the whole tree
//   memory: the link index's bytes        vs the file's size
// Wall time and CPU time of this process; grep's CPU time is its own.
// Usage: bench_links [FOLDER]   (default: the system's temporary folder)
#include "ProcessStatus.h"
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
#include <ctime>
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

double CpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The best of several rounds (wall and CPU each).
Time Best(const std::function<void()>& action, int rounds)
{
    Time best;
    for (int r = 0; r < rounds; ++r) {
        const double cpu0 = CpuNow();
        const auto wall0 = std::chrono::steady_clock::now();
        action();
        best.wall = std::min(best.wall,
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
        best.cpu = std::min(best.cpu, CpuNow() - cpu0);
    }
    return best;
}

// The median of one run each over many inputs.
Time Median(std::vector<Time> times)
{
    const auto mid = times.size() / 2;
    std::nth_element(times.begin(), times.begin() + long(mid), times.end(),
                     [](const Time& a, const Time& b) { return a.wall < b.wall; });
    Time wall = times[mid];
    std::nth_element(times.begin(), times.begin() + long(mid), times.end(),
                     [](const Time& a, const Time& b) { return a.cpu < b.cpu; });
    return {wall.wall, times[mid].cpu};
}

Time Once(const std::function<void()>& action)
{
    return Best(action, 1);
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

void Print(const char* name, const Time& t, const Time& base, const char* baseName)
{
    std::printf("%-40s %9.3f ms wall %9.3f ms CPU   ratio %8.4f wall %8.4f CPU  (vs %s)\n", name,
                t.wall * 1e3, t.cpu * 1e3, t.wall / base.wall, t.cpu / base.cpu, baseName);
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
    const std::string file = (folder / "bench_links_db.txt").string();
    const auto codePage = hb::CodePage::Get("windows-1251");
    {
        const hb::LineList lines = Generate(3'000'000);
        hb::WriteDatabaseFile(file, lines, *codePage);
    }
    const auto fileSize = std::filesystem::file_size(file);
    std::printf("database: %.1f MB\n", double(fileSize) / 1e6);

    hb::DatabaseTree tree;
    const Time read = Best([&] { hb::ReadDatabaseFile(tree, file, *codePage); }, 3);
    std::printf("entries: %zu\n", tree.size());
    Print("read (ReadDatabaseFile)", read, read, "read");

    std::optional<hb::CrossReferenceIndex> crossReference;
    const Time crossBuild = Best([&] { crossReference.emplace(tree); }, 3);
    Print("cross-reference index (the grid's)", crossBuild, read, "read");
    const auto collator = std::make_shared<hb::Collator>("ru");
    const long rssBefore = StatusKiB("VmRSS:");
    std::optional<hb::LinkIndex> index;
    const Time linkBuild = Once([&] { index.emplace(tree, *crossReference, collator); });
    const long rssAfter = StatusKiB("VmRSS:");
    Print("link index", linkBuild, read, "read");
    std::printf("%-40s %9.1f MB counted, %.1f MB resident growth; ratio %.3f of the file (counted)\n",
                "link index memory", double(index->memoryUsage()) / 1e6,
                double(rssAfter - rssBefore) / 1024.0, double(index->memoryUsage()) / double(fileSize));
    std::printf("%-40s %9.1f MB; ratio %.3f of the file\n", "cross-reference index memory",
                double(crossReference->memoryUsage()) / 1e6,
                double(crossReference->memoryUsage()) / double(fileSize));

    // 200 hashes and 200 nicks picked across the file.
    std::vector<Index> hashes, nicks;
    std::mt19937 pick(1);
    while (hashes.size() < 200 || nicks.size() < 200) {
        const Index e = Index(pick() % tree.size());
        if (tree.level(e) == 0 && hashes.size() < 200)
            hashes.push_back(e);
        if (tree.level(e) == 1 && nicks.size() < 200 && tree.text(e) != "Player")
            nicks.push_back(e);
    }
    std::vector<Time> gridTimes, linkTimes;
    std::size_t rows = 0, linked = 0, truncated = 0;
    Time worstLinks{0, 0};
    const hb::LinkFilter filter; // limit 10, nothing ignored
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
        worstLinks.wall = std::max(worstLinks.wall, linkTimes.back().wall);
        worstLinks.cpu = std::max(worstLinks.cpu, linkTimes.back().cpu);
    }
    const Time grid = Median(gridTimes);
    Print("grid fill of a nick (median of 200)", grid, grid, "grid fill");
    Print("links of a hash, 2 hops (median of 200)", Median(linkTimes), grid, "grid fill");
    Print("links of a hash, 2 hops (slowest of 200)", worstLinks, grid, "grid fill");
    Print("links of a hash, 2 hops (median of 200)", Median(linkTimes), read, "read");
    Print("links of a hash, 2 hops (slowest of 200)", worstLinks, read, "read");
    std::printf("%-40s %9.1f hashes on average, %zu of 200 stopped by the limits\n", "links found",
                double(linked) / 200, truncated);

    // The whole database within reach: 5 hops through every gateway.
    hb::LinkFilter open;
    open.sharedLimit = 1'000'000'000;
    Index gatewayHash = hb::DatabaseTree::npos;
    for (Index e = 0; e < tree.size() && gatewayHash == hb::DatabaseTree::npos; ++e)
        if (tree.level(e) == 2 && tree.text(e).starts_with("91.200.0."))
            gatewayHash = tree.parent(tree.parent(e));
    std::size_t reached = 0;
    const Time huge = Once([&] {
        const hb::LinkResult result = hb::Links(*index, gatewayHash, 5, open);
        reached = result.hashes.size();
    });
    Print("links, 5 hops, no shared limit", huge, read, "read");
    std::printf("%-40s %9zu hashes (stopped at the limits)\n", "reached", reached);

    // Ranges: a provider's /16 (thousands of rows) and a /24.
    for (const char* text : {"10.1.0.0/16", "10.1.2.", "91.200.0.0/24"}) {
        const hb::AddressRange range = hb::AddressRange::Parse(text);
        std::size_t found = 0;
        const Time query = Best([&] { found = index->rangeEntries(range).size(); }, 5);
        std::size_t walked = 0;
        const Time walk = Best([&] { walked = hb::RangeRows(tree, range).size(); }, 3);
        // grep of the same lines: two TABs, then the prefix of the range.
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
        std::string pattern = "^\t\t" + prefix;
        std::string escaped;
        for (const char c : pattern)
            escaped += c == '.' ? std::string("\\.") : std::string(1, c);
        long grepped = 0;
        Time grep;
        for (int r = 0; r < 3; ++r) {
            const Time t = RunGrep(escaped, file, grepped);
            grep.wall = std::min(grep.wall, t.wall);
            grep.cpu = std::min(grep.cpu, t.cpu);
        }
        std::printf("range %s: %zu rows (walk %zu, grep %ld)\n", text, found, walked, grepped);
        Print("  grep -c on the file", grep, grep, "grep");
        Print("  rangeEntries on the index", query, grep, "grep");
        Print("  rangeEntries on the index", query, read, "read");
        Print("  RangeRows, a walk of the tree", walk, grep, "grep");
    }
    std::printf("peak resident memory: %.1f MB\n", double(StatusKiB("VmHWM:")) / 1024.0);
    std::filesystem::remove(file);
    return 0;
}
