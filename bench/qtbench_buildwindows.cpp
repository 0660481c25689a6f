// A create from one large generated log through the create and update window
// (offscreen, worker thread, progress bars) against `hashbase-cli create` on
// the same file in the same run. Run by hand:
//
//   ./build/qtbench_buildwindows [log size in MB, default 400] [work folder, default /tmp]
//
// Prints both times and the ratio window / command line (the window's progress
// must not slow the work).
#include "AppContext.h"
#include "Dialogs.h"
#include "Unit2.h"
#include "base/LargeBuffer.h"
#include "config/IniFile.h"
#include "config/Settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

namespace {

// Nothing is asked during a create of a new file; an error ends the bench.
class NoDialogs : public QtDialogs {
  public:
    // Exiting at once matters here: runWindow waits in an event loop for the run to end, and a
    // message box nobody can answer offscreen would leave it waiting.
    void showError(QWidget*, const QString& message) override
    {
        std::fprintf(stderr, "error: %s\n", qPrintable(message));
        std::exit(1);
    }
};

// Session lines of about 300,000 players over 100,000 hashes, with chatter between them.
void generateLog(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // The fixed seed makes the log the same in each run of a given size, so timings from separate
    // runs can be compared.
    std::mt19937_64 random(42);
    QByteArray chunk;
    qint64 written = 0;
    char line[256];
    // The size is checked only after a chunk of 10,000 lines, so the log ends up to one chunk
    // larger than asked; zero bytes gives an empty file.
    while (written < bytes) {
        chunk.clear();
        for (int i = 0; i < 10000; ++i) {
            const unsigned long long r = random();
            const unsigned player = unsigned(r % 300000);
            // Players that differ by 100,000 share a hash: 50007, 150007 and 250007 all get hash
            // 50007, so one hash gathers up to three nicks.
            const unsigned hash = player % 100000;
            if (r % 7 == 0) {
                const int n =
                    std::snprintf(line, sizeof line, "[12:%02u:%02u] chat (name: player%u), says hello\r\n",
                                  unsigned(r >> 20) % 60, unsigned(r >> 26) % 60, player);
                chunk.append(line, n);
                continue;
            }
            // The product wraps modulo 2^32, while the second half is the hash number itself,
            // which keeps the texts distinct. Only the second part of the IP varies between
            // sessions, giving a player up to four addresses: player 250007 gets 17.x.7.2 with x
            // from 0 to 3.
            const int n = std::snprintf(line, sizeof line,
                                        "[12:%02u:%02u] session id %llu (name: player%u), hash: %016x%016x, "
                                        "ip: %u.%u.%u.%u, build 1.0\r\n",
                                        unsigned(r >> 20) % 60, unsigned(r >> 26) % 60, (r >> 32) % 100000,
                                        player, hash * 2654435761u, hash, 10 + player % 200,
                                        unsigned(r >> 40) % 4, player % 250, player % 7);
            chunk.append(line, n);
        }
        file.write(chunk);
        written += chunk.size();
    }
}

double runCli(const QString& cli, const QString& log, const QString& out)
{
    // Each round must create the file anew, not meet the one left by the round before.
    QFile::remove(out);
    QElapsedTimer timer;
    // Started before the process, so the time includes launching the program.
    timer.start();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(cli, {QStringLiteral("create"), out, log});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        qFatal("%s failed", qPrintable(cli));
    return timer.elapsed() / 1000.0;
}

double runWindow(AppContext& context, const QString& logFolder, const QString& out)
{
    QFile::remove(out);
    {
        // The inner block ends this object's life before the form is built over the same settings
        // path.
        hb::IniFile settings(QFile::encodeName(context.settingsPath()).toStdString(), context.text.codePage);
        hb::settings::Write(settings, hb::settings::kAppData, logFolder.toStdString());
        hb::settings::Write(settings, hb::settings::kNewBase, out.toStdString());
    }
    TForm2 form(context);
    form.show();
    form.findChild<QPushButton*>(QStringLiteral("Button2"))->click();
    QEventLoop loop;
    // Connected before the click that starts the run, so the signal cannot go unheard; exec then
    // keeps the window's events, progress included, running until quit.
    QObject::connect(&form, &TForm2::runFinished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    // Building and showing the form and the first click stay outside the measured time.
    timer.start();
    form.findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    loop.exec();
    const double seconds = timer.elapsed() / 1000.0;
    form.reject();
    return seconds;
}

} // namespace

int main(int argc, char* argv[])
{
    hb::ReturnLargeBlocksWhenFreed();
    // Must precede QApplication, whose constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 400;
    QTemporaryDir dir((argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("/tmp")) +
                      QStringLiteral("/qtbench_buildwindows-XXXXXX"));
    // The command line program is looked for beside the bench's own executable.
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/hashbase-cli");
    const QString logFolder = dir.filePath(QStringLiteral("logs"));
    QDir().mkpath(logFolder);
    const QString log = logFolder + QStringLiteral("/big.log");

    std::printf("generating %lld MB log...\n", megabytes);
    generateLog(log, megabytes * 1024 * 1024);

    AppContext context;
    context.folder = dir.path();
    context.text = hb::TextEnvironment::Load(QFile::encodeName(context.settingsPath()).toStdString());
    NoDialogs dialogs;
    // Only the pointer is kept, so dialogs must outlive every form; the forms live inside
    // runWindow, which returns before main ends.
    context.dialogs = &dialogs;

    // Both twice, alternating, so that neither gains from a warmer cache; the best of each counts.
    double cliBest = 1e9;
    double windowBest = 1e9;
    for (int round = 0; round < 2; ++round) {
        const double c = runCli(cli, log, dir.filePath(QStringLiteral("cli.txt")));
        const double w = runWindow(context, logFolder, dir.filePath(QStringLiteral("window.txt")));
        std::printf("round %d: hashbase-cli create %.2f s, window %.2f s\n", round + 1, c, w);
        cliBest = std::min(cliBest, c);
        windowBest = std::min(windowBest, w);
    }

    // These are the last round's outputs, as each run removes its earlier file.
    QFile a(dir.filePath(QStringLiteral("cli.txt")));
    QFile b(dir.filePath(QStringLiteral("window.txt")));
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll())
        qFatal("the window and the command line wrote different files");
    // A ratio above 1 means the window was slower: 10.0 s against 10.5 s prints 1.050.
    std::printf("size %lld MB: cli %.2f s, window %.2f s, ratio window/cli %.3f\n", megabytes, cliBest,
                windowBest, windowBest / cliBest);
    return 0;
}
