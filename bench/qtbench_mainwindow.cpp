// The main window on a generated database, offscreen. Run by hand:
//   QT_QPA_PLATFORM=offscreen build/bench/qtbench_mainwindow [lines]
// Each measurement runs in a child process of its own, so that peak memory
// belongs to one thing. Figures are ratios against baselines of the same run.
#include "AppContext.h"
#include "DatabaseTreeModel.h"
#include "DatabaseTreeView.h"
#include "Dialogs.h"
#include "Unit1.h"
#include "store/Database.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

namespace {

constexpr const char* kBigNick = "BigNickUnder900Hashes";
constexpr const char* kUniqueIp = "250.250.250.250";

long PeakRssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

std::string Hex32(std::mt19937_64& random)
{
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
    std::mt19937_64 random(42);
    const long hashes = lines / 4.6;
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
        const int nicks = (h % 5 == 0) ? 2 : 1;
        for (int n = 0; n < nicks; ++n) {
            const bool big = n == 0 && h % (hashes / 900) == 0;
            out += '\t';
            if (big) {
                out += kBigNick;
            } else {
                out += "player";
                out += std::to_string(nickPool(random));
            }
            out += "\r\n\t\t";
            out += (h == hashes / 2 && n == 0) ? std::string(kUniqueIp) : ip();
            out += "\r\n\t\t";
            out += ip();
            out += "\r\n";
        }
    }
    std::ofstream(path, std::ios::binary) << out;
}

double Ms(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

int RunCore(const QString& file)
{
    const hb::TextEnvironment text = hb::TextEnvironment::Load(std::string());
    QElapsedTimer timer;
    timer.start();
    hb::DatabaseTree tree;
    hb::ReadDatabaseFile(tree, file.toStdString(), *text.codePage);
    std::printf("read_ms %.1f\nentries %zu\npeak_kb %ld\n", Ms(timer), tree.size(), PeakRssKb());
    return 0;
}

int RunWindow(int argc, char** argv, const QString& folder)
{
    QApplication app(argc, argv);
    QtDialogs dialogs;
    AppContext context;
    context.folder = folder;
    context.text = hb::TextEnvironment::Load(context.settingsPath().toStdString());
    context.dialogs = &dialogs;

    QElapsedTimer timer;
    timer.start();
    TForm1 form(context);
    form.show();
    QApplication::processEvents();
    const double startMs = Ms(timer);
    const long startPeak = PeakRssKb();

    auto* view = form.findChild<DatabaseTreeView*>(QStringLiteral("TreeView1"));
    const hb::DatabaseTree& tree = form.tree();
    view->selectEntry(0);
    timer.restart();
    form.ExpandCollapseAll();
    view->viewport()->repaint();
    QApplication::processEvents();
    const double expandMs = Ms(timer);
    const long expandPeak = PeakRssKb();

    hb::DatabaseTree::Index bigNick = hb::DatabaseTree::npos, uniqueIp = hb::DatabaseTree::npos;
    for (hb::DatabaseTree::Index i = 0; i < tree.size(); ++i) {
        if (bigNick == hb::DatabaseTree::npos && tree.text(i) == kBigNick)
            bigNick = i;
        if (tree.text(i) == kUniqueIp)
            uniqueIp = i;
    }
    timer.restart();
    view->selectEntry(uniqueIp); // the first nick or IP selection builds the index
    const double firstFillMs = Ms(timer);
    const int rounds = 200;
    double nickMs = 0, ipMs = 0;
    for (int r = 0; r < rounds; ++r) {
        timer.restart();
        view->selectEntry(bigNick);
        nickMs += Ms(timer);
        timer.restart();
        view->selectEntry(uniqueIp);
        ipMs += Ms(timer);
    }
    view->selectEntry(bigNick);
    const int nickRows = form.findChild<QAbstractItemView*>(QStringLiteral("Grid1"))->model()->rowCount();

    timer.restart();
    for (int i = 0; i < 50; ++i)
        view->verticalScrollBar()->setValue(int(std::uint64_t(i) * 48271 % tree.size()));
    view->viewport()->repaint();
    const double scrollMs = Ms(timer) / 50;

    std::printf("start_ms %.1f\nexpand_ms %.1f\nexpand_peak_kb %ld\nnick_fill_ms %.3f\nnick_rows %d\n"
                "ip_fill_ms %.3f\nscroll_ms %.2f\npeak_kb %ld\nstart_peak_kb %ld\nfirst_fill_ms %.1f\n",
                startMs, expandMs, expandPeak, nickMs / rounds, nickRows, ipMs / rounds, scrollMs,
                PeakRssKb(), startPeak, firstFillMs);
    return 0;
}

QMap<QString, double> Child(const QString& self, const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(self, args);
    process.waitForFinished(-1);
    QMap<QString, double> figures;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            figures[QString::fromUtf8(parts[0])] = parts[1].toDouble();
    }
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--core")
        return RunCore(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::string(argv[1]) == "--window")
        return RunWindow(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    const long lines = argc > 1 ? std::stol(argv[1]) : 3'000'000;
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir dir;
    QMap<QString, double> small, large;
    for (long count : {30'000L, lines}) {
        const QString folder = dir.filePath(QString::number(count));
        QDir().mkpath(folder);
        const QString file = folder + QStringLiteral("/base.txt");
        Generate(file.toStdString(), count);
        std::ofstream(QString(folder + QStringLiteral("/settings.ini")).toStdString(), std::ios::binary)
            << "[baseset]\r\nopenfile=" << file.toStdString() << "\r\n";
        const double fileMb = double(QFileInfo(file).size()) / 1e6;
        const QMap<QString, double> core = Child(self, {QStringLiteral("--core"), file});
        QMap<QString, double> window = Child(self, {QStringLiteral("--window"), folder});
        std::printf("\n%ld lines (%.0f entries), file %.1f MB\n", count, core["entries"], fileMb);
        std::printf("  read into the core tree alone: %.0f ms, peak %.0f MB\n", core["read_ms"],
                    core["peak_kb"] / 1024);
        std::printf("  start-up to a shown window:    %.0f ms = %.2f x the read\n", window["start_ms"],
                    window["start_ms"] / core["read_ms"]);
        std::printf("  expand all:                     %.0f ms = %.2f x the read\n", window["expand_ms"],
                    window["expand_ms"] / core["read_ms"]);
        std::printf("  grid fill, nick (%0.f rows):     %.3f ms\n", window["nick_rows"],
                    window["nick_fill_ms"]);
        std::printf("  grid fill, unique IP:           %.3f ms\n", window["ip_fill_ms"]);
        std::printf("  first IP selection after load:  %.1f ms = %.2f x the read (builds the index)\n",
                    window["first_fill_ms"], window["first_fill_ms"] / core["read_ms"]);
        std::printf("  scroll to a random row + paint: %.2f ms\n", window["scroll_ms"]);
        std::printf("  peak memory of the window:      %.0f MB = %.2f x the file (core read alone: %.2f x)\n",
                    window["peak_kb"] / 1024, window["peak_kb"] * 1024 / 1e6 / fileMb,
                    core["peak_kb"] * 1024 / 1e6 / fileMb);
        (count == 30'000L ? small : large) = window;
    }
    std::printf("\ngrid fill, large / small database: nick %.2f x, unique IP %.2f x\n",
                large["nick_fill_ms"] / small["nick_fill_ms"], large["ip_fill_ms"] / small["ip_fill_ms"]);
    return 0;
}
