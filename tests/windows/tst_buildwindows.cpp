/*
 * Drives the create/update window and the merge window with simulated mouse and key input, and
 * checks the files, labels, bars and dialogs that result. A typical test writes log files to a
 * temporary folder, stores the folder and database path in the settings, shows the window, picks
 * rows and presses a button. The window reads the settings as it is shown, so they have to be
 * written first. Answers to dialogs are queued in dialogs_ before the click, and the dialogs that
 * were shown are read from it afterwards. Expected files mostly come from calling the hb pipeline
 * directly on the same input, so the windows are held to its exact bytes.
 */
#include "AppContext.h"
#include "ButtonEdit.h"
#include "DatabaseTreeView.h"
#include "Dialogs.h"
#include "KeyboardNavigation.h"
#include "ProgramTexts.h"
#include "Unit2.h"
#include "Unit3.h"
#include "WindowFixture.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "pipeline/Pipeline.h"
#include "store/Database.h"
#include "store/DatabaseLock.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <deque>
#include <optional>
#include <random>

namespace {

// The time and session id are the same in each line, so two lines differ only in nick, hash and
// address. The line ends in CRLF, as the database files do.
QByteArray sessionLine(const QByteArray& nick, const QByteArray& hash, const QByteArray& ip)
{
    return "12:00:01 session id 7 (name: " + nick + "), hash: " + hash + ", ip: " + ip + "\r\n";
}

// Three different hashes, so entries built from them stay apart. Tests that need entries to be
// joined use the same one twice.
const QByteArray kHashA = "0123456789abcdef0123456789abcdef";
const QByteArray kHashB = "fedcba9876543210fedcba9876543210";
const QByteArray kHashC = "00000000000000000000000000000001";

// A log of many players, some of them sharing hashes and addresses.
QByteArray generatedLog(unsigned seed, int lines)
{
    // The C++ standard fixes the output of mt19937 for a given seed, so the log is the same on
    // every platform. The numbers are reduced with % because the standard distributions may give
    // different results in different libraries.
    std::mt19937 random(seed);
    QByteArray log;
    for (int i = 0; i < lines; ++i) {
        const unsigned player = random() % 2000;
        // Players 700 apart share a hash: 5, 705 and 1405 all give 100005, which is 186a5 in hex,
        // padded with zeros to 32 digits. The nicks still differ, so such a hash collects several
        // nicks.
        QByteArray hash = QByteArray::number(player % 700 + 100000, 16).rightJustified(32, '0');
        const QByteArray ip = "10." + QByteArray::number(player % 5) + "." +
                              QByteArray::number(random() % 3) + "." + QByteArray::number(player % 250);
        if (i % 9 == 0)
            log += "12:00:00 chat (name: x), nothing here\r\n";
        else
            log += sessionLine("player" + QByteArray::number(player), hash, ip);
    }
    // The text has exactly the requested number of lines, each ended by CRLF, which the checks of
    // the line progress bar rely on.
    return log;
}

// Strips the mnemonic from the label's text, so that expected strings can be written as the user
// reads them.
QString labelText(QWidget* window, const char* name)
{
    return keyboard::WithoutMnemonic(FindControl<QLabel>(window, name)->text());
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() before and cleanup()
// after each one, and again for each row of a _data function. Tests therefore share no files,
// settings or window state. A failed QVERIFY or QCOMPARE only returns from the function it stands
// in, so a failure inside a helper marks the test as failed but lets the caller go on.
class BuildWindowsTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void showReadsSettingsAndListsOrdinaryFiles();
    void buttonsFollowSelection();
    void missingFolderIsReportedAndListKept();
    void createWritesWhatThePipelineWrites();
    void createFromEmptyFolderFieldReadsListedFolder();
    void createRefusals();
    void createChecksAgainOnceItHoldsTheLock();
    void writersSayWhenALockFileStoodIn();
    void updateConfirmedRefusedAndMissing();
    void updateShowsNegativeAddedCounts();
    void longCountsShowWhole();
    void runErrorsLeaveFilesAndLabels_data();
    void runErrorsLeaveFilesAndLabels();
    void closeResetsAndStoresPaths();
    void mergeButtonOpensMergeWindow();

    void mergeWritesUnionAndAsksBeforeOverwriting();
    void samePathKeepsMergeDisabled();
    void mergeLoadAndWriteErrors();
    void mergeOverAnInputTakesWhatWasAddedSinceItWasLoaded();

  private:
    // Needs the folder made by init(), so it can't be used in a _data function, which runs while
    // dir_ is null.
    QString path(const QString& name) const { return dir_->filePath(name); }
    // The file or folder that the last file dialog started from.
    QString lastDialogStart() const
    {
        for (auto it = dialogs_.shown.rbegin(); it != dialogs_.shown.rend(); ++it) {
            if (it->kind == "open" || it->kind == "save" || it->kind == "folder")
                return it->text;
        }
        return "<none>";
    }
    QString makeLogFolder(const QString& name, const std::vector<std::pair<QString, QByteArray>>& files);
    // Shows the window on the folder, with the database field set.
    void showForm2(const QString& folder, const QString& database);
    // Rows are zero-based positions in the shown list, and each click toggles its row, so the call
    // adds to a selection that is already there.
    void selectRows(std::initializer_list<int> rows);
    void clickAndWait(QPushButton* button);
    // Side 1 loads through the first field, and any other value through the second.
    void loadInForm3(int side, const QString& file);

    std::unique_ptr<QTemporaryDir> dir_;
    // A plain member whose address goes to the context. init() assigns over it in place, so the
    // address stays the same while records and queued answers of the previous test are dropped.
    TestDialogs dialogs_;
    std::unique_ptr<AppContext> context_;
    // Keeps a plain pointer to form3_ through setMergeWindow(), and both windows are built on
    // *context_. cleanup() takes them down in an order that respects this.
    std::unique_ptr<TForm2> form2_;
    std::unique_ptr<TForm3> form3_;
};

// If the folder can't be made, the check returns early and leaves the other members null, and Qt
// Test then skips the test function.
void BuildWindowsTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    dialogs_ = TestDialogs();
    context_ = std::make_unique<AppContext>();
    // The context has to be set up before the windows are built from it. Code page and language
    // are fixed here, so the Russian texts that the tests expect don't depend on the machine's
    // locale.
    SetUpContext(*context_, dir_->path(), &dialogs_, "windows-1251", "ru");
    form2_ = std::make_unique<TForm2>(*context_);
    form3_ = std::make_unique<TForm3>(*context_);
    form2_->setMergeWindow(form3_.get());
}

void BuildWindowsTest::cleanup()
{
    // The pointer is null when init() stopped early. A window still open is closed while the
    // context and the folder exist, because closing stores its paths in the settings file.
    if (form2_ && form2_->isVisible())
        form2_->reject();
    // form2_ goes first because it points to form3_, then the context both windows refer to, and
    // last the folder, whose removal deletes the files of the test.
    form2_.reset();
    form3_.reset();
    context_.reset();
    dir_.reset();
}

QString BuildWindowsTest::makeLogFolder(const QString& name,
                                        const std::vector<std::pair<QString, QByteArray>>& files)
{
    // mkpath also succeeds when the folder is already there, so a name can be used again. Empty
    // bytes give a file of length zero.
    QDir(dir_->path()).mkpath(name);
    for (const auto& [file, bytes] : files)
        WriteFile(path(name + "/" + file), bytes);
    return path(name);
}

void BuildWindowsTest::showForm2(const QString& folder, const QString& database)
{
    // The window takes its two fields from these settings when it is shown. A window that is
    // already open has to be closed before this is called again, or the new paths would not reach
    // it.
    hb::IniFile settings(ToFsPath(context_->settingsPath()), context_->text.codePage);
    hb::settings::Write(settings, hb::settings::kAppData, folder.toStdString());
    hb::settings::Write(settings, hb::settings::kNewBase, database.toStdString());
    form2_->show();
    // Mouse clicks are aimed at row positions, so the window must be on screen and laid out before
    // a test goes on.
    QVERIFY(QTest::qWaitForWindowExposed(form2_.get()));
}

void BuildWindowsTest::selectRows(std::initializer_list<int> rows)
{
    auto* list = FindControl<QListView>(form2_.get(), "FileListBox1");
    for (int row : rows) {
        // visualRect gives viewport coordinates, so the click goes to the viewport and not to the
        // list itself.
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        // With extended selection a plain click would drop the rows picked before. A click with
        // Ctrl toggles one row, so a row that is already selected would be switched off.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center());
    }
}

void BuildWindowsTest::clickAndWait(QPushButton* button)
{
    // Either window can own the button. The signal is therefore named by string on a QWidget,
    // which is looked up at run time and needs no common base class for the two windows.
    QWidget* window = button->window();
    // The spy has to be connected before the click, or a run that ends quickly could send its
    // signal unseen. Answers to any question the click raises must be queued by now too.
    QSignalSpy finished(window, SIGNAL(runFinished()));
    QTest::mouseClick(button, Qt::LeftButton);
    // The run has started on its worker: the main window's refresh waits,
    // and the window takes no input until the run has ended.
    QVERIFY(context_->writerRunning);
    QVERIFY(!button->isEnabled());
    // wait() runs the event loop, which brings the worker's result to the window and also fires
    // the timers that tests have queued. A run that takes longer than 60 seconds counts as a
    // failure.
    QVERIFY(finished.wait(60000));
    QVERIFY(!context_->writerRunning);
}

// Covers both starts of the window. Without settings the database field gets my_base.txt and the
// folder field stays empty, and with settings both fields show the stored paths.
void BuildWindowsTest::showReadsSettingsAndListsOrdinaryFiles()
{
    TForm2& form = *form2_;
    QCOMPARE(form.windowTitle(), QStringLiteral("Создание/обновление базы"));
    QCOMPARE(form.size(), QSize(627, 382));
    // Equal minimum and maximum sizes mean the window can't be resized.
    QCOMPARE(form.minimumSize(), form.maximumSize());

    // Without settings: the default database beside the settings, the list of the current folder.
    form.show();
    QCOMPARE(FindControl<ButtonEdit>(&form, "Edit1")->text(), path("my_base.txt"));
    QCOMPARE(FindControl<ButtonEdit>(&form, "DirectoryEdit")->text(), QString());
    form.reject();

    // The four files and the folder added next show what is listed: the files with any extension,
    // even c.EXE, but neither the hidden file nor the subfolder.
    const QString logs =
        makeLogFolder("logs", {{"b.log", ""}, {"A.txt", ""}, {"c.EXE", ""}, {".hidden", ""}});
    QDir(logs).mkdir("sub");
    showForm2(logs, path("base.txt"));
    auto* list = FindControl<QListView>(&form, "FileListBox1");
    // The tester checks the model's consistency for as long as it lives, so it also watches the
    // list being replaced when another folder is chosen below.
    QAbstractItemModelTester tester(list->model());
    QStringList shown;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        shown << list->model()->index(row, 0).data().toString();
    QCOMPARE(shown, (QStringList{"A.txt", "b.log", "c.EXE"}));
    QVERIFY(!list->model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(FindControl<ButtonEdit>(&form, "DirectoryEdit")->text(), logs);
    QCOMPARE(FindControl<ButtonEdit>(&form, "Edit1")->text(), path("base.txt"));
    QVERIFY(FindControl<QPushButton>(&form, "Button2")->isEnabled());
    QVERIFY(!FindControl<QPushButton>(&form, "Button1")->isEnabled());
    QVERIFY(FindControl<QPushButton>(&form, "Button5")->isEnabled());

    // The browse button puts the chosen folder in the field, which lists it.
    const QString other = makeLogFolder("other", {{"x.log", ""}});
    dialogs_.folderAnswers = {other};
    FindControl<ButtonEdit>(&form, "DirectoryEdit")->button()->click();
    // The folder dialog starts from the folder that the field held before the choice, not from the
    // new one.
    QCOMPARE(lastDialogStart(), logs);
    QCOMPARE(list->model()->rowCount(), 1);
}

void BuildWindowsTest::buttonsFollowSelection()
{
    const QString logs = makeLogFolder("logs", {{"a.log", ""}, {"b.log", ""}});
    const QString other = makeLogFolder("other", {{"c.log", ""}});
    showForm2(logs, QString());
    auto* edit1 = FindControl<ButtonEdit>(form2_.get(), "Edit1");
    auto* dirEdit = FindControl<ButtonEdit>(form2_.get(), "DirectoryEdit");
    auto* button1 = FindControl<QPushButton>(form2_.get(), "Button1");
    auto* button2 = FindControl<QPushButton>(form2_.get(), "Button2");
    auto* button3 = FindControl<QPushButton>(form2_.get(), "Button3");
    auto* button4 = FindControl<QPushButton>(form2_.get(), "Button4");
    // One digit each for Button1 to Button4, 1 meaning enabled. "0100" is a list with nothing
    // selected, where only select all is offered, and "1111" has all four on.
    auto states = [&] {
        return QString("%1%2%3%4")
            .arg(int(button1->isEnabled()))
            .arg(int(button2->isEnabled()))
            .arg(int(button3->isEnabled()))
            .arg(int(button4->isEnabled()));
    };

    QCOMPARE(states(), "0100");
    selectRows({0}); // the database field is empty: clearing and updating stay off
    QCOMPARE(states(), "1100");
    QTest::mouseClick(button2, Qt::LeftButton); // select all turns update on whatever the field holds
    QCOMPARE(states(), "1111");
    QCOMPARE(FindControl<QListView>(form2_.get(), "FileListBox1")->selectionModel()->selectedRows().size(),
             2);
    QTest::mouseClick(button3, Qt::LeftButton);
    QCOMPARE(states(), "0100");
    // The named file doesn't exist, yet updating is enabled once a row is picked. The button looks
    // only at the field, and the click itself checks for the file.
    edit1->setText(path("base.txt"));
    selectRows({1});
    QCOMPARE(states(), "1111");
    dirEdit->setText(other); // a new folder: a new list, nothing selected
    QCOMPARE(states(), "0100");
    QCOMPARE(FindControl<QListView>(form2_.get(), "FileListBox1")->model()->rowCount(), 1);
}

void BuildWindowsTest::missingFolderIsReportedAndListKept()
{
    const QString logs = makeLogFolder("logs", {{"a.log", ""}, {"b.log", ""}});
    showForm2(logs, path("base.txt"));
    auto* dirEdit = FindControl<ButtonEdit>(form2_.get(), "DirectoryEdit");
    auto* list = FindControl<QListView>(form2_.get(), "FileListBox1");
    // Typing does not stop at each key with a box: the folder is checked on
    // Enter, and again on leaving the field after more typing.
    dirEdit->setFocus();
    // setFocus() without a reason selects no text, so the keys are added to the end of the field:
    // the stored folder becomes logs/nowhere here and logs/nowhere2 further down.
    QTest::keyClicks(dirEdit, "/nowhere");
    QVERIFY(dialogs_.errors().empty());
    QTest::keyClick(dirEdit, Qt::Key_Return);
    QCOMPARE(dialogs_.errors(),
             QStringList{"Cannot open folder \"" + logs + "/nowhere\". No such file or directory."});
    // The two files of the last folder that could be read stay listed, although the field names
    // another one.
    QCOMPARE(list->model()->rowCount(), 2);
    QTest::keyClick(dirEdit, Qt::Key_Tab); // checked already: leaving says nothing more
    QCOMPARE(dialogs_.errors().size(), 1);
    dirEdit->setFocus();
    QTest::keyClicks(dirEdit, "2");
    QTest::keyClick(dirEdit, Qt::Key_Tab);
    QCOMPARE(dialogs_.errors().size(), 2);
    QVERIFY(dialogs_.errors().back().contains("/nowhere2\""));
    QCOMPARE(list->model()->rowCount(), 2);
    // A typed folder that exists is listed as soon as it is typed.
    QDir(logs).mkdir("sub");
    WriteFile(logs + "/sub/only.log", "");
    dirEdit->setFocus();
    dirEdit->selectAll();
    // The field passes through many texts that name no folder, such as logs/su, and none of them
    // adds to the two errors seen so far.
    QTest::keyClicks(dirEdit, logs + "/sub");
    QCOMPARE(list->model()->rowCount(), 1);
    QCOMPARE(dialogs_.errors().size(), 2);

    // A folder that went away while the window was closed is reported on showing.
    form2_->reject();
    // Clearing the records lets the count below start from zero, so the one error can only come
    // from showing the window.
    dialogs_.shown.clear();
    // The field held logs/sub when the window closed, so removing logs with all its content takes
    // the stored folder away too.
    QVERIFY(QDir(logs).removeRecursively());
    form2_->show();
    QCOMPARE(dialogs_.errors().size(), 1);
}

void BuildWindowsTest::createWritesWhatThePipelineWrites()
{
    const QString logs = makeLogFolder("logs", {{"1.log", generatedLog(1, 30000)},
                                                {"2.log", ""},
                                                {"3.log", generatedLog(3, 250)},
                                                {"4.log", generatedLog(4, 20000)}});
    showForm2(logs, path("new.txt"));
    // Rows 0, 2 and 3 are 1.log, 3.log and 4.log. Leaving out a row in the middle shows that the
    // run takes the selected files and not simply the first three.
    selectRows({0, 2, 3});
    clickAndWait(FindControl<QPushButton>(form2_.get(), "Button1"));
    QVERIFY2(dialogs_.errors().empty(), qPrintable(dialogs_.errors().join(" | ")));

    // The same three files in the same order go straight through the pipeline, into another file
    // since a create doesn't replace an existing one.
    const hb::PipelineResult expected = hb::CreateDatabase(
        ToFsPath(path("expected.txt")),
        {ToFsPath(logs + "/1.log"), ToFsPath(logs + "/3.log"), ToFsPath(logs + "/4.log")}, context_->text);
    // Makes sure that the comparison of the two files isn't met by two nearly empty ones.
    QVERIFY(expected.hashLineCount > 100);
    QCOMPARE(ReadFile(path("new.txt")), ReadFile(path("expected.txt")));
    QCOMPARE(labelText(form2_.get(), "Label4"), "Обработано 3 файлов");
    QCOMPARE(labelText(form2_.get(), "Label6"), QString("%1 хешей").arg(expected.hashLineCount));
    QCOMPARE(labelText(form2_.get(), "Label7"), QString("%1 ников").arg(expected.nickLineCount));
    QCOMPARE(labelText(form2_.get(), "Label9"), "0 хешей");
    QCOMPARE(labelText(form2_.get(), "Label11"), "База успешно сохранена в файл: \n" + path("new.txt"));

    // The bars end full: every listed file passed, the last file's lines, every record.
    auto* files = FindControl<QProgressBar>(form2_.get(), "ProgressBar1");
    auto* lines = FindControl<QProgressBar>(form2_.get(), "ProgressBar2");
    auto* records = FindControl<QProgressBar>(form2_.get(), "ProgressBar3");
    QCOMPARE(std::pair(files->value(), files->maximum()), std::pair(3, 3));
    // The bar counts lines from zero. 4.log is the last file and has 20000 lines, so the bar ends
    // at 19999.
    QCOMPARE(std::pair(lines->value(), lines->maximum()), std::pair(19999, 19999));
    QCOMPARE(records->value(), records->maximum());
    // The records are counted from zero as well, so the maximum is one less than the number of
    // records.
    QCOMPARE(qint64(records->maximum()), qint64(expected.recordCount) - 1);
    // The selection and the buttons are as before the run.
    QVERIFY(FindControl<QPushButton>(form2_.get(), "Button1")->isEnabled());
    QCOMPARE(FindControl<QListView>(form2_.get(), "FileListBox1")->selectionModel()->selectedRows().size(),
             3);

    // One file of 250 lines.
    QVERIFY(QFile::remove(path("new.txt")));
    // Clears the selection first. Rows 0, 2 and 3 are still selected, and the Ctrl click on row 2
    // would otherwise switch that row off and leave the other two.
    QTest::mouseClick(FindControl<QPushButton>(form2_.get(), "Button3"), Qt::LeftButton);
    selectRows({2});
    clickAndWait(FindControl<QPushButton>(form2_.get(), "Button1"));
    QCOMPARE(labelText(form2_.get(), "Label4"), "Обработано 1 файлов");
    QCOMPARE(std::pair(lines->value(), lines->maximum()), std::pair(249, 249));
}

void BuildWindowsTest::createFromEmptyFolderFieldReadsListedFolder()
{
    // Four session lines give two hashes and three nicks. The two lines of alice become one nick
    // with two addresses, and carol, though from the other file, joins her under the shared hash.
    const QString logs = makeLogFolder("logs", {{"a.log", sessionLine("alice", kHashA, "10.0.0.10") +
                                                              sessionLine("alice", kHashA, "10.0.0.2") +
                                                              sessionLine("bob", kHashB, "192.168.1.1")},
                                                {"b.log", sessionLine("carol", kHashA, "10.0.0.2")}});
    showForm2(logs, path("new.txt"));
    FindControl<ButtonEdit>(form2_.get(), "DirectoryEdit")->clear(); // the list keeps its folder
    QCOMPARE(FindControl<QListView>(form2_.get(), "FileListBox1")->model()->rowCount(), 2);
    QTest::mouseClick(FindControl<QPushButton>(form2_.get(), "Button2"), Qt::LeftButton);
    clickAndWait(FindControl<QPushButton>(form2_.get(), "Button1"));
    QVERIFY(dialogs_.errors().empty());
    QCOMPARE(ReadFile(path("new.txt")), "0123456789abcdef0123456789abcdef\r\n\talice\r\n\t\t10.0.0.10\r\n"
                                        "\t\t10.0.0.2\r\n\tcarol\r\n\t\t10.0.0.2\r\n"
                                        "fedcba9876543210fedcba9876543210\r\n\tbob\r\n\t\t192.168.1.1\r\n");
    QCOMPARE(labelText(form2_.get(), "Label6"), "2 хешей");
    QCOMPARE(labelText(form2_.get(), "Label7"), "3 ников");
}

void BuildWindowsTest::createRefusals()
{
    const QString logs = makeLogFolder("logs", {{"a.log", sessionLine("alice", kHashA, "1.2.3.4")}});
    WriteFile(path("old.txt"), "keep me\r\n");
    showForm2(logs, path("old.txt"));
    selectRows({0});
    // A plain click, since clickAndWait would fail here: the refusal comes before any run is
    // started.
    QTest::mouseClick(FindControl<QPushButton>(form2_.get(), "Button1"), Qt::LeftButton);
    QVERIFY(!form2_->isRunning());
    QCOMPARE(dialogs_.tasks.size(), 1u);
    QCOMPARE(dialogs_.tasks[0].icon, Dialogs::Icon::Warning);
    QCOMPARE(dialogs_.tasks[0].title, "Файл существует");
    QCOMPARE(dialogs_.tasks[0].text,
             "Указанный файл уже существует. Выбери другое имя файла для создания новой базы");
    QVERIFY(dialogs_.tasks[0].buttons.empty());
    QCOMPARE(ReadFile(path("old.txt")), "keep me\r\n");

    // An empty database field: the button is on, and a click does nothing at all.
    FindControl<ButtonEdit>(form2_.get(), "Edit1")->clear();
    QTest::mouseClick(FindControl<QPushButton>(form2_.get(), "Button1"), Qt::LeftButton);
    QVERIFY(!form2_->isRunning());
    // Still the one warning from the first click, so the empty field raised no further box.
    QCOMPARE(dialogs_.tasks.size(), 1u);
    QVERIFY(dialogs_.errors().empty());
    QCOMPARE(labelText(form2_.get(), "Label11"), QString());

    // The "..." button names the file; a name without an extension gets .txt.
    dialogs_.saveAnswers = {path("chosen")};
    FindControl<ButtonEdit>(form2_.get(), "Edit1")->button()->click();
    QCOMPARE(FindControl<ButtonEdit>(form2_.get(), "Edit1")->text(), path("chosen.txt"));
    QCOMPARE(dialogs_.shown.back().filters, QStringList{"Текстовый документ (*.txt)"});
}

void BuildWindowsTest::createChecksAgainOnceItHoldsTheLock()
{
    // A scheduled create of the same file holds the lock when the button is
    // pressed, and has written the file by the time it lets go.
    const QString logs = makeLogFolder("logs", {{"a.log", sessionLine("alice", kHashA, "1.2.3.4")}});
    showForm2(logs, path("new.txt"));
    selectRows({0});
    // Stands for another program's lock. The file doesn't exist yet, so the click passes the check
    // that createRefusals covers, and the run then has to wait for the lock.
    std::optional<hb::DatabaseLock> other = hb::DatabaseLock::Acquire(ToFsPath(path("new.txt")));
    // The timer fires only once the event loop runs, which is during the wait in clickAndWait. The
    // file is written before the lock is released, so the run is sure to find it when its turn
    // comes.
    QTimer::singleShot(0, [&] {
        WriteFile(path("new.txt"), "theirs\r\n");
        other.reset();
    });
    clickAndWait(FindControl<QPushButton>(form2_.get(), "Button1"));
    // Found during the run, the existing file is reported as an error and not with the warning box
    // of the first check.
    QCOMPARE(dialogs_.errors(), QStringList{QString::fromUtf8(hb::kDatabaseExistsText) + "."});
    QCOMPARE(ReadFile(path("new.txt")), "theirs\r\n");
    QCOMPARE(labelText(form2_.get(), "Label11"), QString());
}

void BuildWindowsTest::writersSayWhenALockFileStoodIn()
{
    const QString logs = makeLogFolder("logs", {{"a.log", sessionLine("alice", kHashA, "1.2.3.4")}});
    // Collects only the messages with the title of the lock notice, so that other boxes don't
    // disturb the count.
    const auto noticesOf = [&] {
        QStringList texts;
        for (const TestDialogs::Shown& shown : dialogs_.shown)
            if (shown.kind == "message" && shown.title == "Блокировка файла")
                texts << shown.text;
        return texts;
    };
    const auto noticeFor = [](const QString& database) {
        return QString::fromStdString(
            hb::LockFileNoticeText(hb::DatabaseLock::LockPathFor(ToFsPath(database))));
    };

    // With file locks nothing more is said.
    showForm2(logs, path("locked.txt"));
    selectRows({0});
    clickAndWait(FindControl<QPushButton>(form2_.get(), "Button1"));
    QVERIFY(QFile::exists(path("locked.txt")));
    QCOMPARE(noticesOf(), QStringList());

    hb::SetFileLocksUnsupportedForTesting(true);
    // The switch is global and would affect the tests that follow. The guard sets it back even
    // when a failed check returns early.
    const auto restore = qScopeGuard([] { hb::SetFileLocksUnsupportedForTesting(false); });
    // The window has to close and show again to pick up the new database path from the settings.
    form2_->reject();
    showForm2(logs, path("new.txt"));
    selectRows({0});
    clickAndWait(FindControl<QPushButton>(form2_.get(), "Button1"));
    QVERIFY2(dialogs_.errors().empty(), qPrintable(dialogs_.errors().join(" | ")));
    // The same log gives the same bytes with either way of locking.
    QCOMPARE(ReadFile(path("new.txt")), ReadFile(path("locked.txt")));
    QCOMPARE(noticesOf(), QStringList{noticeFor(path("new.txt"))});
    QCOMPARE(QDir(dir_->path()).entryList({"*.lock"}, QDir::Files | QDir::Hidden), QStringList());

    // The merge window says it too.
    dialogs_.shown.clear();
    loadInForm3(1, path("new.txt"));
    loadInForm3(2, path("locked.txt"));
    dialogs_.saveAnswers = {path("merged.txt")};
    clickAndWait(FindControl<QPushButton>(form3_.get(), "Button1"));
    QVERIFY2(dialogs_.errors().empty(), qPrintable(dialogs_.errors().join(" | ")));
    QVERIFY(QFile::exists(path("merged.txt")));
    QCOMPARE(noticesOf(), QStringList{noticeFor(path("merged.txt"))});
}

void BuildWindowsTest::updateConfirmedRefusedAndMissing()
{
    const QString logs =
        makeLogFolder("logs", {{"a.log", generatedLog(7, 5000)}, {"b.log", generatedLog(8, 5000)}});
    hb::CreateDatabase(ToFsPath(path("db.txt")), {ToFsPath(logs + "/a.log")}, context_->text);
    // The copy is taken before the window's update, so window and pipeline later add b.log to the
    // same starting content.
    QFile::copy(path("db.txt"), path("expected.txt"));
    const QByteArray before = ReadFile(path("db.txt"));

    showForm2(logs, path("missing.txt"));
    selectRows({1});
    QTest::mouseClick(FindControl<QPushButton>(form2_.get(), "Button4"), Qt::LeftButton);
    QCOMPARE(dialogs_.tasks.size(), 1u);
    QCOMPARE(dialogs_.tasks[0].icon, Dialogs::Icon::Error);
    QCOMPARE(dialogs_.tasks[0].title, "Файл не найден");
    QCOMPARE(dialogs_.tasks[0].text,
             "База с указанным именем файла не существует. Обновление невозможно, т.к. нечего обновлять");
    QVERIFY(!QFile::exists(path("missing.txt")));

    FindControl<ButtonEdit>(form2_.get(), "Edit1")->setText(path("db.txt"));
    // 101 is the answer for choosing another file and 100 the one for updating. After 101 no run
    // starts and the database keeps its bytes.
    dialogs_.taskAnswers = {101};
    QTest::mouseClick(FindControl<QPushButton>(form2_.get(), "Button4"), Qt::LeftButton);
    QVERIFY(!form2_->isRunning());
    const auto& ask = dialogs_.tasks.back();
    QCOMPARE(ask.icon, Dialogs::Icon::Question);
    QCOMPARE(ask.title, "Запрос на обновление");
    QCOMPARE(ask.text, "Если выбрать обновление этой базы, то в базе сохранятся старые данные и к ним будут "
                       "добавлены новые. Выполнить обновление? ");
    QCOMPARE(ask.buttons.size(), 2u);
    QCOMPARE(std::pair(ask.buttons[0].result, ask.buttons[0].text), std::pair(100, QString("Обновить базу")));
    QCOMPARE(std::pair(ask.buttons[1].result, ask.buttons[1].text),
             std::pair(101, QString("Выбрать другой файл")));
    QCOMPARE(ReadFile(path("db.txt")), before);

    dialogs_.taskAnswers = {100};
    clickAndWait(FindControl<QPushButton>(form2_.get(), "Button4"));
    QVERIFY(dialogs_.errors().empty());
    const hb::PipelineResult expected =
        hb::UpdateDatabase(ToFsPath(path("expected.txt")), {ToFsPath(logs + "/b.log")}, context_->text);
    QCOMPARE(ReadFile(path("db.txt")), ReadFile(path("expected.txt")));
    // Guards against an update that changes nothing in either file, which the comparison with the
    // expected file would let through.
    QVERIFY(ReadFile(path("db.txt")) != before);
    QCOMPARE(labelText(form2_.get(), "Label11"), "База успешно обновлена в файле: \n" + path("db.txt"));
    QCOMPARE(labelText(form2_.get(), "Label4"), "Обработано 1 файлов");
    QCOMPARE(labelText(form2_.get(), "Label9"), QString("%1 хешей").arg(expected.hashNodeCount));
    QCOMPARE(labelText(form2_.get(), "Label8"), QString("%1 ников").arg(expected.nickNodeCount));
    // The added count is what was written less what the database held before. It is a difference
    // and not a count of new entries, so it can fall below zero.
    QCOMPARE(labelText(form2_.get(), "Label6"),
             QString("%1 хешей").arg(expected.hashLineCount - expected.hashNodeCount));
    QCOMPARE(labelText(form2_.get(), "Label7"),
             QString("%1 ников").arg(expected.nickLineCount - expected.nickNodeCount));
}

// The database holds 3 hash lines and 3 nicks, and the rewrite leaves 1 hash with 2 nicks. The
// added counts are therefore 1 - 3 = -2 and 2 - 3 = -1.
void BuildWindowsTest::updateShowsNegativeAddedCounts()
{
    // The hash written twice merges into one, the hash without nicks and the
    // nick without IPs are dropped by the rewrite.
    WriteFile(path("db.txt"), kHashA + "\r\n\tann\r\n\t\t1.1.1.1\r\n" + kHashA +
                                  "\r\n\tbea\r\n\t\t2.2.2.2\r\n\tcid\r\n" + kHashC + "\r\n");
    // The log holds no session, so the whole difference comes from rewriting the database.
    const QString logs = makeLogFolder("logs", {{"quiet.log", "nothing to see\r\n"}});
    showForm2(logs, path("db.txt"));
    selectRows({0});
    dialogs_.taskAnswers = {100};
    clickAndWait(FindControl<QPushButton>(form2_.get(), "Button4"));
    QCOMPARE(labelText(form2_.get(), "Label9"), "3 хешей");
    QCOMPARE(labelText(form2_.get(), "Label8"), "3 ников");
    QCOMPARE(labelText(form2_.get(), "Label6"), "-2 хешей");
    QCOMPARE(labelText(form2_.get(), "Label7"), "-1 ников");
    QCOMPARE(ReadFile(path("db.txt")), kHashA + "\r\n\tann\r\n\t\t1.1.1.1\r\n\tbea\r\n\t\t2.2.2.2\r\n");
}

namespace {

QString rectText(const QRect& rect)
{
    return QString("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// Every label of the counts row shows its whole text inside the group box,
// and no two of them overlap.
void verifyCountLabelsWhole(QWidget* window)
{
    const QRect box = FindControl<QGroupBox>(window, "GroupBox3")->contentsRect();
    std::vector<QLabel*> labels;
    for (const char* name : {"Label10", "Label9", "Label8", "Label5", "Label6", "Label7"}) {
        QLabel* label = FindControl<QLabel>(window, name);
        // A label that wraps can be made as narrow as the layout wants and only needs the height
        // for its present width. One that doesn't wrap needs the full size of its single line.
        const QSize needed =
            label->wordWrap() ? QSize(0, label->heightForWidth(label->width())) : label->sizeHint();
        // The check returns from this function alone, so callers have to ask currentTestFailed()
        // before they go on.
        QVERIFY2(label->width() >= needed.width() && label->height() >= needed.height(),
                 qPrintable(QString("%1 \"%2\" is cut").arg(name, label->text())));
        QVERIFY2(box.contains(label->geometry()),
                 qPrintable(QString("%1 \"%2\" at %3 leaves the box %4")
                                .arg(name, label->text(), rectText(label->geometry()), rectText(box))));
        // Each label is compared with those placed before it, which covers each pair once.
        for (const QLabel* other : labels)
            QVERIFY2(!other->geometry().intersects(label->geometry()),
                     qPrintable(other->objectName() + " overlaps " + name));
        labels.push_back(label);
    }
}

} // namespace

void BuildWindowsTest::longCountsShowWhole()
{
    // Six-digit counts on both sides of the row: 123456 hashes in the
    // database, 100000 more from the log.
    QByteArray database;
    // Each entry has its own hash, nick and one address, so hashes and nicks both number exactly
    // 123456.
    for (int i = 0; i < 123456; ++i)
        database += QByteArray::number(i, 16).rightJustified(32, '0') + "\r\n\tp" + QByteArray::number(i) +
                    "\r\n\t\t10.0.0.1\r\n";
    WriteFile(path("db.txt"), database);
    QByteArray log;
    for (int i = 0; i < 100000; ++i)
        log += sessionLine("q" + QByteArray::number(i),
                           QByteArray::number(0x10000000 + i, 16).rightJustified(32, 'f'), "10.0.0.2");
    const QString logs = makeLogFolder("logs", {{"big.log", log}});
    showForm2(logs, path("db.txt"));
    verifyCountLabelsWhole(form2_.get());
    if (QTest::currentTestFailed())
        return;
    // Taken before the run as the reference for the place the label has to return to after
    // closing.
    const QPoint addedPlace = FindControl<QLabel>(form2_.get(), "Label6")->pos();
    QCOMPARE(addedPlace, QPoint(258, 148));

    selectRows({0});
    dialogs_.taskAnswers = {100};
    clickAndWait(FindControl<QPushButton>(form2_.get(), "Button4"));
    QVERIFY2(dialogs_.errors().empty(), qPrintable(dialogs_.errors().join(" | ")));
    QCOMPARE(labelText(form2_.get(), "Label9"), "123456 хешей");
    QCOMPARE(labelText(form2_.get(), "Label8"), "123456 ников");
    QCOMPARE(labelText(form2_.get(), "Label6"), "100000 хешей");
    QCOMPARE(labelText(form2_.get(), "Label7"), "100000 ников");
    verifyCountLabelsWhole(form2_.get());

    if (QTest::currentTestFailed())
        return;

    // Closing resets the counts, and the row returns to its places.
    form2_->reject();
    QCOMPARE(labelText(form2_.get(), "Label6"), "0 хешей");
    verifyCountLabelsWhole(form2_.get());
    QCOMPARE(FindControl<QLabel>(form2_.get(), "Label6")->pos(), addedPlace);
    // The long counts of an update may make the titles wrap, so this shows that closing undoes it.
    QVERIFY(!FindControl<QLabel>(form2_.get(), "Label5")->wordWrap());

    // A create: only the added counts are long; the titles stay on one line.
    showForm2(logs, path("new.txt"));
    selectRows({0});
    clickAndWait(FindControl<QPushButton>(form2_.get(), "Button1"));
    QVERIFY2(dialogs_.errors().empty(), qPrintable(dialogs_.errors().join(" | ")));
    QCOMPARE(labelText(form2_.get(), "Label6"), "100000 хешей");
    QCOMPARE(labelText(form2_.get(), "Label9"), "0 хешей");
    verifyCountLabelsWhole(form2_.get());
    QVERIFY(!FindControl<QLabel>(form2_.get(), "Label5")->wordWrap());
}

// This runs before init(), when there is no temporary folder yet. The messages therefore carry the
// marks %logs and %dir, which the test replaces with real paths.
void BuildWindowsTest::runErrorsLeaveFilesAndLabels_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("database"); // the file's bytes before the run; empty: no file
    QTest::addColumn<QString>("databaseName");
    QTest::addColumn<bool>("removeLog");
    QTest::addColumn<QString>("message");

    QTest::newRow("create, log gone") << "Button1" << QByteArray() << "new.txt" << true
                                      << "Cannot open file \"%logs/b.log\". No such file or directory";
    QTest::newRow("update, log gone")
        << "Button4" << QByteArray(kHashA + "\r\n\tann\r\n\t\t1.1.1.1\r\n") << "db.txt" << true
        << "Cannot open file \"%logs/b.log\". No such file or directory";
    // The address stands directly under the hash, so the level jumps from 0 to 2 without a nick
    // between, and reading the database fails.
    QTest::newRow("update, invalid level") << "Button4" << QByteArray(kHashA + "\r\n\t\t1.1.1.1\r\n")
                                           << "db.txt" << false << "Invalid level (2) for item \"1.1.1.1\"";
    QTest::newRow("create, folder missing") << "Button1" << QByteArray() << "gone/new.txt" << false
                                            << "Cannot create file \"%dir/gone/new.txt\".";
}

void BuildWindowsTest::runErrorsLeaveFilesAndLabels()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, database);
    QFETCH(QString, databaseName);
    QFETCH(bool, removeLog);
    QFETCH(QString, message);

    const QString logs = makeLogFolder("logs", {{"a.log", sessionLine("alice", kHashA, "1.2.3.4")},
                                                {"b.log", sessionLine("bob", kHashB, "1.2.3.5")}});
    if (!database.isEmpty())
        WriteFile(path(databaseName), database);
    showForm2(logs, path(databaseName));
    selectRows({0, 1});
    // Removed only after the rows are picked, so the list still offers the file and the failure
    // comes inside the run.
    if (removeLog)
        QVERIFY(QFile::remove(logs + "/b.log"));
    // Used by the update rows for their question. The create rows ask nothing and leave it in the
    // queue.
    dialogs_.taskAnswers = {100};
    clickAndWait(FindControl<QPushButton>(form2_.get(), qPrintable(button)));

    message.replace("%logs", logs).replace("%dir", dir_->path());
    QCOMPARE(dialogs_.errors().size(), 1);
    // The expected text is only the beginning of the message, because more detail may follow it.
    QVERIFY2(dialogs_.errors()[0].startsWith(message), qPrintable(dialogs_.errors()[0]));
    // ReadFile gives "<missing>" for a file that isn't there, so a create that failed must not
    // leave even an empty file.
    QCOMPARE(ReadFile(path(databaseName)), database.isEmpty() ? QByteArray("<missing>") : database);
    // Nothing else written, no temporary file left behind.
    QStringList files = QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden);
    // The settings file belongs in this folder and is taken out of the list. The log folder isn't
    // listed, since only files are asked for.
    files.removeAll(hb::settings::kFileName);
    QCOMPARE(files, database.isEmpty() ? QStringList() : QStringList{databaseName});
    for (const char* name : {"Label4", "Label6", "Label7", "Label8", "Label9", "Label11"}) {
        const QString text = labelText(form2_.get(), name);
        // After a failed run each count still reads zero and the result sentence is empty, just as
        // before the click.
        QVERIFY2(text.startsWith("Обработано 0") || text.startsWith("0 ") || text.isEmpty(), name);
    }
}

void BuildWindowsTest::closeResetsAndStoresPaths()
{
    const QString logs = makeLogFolder("logs", {{"a.log", sessionLine("alice", kHashA, "1.2.3.4")}});
    showForm2(logs, path("new.txt"));
    selectRows({0});
    clickAndWait(FindControl<QPushButton>(form2_.get(), "Button1"));
    QCOMPARE(labelText(form2_.get(), "Label6"), "1 хешей");
    // Changed after the run, so the check below can tell that the text of the field is stored and
    // not the file last written.
    FindControl<ButtonEdit>(form2_.get(), "Edit1")->setText(path("next.txt"));
    form2_->close();
    QVERIFY(!form2_->isVisible());

    // Opened only after the window has closed, so it reads what closing stored. The default "?"
    // would show up if a key were missing.
    hb::IniFile settings(ToFsPath(context_->settingsPath()), context_->text.codePage);
    QCOMPARE(settings.readString("baseset", "newbase", "?"), ToFsPath(path("next.txt")));
    QCOMPARE(settings.readString("baseset", "appdata", "?"), ToFsPath(logs));
    QCOMPARE(labelText(form2_.get(), "Label4"), "Обработано 0 файлов");
    QCOMPARE(labelText(form2_.get(), "Label6"), "0 хешей");
    QCOMPARE(labelText(form2_.get(), "Label7"), "0 ников");
    QCOMPARE(labelText(form2_.get(), "Label11"), QString());
    for (const char* name : {"ProgressBar1", "ProgressBar2", "ProgressBar3"})
        QCOMPARE(FindControl<QProgressBar>(form2_.get(), name)->value(), 0);

    form2_->show();
    QCOMPARE(FindControl<ButtonEdit>(form2_.get(), "Edit1")->text(), path("next.txt"));
    QVERIFY(!FindControl<QListView>(form2_.get(), "FileListBox1")->selectionModel()->hasSelection());
    QVERIFY(!FindControl<QPushButton>(form2_.get(), "Button1")->isEnabled());
}

void BuildWindowsTest::mergeButtonOpensMergeWindow()
{
    showForm2(dir_->path(), path("base.txt"));
    bool shown = false;
    // The merge window is modal and the click doesn't return until it closes. The timer has to be
    // queued first, so that it fires inside the window's own event loop, notes the state and
    // closes it.
    QTimer::singleShot(0, this, [&] {
        shown = form3_->isVisible() && form3_->isModal();
        form3_->reject();
    });
    QTest::mouseClick(FindControl<QPushButton>(form2_.get(), "Button5"), Qt::LeftButton);
    QVERIFY(shown);
    QVERIFY(form2_->isVisible());
}

void BuildWindowsTest::loadInForm3(int side, const QString& file)
{
    // The load is finished when click() returns, so callers can check labels and buttons at once.
    // The path has to be queued before the click, as the dialog takes its answer from there.
    dialogs_.openAnswers = {file};
    FindControl<ButtonEdit>(form3_.get(), side == 1 ? "Edit1" : "Edit2")->button()->click();
}

void BuildWindowsTest::mergeWritesUnionAndAsksBeforeOverwriting()
{
    TForm3& form = *form3_;
    QCOMPARE(form.windowTitle(), QStringLiteral("Слияние баз"));
    QCOMPARE(form.size(), QSize(514, 318));
    form.show();
    QCOMPARE(labelText(&form, "Label1"), "Выбери файл базы 1");
    QCOMPARE(labelText(&form, "Label2"), "Выбери файл базы 2");

    const QString logs =
        makeLogFolder("logs", {{"a.log", generatedLog(11, 8000)}, {"b.log", generatedLog(12, 8000)}});
    const hb::PipelineResult first =
        hb::CreateDatabase(ToFsPath(path("db1.txt")), {ToFsPath(logs + "/a.log")}, context_->text);
    hb::CreateDatabase(ToFsPath(path("db2.txt")), {ToFsPath(logs + "/b.log")}, context_->text);

    loadInForm3(1, path("db1.txt"));
    QCOMPARE(
        labelText(&form, "Label1"),
        QString("В базе содержится %1 хешей и %2 ников").arg(first.hashLineCount).arg(first.nickLineCount));
    auto* button1 = FindControl<QPushButton>(&form, "Button1");
    QVERIFY(!button1->isEnabled());
    loadInForm3(2, path("db2.txt"));
    QCOMPARE(lastDialogStart(), path("db1.txt")); // the open dialog starts from its last file
    QVERIFY(button1->isEnabled());
    auto* tree1 = FindControl<DatabaseTreeView>(&form, "TreeView1");
    QAbstractItemModelTester tester(tree1->model());
    // The model has a row only for entries that are visible, so a collapsed tree has as many rows
    // as there are hashes.
    QCOMPARE(tree1->model()->rowCount(), first.hashLineCount); // collapsed after a load
    // Levels step by 24 pixels here: the nick's expander lies 24 to 48 pixels in.
    tree1->setEntryExpanded(0, true);
    // With entry 0 expanded, row 1 is its first nick.
    const QRect nickRow = tree1->visualRect(tree1->model()->index(1, 0));
    const int expandedRows = tree1->model()->rowCount();
    // 44 pixels from the left falls within the nick's expander. The click adds the rows of its
    // addresses, which shows in the row count.
    QTest::mouseClick(tree1->viewport(), Qt::LeftButton, {},
                      QPoint(nickRow.left() + 44, nickRow.center().y()));
    QVERIFY(tree1->model()->rowCount() > expandedRows);
    // Collapsed again, so the row count equals the number of hashes for the check near the end.
    tree1->setEntryExpanded(0, false);

    hb::DatabaseTree tree1Data, tree2Data;
    hb::ReadDatabaseFile(tree1Data, ToFsPath(path("db1.txt")), *context_->text.codePage);
    hb::ReadDatabaseFile(tree2Data, ToFsPath(path("db2.txt")), *context_->text.codePage);
    const hb::PipelineResult merged =
        hb::MergeDatabases(ToFsPath(path("expected.txt")), tree1Data, tree2Data, context_->text);
    const QString resultText = QString("Слияние успешно завершено. Теперь в базе %1 хешей и %2 ников.")
                                   .arg(merged.hashLineCount)
                                   .arg(merged.nickLineCount);

    dialogs_.saveAnswers = {path("merged.txt")};
    clickAndWait(button1);
    QCOMPARE(ReadFile(path("merged.txt")), ReadFile(path("expected.txt")));
    QCOMPARE(labelText(&form, "Label3"), resultText);
    // The target file is new, so nothing was asked before writing it.
    QVERIFY(dialogs_.tasks.empty());
    auto* bar = FindControl<QProgressBar>(&form, "ProgressBar1");
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(qint64(bar->maximum()), qint64(merged.recordCount) - 1);

    // Over database 1: cancelled, then confirmed.
    const QByteArray db1 = ReadFile(path("db1.txt"));
    dialogs_.saveAnswers = {path("db1.txt")};
    dialogs_.taskAnswers = {Dialogs::kCancel};
    QTest::mouseClick(button1, Qt::LeftButton);
    // Cancelling the question ends the matter before a run starts, which is why a plain click is
    // used and the file keeps its bytes.
    QVERIFY(!form.isRunning());
    QCOMPARE(ReadFile(path("db1.txt")), db1);
    const auto& ask = dialogs_.tasks.back();
    QCOMPARE(ask.icon, Dialogs::Icon::Question);
    QCOMPARE(ask.title, "Чего с файлом делать?");
    QCOMPARE(ask.text,
             "Файл, указанный для сохранения обновленной базы, уже существует. После перезаписи файла, "
             "восстановление его содержимого будет невозможно. Переписать файл?");
    QCOMPARE(ask.buttons.size(), 2u);
    // Cancel is the default, so confirming the box without choosing doesn't overwrite the file.
    QCOMPARE(ask.defaultResult, std::optional<int>(Dialogs::kCancel));
    QCOMPARE(lastDialogStart(), path("merged.txt")); // the save dialog starts from its last file

    dialogs_.saveAnswers = {path("db1.txt")};
    // The first button is the one that overwrites. Its number is taken from the question recorded
    // above.
    dialogs_.taskAnswers = {ask.buttons[0].result};
    clickAndWait(button1);
    // The inputs haven't changed on disk since the expected file was made, so writing over
    // database 1 gives the same union.
    QCOMPARE(ReadFile(path("db1.txt")), ReadFile(path("expected.txt")));
    QCOMPARE(tree1->model()->rowCount(), first.hashLineCount); // the tree still shows the old database

    // The window keeps everything between showings.
    form.reject();
    form.show();
    QCOMPARE(labelText(&form, "Label3"), resultText);
    QVERIFY(button1->isEnabled());
    QCOMPARE(FindControl<ButtonEdit>(&form, "Edit2")->text(), path("db2.txt"));
}

void BuildWindowsTest::samePathKeepsMergeDisabled()
{
    // The same hash stands twice with one nick each, so a merge that regroups the entries gives a
    // visibly different file.
    WriteFile(path("db.txt"),
              kHashA + "\r\n\tann\r\n\t\t1.1.1.1\r\n" + kHashA + "\r\n\tbea\r\n\t\t2.2.2.2\r\n");
    form3_->show();
    loadInForm3(1, path("db.txt"));
    loadInForm3(2, path("db.txt"));
    // Both sides are loaded, and only the equal paths keep the button off. The spelling with "/./"
    // below turns it on, so the paths are compared as text.
    QVERIFY(!FindControl<QPushButton>(form3_.get(), "Button1")->isEnabled());

    // The same file under another spelling: merged with itself it comes out regrouped.
    loadInForm3(2, dir_->path() + "/./db.txt");
    QVERIFY(FindControl<QPushButton>(form3_.get(), "Button1")->isEnabled());
    dialogs_.saveAnswers = {path("out.txt")};
    clickAndWait(FindControl<QPushButton>(form3_.get(), "Button1"));
    // Both sides bring the same entries, yet each nick and address is written once: 1 hash with 2
    // nicks.
    QCOMPARE(ReadFile(path("out.txt")), kHashA + "\r\n\tann\r\n\t\t1.1.1.1\r\n\tbea\r\n\t\t2.2.2.2\r\n");
    QCOMPARE(labelText(form3_.get(), "Label3"),
             "Слияние успешно завершено. Теперь в базе 1 хешей и 2 ников.");
}

void BuildWindowsTest::mergeLoadAndWriteErrors()
{
    WriteFile(path("db1.txt"), kHashA + "\r\n\tann\r\n\t\t1.1.1.1\r\n");
    WriteFile(path("db2.txt"), kHashB + "\r\n\tbea\r\n\t\t2.2.2.2\r\n");
    WriteFile(path("bad.txt"), kHashB + "\r\n\t\t2.2.2.2\r\n");
    WriteFile(path("empty.txt"), "");
    form3_->show();
    auto* button1 = FindControl<QPushButton>(form3_.get(), "Button1");
    loadInForm3(1, path("db1.txt"));
    loadInForm3(2, path("db2.txt"));
    QVERIFY(button1->isEnabled());

    // A file that cannot be written: the error, and no result sentence.
    dialogs_.saveAnswers = {path("gone/out.txt")};
    clickAndWait(button1);
    QCOMPARE(dialogs_.errors().size(), 1);
    QVERIFY2(dialogs_.errors()[0].startsWith("Cannot create file \"" + path("gone/out.txt") + "\"."),
             qPrintable(dialogs_.errors()[0]));
    QCOMPARE(labelText(form3_.get(), "Label3"), QString());

    // A file that does not load: the error; the label keeps the old counts and
    // the half-read tree cannot be merged.
    loadInForm3(2, path("bad.txt"));
    QCOMPARE(dialogs_.errors().size(), 2);
    QCOMPARE(dialogs_.errors()[1], "Invalid level (2) for item \"2.2.2.2\"");
    QCOMPARE(FindControl<ButtonEdit>(form3_.get(), "Edit2")->text(), path("bad.txt"));
    QCOMPARE(labelText(form3_.get(), "Label2"), "В базе содержится 1 хешей и 1 ников");
    QVERIFY(!button1->isEnabled());

    loadInForm3(2, path("missing.txt"));
    QCOMPARE(dialogs_.errors().size(), 3);
    QVERIFY(dialogs_.errors()[2].startsWith("Cannot open file \"" + path("missing.txt") + "\""));

    // An empty file loads without an error and counts as 0 hashes and 0 nicks, but a side without
    // entries can't be merged.
    loadInForm3(2, path("empty.txt"));
    QCOMPARE(labelText(form3_.get(), "Label2"), "В базе содержится 0 хешей и 0 ников");
    QVERIFY(!button1->isEnabled());
    // A good file brings the button back, so the failed loads leave nothing behind that blocks the
    // window.
    loadInForm3(2, path("db2.txt"));
    QVERIFY(button1->isEnabled());
}

void BuildWindowsTest::mergeOverAnInputTakesWhatWasAddedSinceItWasLoaded()
{
    WriteFile(path("db1.txt"), kHashA + "\r\n\tann\r\n\t\t1.1.1.1\r\n");
    WriteFile(path("db2.txt"), kHashB + "\r\n\tbea\r\n\t\t2.2.2.2\r\n");
    form3_->show();
    loadInForm3(1, path("db1.txt"));
    loadInForm3(2, path("db2.txt"));
    // A scheduled update adds to database 1 while the window shows it.
    const QString logs = makeLogFolder("logs", {{"c.log", sessionLine("cid", kHashC, "3.3.3.3")}});
    // Goes straight to the file, so the tree in the window knows nothing of cid.
    hb::UpdateDatabase(ToFsPath(path("db1.txt")), {ToFsPath(logs + "/c.log")}, context_->text);

    dialogs_.saveAnswers = {path("db1.txt")};
    // The target exists, so the overwrite question comes up and this answer lets the run start.
    dialogs_.taskAnswers = {6}; // "Да"
    clickAndWait(FindControl<QPushButton>(form3_.get(), "Button1"));
    QVERIFY2(dialogs_.errors().empty(), qPrintable(dialogs_.errors().join('\n')));
    const QByteArray merged = ReadFile(path("db1.txt"));
    // ann and bea are in the loaded trees, while cid is only in the file on disk. Finding all
    // three shows that the run took in the file's present content before replacing it.
    for (const char* branch :
         {"\tann\r\n\t\t1.1.1.1\r\n", "\tbea\r\n\t\t2.2.2.2\r\n", "\tcid\r\n\t\t3.3.3.3\r\n"})
        QVERIFY2(merged.contains(branch), merged.constData());

    // A file that is not a database is not merged over.
    WriteFile(path("server.log"), sessionLine("dan", kHashC, "4.4.4.4"));
    dialogs_.saveAnswers = {path("server.log")};
    dialogs_.taskAnswers = {6}; // "Да"
    clickAndWait(FindControl<QPushButton>(form3_.get(), "Button1"));
    // Confirming the overwrite isn't enough: the run finds no database records in the log and
    // refuses. This is the first error of the test, and the log keeps its bytes.
    QCOMPARE(dialogs_.errors(),
             QStringList{"Cannot create file \"" + path("server.log") + "\". " + hb::kNoRecordsReason + "."});
    QCOMPARE(ReadFile(path("server.log")), sessionLine("dan", kHashC, "4.4.4.4"));
}

// The test class is declared in a .cpp file, so the code that moc generates for it has to be
// included at the end, after the class is known.
QTEST_MAIN(BuildWindowsTest)
#include "tst_buildwindows.moc"
