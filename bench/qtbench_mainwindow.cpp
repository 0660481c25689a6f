// The main window on a generated database, offscreen. Run by hand:
//   QT_QPA_PLATFORM=offscreen build/bench/qtbench_mainwindow [lines]
// Each measurement runs in a child process of its own, so that peak memory
// belongs to one thing. Figures are ratios against baselines of the same run:
// rounds (BENCH_RUNS, at least 3) alternate the core's read and the window,
// each figure is the median of its rounds in wall and in CPU time, the peaks
// the largest, with the load average printed at each round.
#include "AppContext.h"
#include "DatabaseTreeModel.h"
#include "DatabaseTreeView.h"
#include "Dialogs.h"
#include "ProcessStatus.h"
#include "Unit1.h"
#include "base/LargeBuffer.h"
#include "store/Database.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char* kBigNick = "BigNickUnder900Hashes";
// Generate keeps the third number of its random IPs between 0 and 63, so the 250 here cannot come
// up by chance and the address stands once in the file.
constexpr const char* kUniqueIp = "250.250.250.250";

// VmHWM is the kernel's high-water mark of the process's resident memory. It does not fall when
// memory is freed, so a later reading covers the earlier steps as well.
long PeakRssKb()
{
    return StatusKiB("VmHWM:");
}

std::string Hex32(std::mt19937_64& random)
{
    // Room for 32 hex digits and the terminating null. %016llx pads each half with zeros, so a
    // small random value still gives a hash of full length.
    char buffer[33];
    std::snprintf(buffer, sizeof buffer, "%016llx%016llx", (unsigned long long)random(),
                  (unsigned long long)random());
    return buffer;
}

// About 'lines' lines: hashes with 1.2 nicks each and 2 IPs per nick; nicks
// and IPs drawn from pools so that they repeat across hashes; one nick under
// 900 hashes and one IP that stands once.
void Generate(const std::string& path, long lines)
{
    // The fixed seed makes the same number of lines give the same database again, so that figures
    // from two runs of one build describe the same data.
    std::mt19937_64 random(42);
    // A hash takes one line and each nick three, its own and its two IPs: 1 + 1.2 * 3 = 4.6 lines
    // a hash. So 30,000 lines make 6,521 hashes.
    const long hashes = lines / 4.6;
    // Both bounds are inclusive: 6,521 hashes draw nick numbers from 0 to 3,260. There are more
    // draws than numbers, so nicks recur under several hashes.
    std::uniform_int_distribution<long> nickPool(0, hashes / 2);
    std::uniform_int_distribution<int> octet(1, 254);
    std::string out;
    out.reserve(std::size_t(lines) * 22);
    auto ip = [&] {
        return std::to_string(octet(random)) + "." + std::to_string(octet(random)) + "." +
               std::to_string(octet(random) % 64) + "." + std::to_string(octet(random));
    };
    for (long h = 0; h < hashes; ++h) {
        out += Hex32(random) + "\r\n";
        // One hash in five gets a second nick, which gives the average of 1.2.
        const int nicks = (h % 5 == 0) ? 2 : 1;
        for (int n = 0; n < nicks; ++n) {
            // The step spreads the big nick evenly over the file. With 6,521 hashes it is 6521 /
            // 900 = 7, which gives 932 hashes; with 652,173 it is 724, which gives 901. The test
            // on n keeps the nick to once per hash.
            const bool big = n == 0 && h % (hashes / 900) == 0;
            out += '\t';
            if (big) {
                out += kBigNick;
            } else {
                out += "player";
                out += std::to_string(nickPool(random));
            }
            out += "\r\n\t\t";
            // The middle hash's first nick gets the unique IP. Without the test on n, a middle
            // hash with two nicks would hold the address twice.
            out += (h == hashes / 2 && n == 0) ? std::string(kUniqueIp) : ip();
            out += "\r\n\t\t";
            out += ip();
            out += "\r\n";
        }
    }
    // Binary mode keeps the "\r\n" as written on every platform. The temporary stream closes at
    // the end of the statement, so the file is complete before a child process opens it.
    std::ofstream(path, std::ios::binary) << out;
}

double CpuMs()
{
    return ProcessCpuSeconds() * 1e3;
}

// Wall and CPU time of this process since the last restart, in ms.
class Stopwatch {
  public:
    Stopwatch() { restart(); }
    void restart()
    {
        // The CPU reading comes first, so that the time it takes is not counted as wall time.
        cpu_ = CpuMs();
        wall_.start();
    }
    double ms() const { return double(wall_.nsecsElapsed()) / 1e6; }
    double cpuMs() const { return CpuMs() - cpu_; }

  private:
    QElapsedTimer wall_;
    double cpu_ = 0;
};

int RunCore(const QString& file)
{
    // Loaded before the stopwatch starts, so that the read figures hold no set-up of the code
    // page.
    const hb::TextEnvironment text = hb::TextEnvironment::Load(std::string());
    Stopwatch timer;
    hb::DatabaseTree tree;
    hb::ReadDatabaseFile(tree, file.toStdString(), *text.codePage);
    // Each figure is one line of a key, a single space and a number, the form that Child parses.
    // main looks the figures up by these exact keys.
    std::printf("read_ms %.3f\nread_cpu_ms %.3f\nentries %zu\npeak_kb %ld\n", timer.ms(), timer.cpuMs(),
                tree.size(), PeakRssKb());
    return 0;
}

int RunWindow(int argc, char** argv, const QString& folder)
{
    QApplication app(argc, argv);
    // The form is built on context, and context points to dialogs. Both are declared before the
    // form and so are destroyed after it.
    QtDialogs dialogs;
    AppContext context;
    context.folder = folder;
    context.text = hb::TextEnvironment::Load(context.settingsPath().toStdString());
    context.dialogs = &dialogs;

    // The stretch runs from the form's constructor through the events pending after show. The
    // steps below index the tree, so the database must be loaded by its end.
    Stopwatch timer;
    TForm1 form(context);
    form.show();
    QApplication::processEvents();
    const double startMs = timer.ms(), startCpuMs = timer.cpuMs();
    // Read before the expansion, which could raise the mark for good.
    const long startPeak = PeakRssKb();

    auto* view = form.findChild<DatabaseTreeView*>(QStringLiteral("TreeView1"));
    const hb::DatabaseTree& tree = form.tree();
    // Selected before the restart, so that the cost of this selection stays out of the expand
    // figure.
    view->selectEntry(0);
    timer.restart();
    form.ExpandCollapseAll();
    // repaint draws at once instead of queueing an update, so the drawing falls inside the
    // measured time; processEvents then runs what the expansion left pending.
    view->viewport()->repaint();
    QApplication::processEvents();
    const double expandMs = timer.ms(), expandCpuMs = timer.cpuMs();
    const long expandPeak = PeakRssKb();

    hb::DatabaseTree::Index bigNick = hb::DatabaseTree::npos, uniqueIp = hb::DatabaseTree::npos;
    // This linear search lies outside the timed stretches, as the stopwatch restarts after it. The
    // big nick has some 900 entries, of which the first is kept.
    for (hb::DatabaseTree::Index i = 0; i < tree.size(); ++i) {
        if (bigNick == hb::DatabaseTree::npos && tree.text(i) == kBigNick)
            bigNick = i;
        if (tree.text(i) == kUniqueIp)
            uniqueIp = i;
    }
    timer.restart();
    view->selectEntry(uniqueIp); // the first nick or IP selection builds the index
    const double firstFillMs = timer.ms(), firstFillCpuMs = timer.cpuMs();
    // Nick and IP alternate, so each call moves the selection to another entry and does not select
    // the current one again. The sums are divided by the number of rounds when printed.
    const int rounds = 200;
    double nickMs = 0, ipMs = 0, nickCpuMs = 0, ipCpuMs = 0;
    for (int r = 0; r < rounds; ++r) {
        timer.restart();
        view->selectEntry(bigNick);
        nickMs += timer.ms();
        nickCpuMs += timer.cpuMs();
        timer.restart();
        view->selectEntry(uniqueIp);
        ipMs += timer.ms();
        ipCpuMs += timer.cpuMs();
    }
    // The loop ends on the unique IP, so the nick is selected once more to have its rows in the
    // grid when they are counted.
    view->selectEntry(bigNick);
    const int nickRows = form.findChild<QAbstractItemView*>(QStringLiteral("Grid1"))->model()->rowCount();

    // The multiplier scatters the positions over the tree, and the remainder keeps them below its
    // size. With 30,000 entries, i = 0, 1, 2 give 0, 18271, 6542. The positions are the same in
    // each round, so rounds compare like with like.
    timer.restart();
    for (int i = 0; i < 50; ++i)
        view->verticalScrollBar()->setValue(int(std::uint64_t(i) * 48271 % tree.size()));
    view->viewport()->repaint();
    const double scrollMs = timer.ms() / 50, scrollCpuMs = timer.cpuMs() / 50;

    std::printf("start_ms %.3f\nexpand_ms %.3f\nexpand_peak_kb %ld\nnick_fill_ms %.3f\nnick_rows %d\n"
                "ip_fill_ms %.3f\nscroll_ms %.3f\npeak_kb %ld\nstart_peak_kb %ld\nfirst_fill_ms %.3f\n",
                startMs, expandMs, expandPeak, nickMs / rounds, nickRows, ipMs / rounds, scrollMs,
                PeakRssKb(), startPeak, firstFillMs);
    std::printf("start_cpu_ms %.3f\nexpand_cpu_ms %.3f\nnick_fill_cpu_ms %.3f\nip_fill_cpu_ms %.3f\n"
                "scroll_cpu_ms %.3f\nfirst_fill_cpu_ms %.3f\n",
                startCpuMs, expandCpuMs, nickCpuMs / rounds, ipCpuMs / rounds, scrollCpuMs, firstFillCpuMs);
    return 0;
}

QMap<QString, double> Child(const QString& self, const QStringList& args)
{
    QProcess process;
    // The child's standard error goes straight to this process's own, so its messages stay visible
    // and do not mix with the figures on standard output.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(self, args);
    // -1 waits without a limit; the default of 30 seconds could cut off a child that works on a
    // large database.
    process.waitForFinished(-1);
    QMap<QString, double> figures;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        // "read_ms 12.500" becomes the entry read_ms = 12.5. Lines of another shape are skipped,
        // such as the empty piece after the last line break.
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            figures[QString::fromUtf8(parts[0])] = parts[1].toDouble();
    }
    return figures;
}

// The figures of several rounds of one kind of child.
class Rounds {
  public:
    void add(const QMap<QString, double>& figures) { rounds_.push_back(figures); }
    double median(const QString& key) const
    {
        // A key that a round lacks counts as 0 here and in largest, since QMap::value returns a
        // default-built number for it.
        std::vector<double> values;
        for (const auto& round : rounds_)
            values.push_back(round.value(key));
        return MedianOf(values);
    }
    double largest(const QString& key) const
    {
        double most = 0;
        for (const auto& round : rounds_)
            most = std::max(most, round.value(key));
        return most;
    }

  private:
    std::vector<QMap<QString, double>> rounds_;
};

} // namespace

int main(int argc, char** argv)
{
    hb::ReturnLargeBlocksWhenFreed();
    // The child modes branch off before the QCoreApplication below is built: a process can hold
    // one application object, and RunWindow makes a QApplication of its own.
    if (argc == 3 && std::string(argv[1]) == "--core")
        return RunCore(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::string(argv[1]) == "--window")
        return RunWindow(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    const long lines = argc > 1 ? std::stol(argv[1]) : 3'000'000;
    const int runs = BenchRuns();
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir dir;
    Rounds small, large;
    for (long count : {30'000L, lines}) {
        // Each size has a folder of its own, because the window child is given a folder and finds
        // both settings and database through it.
        const QString folder = dir.filePath(QString::number(count));
        QDir().mkpath(folder);
        const QString file = folder + QStringLiteral("/base.txt");
        Generate(file.toStdString(), count);
        // The window child takes no database path; this setting names the file for it.
        std::ofstream(QString(folder + QStringLiteral("/settings.ini")).toStdString(), std::ios::binary)
            << "[baseset]\r\nopenfile=" << file.toStdString() << "\r\n";
        // Millions of bytes, the unit that the memory ratio below divides by.
        const double fileMb = double(QFileInfo(file).size()) / 1e6;
        std::printf("\n%ld lines, file %.1f MB: %d rounds of the read alone, then the window\n", count,
                    fileMb, runs);
        Rounds core, window;
        for (int round = 1; round <= runs; ++round) {
            const double load = LoadAverage();
            core.add(Child(self, {QStringLiteral("--core"), file}));
            window.add(Child(self, {QStringLiteral("--window"), folder}));
            std::printf("  round %d: load %.2f\n", round, load);
        }
        const double readMs = core.median(QStringLiteral("read_ms"));
        const double readCpuMs = core.median(QStringLiteral("read_cpu_ms"));
        // A window's figure KEY_ms (KEY_cpu_ms for its CPU time), against the read or not.
        const auto timed = [&](const std::string& what, const char* key, bool againstRead) {
            // The key "start" selects start_ms and start_cpu_ms, so a new figure needs both lines
            // in RunWindow's output.
            const double wall = window.median(QString::fromLatin1(key) + QStringLiteral("_ms"));
            const double cpu = window.median(QString::fromLatin1(key) + QStringLiteral("_cpu_ms"));
            std::printf("  %-36s %9.3f ms, CPU %9.3f ms", (what + ":").c_str(), wall, cpu);
            if (againstRead)
                std::printf(" = %.2f x the read, CPU %.2f x", wall / readMs, cpu / readCpuMs);
            std::printf("\n");
        };
        std::printf("  medians of the rounds; %.0f entries\n", core.median(QStringLiteral("entries")));
        std::printf("  %-36s %9.3f ms, CPU %9.3f ms, peak %.0f MB\n",
                    "read into the core tree alone:", readMs, readCpuMs,
                    core.largest(QStringLiteral("peak_kb")) / 1024);
        timed("start-up to a shown window", "start", true);
        timed("expand all", "expand", true);
        timed("grid fill, nick (" + std::to_string(long(window.median(QStringLiteral("nick_rows")))) +
                  " rows)",
              "nick_fill", false);
        timed("grid fill, unique IP", "ip_fill", false);
        timed("first IP selection after load", "first_fill", true); // it builds the index
        timed("scroll to a random row + paint", "scroll", false);
        // The ratio turns KiB into millions of bytes first, to match fileMb: a peak of 200,000 KiB
        // is 204.8 MB, which is 4.10 x a file of 50 MB.
        std::printf(
            "  %-36s %.0f MB = %.2f x the file (core read alone: %.2f x), the largest of the rounds\n",
            "peak memory of the window:", window.largest(QStringLiteral("peak_kb")) / 1024,
            window.largest(QStringLiteral("peak_kb")) * 1024 / 1e6 / fileMb,
            core.largest(QStringLiteral("peak_kb")) * 1024 / 1e6 / fileMb);
        (count == 30'000L ? small : large) = window;
    }
    // The big nick stands under about as many hashes in both databases, so a ratio near 1 means
    // that the time to fill the grid does not grow with the database.
    std::printf(
        "\ngrid fill, large / small database (medians): nick %.2f x (CPU %.2f x), unique IP %.2f x "
        "(CPU %.2f x)\n",
        large.median(QStringLiteral("nick_fill_ms")) / small.median(QStringLiteral("nick_fill_ms")),
        large.median(QStringLiteral("nick_fill_cpu_ms")) / small.median(QStringLiteral("nick_fill_cpu_ms")),
        large.median(QStringLiteral("ip_fill_ms")) / small.median(QStringLiteral("ip_fill_ms")),
        large.median(QStringLiteral("ip_fill_cpu_ms")) / small.median(QStringLiteral("ip_fill_cpu_ms")));
    return 0;
}
