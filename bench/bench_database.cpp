// Reading and writing a database of about 3 million lines, each figure as a
// ratio against a baseline measured in the same run:
//   read:  ReadDatabaseFile          vs reading the file and splitting it into lines
//   peak:  the reader's peak memory  vs the file's size (each in a child process)
//   write: WriteDatabaseFile         vs one write() of the same bytes
// Usage: bench_database [FOLDER]   (default: the system's temporary folder)
#include "ProcessStatus.h"
#include "base/LargeBuffer.h"
#include "store/Database.h"
#include "store/SafeWrite.h"
#include "text/TextCodec.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The best time of each action over several rounds, taken in turns so that
// both see the same load of a shared machine.
std::vector<double> BestSeconds(const std::vector<std::function<void()>>& actions, int rounds)
{
    std::vector<double> best(actions.size(), 1e300);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < actions.size(); ++i) {
            const auto start = Clock::now();
            actions[i]();
            best[i] = std::min(best[i], std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    return best;
}

// 650k hashes, 1.2 nicks per hash, 2 IPs per nick; one nick in ten is Cyrillic.
hb::LineList GenerateDatabase()
{
    std::mt19937_64 random(2024);
    const char* hex = "0123456789abcdefghijklmnopqrstuvwxyz";
    const char* latin[] = {"Vasya", "Petya", "xXx_Killer", "Sniper", "noob", "Player", "Gamer", "Shadow"};
    const char* cyrillic[] = {"Вася", "Петя", "Снайпер", "Тень"};
    hb::LineList lines;
    lines.reserve(3000000, 50 << 20);
    std::string line;
    for (int h = 0; h < 650000; ++h) {
        line.clear();
        for (int i = 0; i < 32; ++i)
            line += hex[random() % 36];
        lines.push_back(line);
        const int nicks = random() % 5 == 0 ? 2 : 1;
        for (int n = 0; n < nicks; ++n) {
            line.assign(1, '\t');
            line.append(std::string_view(random() % 10 == 0 ? cyrillic[random() % 4] : latin[random() % 8]));
            line += std::to_string(random() % 1000);
            lines.push_back(line);
            for (int ip = 0; ip < 2; ++ip) {
                line.assign(2, '\t');
                for (int part = 0; part < 4; ++part) {
                    if (part)
                        line += '.';
                    line += std::to_string(random() % 256);
                }
                lines.push_back(line);
            }
        }
    }
    return lines;
}

void WriteOnce(const std::string& path, const std::string& bytes, bool sync)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::perror("write"), std::exit(1);
    if (sync)
        ::fsync(fd);
    ::close(fd);
}

// Child mode: peak memory of one read, printed in KiB above the starting size.
int PeakChild(const std::string& mode, const std::string& path)
{
    const long before = StatusKiB("VmRSS:");
    const auto codePage = hb::CodePage::Get("windows-1251");
    std::size_t keep = 0;
    if (mode == "--peak-read") {
        hb::DatabaseTree tree;
        hb::ReadDatabaseFile(tree, path, *codePage);
        keep = tree.size();
    } else {
        const std::string bytes = hb::ReadWholeFile(path);
        keep = hb::SplitLines(bytes).size();
    }
    std::printf("%ld %zu\n", StatusKiB("VmHWM:") - before, keep);
    return 0;
}

long PeakOf(const std::string& mode, const std::string& path)
{
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::execl("/proc/self/exe", "bench_database", mode.c_str(), path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char buffer[128] = {};
    const ssize_t got = ::read(out[0], buffer, sizeof buffer - 1);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return got > 0 ? std::atol(buffer) : -1;
}

} // namespace

int main(int argc, char* argv[])
{
    hb::ReturnLargeBlocksWhenFreed();
    if (argc == 3 && std::string(argv[1]).rfind("--peak", 0) == 0)
        return PeakChild(argv[1], argv[2]);

    const std::filesystem::path folder =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    const std::filesystem::path work = folder / ("hashbase-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    const std::string dbPath = (work / "db.txt").string();
    const std::string plainPath = (work / "plain.txt").string();
    const auto codePage = hb::CodePage::Get("windows-1251");

    const hb::LineList lines = GenerateDatabase();
    const std::string bytes = hb::EncodeDatabaseLines(lines, *codePage);
    hb::WriteDatabaseFile(dbPath, lines, *codePage);
    std::printf("database: %zu lines, %.1f MB\n", lines.size(), bytes.size() / 1e6);

    // Reading.
    hb::DatabaseTree tree;
    std::size_t baselineLines = 0;
    const std::vector<double> read = BestSeconds({[&] {
                                                      const std::string file = hb::ReadWholeFile(dbPath);
                                                      baselineLines = hb::SplitLines(file).size();
                                                  },
                                                  [&] { hb::ReadDatabaseFile(tree, dbPath, *codePage); }},
                                                 7);
    if (tree.size() != baselineLines)
        std::printf("MISMATCH: tree %zu entries, file %zu lines\n", tree.size(), baselineLines);
    const hb::DatabaseCounts counts = hb::CountDatabase(tree);
    std::printf("read:  ReadDatabaseFile %.3f s, read + split lines %.3f s: ratio %.2f (target <= 2)\n",
                read[1], read[0], read[1] / read[0]);
    std::printf("       %d hashes, %d nicks; tree uses %.1f MB for %.1f MB of file (%.2f)\n", counts.hashes,
                counts.nicks, tree.memoryUsage() / 1e6, bytes.size() / 1e6,
                double(tree.memoryUsage()) / bytes.size());
    tree.clear();

    // Peak memory, each read in a fresh process.
    const long readPeakKiB = PeakOf("--peak-read", dbPath);
    const long splitPeakKiB = PeakOf("--peak-split", dbPath);
    const double fileKiB = bytes.size() / 1024.0;
    std::printf("peak:  ReadDatabaseFile +%.1f MB = %.2f x file size (target <= 2); "
                "read + split lines +%.1f MB = %.2f x\n",
                readPeakKiB * 1024 / 1e6, readPeakKiB / fileKiB, splitPeakKiB * 1024 / 1e6,
                splitPeakKiB / fileKiB);

    // Writing. The database write syncs the file to disk, so the baseline is
    // shown with and without fsync.
    const std::vector<double> write = BestSeconds(
        {[&] { WriteOnce(plainPath, bytes, true); }, [&] { WriteOnce(plainPath, bytes, false); },
         [&] { hb::WriteDatabaseFile(dbPath, lines, *codePage); }, [&] { hb::SafeWriteFile(dbPath, bytes); }},
        7);
    std::printf("write: WriteDatabaseFile %.3f s, one write() + fsync %.3f s: ratio %.2f (target <= 2)\n",
                write[2], write[0], write[2] / write[0]);
    std::printf("       one write() without fsync %.3f s: ratio %.2f\n", write[1], write[2] / write[1]);
    std::printf("       of it SafeWriteFile of the encoded bytes %.3f s: ratio %.2f to write() + fsync\n",
                write[3], write[3] / write[0]);

    std::filesystem::remove_all(work);
    return 0;
}
