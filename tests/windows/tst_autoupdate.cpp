#include "AppContext.h"
#include "IntervalTimer.h"
#include "KeyboardNavigation.h"
#include "PeriodEdit.h"
#include "ProgramTexts.h"
#include "Unit1.h"
#include "Unit4.h"
#include "WindowFixture.h"
#include "config/IniFile.h"
#include "pipeline/Pipeline.h"
#include "store/DatabaseLock.h"
#include "store/FileStamp.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <cstring>
#include <memory>
#include <optional>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QStringList Rows(const QListView* view)
{
    QStringList rows;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        rows << view->model()->index(r, 0).data().toString();
    return rows;
}

void ClickRow(QListView* view, int row, bool doubleClick = false)
{
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    QVERIFY(rect.isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    if (doubleClick)
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

QByteArray Hash(char c)
{
    return QByteArray(32, c);
}

QByteArray SessionLine(const char* nick, char hash, const char* ip)
{
    return "12:00:01 session id 7 (name: " + QByteArray(nick) + "), hash: " + Hash(hash) + ", ip: " + ip +
           ":27015\r\n";
}

// A socket bound at a path: it exists, but no one can open it as a file.
class BoundSocket {
  public:
    explicit BoundSocket(const QString& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        path_ = path;
    }
    ~BoundSocket() { close(); }
    bool isBound() const { return bound_; }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        if (bound_)
            QFile::remove(path_);
        bound_ = false;
    }

  private:
    int fd_;
    bool bound_ = false;
    QString path_;
};

// Answers like TestDialogs; while its error box is "open" the timer ticks
// again, as it does under a real modal box.
class TickingDialogs : public TestDialogs {
  public:
    QObject* window = nullptr;
    void showError(QWidget* parent, const QString& message) override
    {
        TestDialogs::showError(parent, message);
        if (window)
            QMetaObject::invokeMethod(window, "Timer1Timer", Qt::DirectConnection);
    }
};

int SelectedRow(const QListView* view)
{
    const auto rows = view->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

} // namespace

class TestAutoUpdate : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void listWindowLayout();
    void showReadsStoredListAndMovesToLogFolder();
    void addKeepsListSortedAndUnique();
    void removeAndDeleteKey();
    void okStoresAndCloseBoxDoesNot();
    void okStoresOnlyOneHundredEntries();

    void tickDoesNothingUnlessAllPreconditionsHold_data();
    void tickDoesNothingUnlessAllPreconditionsHold();
    void cyclesRewriteReloadAndKeepRunningTotals();
    void cycleShowsWhatReadingTheWrittenFileGives();
    void cycleSkipsMissingLogsAndCanReportNegativeDifferences();
    void unreadableLogEndsTheCycleWithOneErrorBox();
    void cycleWaitsForAnotherWriter();
    void cycleWaitsForAnotherProgramsLock_data();
    void cycleWaitsForAnotherProgramsLock();
    void cycleKeepsWhatAnotherProgramWroteMeanwhile();
    void cycleLeavesAloneAFileItWouldDestroy();
    void switchAndPeriodArmTheTimer();
    void listButtonHandsTheEditedListToTheMainWindow();

  private:
    QString settingsPath() const { return context_->settingsPath(); }
    QString logPath(const QString& name) const { return QDir(logs_).filePath(name); }
    hb::IniFile settings() const { return hb::IniFile(ToFsPath(settingsPath()), context_->text.codePage); }
    // Shows the window as the main window's button would, without blocking.
    void showForm4()
    {
        form4_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form4_.get()));
    }

    // The main window over settings.ini as it stands, shown as at start-up.
    std::unique_ptr<TForm1> showMainWindow(Dialogs& dialogs)
    {
        context_->dialogs = &dialogs;
        auto window = std::make_unique<TForm1>(*context_);
        window->setSecondaryWindows(nullptr, nullptr, form4_.get());
        window->show();
        return window;
    }
    void writeAutoUpdateSettings(const QByteArray& database, const QStringList& logs, bool update = true,
                                 const QByteArray& timeout = "10")
    {
        WriteFile(dbPath(), database);
        QByteArray ini = "[baseset]\r\nopenfile=" + dbPath().toUtf8() + "\r\ntimeout=" + timeout +
                         "\r\nupdate=" + (update ? "1" : "0") + "\r\n[autoupdatefiles]\r\n";
        for (int i = 0; i < logs.size(); ++i)
            ini += "file" + QByteArray::number(i) + "=" + logs[i].toUtf8() + "\r\n";
        WriteFile(settingsPath(), ini);
    }
    static void tick(TForm1& window)
    {
        QMetaObject::invokeMethod(&window, "Timer1Timer", Qt::DirectConnection);
    }
    QString dbPath() const { return dir_->filePath(QStringLiteral("base.txt")); }

    std::unique_ptr<QTemporaryDir> dir_;
    QString logs_;
    std::unique_ptr<AppContext> context_;
    std::unique_ptr<TForm4> form4_;
};

void TestAutoUpdate::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    logs_ = QDir(dir_->path()).filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(logs_));
    QVERIFY(QDir().mkpath(QDir(logs_).filePath(QStringLiteral("archive"))));
    for (const char* name : {"b.log", "A.log", "c.txt", ".hidden.log"})
        WriteFile(logPath(QString::fromLatin1(name)), "line\r\n");
    context_ = std::make_unique<AppContext>();
    SetUpContext(*context_, dir_->path(), nullptr, "windows-1251", "ru");
    WriteFile(settingsPath(), "[baseset]\r\nappdata=" + logs_.toUtf8() + "\r\n");
    form4_ = std::make_unique<TForm4>(*context_);
}

void TestAutoUpdate::cleanup()
{
    form4_.reset();
    context_.reset();
    dir_.reset();
}

void TestAutoUpdate::listWindowLayout()
{
    QCOMPARE(form4_->windowTitle(), QStringLiteral("Создать список файлов для автообновления базы"));
    QCOMPARE(form4_->size(), QSize(578, 338));
    QVERIFY(form4_->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(form4_->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(keyboard::WithoutMnemonic(FindControl<QPushButton>(form4_.get(), "Button1")->text()),
             QStringLiteral("Добавить "));
    QCOMPARE(keyboard::WithoutMnemonic(FindControl<QPushButton>(form4_.get(), "Button2")->text()),
             QStringLiteral("Удалить"));
    QCOMPARE(keyboard::WithoutMnemonic(FindControl<QPushButton>(form4_.get(), "Button3")->text()),
             QStringLiteral("\u041e\u041a"));
    QVERIFY(!FindControl<QPushButton>(form4_.get(), "Button2")->isEnabled());
    QVERIFY(FindControl<QComboBox>(form4_.get(), "JvDriveCombo1")->count() >= 1);
    QCOMPARE(FindControl<QComboBox>(form4_.get(), "JvDriveCombo1")->itemData(0).toString(),
             QStringLiteral("/"));
}

void TestAutoUpdate::showReadsStoredListAndMovesToLogFolder()
{
    WriteFile(settingsPath(),
              "[baseset]\r\nappdata=" + logs_.toUtf8() +
                  "\r\n[autoupdatefiles]\r\nfile7=/srv/seven.log\r\nFILE3=/srv/three.log\r\n");
    showForm4();
    auto* list = FindControl<QListView>(form4_.get(), "ListBox1");
    auto* files = FindControl<QListView>(form4_.get(), "JvFileListBox1");
    QCOMPARE(Rows(list), QStringList({"/srv/three.log", "/srv/seven.log"}));
    QCOMPARE(form4_->folder(), QDir(logs_).canonicalPath());
    // Files only, no folders and no hidden ones, by name with case ignored.
    QCOMPARE(Rows(files), QStringList({"A.log", "b.log", "c.txt"}));
    QVERIFY(!FindControl<QPushButton>(form4_.get(), "Button1")->isEnabled());

    // A folder that no longer exists sends the list to the current folder;
    // a relative path leaves it where it was.
    WriteFile(settingsPath(), "[baseset]\r\nappdata=" + QDir(logs_).filePath("gone").toUtf8() + "\r\n");
    form4_->close();
    showForm4();
    QCOMPARE(form4_->folder(), QDir::current().canonicalPath());
    QVERIFY(Rows(list).isEmpty());
    form4_->setFolder(logs_);
    WriteFile(settingsPath(), "[baseset]\r\nappdata=relative/logs\r\n");
    form4_->close();
    showForm4();
    QCOMPARE(form4_->folder(), QDir(logs_).canonicalPath());

    // The folder list moves into a subfolder on a click.
    auto* folders = FindControl<QTreeView>(form4_.get(), "JvDirectoryListBox1");
    const QModelIndexList archive =
        folders->model()->match(folders->model()->index(0, 0), Qt::DisplayRole, QStringLiteral("archive"), 1,
                                Qt::MatchExactly | Qt::MatchRecursive);
    QCOMPARE(archive.size(), 1);
    QTest::mouseClick(folders->viewport(), Qt::LeftButton, {}, folders->visualRect(archive.first()).center());
    QCOMPARE(form4_->folder(), QDir(logs_).filePath("archive"));
    QVERIFY(Rows(files).isEmpty());
}

void TestAutoUpdate::addKeepsListSortedAndUnique()
{
    WriteFile(settingsPath(), "[baseset]\r\nappdata=" + logs_.toUtf8() +
                                  "\r\n[autoupdatefiles]\r\nfile0=/srv/z.log\r\nfile1=/srv/Z.LOG\r\nfile2=" +
                                  logPath("a.LOG").toUtf8() + "\r\n");
    showForm4();
    auto* list = FindControl<QListView>(form4_.get(), "ListBox1");
    auto* files = FindControl<QListView>(form4_.get(), "JvFileListBox1");
    auto* add = FindControl<QPushButton>(form4_.get(), "Button1");

    QVERIFY(!add->isEnabled()); // no file selected yet
    ClickRow(files, 1);         // b.log
    QVERIFY(add->isEnabled());
    // The stored list is sorted and freed of repeats along with the addition.
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(Rows(list), QStringList({"/srv/z.log", logPath("a.LOG"), logPath("b.log")}));

    // A double click adds too; a path equal but for letter case is not added again.
    ClickRow(files, 0, true); // A.log
    ClickRow(files, 2, true); // c.txt
    QCOMPARE(Rows(list), QStringList({"/srv/z.log", logPath("a.LOG"), logPath("b.log"), logPath("c.txt")}));
    QVERIFY(!FindControl<QPushButton>(form4_.get(), "Button2")->isEnabled());
}

void TestAutoUpdate::removeAndDeleteKey()
{
    WriteFile(settingsPath(), "[autoupdatefiles]\r\nfile0=/a\r\nfile1=/b\r\nfile2=/c\r\nfile3=/d\r\n");
    showForm4();
    auto* list = FindControl<QListView>(form4_.get(), "ListBox1");
    auto* remove = FindControl<QPushButton>(form4_.get(), "Button2");

    ClickRow(list, 1);
    QVERIFY(remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(Rows(list), QStringList({"/a", "/c", "/d"}));
    QCOMPARE(SelectedRow(list), 1); // the entry that moved up
    ClickRow(list, 2);
    QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(Rows(list), QStringList({"/a", "/c"}));
    QCOMPARE(SelectedRow(list), 1); // the new last entry
    QVERIFY(remove->isEnabled());

    // Delete removes the selected entry and leaves nothing selected.
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(Rows(list), QStringList({"/a"}));
    QCOMPARE(SelectedRow(list), -1);
    QVERIFY(!remove->isEnabled());
    // With nothing selected neither Delete nor Remove deletes anything.
    QTest::keyClick(list, Qt::Key_Delete);
    QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(Rows(list), QStringList({"/a"}));

    // Removing the only entry by a double click leaves an empty list and Remove disabled.
    ClickRow(list, 0, true);
    QVERIFY(Rows(list).isEmpty());
    QCOMPARE(SelectedRow(list), -1);
    QVERIFY(!remove->isEnabled());
}

void TestAutoUpdate::okStoresAndCloseBoxDoesNot()
{
    const QByteArray stored = "[autoupdatefiles]\r\nfile3=/srv/three.log\r\nfile7=/srv/seven.log\r\n";
    WriteFile(settingsPath(), stored);
    showForm4();
    auto* list = FindControl<QListView>(form4_.get(), "ListBox1");

    // The close box keeps settings.ini but the window still hands out its list.
    ClickRow(list, 0);
    QTest::keyClick(list, Qt::Key_Delete);
    form4_->close();
    QVERIFY(!form4_->isVisible());
    QCOMPARE(form4_->fileList(), QStringList({"/srv/seven.log"}));
    {
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), stored);
    }

    // Showing again re-reads settings.ini; OK compacts the keys from file0.
    showForm4();
    QCOMPARE(Rows(list), QStringList({"/srv/three.log", "/srv/seven.log"}));
    QTest::mouseClick(FindControl<QPushButton>(form4_.get(), "Button3"), Qt::LeftButton);
    QVERIFY(!form4_->isVisible());
    QCOMPARE(form4_->result(), int(QDialog::Accepted));
    const auto ini = settings();
    QCOMPARE(ini.readString("autoupdatefiles", "file0", ""), "/srv/three.log");
    QCOMPARE(ini.readString("autoupdatefiles", "file1", ""), "/srv/seven.log");
    QVERIFY(!ini.valueExists("autoupdatefiles", "file3"));
    QVERIFY(!ini.valueExists("autoupdatefiles", "file7"));
}

void TestAutoUpdate::okStoresOnlyOneHundredEntries()
{
    for (int i = 0; i < 120; ++i)
        WriteFile(logPath(QStringLiteral("s%1.log").arg(1000 + i)), "");
    showForm4();
    auto* files = FindControl<QListView>(form4_.get(), "JvFileListBox1");
    for (int row = 0; row < files->model()->rowCount(); ++row) {
        files->setCurrentIndex(files->model()->index(row, 0));
        QTest::mouseClick(FindControl<QPushButton>(form4_.get(), "Button1"), Qt::LeftButton);
    }
    const QStringList all = form4_->fileList();
    QCOMPARE(all.size(), 123); // A.log, b.log, c.txt and s1000..s1119
    QTest::mouseClick(FindControl<QPushButton>(form4_.get(), "Button3"), Qt::LeftButton);
    const auto ini = settings();
    QCOMPARE(QString::fromStdString(ini.readString("autoupdatefiles", "file0", "")), all.at(0));
    QCOMPARE(QString::fromStdString(ini.readString("autoupdatefiles", "file99", "")), all.at(99));
    QVERIFY(!ini.valueExists("autoupdatefiles", "file100"));
    QCOMPARE(form4_->fileList().size(), 123); // the main window takes all of them
}

// A hash line without nicks: any rewrite drops it, so an untouched file shows
// that no cycle ran.
const QByteArray kSmallBase = Hash('a') + "\r\n\tAlice\r\n\t\t10.0.0.1\r\n" + Hash('z') + "\r\n";

void TestAutoUpdate::tickDoesNothingUnlessAllPreconditionsHold_data()
{
    QTest::addColumn<QByteArray>("database");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("switchedOn");
    QTest::newRow("switch off") << kSmallBase << true << false;
    QTest::newRow("empty list") << kSmallBase << false << true;
    QTest::newRow("empty tree") << QByteArray() << true << true;
}

void TestAutoUpdate::tickDoesNothingUnlessAllPreconditionsHold()
{
    QFETCH(QByteArray, database);
    QFETCH(bool, listed);
    QFETCH(bool, switchedOn);
    WriteFile(logPath("server.log"), SessionLine("Bob", 'b', "10.0.0.2"));
    writeAutoUpdateSettings(database, listed ? QStringList{logPath("server.log")} : QStringList{},
                            switchedOn);
    TestDialogs dialogs;
    auto window = showMainWindow(dialogs);
    auto* panel = FindControl<QLabel>(window.get(), "StatusPanel2");
    panel->setText(QStringLiteral("earlier report"));
    tick(*window);
    QCOMPARE(ReadFile(dbPath()), database);
    QCOMPARE(panel->text(), QStringLiteral("earlier report"));
    QVERIFY(dialogs.shown.empty());
}

void TestAutoUpdate::cyclesRewriteReloadAndKeepRunningTotals()
{
    QByteArray log = SessionLine("n1", '3', "10.0.3.1") + SessionLine("n2", '3', "10.0.3.2") + "chatter\r\n" +
                     SessionLine("n3", '4', "10.0.4.1") + SessionLine("n4", '5', "10.0.5.1") +
                     SessionLine("n5", '5', "10.0.5.1") + SessionLine("Alice", 'a', "10.0.0.1");
    WriteFile(logPath("server.log"), log);
    const QByteArray base = Hash('a') + "\r\n\tAlice\r\n\t\t10.0.0.1\r\n";
    writeAutoUpdateSettings(base, {logPath("server.log")});
    TestDialogs dialogs;
    auto window = showMainWindow(dialogs);
    auto* panel = FindControl<QLabel>(window.get(), "StatusPanel2");
    auto* button3 = FindControl<QPushButton>(window.get(), "Button3");
    button3->setText(QStringLiteral("Свернуть все"));

    tick(*window);
    QVERIFY2(dialogs.shown.empty(), qPrintable(dialogs.errors().join('\n')));
    QCOMPARE(panel->text(), QStringLiteral("Автообнов.: 3/3 хешей, 5/5 ников"));
    QCOMPARE(ReadFile(dbPath()), base + Hash('3') + "\r\n\tn1\r\n\t\t10.0.3.1\r\n\tn2\r\n\t\t10.0.3.2\r\n" +
                                     Hash('4') + "\r\n\tn3\r\n\t\t10.0.4.1\r\n" + Hash('5') +
                                     "\r\n\tn4\r\n\t\t10.0.5.1\r\n\tn5\r\n\t\t10.0.5.1\r\n");
    // The tree shows the file just written, every branch collapsed.
    QCOMPARE(window->tree().size(), std::size_t(16));
    QCOMPARE(FindControl<QLabel>(window.get(), "Label1")->text(),
             QStringLiteral("В базе содержится 4 хешей и 6 ников"));
    QCOMPARE(button3->text(), QStringLiteral("Развернуть все"));
    QVERIFY(button3->isEnabled());

    WriteFile(logPath("server.log"), log + SessionLine("n6", '6', "10.0.6.1"));
    tick(*window);
    QCOMPARE(panel->text(), QStringLiteral("Автообнов.: 1/4 хешей, 1/6 ников"));

    // Opening a database from the menu starts the totals again.
    dialogs.openAnswers.push_back(dbPath());
    window->findChild<QAction*>(QStringLiteral("N2"))->trigger();
    WriteFile(logPath("server.log"),
              log + SessionLine("n6", '6', "10.0.6.1") + SessionLine("n7", '7', "10.0.7.1"));
    tick(*window);
    QCOMPARE(panel->text(), QStringLiteral("Автообнов.: 1/1 хешей, 1/1 ников"));
}

void TestAutoUpdate::cycleShowsWhatReadingTheWrittenFileGives()
{
    // A UTF-8 log: nicks the code page holds, and one it does not, which the
    // file gets as question marks; the window shows the file, not the records.
    WriteFile(logPath("server.log"), "\xEF\xBB\xBF" + SessionLine("Вася", '3', "10.0.3.1") +
                                         SessionLine("日本", '3', "10.0.3.2") +
                                         SessionLine("Ёлка", '4', "10.0.4.1"));
    const QByteArray base = Hash('a') + "\r\n\tAlice\r\n\t\t10.0.0.1\r\n\t\t10.0.0.9\r\n";
    writeAutoUpdateSettings(base, {logPath("server.log")});
    TestDialogs dialogs;
    auto window = showMainWindow(dialogs);
    auto* view = FindControl<DatabaseTreeView>(window.get(), "TreeView1");
    for (int round = 0; round < 2; ++round) {
        view->selectEntry(2); // expands Alice's branch
        QVERIFY(view->model()->rowCount() > 1);
        if (round == 1) // and a line appended since
            WriteFile(logPath("server.log"),
                      ReadFile(logPath("server.log")) + SessionLine("Петя", '5', "10.0.5.1"));
        tick(*window);
        QVERIFY2(dialogs.shown.empty(), qPrintable(dialogs.errors().join('\n')));

        hb::DatabaseTree read;
        hb::ReadDatabaseFile(read, dbPath().toStdString(), *context_->text.codePage);
        const hb::DatabaseTree& shown = window->tree();
        QCOMPARE(shown.size(), read.size());
        for (hb::DatabaseTree::Index i = 0; i < read.size(); ++i) {
            QCOMPARE(shown.text(i), read.text(i));
            QCOMPARE(shown.level(i), read.level(i));
            QCOMPARE(shown.parent(i), read.parent(i));
            QCOMPARE(shown.subtreeEnd(i), read.subtreeEnd(i));
        }
        QVERIFY(ReadFile(dbPath()).contains("\t??\r\n"));
        const hb::DatabaseCounts counts = hb::CountDatabase(read);
        QCOMPARE(FindControl<QLabel>(window.get(), "Label1")->text(),
                 QString::fromStdString(hb::DatabaseSummary(counts.hashes, counts.nicks)));
        // Collapsed, nothing selected, the tree has the focus.
        QCOMPARE(view->model()->rowCount(), counts.hashes);
        QCOMPARE(counts.hashes, round == 0 ? 3 : 4);
        QCOMPARE(view->selectedEntry(), hb::DatabaseTree::npos);
    }
}

void TestAutoUpdate::cycleSkipsMissingLogsAndCanReportNegativeDifferences()
{
    // A nick without IPs and a hash without nicks are counted before the
    // cycle but give no records, so the rewrite drops them.
    const QByteArray base = Hash('a') + "\r\n\tAlice\r\n\t\t10.0.0.1\r\n\tNobody\r\n" + Hash('z') + "\r\n";
    writeAutoUpdateSettings(base, {logPath("missing.log"), logs_ + "/archive"});
    TestDialogs dialogs;
    auto window = showMainWindow(dialogs);
    tick(*window);
    QVERIFY2(dialogs.shown.empty(), qPrintable(dialogs.errors().join('\n')));
    QCOMPARE(FindControl<QLabel>(window.get(), "StatusPanel2")->text(),
             QStringLiteral("Автообнов.: -1/-1 хешей, -1/-1 ников"));
    QCOMPARE(ReadFile(dbPath()), Hash('a') + "\r\n\tAlice\r\n\t\t10.0.0.1\r\n");
}

void TestAutoUpdate::unreadableLogEndsTheCycleWithOneErrorBox()
{
    // A socket exists but cannot be opened as a file, whoever runs the test.
    const QString held = logPath("held.log");
    BoundSocket socket(held);
    QVERIFY(socket.isBound());
    WriteFile(logPath("server.log"), SessionLine("Bob", 'b', "10.0.0.2"));
    writeAutoUpdateSettings(kSmallBase, {logPath("server.log"), held});
    TickingDialogs dialogs;
    auto window = showMainWindow(dialogs);
    dialogs.window = window.get();
    auto* panel = FindControl<QLabel>(window.get(), "StatusPanel2");
    const std::size_t entries = window->tree().size();

    tick(*window); // the box "ticks" once more while it is open
    QCOMPARE(dialogs.errors().size(), 1);
    QVERIFY2(dialogs.errors().first().startsWith(QStringLiteral("Cannot open file \"%1\"").arg(held)),
             qPrintable(dialogs.errors().first()));
    QCOMPARE(ReadFile(dbPath()), kSmallBase);
    QVERIFY(panel->text().isEmpty());
    QCOMPARE(window->tree().size(), entries);
    QCOMPARE(window->AutoUpdateHashTotal, 0);
    QVERIFY(FindControl<IntervalTimer>(window.get(), "Timer1")->isArmed());

    // The next period tries again, and succeeds once the log can be read.
    dialogs.window = nullptr;
    tick(*window);
    QCOMPARE(dialogs.errors().size(), 2);
    socket.close();
    WriteFile(held, SessionLine("Carol", 'c', "10.0.0.3"));
    tick(*window);
    // Bob and Carol come in; the hash without nicks goes.
    QCOMPARE(panel->text(), QStringLiteral("Автообнов.: 1/1 хешей, 2/2 ников"));
}

void TestAutoUpdate::cycleWaitsForAnotherWriter()
{
    WriteFile(logPath("server.log"), SessionLine("Bob", 'b', "10.0.0.2"));
    writeAutoUpdateSettings(kSmallBase, {logPath("server.log")});
    TestDialogs dialogs;
    auto window = showMainWindow(dialogs);
    auto* panel = FindControl<QLabel>(window.get(), "StatusPanel2");
    context_->writerRunning = true;
    tick(*window);
    // The cycle is put off to a retry, which finds the writer still running
    // and puts it off again without touching the database.
    QTimer* retry = nullptr;
    for (QTimer* timer : window->findChildren<QTimer*>())
        if (timer->isSingleShot() && timer->isActive())
            retry = timer;
    QVERIFY(retry);
    QSignalSpy retried(retry, &QTimer::timeout);
    QVERIFY(retried.wait());
    QVERIFY(retry->isActive());
    QCOMPARE(ReadFile(dbPath()), kSmallBase);
    QVERIFY(panel->text().isEmpty());
    context_->writerRunning = false;
    QTRY_COMPARE(panel->text(), QStringLiteral("Автообнов.: 0/0 хешей, 1/1 ников"));
    QVERIFY(ReadFile(dbPath()) != kSmallBase);
}

void TestAutoUpdate::cycleWaitsForAnotherProgramsLock_data()
{
    QTest::addColumn<bool>("fileLocks");
    QTest::newRow("file locks") << true;
    QTest::newRow("a lock file in their place") << false;
}

void TestAutoUpdate::cycleWaitsForAnotherProgramsLock()
{
    // Where the file system cannot lock files, a lock file stands in: the
    // cycle waits for another program's as for its lock, and says so.
    QFETCH(bool, fileLocks);
    hb::SetFileLocksUnsupportedForTesting(!fileLocks);
    const auto restore = qScopeGuard([] { hb::SetFileLocksUnsupportedForTesting(false); });
    WriteFile(logPath("server.log"), SessionLine("Bob", 'b', "10.0.0.2"));
    writeAutoUpdateSettings(kSmallBase, {logPath("server.log")});
    TestDialogs dialogs;
    auto window = showMainWindow(dialogs);
    auto* panel = FindControl<QLabel>(window.get(), "StatusPanel2");
    // A scheduled update of the same file holds its lock.
    std::optional<hb::DatabaseLock> held = hb::DatabaseLock::Acquire(dbPath().toStdString());
    QCOMPARE(held->isLockFile(), !fileLocks);
    const QString lockPath = QString::fromStdString(held->lockPath());
    tick(*window);
    QCOMPARE(panel->text(), QStringLiteral("Автообнов.: ждёт, базу записывает другая программа"));
    QTest::qWait(100);
    QCOMPARE(ReadFile(dbPath()), kSmallBase);
    QVERIFY(dialogs.shown.empty());
    held.reset();
    QString report = QStringLiteral("Автообнов.: 0/0 хешей, 1/1 ников");
    if (!fileLocks)
        report += QStringLiteral(". Файловая система не поддерживает блокировку файлов: на время записи её "
                                 "заменил файл \"") +
                  lockPath + '"';
    QTRY_COMPARE(panel->text(), report);
    QCOMPARE(panel->toolTip(), fileLocks ? QString() : report);
    QVERIFY(dialogs.shown.empty());
    QVERIFY(!QFile::exists(lockPath));
}

void TestAutoUpdate::cycleKeepsWhatAnotherProgramWroteMeanwhile()
{
    WriteFile(logPath("server.log"), SessionLine("Bob", 'b', "10.0.0.2"));
    writeAutoUpdateSettings(kSmallBase, {logPath("server.log")});
    TestDialogs dialogs;
    auto window = showMainWindow(dialogs);
    const std::size_t shown = window->tree().size();
    // A scheduled update adds Carol to the open database behind the window's back.
    WriteFile(logPath("other.log"), SessionLine("Carol", 'c', "10.0.0.3"));
    hb::UpdateDatabase(dbPath().toStdString(), {logPath("other.log").toStdString()}, context_->text);

    tick(*window);
    QVERIFY2(dialogs.shown.empty(), qPrintable(dialogs.errors().join('\n')));
    const QByteArray written = ReadFile(dbPath());
    for (const char* branch :
         {"\tAlice\r\n\t\t10.0.0.1\r\n", "\tCarol\r\n\t\t10.0.0.3\r\n", "\tBob\r\n\t\t10.0.0.2\r\n"})
        QVERIFY2(written.contains(branch), written.constData());
    // The tree shows the result (three hashes, each with one nick and one
    // IP); the report counts against the tree as it was: a and z, Alice.
    QCOMPARE(shown, std::size_t(4));
    QCOMPARE(window->tree().size(), std::size_t(9));
    QCOMPARE(FindControl<QLabel>(window.get(), "StatusPanel2")->text(),
             QStringLiteral("Автообнов.: 1/1 хешей, 2/2 ников"));

    // A cycle after its own write reads nothing more from the file, and
    // leaves it as it is when nothing changes.
    const hb::FileStamp stamp = hb::FileStamp::Of(dbPath().toStdString());
    tick(*window);
    QCOMPARE(ReadFile(dbPath()), written);
    QVERIFY(hb::FileStamp::Of(dbPath().toStdString()) == stamp);
    QCOMPARE(FindControl<QLabel>(window.get(), "StatusPanel2")->text(),
             QStringLiteral("Автообнов.: 0/1 хешей, 0/2 ников"));

    // A change after a cycle's own write is seen just the same.
    WriteFile(logPath("third.log"), SessionLine("Dave", 'd', "10.0.0.4"));
    hb::UpdateDatabase(dbPath().toStdString(), {logPath("third.log").toStdString()}, context_->text);
    tick(*window);
    QVERIFY(ReadFile(dbPath()).contains("\tDave\r\n\t\t10.0.0.4\r\n"));
    QCOMPARE(window->tree().size(), std::size_t(12));
    QCOMPARE(FindControl<QLabel>(window.get(), "StatusPanel2")->text(),
             QStringLiteral("Автообнов.: 1/2 хешей, 1/3 ников"));
}

void TestAutoUpdate::cycleLeavesAloneAFileItWouldDestroy()
{
    // A zero-filled block in the open database: the window shows what came
    // before it, and a cycle must not write that over the rest. Whether the
    // block was there when the file was opened or came later, the same.
    WriteFile(logPath("server.log"), SessionLine("Bob", 'b', "10.0.0.2"));
    const QByteArray damaged =
        kSmallBase + QByteArray(64, '\0') + Hash('q') + "\r\n\tQuinn\r\n\t\t9.9.9.9\r\n";
    for (const bool whenOpened : {true, false}) {
        writeAutoUpdateSettings(whenOpened ? damaged : kSmallBase, {logPath("server.log")});
        TestDialogs dialogs;
        auto window = showMainWindow(dialogs);
        if (!whenOpened)
            WriteFile(dbPath(), damaged);
        tick(*window);
        QCOMPARE(dialogs.errors(),
                 QStringList{"Cannot create file \"" + dbPath() + "\". " + hb::kHoldsNulReason + "."});
        QCOMPARE(ReadFile(dbPath()), damaged);
    }
}

void TestAutoUpdate::switchAndPeriodArmTheTimer()
{
    writeAutoUpdateSettings(kSmallBase, {logPath("server.log")});
    TestDialogs dialogs;
    auto window = showMainWindow(dialogs);
    auto* box = FindControl<QCheckBox>(window.get(), "CheckBox4");
    auto* period = FindControl<PeriodEdit>(window.get(), "Edit2");
    auto* panel = FindControl<QLabel>(window.get(), "StatusPanel2");
    auto* timer = FindControl<IntervalTimer>(window.get(), "Timer1");
    QVERIFY(box->isChecked());
    QVERIFY(timer->isArmed());
    QCOMPARE(timer->interval(), 10 * 60000);

    // A new period re-arms a running timer: the next tick is a full 15 minutes away.
    period->setFocus();
    period->selectAll();
    QTest::keyClicks(period, QStringLiteral("15"));
    QCOMPARE(timer->interval(), 15 * 60000);
    QVERIFY(timer->remainingTime() > 14 * 60000);
    period->setText(QStringLiteral("99999999"));
    QCOMPARE(timer->interval(), INT_MAX);

    // Clearing the period switches auto-update off; a new period does not switch it on.
    panel->setText(QStringLiteral("earlier report"));
    period->setText(QString());
    QVERIFY(!box->isChecked());
    QVERIFY(panel->text().isEmpty());
    QVERIFY(!timer->isArmed());
    period->setText(QStringLiteral("20"));
    QVERIFY(!box->isChecked());
    QVERIFY(!timer->isArmed());

    // Ticked with a period of 0 the box stays ticked but nothing ticks until a period is set.
    period->setText(QStringLiteral("0"));
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(box->isChecked());
    QVERIFY(!timer->isArmed());
    period->setText(QStringLiteral("5"));
    QVERIFY(timer->isArmed());
    QCOMPARE(timer->interval(), 5 * 60000);

    // Without a database the box clears itself.
    writeAutoUpdateSettings(QByteArray(), {logPath("server.log")}, false);
    QFile::remove(dbPath());
    auto empty = showMainWindow(dialogs);
    auto* emptyBox = FindControl<QCheckBox>(empty.get(), "CheckBox4");
    QTest::mouseClick(emptyBox, Qt::LeftButton);
    QVERIFY(!emptyBox->isChecked());
    QVERIFY(!FindControl<IntervalTimer>(empty.get(), "Timer1")->isArmed());
}

void TestAutoUpdate::listButtonHandsTheEditedListToTheMainWindow()
{
    writeAutoUpdateSettings(kSmallBase, {"/srv/one.log", "/srv/two.log"});
    TestDialogs dialogs;
    auto window = showMainWindow(dialogs);
    auto* mainList = FindControl<QListWidget>(window.get(), "ListBox1");
    QCOMPARE(mainList->count(), 2);

    // Removing an entry and leaving by the close box: settings.ini keeps it, the cycles do not.
    QTimer::singleShot(0, this, [this] {
        auto* list = FindControl<QListView>(form4_.get(), "ListBox1");
        QVERIFY(form4_->isVisible());
        ClickRow(list, 0);
        QTest::keyClick(list, Qt::Key_Delete);
        form4_->close();
    });
    QTest::mouseClick(FindControl<QPushButton>(window.get(), "Button4"), Qt::LeftButton);
    QCOMPARE(mainList->count(), 1);
    QCOMPARE(mainList->item(0)->text(), QStringLiteral("/srv/two.log"));
    QCOMPARE(settings().readString("autoupdatefiles", "file0", ""), "/srv/one.log");
}

QTEST_MAIN(TestAutoUpdate)
#include "tst_autoupdate.moc"
