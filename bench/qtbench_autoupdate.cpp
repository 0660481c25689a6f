// One auto-update cycle of the main window (offscreen: flatten the tree shown,
// read every listed log, group, save, reload the tree) against
// `hashbase-cli update` of the same database with the same logs, in the same
// run. Both start from identical copies of the database, so their outputs
// must come out byte for byte the same; the bench checks that too. Run by hand:
//
//   ./build/qtbench_autoupdate [MB per log, default 100] [work folder, default /tmp]
//
// The database has about 3 million lines; ten logs are listed. Prints the
// times of two rounds and the ratio cycle / command line of the faster ones.
//
// Then the refresh cycles as the timer runs them, against reading the
// database (ReadDatabaseFile) just before each: a window over a fresh copy
// with one log listed, whose first cycle reads it whole, then cycles with the
// log unchanged and one after 10 MB were appended; once over the database as
// generated (not in the order the program writes) and once over the same
// database as the program writes it. BENCH_ONLY=cycle runs only this part.
#include "AppContext.h"
#include "Dialogs.h"
#include "ProcessStatus.h"
#include "Unit1.h"
#include "base/LargeBuffer.h"
#include "store/Database.h"
#include "text/TextCodec.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMetaObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kHashes = 230000; // x (1 hash + 2 nicks + 10 IPs) = 2.99 million lines
constexpr int kLogs = 10;

class FailingDialogs : public QtDialogs {
  public:
    void showError(QWidget*, const QString& message) override
    {
        std::fprintf(stderr, "error: %s\n", qPrintable(message));
        std::exit(1);
    }
};

std::string HashOf(std::uint64_t n)
{
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx", (unsigned long long)(n * 0x9E3779B97F4A7C15ull),
                  (unsigned long long)(n * 0xC2B2AE3D27D4EB4Full + 7));
    return text;
}

std::string NickOf(std::uint64_t n)
{
    static const char* stems[] = {"Player", "Игрок",   "sniper",     "Волк",
                                  "ghost",  "Медведь", "xXx_killer", "Snake"};
    return std::string(stems[n % 8]) + "_" + std::to_string(n);
}

std::string IpOf(std::uint64_t n)
{
    return std::to_string(10 + n % 200) + "." + std::to_string((n >> 8) % 256) + "." +
           std::to_string((n >> 16) % 256) + "." + std::to_string(1 + (n >> 24) % 250);
}

void WriteBytes(const QString& path, const std::string& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        qFatal("cannot write %s", qPrintable(path));
}

void GenerateDatabase(const QString& path, const hb::CodePage& codePage)
{
    hb::LineList lines;
    lines.reserve(std::size_t(kHashes) * 13, std::size_t(kHashes) * 13 * 16);
    std::string line;
    for (int h = 0; h < kHashes; ++h) {
        lines.push_back(HashOf(h));
        for (int k = 0; k < 2; ++k) {
            const std::uint64_t nick = std::uint64_t(h) * 2 + k;
            line.assign(1, '\t').append(NickOf(nick));
            lines.push_back(line);
            for (int i = 0; i < 5; ++i) {
                line.assign(2, '\t').append(IpOf(nick * 5 + i + 1));
                lines.push_back(line);
            }
        }
    }
    hb::WriteDatabaseFile(path.toStdString(), lines, codePage);
}

// A server log: one line in five a session line; the players are half those
// of the database and half new ones, about one distinct record per
// 'perDistinct' session lines; the rest chat and noise.
void GenerateLog(const QString& path, int index, std::int64_t bytes, const hb::CodePage& codePage,
                 int perDistinct = 5, bool append = false)
{
    std::mt19937_64 random(1000 + index);
    const std::int64_t sessionLines = bytes / 100 / 5;
    const std::uint64_t distinct = std::uint64_t(std::max<std::int64_t>(1, sessionLines / perDistinct));
    std::string text;
    text.reserve(std::size_t(bytes) + 4096);
    std::string line;
    while (std::int64_t(text.size()) < bytes) {
        const std::uint64_t r = random();
        line = "[2026-12-15 " + std::to_string(10 + r % 12) + ":" + std::to_string(10 + (r >> 8) % 50) + ":" +
               std::to_string(10 + (r >> 16) % 50) + "] ";
        if (r % 5 == 0) {
            const std::uint64_t player = (r >> 24) % distinct;
            const bool known = player % 2 == 0;
            const std::uint64_t hash =
                known ? (player * 7919) % kHashes : kHashes + index * distinct + player;
            const std::uint64_t nick = known ? hash * 2 + player % 2 : hash * 2;
            const std::uint64_t ip = known ? nick * 5 + 1 + player % 5 : nick * 5 + 1;
            line += "session id " + std::to_string(r >> 40) + " (name: " + NickOf(nick) +
                    "), hash: " + HashOf(hash) + ", ip: " + IpOf(ip) + ":" + std::to_string(27015 + r % 10) +
                    ", version 1.0006";
        } else if (r % 5 == 1) {
            line += "chat (name: " + NickOf((r >> 20) % 500000) + "), says: привет всем, кто в игре?";
        } else {
            line += "server: frame " + std::to_string(r >> 30) + " time " + std::to_string((r >> 12) % 1000) +
                    " ms, entities " + std::to_string((r >> 22) % 4000) + ", memory ok";
        }
        line += "\r\n";
        text += line;
    }
    if (!append) {
        WriteBytes(path, codePage.encode(text));
        return;
    }
    QFile file(path);
    const std::string bytesOut = codePage.encode(text);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) ||
        file.write(bytesOut.data(), qint64(bytesOut.size())) != qint64(bytesOut.size()))
        qFatal("cannot append to %s", qPrintable(path));
}

// Starts a new peak of the resident size (Linux: clear_refs 5 resets VmHWM).
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Measure {
    double wall = 0, cpu = 0;
    double residentMiB = 0; // before
    double peakMiB = 0;     // the process's largest resident size meanwhile
};

template <class F> Measure Measured(F&& work)
{
    ResetPeak();
    const double before = double(StatusKiB("VmRSS:")) / 1024.0;
    QElapsedTimer timer;
    timer.start();
    const double cpu = ProcessCpuSeconds();
    work();
    Measure m;
    m.wall = double(timer.nsecsElapsed()) / 1e9;
    m.cpu = ProcessCpuSeconds() - cpu;
    m.residentMiB = before;
    m.peakMiB = double(StatusKiB("VmHWM:")) / 1024.0;
    return m;
}

QByteArray Digest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// The main window over the settings.ini of dir, shown; any dialog ends the run.
struct MainWindow {
    FailingDialogs dialogs;
    AppContext context;
    std::unique_ptr<TForm1> window;

    explicit MainWindow(const QDir& dir)
    {
        context.folder = dir.path();
        context.dialogs = &dialogs;
        context.text = hb::TextEnvironment::Load(context.settingsPath().toStdString(),
                                                 std::string("windows-1251"), std::string("ru"));
        window = std::make_unique<TForm1>(context);
        window->show();
        QCoreApplication::processEvents();
    }
};

double RunCli(const QString& cli, const QString& db, const QStringList& logs)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(cli, QStringList{QStringLiteral("--codepage"), QStringLiteral("windows-1251"),
                                   QStringLiteral("--locale"), QStringLiteral("ru"), QStringLiteral("update"),
                                   db} +
                           logs);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        qFatal("hashbase-cli update failed");
    return timer.elapsed() / 1000.0;
}

double RunCycle(TForm1& window)
{
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(&window, "Timer1Timer", Qt::DirectConnection);
    return timer.elapsed() / 1000.0;
}

} // namespace

namespace {

// One cycle against `hashbase-cli update` of the same database with the same logs.
void CompareWithCommandLine(const QDir& dir, const QString& cli, std::int64_t logBytes,
                            const hb::CodePage& cp)
{
    const hb::CodePage* codePage = &cp;
    QElapsedTimer generation;
    generation.start();
    const QString cycleDb = dir.filePath(QStringLiteral("cycle.txt"));
    const QString cliDb = dir.filePath(QStringLiteral("cli.txt"));
    GenerateDatabase(cycleDb, *codePage);
    QFile::copy(cycleDb, cliDb);
    QStringList logs;
    for (int i = 0; i < kLogs; ++i) {
        logs << dir.filePath(QStringLiteral("server%1.log").arg(i));
        GenerateLog(logs.back(), i, logBytes, *codePage);
    }
    std::printf("generated a %.0f MB database and %d logs of %lld MB in %.1f s\n",
                QFileInfo(cycleDb).size() / 1048576.0, kLogs, (long long)(logBytes >> 20),
                generation.elapsed() / 1000.0);

    QString settings =
        QStringLiteral("[baseset]\r\nopenfile=%1\r\ntimeout=10\r\nupdate=1\r\n[autoupdatefiles]\r\n")
            .arg(cycleDb);
    for (int i = 0; i < kLogs; ++i)
        settings += QStringLiteral("file%1=%2\r\n").arg(i).arg(logs[i]);
    WriteBytes(dir.filePath(QStringLiteral("settings.ini")), settings.toStdString());

    MainWindow opened(dir);
    TForm1& window = *opened.window;
    std::printf("database shown: %s\n",
                qPrintable(window.findChild<QLabel*>(QStringLiteral("Label1"))->text()));

    double bestCli = 1e9;
    double bestCycle = 1e9;
    for (int round = 1; round <= 2; ++round) {
        const double cliTime = RunCli(cli, cliDb, logs);
        const double cycleTime = RunCycle(window);
        QCoreApplication::processEvents();
        std::printf("round %d: hashbase-cli update %.2f s, cycle %.2f s (%s)\n", round, cliTime, cycleTime,
                    qPrintable(window.findChild<QLabel*>(QStringLiteral("StatusPanel2"))->text()));
        if (Digest(cliDb) != Digest(cycleDb))
            qFatal("the cycle and the command line wrote different databases");
        bestCli = std::min(bestCli, cliTime);
        bestCycle = std::min(bestCycle, cycleTime);
    }
    std::printf("cycle / hashbase-cli update = %.2f (best of two rounds; target <= 1.3)\n",
                bestCycle / bestCli);
}

// The window's refresh cycles against reading the database, in one run. The
// database is as generated (its hash groups and nicks are not in the order
// the program writes, as in a file another tool wrote), or, with 'cli', as
// hashbase-cli rewrites it (an update with an empty log): the file the
// program wrote itself.
void BenchCycles(const QDir& dir, const hb::CodePage& codePage, const QString& cli = {})
{
    const QString db = dir.filePath(QStringLiteral("refresh.txt"));
    const QString log = dir.filePath(QStringLiteral("refresh.log"));
    GenerateDatabase(db, codePage);
    if (!cli.isEmpty()) {
        const QString empty = dir.filePath(QStringLiteral("empty.log"));
        WriteBytes(empty, {});
        RunCli(cli, db, {empty});
    }
    GenerateLog(log, 20, std::int64_t{10} << 20, codePage, 2);
    const QString settings =
        QStringLiteral(
            "[baseset]\r\nopenfile=%1\r\ntimeout=10\r\nupdate=1\r\n[autoupdatefiles]\r\nfile0=%2\r\n")
            .arg(db, log);
    WriteBytes(dir.filePath(QStringLiteral("settings.ini")), settings.toStdString());

    MainWindow opened(dir);
    TForm1& window = *opened.window;
    const double dbMiB = double(QFileInfo(db).size()) / 1048576.0;
    std::printf("refresh cycles: a %.0f MiB database %s, %s, one 10 MB log listed (load %.2f)\n", dbMiB,
                cli.isEmpty() ? "as generated, not in the written order" : "as the program writes it",
                qPrintable(window.findChild<QLabel*>(QStringLiteral("Label1"))->text()), LoadAverage());

    struct Pair {
        Measure read, cycle;
    };
    auto one = [&] {
        Pair p;
        p.read = Measured([&] {
            hb::DatabaseTree tree;
            hb::ReadDatabaseFile(tree, db.toStdString(), codePage);
        });
        p.cycle = Measured([&] {
            QMetaObject::invokeMethod(&window, "Timer1Timer", Qt::DirectConnection);
            QCoreApplication::processEvents(); // the tree view takes the new tree
        });
        return p;
    };
    auto report = [&](const char* what, const char* target, int runs) {
        std::vector<Pair> pairs;
        for (int k = 0; k < runs; ++k)
            pairs.push_back(one());
        std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
            return a.cycle.wall / a.read.wall < b.cycle.wall / b.read.wall;
        });
        const Pair& p = pairs[pairs.size() / 2];
        std::printf(
            "cycle, %s%s: %.2f s vs reading the database %.2f s = %.2fx wall%s; CPU %.2f s vs %.2f s = "
            "%.2fx; process peak %.0f MiB vs %.0f MiB (resident before %.0f MiB, the file %.0f MiB) (%s)\n",
            what, runs > 1 ? " (median)" : "", p.cycle.wall, p.read.wall, p.cycle.wall / p.read.wall, target,
            p.cycle.cpu, p.read.cpu, p.cycle.cpu / p.read.cpu, p.cycle.peakMiB, p.read.peakMiB,
            p.cycle.residentMiB, dbMiB,
            qPrintable(window.findChild<QLabel*>(QStringLiteral("StatusPanel2"))->text()));
    };
    report("first, the log read whole", "", 1);
    report("the log unchanged", " (target <= 2x)",
           qEnvironmentVariableIsSet("BENCH_RUNS") ? std::max(1, qEnvironmentVariableIntValue("BENCH_RUNS"))
                                                   : 5);
    GenerateLog(log, 21, std::int64_t{10} << 20, codePage, 2, true);
    report("10 MB appended", " (target <= 5x)", 1);

    // What the window shows is what reading the file gives.
    hb::DatabaseTree read;
    hb::ReadDatabaseFile(read, db.toStdString(), codePage);
    const hb::DatabaseTree& shown = window.tree();
    bool same = shown.size() == read.size();
    for (hb::DatabaseTree::Index i = 0; same && i < read.size(); ++i)
        same = shown.text(i) == read.text(i) && shown.level(i) == read.level(i);
    if (!same)
        qFatal("the tree shown is not the file written");
}

} // namespace

int main(int argc, char* argv[])
{
    hb::ReturnLargeBlocksWhenFreed();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::int64_t logBytes = (argc > 1 ? std::atoll(argv[1]) : 100) * 1024 * 1024;
    const QString workRoot = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath();
    const QString cli = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("hashbase-cli"));
    const bool cyclesOnly = qgetenv("BENCH_ONLY") == "cycle";

    QTemporaryDir work(QDir(workRoot).filePath(QStringLiteral("hb_autoupdate_bench_XXXXXX")));
    if (!work.isValid())
        qFatal("no work folder");
    const QDir dir(work.path());
    const auto codePage = hb::CodePage::Get("windows-1251");
    if (!cyclesOnly)
        CompareWithCommandLine(dir, cli, logBytes, *codePage);
    dir.mkpath(QStringLiteral("cycles-generated"));
    BenchCycles(QDir(dir.filePath(QStringLiteral("cycles-generated"))), *codePage);
    dir.mkpath(QStringLiteral("cycles-written"));
    BenchCycles(QDir(dir.filePath(QStringLiteral("cycles-written"))), *codePage, cli);
    return 0;
}
