/*
 * Drives a complete main window through its menu actions, clicks, keys and accessibility
 * interfaces, then checks what it shows and what it leaves on disk. A test that needs files writes
 * them into its own temporary folder and then builds Window on that folder, because the settings
 * take effect at start. Dialogs go through the fixture's dialogs object, which hands out queued
 * answers and records what was shown, so a test can run unattended. Settings saved by closing the
 * window are read back from the file with ReadSetting. Expected rows, counts and entry numbers
 * follow from the order of the lines in the database text each test writes.
 */
#include "AppContext.h"
#include "CrossReferenceModel.h"
#include "DatabaseTreeModel.h"
#include "DatabaseTreeView.h"
#include "IntervalTimer.h"
#include "KeyboardNavigation.h"
#include "PeriodEdit.h"
#include "Unit1.h"
#include "WindowFixture.h"
#include "config/IniFile.h"
#include "store/SafeWrite.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cerrno>
#include <memory>

namespace {

// The caption names what the next press will do: with everything collapsed the button offers to
// expand. Tests strip the mnemonic from the button's text before comparing it with these two
// strings.
const QString kExpandAll = QStringLiteral("Развернуть все");
const QString kCollapseAll = QStringLiteral("Свернуть все");

// Hash H1 (nicks a, b, Bob), H2 (c, a with a deeper entry, bob), H3 with no
// nick, H4 with a nick without IPs.
const char kDatabase[] = "H1\r\n"
                         "\ta\r\n"
                         "\t\t1.1.1.1\r\n"
                         "\t\t2.2.2.2\r\n"
                         "\tb\r\n"
                         "\t\t3.3.3.3\r\n"
                         "\tBob\r\n"
                         "\t\t9.9.9.9\r\n"
                         "H2\r\n"
                         "\tc\r\n"
                         "\t\t1.1.1.1\r\n"
                         "\ta\r\n"
                         "\t\t4.4.4.4\r\n"
                         "\t\t\tdeeper\r\n"
                         "\tbob\r\n"
                         "\t\t8.8.8.8\r\n"
                         "H3\r\n"
                         "H4\r\n"
                         "\tlonely\r\n";

// The fixture's main window plus short cuts for the widgets the tests look at most. It has to be
// built after the test has written its files. Several of these may follow each other in one test
// on the same folder, which is how a restart is played.
class Window : public MainWindowFixture {
  public:
    explicit Window(const QString& folder) : MainWindowFixture(folder)
    {
        // The testers stay connected to both models for as long as the window lives, so a wrong
        // row insertion, removal or index during any step is reported as a failure of the running
        // test, even if the test does not look at that row.
        treeTester = std::make_unique<QAbstractItemModelTester>(
            form->treeModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        gridTester = std::make_unique<QAbstractItemModelTester>(
            grid()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    QString label1() const { return get<QLabel>("Label1")->text(); }
    QString panel1() const { return get<QLabel>("StatusPanel1")->text(); }
    QPushButton* button3() const { return get<QPushButton>("Button3"); }

    // Goes through the real menu action with the file dialog's answer prepared. The answer must be
    // queued before the trigger, because the dialog is asked for inside it. An empty path plays a
    // cancelled dialog. When this returns, the load has succeeded, failed or been ended, so
    // callers check the result at once.
    void open(const QString& path)
    {
        dialogs.openAnswers.push_back(path);
        get<QAction>("N2")->trigger();
    }

    // Clicks the first row showing 'text', expanding everything first when asked.
    void clickEntry(const QString& text, int occurrence = 0)
    {
        DatabaseTreeModel* model = form->treeModel();
        // Only rows the model has at the moment are searched, so an entry below a collapsed one is
        // not found; tests that want a nested entry expand the tree beforehand. The comparison
        // uses the displayed text, which for very long entries is the cut one.
        for (int row = 0; row < model->rowCount(); ++row) {
            // The counter goes down only on a matching row, since && stops before it otherwise.
            // With occurrence 1 and the text "a", the first "a" turns 1 into 0 and is passed over,
            // and the second one is clicked.
            if (model->index(row).data().toString() == text && occurrence-- == 0) {
                // visualRect gives viewport coordinates, so a row outside the visible part has to
                // be scrolled in first or the click would miss the viewport.
                tree()->scrollTo(model->index(row));
                QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {},
                                  tree()->visualRect(model->index(row)).center());
                return;
            }
        }
        // QFAIL marks the test as failed but returns from this helper only; the calling test goes
        // on to its next line.
        QFAIL(qPrintable(QStringLiteral("no row ") + text));
    }

    // Flattens the grid to one string per row with the cells joined by '|', in the order nick,
    // hash, IP, note. A grid with nothing to show still has one blank row, which comes out as
    // "|||".
    QStringList gridRows() const
    {
        QStringList rows;
        const QAbstractItemModel* model = grid()->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < model->columnCount(); ++c)
                cells << model->index(r, c).data().toString();
            rows << cells.join(QLatin1Char('|'));
        }
        return rows;
    }

    // Being members of the derived class, the testers are destroyed before the base's form and the
    // models they watch.
    std::unique_ptr<QAbstractItemModelTester> treeTester;
    std::unique_ptr<QAbstractItemModelTester> gridTester;
};

// No cell and no header is cut: each column is at least as wide as its
// widest text plus the item's margins, and not much wider.
void VerifyColumnsFit(QTableView* grid)
{
    const QFontMetricsF metrics(grid->font());
    // The room an item needs beside its text, counted on both sides. With a focus frame margin of
    // 2 this is 2 * (2 + 1) = 6, so a text 100 wide needs a column of at least 106 and, unless the
    // header asks for more, at most 108.
    const int margins = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
    for (int c = 0; c < grid->model()->columnCount(); ++c) {
        qreal widest = 0;
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            widest =
                std::max(widest, metrics.horizontalAdvance(grid->model()->index(r, c).data().toString()));
        const int width = grid->columnWidth(c);
        const int header = grid->horizontalHeader()->sectionSizeHint(c);
        QVERIFY2(width >= widest + margins && width >= header &&
                     width <= std::max<qreal>(widest + margins, header) + 2,
                 qPrintable(QStringLiteral("column %1: %2 for %3").arg(c).arg(width).arg(widest)));
    }
}

// Reads settings.ini from disk anew at each call, so it sees what closing the window really wrote.
// A missing key gives "<missing>" rather than an empty string, which keeps "not written" apart
// from "written empty" in a failed comparison.
std::string ReadSetting(const QString& folder, const char* section, const char* key)
{
    const hb::IniFile ini(QDir(folder).filePath(QStringLiteral("settings.ini")).toStdString(),
                          hb::CodePage::Get("windows-1251"));
    return ini.valueExists(section, key) ? ini.readString(section, key, {}) : "<missing>";
}

} // namespace

// QTest runs the private slots in the order they are declared and calls a slot ending in _data
// first to get the rows for its namesake. Helpers such as path() must stay out of the slots
// section, or they would be candidates for tests themselves.
class TestMainWindow : public QObject {
    Q_OBJECT
  private slots:
    // Runs before every test and before every data row. Assigning a new folder deletes the
    // previous one with its contents, so no settings.ini or notes.ini carries over.
    void init()
    {
        tempDir = std::make_unique<QTemporaryDir>();
        QVERIFY(tempDir->isValid());
    }
    // Runs even when a check has made the test return early. Without it, the write fault set by
    // unwritableSettingsAtClosingShowError would outlast that test and break saving in the ones
    // after it.
    void cleanup() { hb::SetSafeWriteFaultsForTesting({}); }

    void startsFromNoSettings();
    void startsFromFullSettings();
    void startsFromBrokenSettings_data();
    void startsFromBrokenSettings();
    void opensAndKeepsPreviousDatabaseOnFailure();
    void longEntriesAreShownCutButKeptWhole();
    void closingDuringALargeLoadEndsIt();
    void expandsAndCollapsesAll();
    void centersSelectedEntry();
    void gridFollowsSelection_data();
    void gridFollowsSelection();
    void gridColumnsFitManyRows();
    void gridKeepsRowsUntilNextSelection();
    void closingWritesSettings();
    void closingMaximisedStoresThatRectangle();
    void defaultSizeCutsNothing();
    void storedRectangleIsUsedAsStored_data();
    void storedRectangleIsUsedAsStored();
    void periodArrowsStepByFive_data();
    void periodArrowsStepByFive();
    void unwritableSettingsAtClosingShowError();
    void controlsHaveAccessibleNames();
    void treeRowsReadAsTreeItems();

  private:
    QString path(const char* name) const { return tempDir->filePath(QString::fromUtf8(name)); }
    QString folder() const { return tempDir->path(); }
    std::unique_ptr<QTemporaryDir> tempDir; // a fresh folder for every test
};

// The first start in an empty folder: each value checked here is a default, not something read.
// Starting must neither show a dialog nor create notes.ini.
void TestMainWindow::startsFromNoSettings()
{
    Window w(folder());
    w.form->show();
    QCOMPARE(w.form->windowTitle(), QStringLiteral("База хешей, ников и IP"));
    QCOMPARE(w.form->geometry().topLeft(), QPoint(100, 100));
    // 742 wide, or wider where the texts need it (defaultSizeCutsNothing).
    QCOMPARE(w.form->size(), QSize(std::max(742, w.form->minimumWidth()), 460));
    QCOMPARE(w.form->treeModel()->rowCount(), 0);
    QCOMPARE(w.label1(), QString());
    QCOMPARE(w.panel1(), QString());
    QVERIFY(!w.get<QCheckBox>("CheckBox3")->isChecked());
    QVERIFY(!w.get<QCheckBox>("CheckBox4")->isChecked());
    QCOMPARE(w.get<PeriodEdit>("Edit2")->text(), QStringLiteral("10"));
    // The interval timer stays unarmed as long as the update setting is off;
    // startsFromFullSettings shows the opposite case.
    QVERIFY(!w.get<IntervalTimer>("Timer1")->isArmed());
    QVERIFY(!w.button3()->isEnabled());
    QCOMPARE(w.get<QGroupBox>("GroupBox3")->title(), QStringLiteral("Информация"));
    // The empty grid is one row of four blank cells, not zero rows.
    QCOMPARE(w.gridRows(), QStringList{QStringLiteral("|||")});
    QStringList headers;
    for (int c = 0; c < 4; ++c)
        headers << w.grid()->model()->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Ник", "Хеш", "IP", "Примечания"}));
    QCOMPARE(w.get<QLabel>("StatusPanel1")->width(), w.form->statusBar()->width() - 390);
    QVERIFY(w.dialogs.shown.empty());
    QVERIFY(!QFile::exists(path("notes.ini")));
}

// Every setting the window reads at start, all with values that differ from the defaults. The file
// keys are deliberately out of order: file7, file0, file2 must be listed by number as a, b, c, and
// file100 must be left out.
void TestMainWindow::startsFromFullSettings()
{
    WriteFile(path("base.txt"), kDatabase);
    WriteFile(path("settings.ini"), "[form]\r\ntop=50\r\nleft=60\r\nwidth=900\r\nheight=600\r\n"
                                    "[baseset]\r\nopenfile=" +
                                        path("base.txt").toUtf8() +
                                        "\r\nhl=1\r\ntimeout=15\r\nupdate=1\r\n"
                                        "[autoupdatefiles]\r\nfile7=/logs/c.log\r\nfile0=/logs/a.log\r\n"
                                        "file2=/logs/b.log\r\nfile100=/logs/ignored.log\r\n");
    Window w(folder());
    w.form->show();
    QCOMPARE(w.form->geometry().topLeft(), QPoint(60, 50));
    QCOMPARE(w.form->size(), QSize(900, 600));
    // One entry for each of the 19 lines of kDatabase, whatever its depth, while the model has
    // only the 4 top rows until something is expanded.
    QCOMPARE(w.form->tree().size(), std::size_t(19));
    QCOMPARE(w.form->treeModel()->rowCount(), 4); // collapsed
    // Hashes are the entries at the top level and nicks those one level below, counted as often as
    // they occur: 3 under H1, 3 under H2, none under H3 and 1 under H4 make 7, with "a" counted
    // twice.
    QCOMPARE(w.label1(), QStringLiteral("В базе содержится 4 хешей и 7 ников"));
    QCOMPARE(w.panel1(), path("base.txt"));
    QVERIFY(w.get<QCheckBox>("CheckBox3")->isChecked());
    QVERIFY(w.get<QCheckBox>("CheckBox4")->isChecked());
    QCOMPARE(w.get<PeriodEdit>("Edit2")->text(), QStringLiteral("15"));
    QVERIFY(w.get<IntervalTimer>("Timer1")->isArmed());
    // The setting is in minutes and the timer in milliseconds, so 15 becomes 900000.
    QCOMPARE(w.get<IntervalTimer>("Timer1")->interval(), 15 * 60000);
    QStringList files;
    for (int i = 0; i < w.get<QListWidget>("ListBox1")->count(); ++i)
        files << w.get<QListWidget>("ListBox1")->item(i)->text();
    QCOMPARE(files, (QStringList{"/logs/a.log", "/logs/b.log", "/logs/c.log"}));
    // The list is filled although it stays hidden, so its contents can be checked only through the
    // items.
    QVERIFY(!w.get<QListWidget>("ListBox1")->isVisible());
    QVERIFY(!w.button3()->isEnabled()); // until the first selection
    QCOMPARE(w.form->AutoUpdateHashTotal, 0);
    QVERIFY(w.dialogs.shown.empty());
}

// Each row pairs a damaged settings file with what the window must still come up with. The common
// rule is that the period's text is kept exactly as read, while the timer's interval is always a
// usable number.
void TestMainWindow::startsFromBrokenSettings_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("openFile"); // written to openfile.bin when not empty
    QTest::addColumn<int>("top");
    QTest::addColumn<QString>("period");
    QTest::addColumn<int>("interval");
    // Whether the update box may be ticked. The test joins this with "the tree is not empty",
    // since update=1 counts only when a database was really loaded.
    QTest::addColumn<bool>("updateChecked");

    // Bytes made by a fixed formula, so a failure can be repeated. As 131 is odd, each run of 256
    // steps goes through every byte value once, zero bytes and line breaks included, and 4096
    // bytes hold 16 such runs. They begin 7, 138, 13.
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 131 + 7) % 256));
    QTest::newRow("garbage") << garbage << QByteArray() << 100 << "10" << 600000 << false;
    // The first of two equal sections wins: top is 5 and not 7, and the period is 20, which gives
    // 20 * 60000 = 1200000. [form] and [FORM] differ only in case.
    QTest::newRow("duplicate sections")
        << QByteArray(
               "[form]\r\ntop=5\r\n[FORM]\r\ntop=7\r\n[baseset]\r\ntimeout=20\r\n[baseset]\r\ntimeout=30\r\n")
        << QByteArray() << 5 << "20" << 1200000 << false;
    // Text that is not a number stays in the field as it was typed, while the timer falls back to
    // 10 minutes, 600000 milliseconds.
    QTest::newRow("timeout not a number")
        << QByteArray("[baseset]\r\ntimeout=abc\r\n") << QByteArray() << 100 << "abc" << 600000 << false;
    // 99999999999 minutes do not fit in an int of milliseconds, so the interval stops at INT_MAX
    // instead of wrapping round to a small or negative one. The top coordinate is taken over as it
    // is, even far below the screen.
    QTest::newRow("huge values") << QByteArray("[form]\r\ntop=99999\r\nwidth=99999999\r\nheight=-5\r\n"
                                               "[baseset]\r\ntimeout=99999999999\r\n")
                                 << QByteArray() << 99999 << "99999999999" << INT_MAX << false;
    // A folder cannot be loaded as a database, so the update box stays clear although update=1 is
    // stored, and the start passes without a message.
    QTest::newRow("openfile is a folder") << QByteArray("[baseset]\r\nopenfile=@DIR@\r\nupdate=1\r\n")
                                          << QByteArray() << 100 << "10" << 600000 << false;
    QTest::newRow("openfile is binary")
        << QByteArray("[baseset]\r\nopenfile=@DIR@/openfile.bin\r\nupdate=1\r\n") << garbage << 100 << "10"
        << 600000 << true;
}

void TestMainWindow::startsFromBrokenSettings()
{
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, openFile);
    QFETCH(int, top);
    QFETCH(QString, period);
    QFETCH(int, interval);
    QFETCH(bool, updateChecked);
    // The rows are built before init() makes the folder for the run, so its path cannot be written
    // into them and goes in here in place of @DIR@. QFETCH gave a local copy, so changing it
    // leaves the row alone.
    WriteFile(path("settings.ini"), settings.replace("@DIR@", folder().toUtf8()));
    if (!openFile.isEmpty())
        WriteFile(path("openfile.bin"), openFile);
    Window w(folder());
    w.form->show();
    QVERIFY(w.form->isVisible());
    // The y coordinate stands for the whole rectangle here: it shows whether the stored top was
    // used or the default of 100.
    QCOMPARE(w.form->geometry().y(), top);
    QCOMPARE(w.get<PeriodEdit>("Edit2")->text(), period);
    QCOMPARE(w.get<IntervalTimer>("Timer1")->interval(), interval);
    // A binary file loads as flat entries (or not at all); either way no message.
    QCOMPARE(w.get<QCheckBox>("CheckBox4")->isChecked(), updateChecked && !w.form->tree().empty());
    QVERIFY(w.dialogs.shown.empty());
}

// Separates the text that is kept from the text that is shown: the tree's storage, the edit role
// and the clipboard must have all 1048576 letters, while rows and cells show 300 letters and an
// ellipsis. Entry 1 is the long nick, as it is the second line of the file.
void TestMainWindow::longEntriesAreShownCutButKeptWhole()
{
    // A hand-edited nick of a megabyte beside ordinary entries.
    const QByteArray longNick(1 << 20, 'N');
    WriteFile(path("long.txt"), "hashL\r\n\t" + longNick + "\r\n\t\t10.0.0.1\r\n\tshort\r\n\t\t10.0.0.2\r\n");
    WriteFile(path("settings.ini"), "[baseset]\r\nopenfile=" + path("long.txt").toUtf8() + "\r\n");
    Window w(folder());
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QCOMPARE(w.form->tree().text(1).size(), std::size_t(1) << 20);
    w.form->ExpandCollapseAll();
    // With everything expanded, row numbers equal entry numbers, so row 1 is the long nick.
    const QString shown = w.form->treeModel()->index(1).data().toString();
    QCOMPARE(shown, QString(300, QLatin1Char('N')) + QChar(0x2026));
    // The row is as wide as the cut text, not as the whole one.
    QVERIFY(w.tree()->sizeHintForIndex(w.form->treeModel()->index(1)).width() < 300 * 20);

    // The grid shows it cut too, its column fits what is shown, and copying
    // gives the whole text.
    w.clickEntry(QStringLiteral("10.0.0.1"));
    QCOMPARE(w.grid()->model()->index(0, 0).data().toString(), shown);
    // The display role gives the cut text and the edit role the whole one. Copying relies on that
    // difference.
    QCOMPARE(w.grid()->model()->index(0, 0).data(Qt::EditRole).toString().size(), 1 << 20);
    VerifyColumnsFit(w.grid());
    // The copy action works on the current cell, so it has to be set before the trigger.
    w.grid()->selectionModel()->setCurrentIndex(w.grid()->model()->index(0, 0),
                                                QItemSelectionModel::ClearAndSelect);
    w.get<QAction>("N1")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text().size(), 1 << 20);
    w.tree()->selectEntry(1);
    w.get<QAction>("MenuItem1")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromLatin1(longNick));
}

// Covers a load long enough for the user to act while it runs. Loading to the end comes first, to
// prove that the file itself is good; only then does a tree that is still the old one show that
// closing ended the load.
void TestMainWindow::closingDuringALargeLoadEndsIt()
{
    WriteFile(path("a.txt"), kDatabase);
    // Larger than what is read on the window's own thread.
    QByteArray large;
    // Each turn adds 53 bytes in three lines, so passing 24 MiB (25165824 bytes) takes 474827
    // turns and gives 1424481 entries. The counter padded to 32 digits makes every hash different.
    for (int i = 0; large.size() < (24 << 20); ++i)
        large += QByteArray::number(i).rightJustified(32, '0') + "\r\n\tnick\r\n\t\t10.0.0.1\r\n";
    WriteFile(path("large.txt"), large);
    WriteFile(path("settings.ini"), "[baseset]\r\nopenfile=" + path("a.txt").toUtf8() + "\r\n");
    Window w(folder());
    w.form->show();
    const std::size_t before = w.form->tree().size();

    // Loaded whole when nobody closes the window.
    w.open(path("large.txt"));
    QCOMPARE(w.panel1(), path("large.txt"));
    // Every line of the file becomes one entry, so the number of line breaks is the expected size.
    QCOMPARE(w.form->tree().size(), std::size_t(large.count('\n')));

    // The close box during a load: the window closes, the load ends, the
    // settings keep the database that was shown.
    w.open(path("a.txt"));
    QCOMPARE(w.form->tree().size(), before);
    // Queued before open() and run only when events are handled, which happens while the load is
    // going on inside open(). Giving the form as context drops the call if the form is destroyed
    // first.
    QTimer::singleShot(0, w.form.get(), [&] { w.form->close(); });
    w.open(path("large.txt"));
    QVERIFY(!w.form->isVisible());
    QCOMPARE(w.form->tree().size(), before);
    // The setting names the database that was on show, not the one whose load was ended, so the
    // next start opens a.txt again.
    QCOMPARE(ReadSetting(folder(), "baseset", "openfile"), path("a.txt").toStdString());
}

// Goes through a cancelled, a good, two failing and an empty open in one window, each starting
// from the state the last one left. A new database must replace the old one completely, and a
// failed or cancelled open must change nothing.
void TestMainWindow::opensAndKeepsPreviousDatabaseOnFailure()
{
    WriteFile(path("a.txt"), kDatabase);
    WriteFile(path("b.ltx"), "hashB\r\n\tnickB\r\n\t\t10.0.0.1\r\n");
    WriteFile(path("bad.txt"), "hashC\r\n\t\t10.0.0.2\r\n");
    WriteFile(path("empty.txt"), "");
    WriteFile(path("settings.ini"), "[baseset]\r\nopenfile=" + path("a.txt").toUtf8() + "\r\n");
    Window w(folder());
    w.form->show();

    // A marker value: a successful open sets it back to 0, so finding 5 after the cancelled
    // dialog, and later 3 after the failures, shows that neither touched it.
    w.form->AutoUpdateHashTotal = 5;
    w.open(QString()); // cancelled
    QCOMPARE(w.form->AutoUpdateHashTotal, 5);
    QCOMPARE(w.panel1(), path("a.txt"));
    // Used only up to the next open(), which records another dialog and may move the stored ones.
    const TestDialogs::Shown& dialog = w.dialogs.shown.back();
    QCOMPARE(dialog.kind, QStringLiteral("open"));
    QCOMPARE(dialog.text, path("a.txt")); // starts at the open database
    QCOMPARE(dialog.filters, (QStringList{"Текстовый документ (*.txt)", "Файл с бан-листом (*.ltx)"}));
    QCOMPARE(dialog.selectedFilter, 0);

    w.open(path("b.ltx"));
    QCOMPARE(w.form->AutoUpdateHashTotal, 0);
    QCOMPARE(w.panel1(), path("b.ltx"));
    QCOMPARE(w.label1(), QStringLiteral("В базе содержится 1 хешей и 1 ников"));
    QVERIFY(w.button3()->isEnabled());
    QCOMPARE(w.form->treeModel()->index(0).data().toString(), QStringLiteral("hashB"));

    w.form->AutoUpdateHashTotal = 3;
    // The file goes from level 0 straight to level 2. An entry may be at most one level deeper
    // than the one before it, so the whole file is refused.
    w.open(path("bad.txt"));
    w.open(path("missing.txt"));
    const QStringList errors = w.dialogs.errors();
    QCOMPARE(errors.size(), 2);
    QCOMPARE(errors[0], "Invalid level (2) for item \"10.0.0.2\""); // ends below '.': no full stop
    // Only the beginning and the full stop at the end are compared, because the reason in between
    // comes from the system and its wording varies.
    QVERIFY2(errors[1].startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(path("missing.txt"))) &&
                 errors[1].endsWith(QLatin1Char('.')),
             qPrintable(errors[1]));
    // Rather than a part of the bad file under the old name, the old database stays whole.
    QCOMPARE(w.form->tree().size(), std::size_t(3));
    QCOMPARE(w.form->treeModel()->index(0).data().toString(), QStringLiteral("hashB"));
    QCOMPARE(w.panel1(), path("b.ltx"));
    QCOMPARE(w.label1(), QStringLiteral("В базе содержится 1 хешей и 1 ников"));
    QCOMPARE(w.form->AutoUpdateHashTotal, 3);

    // A file without entries is a valid database, unlike bad.txt: it replaces the old tree, and
    // the status panel takes its name.
    w.open(path("empty.txt"));
    QCOMPARE(w.form->tree().size(), std::size_t(0));
    QCOMPARE(w.label1(), QStringLiteral("В базе содержится 0 хешей и 0 ников"));
    QCOMPARE(w.panel1(), path("empty.txt"));
    QVERIFY(w.button3()->isEnabled()); // an open never disables it
}

// Two numberings are in play. An entry's number is its line in kDatabase from 0, so H1 is 0, the
// first "a" 1, H2 8, H3 16 and H4 17, and it does not change with folding. A model row counts only
// what is visible, so it does.
void TestMainWindow::expandsAndCollapsesAll()
{
    WriteFile(path("a.txt"), kDatabase);
    WriteFile(path("settings.ini"), "[baseset]\r\nopenfile=" + path("a.txt").toUtf8() + "\r\n");
    Window w(folder());
    w.form->show();
    QVERIFY(!w.button3()->isEnabled());
    // The first selection is what enables the button.
    w.clickEntry(QStringLiteral("H2"));
    QVERIFY(w.button3()->isEnabled());

    QTest::mouseClick(w.button3(), Qt::LeftButton);
    QCOMPARE(keyboard::WithoutMnemonic(w.button3()->text()), kCollapseAll);
    QCOMPARE(w.form->treeModel()->rowCount(), 19);
    QCOMPARE(w.tree()->selectedEntry(), 8u); // H2 stays selected

    // By hand: collapse H1 with its expander, then everything.
    const QModelIndex h1 = w.form->treeModel()->index(0);
    // Five pixels in from the row's left edge is the expander. clickEntry aims at the middle of a
    // row instead, which selects it without folding anything.
    QTest::mouseClick(w.tree()->viewport(), Qt::LeftButton, {},
                      QPoint(w.tree()->visualRect(h1).left() + 5, w.tree()->visualRect(h1).center().y()));
    // H1 has 7 entries below it, so 19 rows become 12.
    QCOMPARE(w.form->treeModel()->rowCount(), 12);
    QCOMPARE(keyboard::WithoutMnemonic(w.button3()->text()), kCollapseAll); // the caption is the only state
    w.clickEntry(QStringLiteral("4.4.4.4"));
    QTest::mouseClick(w.button3(), Qt::LeftButton);
    QCOMPARE(keyboard::WithoutMnemonic(w.button3()->text()), kExpandAll);
    QCOMPARE(w.form->treeModel()->rowCount(), 4);
    // The hidden IP hands the selection to its hash, and the grid follows.
    QCOMPARE(w.tree()->selectedEntry(), 8u);
    QCOMPARE(w.get<QGroupBox>("GroupBox3")->title(), QStringLiteral("Все ники и все IP для выбранного хеша"));

    QTest::mouseClick(w.button3(), Qt::LeftButton);
    QCOMPARE(keyboard::WithoutMnemonic(w.button3()->text()), kCollapseAll);
    // Opening a file, even the same one, starts collapsed again, so the caption must go back with
    // it or the next press would do the opposite of what it says.
    w.open(path("a.txt"));
    QCOMPARE(keyboard::WithoutMnemonic(w.button3()->text()), kExpandAll);
    QCOMPARE(w.form->treeModel()->rowCount(), 4);

    // Keys: Right expands, Right again goes to the first child, Left goes back up.
    w.clickEntry(QStringLiteral("H1"));
    QTest::keyClick(w.tree(), Qt::Key_Right);
    QTest::keyClick(w.tree(), Qt::Key_Right);
    QCOMPARE(w.tree()->selectedEntry(), 1u);
    // The first Left moves from "a" up to H1, as "a" is itself collapsed; the second one collapses
    // H1. That is why the row count is back to 4.
    QTest::keyClick(w.tree(), Qt::Key_Left);
    QTest::keyClick(w.tree(), Qt::Key_Left);
    QCOMPARE(w.tree()->selectedEntry(), 0u);
    QCOMPARE(w.form->treeModel()->rowCount(), 4);

    // End and Home over the visible rows; a right click selects first.
    QTest::keyClick(w.tree(), Qt::Key_End);
    QCOMPARE(w.tree()->selectedEntry(), 17u); // H4, collapsed
    QTest::keyClick(w.tree(), Qt::Key_Home);
    QCOMPARE(w.tree()->selectedEntry(), 0u);
    const QModelIndex h3 = w.form->treeModel()->index(2);
    QTest::mouseClick(w.tree()->viewport(), Qt::RightButton, {}, w.tree()->visualRect(h3).center());
    QCOMPARE(w.tree()->selectedEntry(), 16u);
}

// Expanding moves the selected row far down, and the view must follow it. hash19 is row 19 while
// collapsed and row 19 * 3 = 57 afterwards; with 8 rows above it in the view, row 49 is at the
// top.
void TestMainWindow::centersSelectedEntry()
{
    QByteArray database;
    for (int i = 0; i < 200; ++i)
        database += "hash" + QByteArray::number(i) + "\r\n\tnick\r\n\t\t1.2.3.4\r\n";
    WriteFile(path("a.txt"), database);
    WriteFile(path("settings.ini"), "[baseset]\r\nopenfile=" + path("a.txt").toUtf8() + "\r\n");
    Window w(folder());
    w.form->show();
    w.tree()->setFixedHeight(276); // k = 9
    // The new height has to be laid out before the click, since the position in the middle is
    // worked out from the view's size.
    QApplication::processEvents();
    w.clickEntry(QStringLiteral("hash19")); // the twentieth row
    QTest::mouseClick(w.button3(), Qt::LeftButton);
    // The row is looked up again from the entry number, because the row number from before
    // expanding is no longer right.
    const QModelIndex selected = w.form->treeModel()->indexOf(w.tree()->selectedEntry());
    QCOMPARE(selected.data().toString(), QStringLiteral("hash19"));
    QCOMPARE(w.tree()->visualRect(selected).top(), 8 * w.tree()->rowHeight()); // the ninth row
}

// One row for each kind of selection. The level of the clicked entry decides the caption and which
// lines of the database are gathered; the lines come in database order.
void TestMainWindow::gridFollowsSelection_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("rows");

    const QString hash = QStringLiteral("Все ники и все IP для выбранного хеша");
    const QString nick = QStringLiteral("Все хеши и все IP для выбранного ника");
    const QString ip = QStringLiteral("Все хеши и все ники для выбранного IP");
    QTest::newRow("hash") << "H1" << 0 << hash
                          << QStringList{"a|H1|1.1.1.1|note one", "a|H1|2.2.2.2|", "b|H1|3.3.3.3|",
                                         "Bob|H1|9.9.9.9|"};
    // The second "a" stands under H2, yet the rows of H1 are listed too: a nick is looked up by
    // its text across all hashes, not by the place that was clicked.
    QTest::newRow("nick, second occurrence")
        << "a" << 1 << nick << QStringList{"a|H1|1.1.1.1|note one", "a|H1|2.2.2.2|", "a|H2|4.4.4.4|"};
    // Names are compared with case, so "bob" under H2 does not bring in "Bob" under H1.
    QTest::newRow("nick, case counts") << "bob" << 0 << nick << QStringList{"bob|H2|8.8.8.8|"};
    QTest::newRow("IP under two hashes")
        << "1.1.1.1" << 1 << ip << QStringList{"a|H1|1.1.1.1|note one", "c|H2|1.1.1.1|other hash"};
    // A hash with nothing below it clears the grid to the blank row and still changes the caption.
    QTest::newRow("hash without nicks") << "H3" << 0 << hash << QStringList{"|||"};
    QTest::newRow("nick without IPs") << "lonely" << 0 << nick << QStringList{"|||"};
}

void TestMainWindow::gridFollowsSelection()
{
    QFETCH(QString, entry);
    QFETCH(int, occurrence);
    QFETCH(QString, caption);
    QFETCH(QStringList, rows);
    WriteFile(path("a.txt"), kDatabase);
    WriteFile(path("settings.ini"), "[baseset]\r\nopenfile=" + path("a.txt").toUtf8() + "\r\n");
    // Each note is there twice, under its hash with the IP as key and under its IP with the hash
    // as key. One section is spelled h1 although the entry is H1.
    WriteFile(path("notes.ini"), "[h1]\r\n1.1.1.1=note one\r\n[1.1.1.1]\r\nH1=note one\r\nH2=other hash\r\n"
                                 "[H2]\r\n1.1.1.1=other hash\r\n");
    Window w(folder());
    w.form->show();
    // This click must do nothing. If it did expand the tree, the call on the next line would
    // collapse it again and the nested entries could not be found.
    QTest::mouseClick(w.button3(), Qt::LeftButton); // nothing selected yet: disabled
    w.form->ExpandCollapseAll();
    w.clickEntry(entry, occurrence);
    QCOMPARE(w.get<QGroupBox>("GroupBox3")->title(), caption);
    QCOMPARE(w.gridRows(), rows);
    VerifyColumnsFit(w.grid());
    QCOMPARE(w.grid()->rowHeight(0), 18);
}

void TestMainWindow::gridColumnsFitManyRows()
{
    // Many IPs of different widths under one nick: only one of them is the widest.
    QByteArray database = "0123456789abcdef0123456789abcdef\r\n\tPlayer\r\n";
    for (int i = 0; i < 300; ++i)
        database += "\t\t" + QByteArray::number(1 + i * 37 % 254) + "." + QByteArray::number(i * 91 % 256) +
                    "." + QByteArray::number(i % 10) + "." + QByteArray::number(i * 13 % 256) + "\r\n";
    WriteFile(path("a.txt"), database);
    WriteFile(path("settings.ini"), "[baseset]\r\nopenfile=" + path("a.txt").toUtf8() + "\r\n");
    Window w(folder());
    w.form->show();
    w.clickEntry(QStringLiteral("0123456789abcdef0123456789abcdef"));
    QCOMPARE(w.grid()->model()->rowCount(), 300);
    VerifyColumnsFit(w.grid());
}

// The grid is refilled only by selecting a hash, a nick or an IP. Entries deeper than an IP and
// the loss of the selection when another database is opened both leave the old rows and caption
// standing.
void TestMainWindow::gridKeepsRowsUntilNextSelection()
{
    WriteFile(path("a.txt"), kDatabase);
    WriteFile(path("b.txt"), "hashB\r\n\tnickB\r\n\t\t1.1.1.1\r\n");
    WriteFile(path("settings.ini"), "[baseset]\r\nopenfile=" + path("a.txt").toUtf8() + "\r\n");
    Window w(folder());
    w.form->show();
    w.form->ExpandCollapseAll();
    w.clickEntry(QStringLiteral("1.1.1.1"));
    const QStringList rows = w.gridRows();
    QCOMPARE(rows.size(), 2);

    w.clickEntry(QStringLiteral("deeper")); // below an IP: nothing to show
    QCOMPARE(w.gridRows(), rows);
    w.open(path("b.txt")); // the selection goes with the old tree
    QCOMPARE(w.gridRows(), rows);
    QCOMPARE(w.get<QGroupBox>("GroupBox3")->title(), QStringLiteral("Все хеши и все ники для выбранного IP"));

    // A note written meanwhile by anything else shows at the next fill.
    WriteFile(path("notes.ini"), "[hashB]\r\n1.1.1.1=seen\r\n");
    // The open left the new tree collapsed, so this call expands it and makes the IP reachable for
    // the click.
    w.form->ExpandCollapseAll();
    w.clickEntry(QStringLiteral("1.1.1.1"));
    QCOMPARE(w.gridRows(), QStringList{"nickB|hashB|1.1.1.1|seen"});
}

// Closing is the moment the settings are stored. The file starts with a comment, a key the test
// does not change and a file list under file3, to show that writing updates single values and
// keeps the rest, with file3 not renumbered.
void TestMainWindow::closingWritesSettings()
{
    WriteFile(path("a.txt"), kDatabase);
    WriteFile(path("settings.ini"), "; kept\r\n[baseset]\r\nnewbase=/x/my.txt\r\ntimeout=abc\r\n"
                                    "[autoupdatefiles]\r\nfile3=/logs/a.log\r\n");
    {
        Window w(folder());
        w.form->show();
        w.open(path("a.txt"));
        QTest::mouseClick(w.get<QCheckBox>("CheckBox3"), Qt::LeftButton);
        // setGeometry takes left before top, so 30 is stored as left and 40 as top. The width must
        // not be below the form's minimum, or the form would be made wider and another number
        // stored.
        w.form->setGeometry(30, 40, 900, 500);
        QVERIFY(w.form->close());
        QVERIFY(!w.form->isVisible());
        QVERIFY(w.dialogs.shown.size() == 1); // the open dialog only
    }
    QCOMPARE(ReadSetting(folder(), "form", "top"), "40");
    QCOMPARE(ReadSetting(folder(), "form", "left"), "30");
    QCOMPARE(ReadSetting(folder(), "form", "width"), "900");
    QCOMPARE(ReadSetting(folder(), "form", "height"), "500");
    QCOMPARE(ReadSetting(folder(), "baseset", "openfile"), path("a.txt").toStdString());
    QCOMPARE(ReadSetting(folder(), "baseset", "hl"), "1");
    QCOMPARE(ReadSetting(folder(), "baseset", "timeout"), "abc"); // as read, untouched
    QCOMPARE(ReadSetting(folder(), "baseset", "update"), "0");
    QCOMPARE(ReadSetting(folder(), "baseset", "newbase"), "/x/my.txt");
    QCOMPARE(ReadSetting(folder(), "autoupdatefiles", "file3"), "/logs/a.log");

    // Edge spaces typed into the period survive the round trip.
    {
        Window w(folder());
        w.form->show();
        QCOMPARE(w.form->geometry().topLeft(), QPoint(30, 40));
        // The blank in front is part of the text to be stored; only the timer needs a number.
        w.get<PeriodEdit>("Edit2")->setText(QStringLiteral(" 15"));
        w.form->close();
    }
    QCOMPARE(ReadSetting(folder(), "baseset", "timeout"), " 15");
    QVERIFY(QFile(path("settings.ini")).open(QIODevice::ReadOnly));
    QFile settings(path("settings.ini"));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(settings.readAll().startsWith("; kept\r\n"));
}

// The maximised state itself is not stored, only its rectangle, so the next start shows an
// ordinary window of that size. A minimised window stores the rectangle it had before it was
// minimised.
void TestMainWindow::closingMaximisedStoresThatRectangle()
{
    // Outside the block because it is compared with the second window after the first is gone.
    QRect maximised;
    {
        Window w(folder());
        w.form->show();
        w.form->showMaximized();
        // The window system may apply the new state later, so the check is repeated until it
        // holds; the geometry is read only after that.
        QTRY_VERIFY(w.form->isMaximized());
        maximised = w.form->geometry();
        w.form->close();
    }
    QCOMPARE(ReadSetting(folder(), "form", "width"), std::to_string(maximised.width()));
    Window w(folder());
    w.form->show();
    QVERIFY(!w.form->isMaximized());
    QCOMPARE(w.form->geometry(), maximised);

    // Minimised: the place and size it had before.
    w.form->setGeometry(20, 30, 960, 480);
    w.form->showMinimized();
    QTRY_VERIFY(w.form->isMinimized());
    w.form->close();
    QCOMPARE(ReadSetting(folder(), "form", "top"), "30");
    QCOMPARE(ReadSetting(folder(), "form", "width"), "960");
}

// Measures the texts against the widgets at the default size. Nick and note are written as
// windows-1251 bytes, and the grid check further down shows how they must read. The literal is
// split before 12345 because a hex escape takes in every hex digit that follows it.
void TestMainWindow::defaultSizeCutsNothing()
{
    // A nick of twelve letters, a note, the longest IP.
    WriteFile(path("a.txt"), "0123456789abcdef0123456789abcdef\r\n\t\xcf\xf0\xe8\xe7\xf0\xe0\xea"
                             "12345\r\n"
                             "\t\t255.255.255.255\r\n");
    WriteFile(path("notes.ini"),
              "[0123456789abcdef0123456789abcdef]\r\n255.255.255.255=\xf7\xe8\xf2\xe5\xf0\r\n");
    WriteFile(path("settings.ini"), "[baseset]\r\nopenfile=" + path("a.txt").toUtf8() + "\r\n");
    Window w(folder());
    w.form->show();
    // Widths are final only once the window is on show and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QCOMPARE(w.form->height(), 460);
    QVERIFY(w.form->width() >= 742);

    // The counts of a large database take a second line, not the column's
    // width, even with the column dragged to its narrowest.
    auto* label1 = w.get<QLabel>("Label1");
    label1->setText(QStringLiteral("В базе содержится 500000 хешей и 934059 ников"));
    // The two sizes add up to more than the splitter has, so it has to share the space out itself;
    // the column is expected to end at 260.
    w.get<QSplitter>("JvxSplitter1")->setSizes({260, w.form->width()});
    QTRY_COMPARE(w.get<QFrame>("Panel3")->width(), 260);
    QTRY_VERIFY(label1->height() >= label1->heightForWidth(label1->width()));
    const QRect shown = label1->contentsRect();
    // Works out the room the text takes when wrapped to the label's width. A single word wider
    // than the label would make the result wider than the label, so both width and height are
    // compared.
    const QRect needed = label1->fontMetrics().boundingRect(shown, Qt::TextWordWrap, label1->text());
    QVERIFY2(needed.width() <= shown.width() && needed.height() <= shown.height(),
             qPrintable(QStringLiteral("%1x%2 in %3x%4")
                            .arg(needed.width())
                            .arg(needed.height())
                            .arg(shown.width())
                            .arg(shown.height())));

    // The text is passed in because the button shows only one of its two captions at a time but
    // must have room for either. A failed check returns from the lambda, not from the test.
    const auto verifyButtonFits = [](QPushButton* button, const QString& text) {
        const int textWidth = button->fontMetrics().horizontalAdvance(text);
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        QVERIFY2(button->width() >= textWidth + 2 * margin,
                 qPrintable(QStringLiteral("%1: %2 < %3").arg(text).arg(button->width()).arg(textWidth)));
    };
    verifyButtonFits(w.button3(), kExpandAll);
    verifyButtonFits(w.button3(), kCollapseAll); // the same button after "Развернуть все"

    auto* edit1 = w.get<QLineEdit>("Edit1");
    // The placeholder shows only while the field is empty, so this must hold for the width check
    // to mean anything.
    QVERIFY(edit1->text().isEmpty());
    QVERIFY2(edit1->width() >= edit1->fontMetrics().horizontalAdvance(edit1->placeholderText()) + 8,
             qPrintable(QString::number(edit1->width())));

    // Every column of the grid, notes included, in sight without scrolling.
    w.form->ExpandCollapseAll();
    w.clickEntry(QStringLiteral("Призрак12345"));
    QCOMPARE(w.gridRows(), QStringList{QStringLiteral(
                               "Призрак12345|0123456789abcdef0123456789abcdef|255.255.255.255|читер")});
    QHeaderView* header = w.grid()->horizontalHeader();
    // The header's length is the sum of all column widths. If it fits the viewport there is
    // nothing to scroll, which the scroll bar's maximum of 0 confirms.
    QVERIFY2(header->length() <= w.grid()->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(header->length()).arg(w.grid()->viewport()->width())));
    QCOMPARE(w.grid()->horizontalScrollBar()->maximum(), 0);
}

void TestMainWindow::storedRectangleIsUsedAsStored_data()
{
    QTest::addColumn<QRect>("stored");
    // The top left corner of the screen is checked on a real X server
    // (test_e2e_x11.sh): the offscreen platform moves frames onto the screen.
    QTest::newRow("the default place") << QRect(100, 100, 900, 500);
    QTest::newRow("elsewhere") << QRect(300, 200, 900, 600);
}

// Start and close must be exact opposites: if either counted the window frame and the other did
// not, the window would creep a little with every run.
void TestMainWindow::storedRectangleIsUsedAsStored()
{
    QFETCH(QRect, stored);
    WriteFile(path("settings.ini"), QStringLiteral("[form]\r\nleft=%1\r\ntop=%2\r\nwidth=%3\r\nheight=%4\r\n")
                                        .arg(stored.x())
                                        .arg(stored.y())
                                        .arg(stored.width())
                                        .arg(stored.height())
                                        .toLatin1());
    {
        Window w(folder());
        w.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        QCOMPARE(w.form->geometry(), stored);
        // The native window is compared as well as the widget, as the two could disagree after the
        // platform has placed the window.
        QCOMPARE(w.form->windowHandle()->geometry(), stored);
        w.form->close();
    }
    QCOMPARE(ReadSetting(folder(), "form", "left"), std::to_string(stored.x()));
    QCOMPARE(ReadSetting(folder(), "form", "top"), std::to_string(stored.y()));
    QCOMPARE(ReadSetting(folder(), "form", "width"), std::to_string(stored.width()));
    QCOMPARE(ReadSetting(folder(), "form", "height"), std::to_string(stored.height()));
}

// The step is 5 in both directions, and the result never goes below 0: 3 - 5 would be -2 and
// becomes 0. Text that is not a number counts as 0, so Up gives 5.
void TestMainWindow::periodArrowsStepByFive_data()
{
    QTest::addColumn<QString>("text");
    // The column is a plain int, hence the casts here and the cast back to Qt::Key in the test.
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("after");
    QTest::newRow("up") << "12" << int(Qt::Key_Up) << "17";
    QTest::newRow("down stops at 0") << "3" << int(Qt::Key_Down) << "0";
    QTest::newRow("not a number counts as 0") << "abc" << int(Qt::Key_Up) << "5";
    QTest::newRow("nothing below 0") << "0" << int(Qt::Key_Down) << "0";
}

void TestMainWindow::periodArrowsStepByFive()
{
    QFETCH(QString, text);
    QFETCH(int, key);
    QFETCH(QString, after);
    // The field is tested on its own, without a window or settings; keyClick sends the event
    // straight to the widget.
    PeriodEdit edit;
    edit.setText(text);
    QTest::keyClick(&edit, Qt::Key(key));
    QCOMPARE(edit.text(), after);
}

// A failed save must be reported but must not keep the window open. The fault makes the write fail
// whatever rights the folder has, and it is set after the window is up, so only the save at
// closing meets it.
void TestMainWindow::unwritableSettingsAtClosingShowError()
{
    Window w(folder());
    w.form->show();
    hb::SafeWriteFaults faults;
    // Called ahead of a write; the error number it returns is treated as the result of that write.
    faults.beforeWrite = [](std::size_t) { return EROFS; };
    hb::SetSafeWriteFaultsForTesting(faults);
    QVERIFY(w.form->close());
    QVERIFY(!w.form->isVisible());
    QCOMPARE(w.dialogs.errors(),
             QStringList{QStringLiteral("Unable to write to %1.").arg(path("settings.ini"))});
    QCOMPARE(w.dialogs.shown.front().title, ApplicationTitle());
    // Nothing half written may be left behind under the real name.
    QVERIFY(!QFile::exists(path("settings.ini")));
}

// Walks over the visible widgets a user reads or operates and requires a name for a screen reader
// on each, so a newly added control without one fails here under its object name.
void TestMainWindow::controlsHaveAccessibleNames()
{
    WriteFile(path("a.txt"), kDatabase);
    WriteFile(path("settings.ini"), "[baseset]\r\nopenfile=" + path("a.txt").toUtf8() + "\r\n");
    Window w(folder());
    w.form->show();
    // Fills the grid, which the cell check near the end needs: with H1 selected, rows 0 and 1
    // belong to "a" and row 2 to "b".
    w.clickEntry(QStringLiteral("H1"));
    for (QWidget* widget : w.form->findChildren<QWidget*>()) {
        // Hidden widgets are out of reach for the user, and names starting with qt_ belong to
        // parts Qt creates inside its own widgets.
        if (!widget->isVisible() || widget->objectName().isEmpty() || widget->objectName().startsWith("qt_"))
            continue;
        // Frames, splitters and other pure containers are passed over, as they have nothing to
        // announce.
        if (!qobject_cast<QLabel*>(widget) && !qobject_cast<QAbstractButton*>(widget) &&
            !qobject_cast<QGroupBox*>(widget) && !qobject_cast<QLineEdit*>(widget) &&
            !qobject_cast<QAbstractSpinBox*>(widget) && !qobject_cast<QAbstractItemView*>(widget))
            continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(iface);
        if (widget->objectName() == QLatin1String("Label1") || widget->objectName().startsWith("StatusPanel"))
            continue; // their text is the name, and may be empty
        QVERIFY2(!iface->text(QAccessible::Name).isEmpty(), qPrintable(widget->objectName()));
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(w.get<QLabel>("StatusPanel1"))->text(QAccessible::Name),
             path("a.txt"));
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(w.tree());
    QCOMPARE(tree->text(QAccessible::Name), QStringLiteral("База хешей"));
    // The children are the visible rows, so with everything collapsed child 1 is H2.
    QCOMPARE(tree->child(1)->text(QAccessible::Name), QStringLiteral("H2"));
    QAccessibleTableInterface* grid = QAccessible::queryAccessibleInterface(w.grid())->tableInterface();
    QVERIFY(grid);
    QCOMPARE(grid->cellAt(2, 0)->text(QAccessible::Name), QStringLiteral("b"));
    QCOMPARE(grid->columnDescription(3), QStringLiteral("Примечания"));
}

// The accessible tree is flat: every visible row is a direct child of the tree, nested ones too,
// and the level is given in the description instead. Folding therefore changes the number of
// children and their positions.
void TestMainWindow::treeRowsReadAsTreeItems()
{
    WriteFile(path("a.txt"), kDatabase);
    WriteFile(path("settings.ini"), "[baseset]\r\nopenfile=" + path("a.txt").toUtf8() + "\r\n");
    Window w(folder());
    w.form->show();
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(w.tree());
    QCOMPARE(tree->role(), QAccessible::Tree);
    QCOMPARE(tree->childCount(), 4);

    struct Row {
        const char* name;
        const char* description;
        bool expandable;
        bool expanded;
    };
    // Checks the complete list of visible rows in order. A row with nothing below it must be
    // neither expanded nor collapsed, which is why both states are joined with expandable. Parent
    // and index are checked as well, so moving from a row to the tree and back ends at the same
    // row.
    const auto verifyRows = [&](const std::vector<Row>& rows) {
        QCOMPARE(tree->childCount(), int(rows.size()));
        for (int r = 0; r < int(rows.size()); ++r) {
            QAccessibleInterface* item = tree->child(r);
            QVERIFY(item && item->isValid());
            QCOMPARE(item->role(), QAccessible::TreeItem);
            QCOMPARE(item->text(QAccessible::Name), QString::fromUtf8(rows[r].name));
            QCOMPARE(item->text(QAccessible::Description), QString::fromUtf8(rows[r].description));
            const QAccessible::State state = item->state();
            QCOMPARE(bool(state.expandable), rows[r].expandable);
            QCOMPARE(bool(state.expanded), rows[r].expandable && rows[r].expanded);
            QCOMPARE(bool(state.collapsed), rows[r].expandable && !rows[r].expanded);
            QCOMPARE(item->parent(), tree);
            QCOMPARE(tree->indexOfChild(item), r);
        }
    };
    // H3 has no entries below it, so it is the only one that cannot be expanded.
    verifyRows({{"H1", "уровень 1", true, false},
                {"H2", "уровень 1", true, false},
                {"H3", "уровень 1", false, false},
                {"H4", "уровень 1", true, false}});

    // A screen reader can open a row.
    QAccessibleInterface* h1 = tree->child(0);
    QVERIFY(h1->actionInterface());
    QVERIFY(h1->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    h1->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QCOMPARE(tree->child(0), h1);                                      // the same entry keeps its interface
    // Row 1 is "a" only because H1 has just been opened. That adds 3 nicks to the 4 hashes, and
    // opening "a" adds 2 IPs, so 9 rows follow.
    w.tree()->setEntryExpanded(w.form->treeModel()->entryAt(1), true); // nick "a"
    verifyRows({{"H1", "уровень 1", true, true},
                {"a", "уровень 2", true, true},
                {"1.1.1.1", "уровень 3", false, false},
                {"2.2.2.2", "уровень 3", false, false},
                {"b", "уровень 2", true, false},
                {"Bob", "уровень 2", true, false},
                {"H2", "уровень 1", true, false},
                {"H3", "уровень 1", false, false},
                {"H4", "уровень 1", true, false}});

    // Selecting a row through the screen reader selects the entry.
    tree->child(4)->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    // Compared by the entry's text rather than the row, which also checks that the row was
    // translated to the right entry.
    QCOMPARE(w.form->tree().text(w.tree()->selectedEntry()), "b");
    QVERIFY(tree->child(4)->state().selected);
    QVERIFY(!tree->child(0)->state().selected);

    // A new tree: the old rows' interfaces go stale, the new ones read the new tree.
    const QAccessible::Id oldH1 = QAccessible::uniqueId(h1);
    w.open(path("a.txt"));
    QCOMPARE(tree->child(0)->text(QAccessible::Name), QStringLiteral("H1"));
    QCOMPARE(QAccessible::accessibleInterface(oldH1), nullptr);
    QVERIFY(tree->child(0)->state().collapsed);
    // The new tree is collapsed to 4 rows, children 0 to 3, and asking past the end gives null.
    QCOMPARE(tree->child(4), nullptr);
}

// Supplies main() with an application object and runs the slots. As the class is declared in a
// .cpp file, its moc output has to be included after it.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
