/*
 * Drives the links window and the main window together, as a user would, and checks what a search
 * for linked hashes or a listing of an address range leaves on screen, on the clipboard and on
 * disk. Each test builds its own Windows object, which writes a database into a fresh temporary
 * folder, loads it into the main window and connects the two forms. The test then clicks controls
 * found by object name and compares model cells, labels, recorded dialogs or file bytes. Both
 * forms share one AppContext and one open database, so settings, notes and a newly loaded tree
 * reach the links window through the main one.
 */
#include "AppContext.h"
#include "DatabaseTreeView.h"
#include "KeyboardNavigation.h"
#include "OpenDatabase.h"
#include "TestDialogs.h"
#include "Unit1.h"
#include "Unit5.h"
#include "WindowLinks.h"
#include "config/IniFile.h"
#include "config/Notes.h"
#include "text/TextCodec.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

// h1 -nick Вася/ВАСЯ- h2 -IP 10.0.0.2- h3; h3, h4 and h5 share 192.168.1.1.
const char kDatabase[] = "\xEF\xBB\xBF"
                         "h1\r\n"               // 0
                         "\tВася\r\n"           // 1
                         "\t\t10.0.0.1\r\n"     // 2
                         "h2\r\n"               // 3
                         "\tВАСЯ\r\n"           // 4
                         "\t\t10.0.0.2\r\n"     // 5
                         "h3\r\n"               // 6
                         "\tbob\r\n"            // 7
                         "\t\t10.0.0.2\r\n"     // 8
                         "\t\t192.168.1.1\r\n"  // 9
                         "h4\r\n"               // 10
                         "\teve\r\n"            // 11
                         "\t\t192.168.1.1\r\n"  // 12
                         "h5\r\n"               // 13
                         "\tfred\r\n"           // 14
                         "\t\t192.168.1.1\r\n"; // 15

// Red marks a row whose own hash and IP pair has a note. Blue marks a single cell: the hash or the
// address has a note, but with some other partner.
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);

// QVERIFY returns from this helper only, so when the file cannot be opened the failure is recorded
// but the calling test runs on. The file is flushed and closed when it goes out of scope, so it
// can be read as soon as the call returns.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that cannot be opened gives an empty array, the same as an empty file, so comparisons
// should expect some content.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Holds everything one test needs: scripted dialogs, the context, both forms and a checker for
// each grid model. Tests keep it as a local, so it is gone before init() replaces the temporary
// folder.
class Windows {
  public:
    explicit Windows(const QString& folder, const QByteArray& database = kDatabase)
    {
        // The folder is set before any path is asked of the context, and the text settings are
        // loaded before a form can read a database with them. A test that needs settings at
        // start-up must therefore write settings.ini before it builds this object.
        context.folder = folder;
        context.text = hb::TextEnvironment::Load(context.settingsPath().toStdString());
        context.dialogs = &dialogs;
        WriteFile(context.filePath("base.txt"), database);
        form1 = std::make_unique<TForm1>(context);
        form1->loadDatabase(context.filePath("base.txt"));
        // The links window takes the database and the pointer of the main one, so form1 has to
        // exist and stay alive as long as form5 does.
        form5 = std::make_unique<TForm5>(context, form1->database(), form1.get());
        ConnectLinksWindow(*form1, *form5);
        // The checkers listen to the models from here on, and in QtTest mode a broken model rule,
        // such as a wrong row count during a reset, fails the running test even if the test
        // compares nothing itself.
        tester1 = std::make_unique<QAbstractItemModelTester>(
            grid1()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        tester2 = std::make_unique<QAbstractItemModelTester>(
            grid2()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        form1->show();
    }

    // Finds a control by object name at any depth. A wrong name or type ends the whole run through
    // qFatal, so callers use the result without a null check.
    template <class T> T* get(QObject* form, const char* name) const
    {
        T* child = form->findChild<T*>(QString::fromLatin1(name));
        if (!child)
            qFatal("no control %s", name);
        return child;
    }
    template <class T> T* get5(const char* name) const { return get<T>(form5.get(), name); }
    QTableView* grid1() const { return get5<QTableView>("Grid1"); }
    QTableView* grid2() const { return get5<QTableView>("Grid2"); }
    DatabaseTreeView* tree() const { return get<DatabaseTreeView>(form1.get(), "TreeView1"); }

    // Opens the window from an action and runs 'inside' while it is shown modally.
    void openWith(QAction* action, const std::function<void()>& inside)
    {
        bool ran = false;
        // The timer is queued before the action is triggered because trigger() does not return
        // while the window is modal. The window's own event loop then fires it, and the captured
        // locals are still alive since this function is waiting in trigger().
        QTimer::singleShot(0, form5.get(), [&] {
            ran = true;
            inside();
            // A failed QVERIFY within 'inside' returns from that lambda only, so the window is
            // still closed here and the test does not hang in the modal loop.
            form5->reject();
        });
        action->trigger();
        // Catches an action that opens nothing: trigger() then returns at once and the timer has
        // not run.
        QVERIFY(ran);
    }

    QStringList rows(QTableView* grid) const
    {
        QStringList list;
        for (int r = 0; r < grid->model()->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < grid->model()->columnCount(); ++c)
                cells << grid->model()->index(r, c).data().toString();
            list << cells.join(QLatin1Char('|'));
        }
        return list;
    }
    // A cell without a colour of its own gives an invalid QColor, which is what a comparison with
    // QColor() tests for.
    QColor colour(QTableView* grid, int row, int column) const
    {
        return grid->model()->index(row, column).data(Qt::ForegroundRole).value<QColor>();
    }

    // Returns the dialogs shown since the last call as "kind:text" and forgets them, so each call
    // checks only what happened in between.
    QStringList messages()
    {
        QStringList list;
        for (const auto& shown : dialogs.shown)
            list << shown.kind + QLatin1Char(':') + shown.text;
        dialogs.shown.clear();
        return list;
    }

    // Members are destroyed from the last to the first, which the order here relies on: the
    // checkers go before the forms that own the models, form5 before the form1 whose database it
    // uses, and the context and dialogs last.
    TestDialogs dialogs;
    AppContext context;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm5> form5;
    std::unique_ptr<QAbstractItemModelTester> tester1, tester2;
};

// The longest chain from h1 in two steps: a nick that differs only in letter case leads to h2,
// then a shared address leads to h3. The link shows the nick in the spelling of the hash it starts
// from.
const QString kChain3 = QStringLiteral("h1 —ник Вася— h2 —IP 10.0.0.2— h3");

} // namespace

// Qt Test runs each private slot except init() as a test, and init() before each of them.
class TestLinks : public QObject {
    Q_OBJECT
  private slots:
    // Assigning a new folder deletes the previous one with its files, so no settings, notes or
    // databases pass from one test to the next. If the folder is not valid, the test is not run.
    void init()
    {
        tempDir = std::make_unique<QTemporaryDir>();
        QVERIFY(tempDir->isValid());
    }

    void menuOpensTheWindowForTheSelectedEntry();
    void sharedLimitAndHopsDecideTheReach();
    void notesColourTheRows();
    void doubleClickSelectsTheHashInTheTree();
    void copyAndCsvGiveTheWholeResult();
    void rangeTabListsRowsAndRefusesBadRanges();
    void typedEntryIsSearchedAndANewTreeIsFollowed();
    void hugeReachStopsAtTheLimit();
    void chainGetsTheRoom();
    void rangeCsvHoldsEveryRow();
    void linkIndexLastsAsLongAsTheTree();

  private:
    QString folder() const { return tempDir->path(); }
    std::unique_ptr<QTemporaryDir> tempDir;
};

void TestLinks::menuOpensTheWindowForTheSelectedEntry()
{
    Windows w(folder());
    // Entries are counted from 0 over all lines of the database, as numbered beside kDatabase, so
    // 0 is h1 and 12 is the address under h4.
    w.tree()->selectEntry(0);
    QAction* N6 = w.get<QAction>(w.form1.get(), "N6");
    QCOMPARE(keyboard::WithoutMnemonic(N6->text()), QStringLiteral("Связанные аккаунты"));
    w.openWith(N6, [&] {
        QVERIFY(w.form5->isVisible());
        QVERIFY(w.form5->isModal());
        QCOMPARE(w.form5->windowTitle(), QStringLiteral("Связанные аккаунты"));
        QCOMPARE(w.get5<QLineEdit>("Edit1")->text(), QStringLiteral("h1"));
        // Columns are step, hash, nicks, IPs, chain and notes. The start is step 0 with its bare
        // name as chain; h4 and h5 are absent because they lie a third step away, behind h3's
        // second address.
        QCOMPARE(w.rows(w.grid1()), (QStringList{QStringLiteral("0|h1|Вася|10.0.0.1|h1|"),
                                                 QStringLiteral("1|h2|ВАСЯ|10.0.0.2|h1 —ник Вася— h2|"),
                                                 QStringLiteral("2|h3|bob|10.0.0.2, 192.168.1.1|") + kChain3 +
                                                     QLatin1Char('|')}));
        QCOMPARE(w.get5<QLabel>("Label4")->text(), QStringLiteral("Найдено хешей: 3."));
    });

    // The tree's popup menu offers it for the entry right-clicked, and not without a selection.
    QMenu* popup = w.get<QMenu>(w.form1.get(), "JvPopupMenu2");
    QAction* N7 = w.get<QAction>(w.form1.get(), "N7");
    w.tree()->selectEntry(12); // an IP: the hashes that hold it
    // The signal is emitted by hand so that the menu's handler updates N7 without a popup that
    // would wait for input.
    emit popup->aboutToShow();
    QVERIFY(N7->isVisible());
    w.openWith(N7, [&] {
        QCOMPARE(w.get5<QLineEdit>("Edit1")->text(), QStringLiteral("192.168.1.1"));
        // A start that is an address or a nick has no row of its own: the chain begins with its
        // kind and name, and the hashes holding it come first.
        QCOMPARE(w.grid1()->model()->index(0, 4).data().toString(), QStringLiteral("IP 192.168.1.1 — h3"));
        QCOMPARE(w.grid1()->model()->rowCount(), 4); // the IP chosen is followed although shared; then h2
    });
    w.tree()->clearSelection();
    // Clearing the selection leaves the current index in place, so both are cleared to get a tree
    // with nothing chosen.
    w.tree()->selectionModel()->clearCurrentIndex();
    emit popup->aboutToShow();
    QVERIFY(!N7->isVisible());
}

void TestLinks::sharedLimitAndHopsDecideTheReach()
{
    Windows w(folder());
    // Written after the forms were built, so the value checked below shows that the limit is read
    // when the window opens.
    WriteFile(w.context.settingsPath(), "[links]\r\nsharedlimit=2\r\nignorenick0=bob\r\n");
    auto* hops = w.get5<QSpinBox>("SpinEdit1");
    auto* limit = w.get5<QSpinBox>("SpinEdit2");
    QCOMPARE(hops->minimum(), 1);
    QCOMPARE(hops->maximum(), 5);
    w.tree()->selectEntry(0);
    w.openWith(w.get<QAction>(w.form1.get(), "N6"), [&] {
        QCOMPARE(limit->value(), 2); // from settings.ini
        hops->setValue(3);
        QTest::mouseClick(w.get5<QPushButton>("Button1"), Qt::LeftButton);
        QCOMPARE(w.grid1()->model()->rowCount(), 3);
        QCOMPARE(w.get5<QLabel>("Label4")->text(),
                 QStringLiteral(
                     "Найдено хешей: 3. Общие, не пройдены: IP 192.168.1.1. Из списка исключений: ник bob."));
        limit->setValue(3);
        QTest::mouseClick(w.get5<QPushButton>("Button1"), Qt::LeftButton);
        QCOMPARE(w.grid1()->model()->rowCount(), 5);
        QCOMPARE(w.grid1()->model()->index(4, 4).data().toString(),
                 kChain3 + QStringLiteral(" —IP 192.168.1.1— h5"));
        // One step from h1 reaches only h2, through the nick.
        hops->setValue(1);
        QTest::mouseClick(w.get5<QPushButton>("Button1"), Qt::LeftButton);
        QCOMPARE(w.grid1()->model()->rowCount(), 2);
    });
}

void TestLinks::notesColourTheRows()
{
    Windows w(folder());
    // The notes go into the main window's own NotesIni, where the links window finds them at the
    // next search, so they are saved before searchLinks().
    hb::NotesView notes(*w.form1->NotesIni);
    notes.saveNote("h2", "10.0.0.2", "забанен");
    notes.saveNote("h3", "1.2.3.4", "другой адрес"); // h3 has notes, none on its own IPs
    w.form5->searchLinks(0);
    QCOMPARE(w.grid1()->model()->index(1, 5).data().toString(), QStringLiteral("забанен"));
    for (int column = 0; column < 6; ++column)
        QCOMPARE(w.colour(w.grid1(), 1, column), kRed);
    // The note of h3 is on an address it does not have here, so only its hash cell turns blue and
    // the step cell keeps the default colour.
    QCOMPARE(w.colour(w.grid1(), 2, 1), kBlue);
    QCOMPARE(w.colour(w.grid1(), 2, 0), QColor());
    QCOMPARE(w.colour(w.grid1(), 0, 1), QColor());
}

void TestLinks::doubleClickSelectsTheHashInTheTree()
{
    Windows w(folder());
    w.form5->searchLinks(0);
    QTableView* grid = w.grid1();
    w.form5->show();
    // The grid needs a real layout before visualRect() gives a usable point, hence the wait for
    // the window to be exposed.
    QVERIFY(QTest::qWaitForWindowExposed(w.form5.get()));
    const QPoint at = grid->visualRect(grid->model()->index(2, 4)).center();
    // The view reports a double click only on an index that was pressed before, so a single click
    // goes first. Events are sent to the viewport because visualRect() is in its coordinates.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
    // Row 2 is h3, which is entry 6 in the database; the links window stays open after the jump.
    QCOMPARE(w.tree()->selectedEntry(), 6u);
    QVERIFY(w.form5->isVisible());
}

void TestLinks::copyAndCsvGiveTheWholeResult()
{
    Windows w(folder());
    // One step from h2 (entry 3) gives both neighbours, h1 through the nick and h3 through the
    // address, each with step 1.
    w.get5<QSpinBox>("SpinEdit1")->setValue(1);
    w.form5->searchLinks(3);
    QTest::mouseClick(w.get5<QPushButton>("Button3"), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("Шаг\tХеш\tНики\tIP\tЦепочка\tПримечания\r\n"
                            "0\th2\tВАСЯ\t10.0.0.2\th2\t\r\n"
                            "1\th1\tВася\t10.0.0.1\th2 —ник ВАСЯ— h1\t\r\n"
                            "1\th3\tbob\t10.0.0.2, 192.168.1.1\th2 —IP 10.0.0.2— h3\t\r\n"));

    const QString csv = folder() + QStringLiteral("/links");
    // The answer is queued before the click, since the save dialog asks for it during the click.
    // It has no extension; the file is expected under the same name with ".csv" added.
    w.dialogs.saveAnswers.push_back(csv);
    QTest::mouseClick(w.get5<QPushButton>("Button4"), Qt::LeftButton);
    QCOMPARE(w.dialogs.shown.back().kind, QStringLiteral("save"));
    QCOMPARE(w.dialogs.shown.back().filters, QStringList{QStringLiteral("Файлы CSV (*.csv)")});
    // This file is complete when the click returns, so it can be read at once. The comma between
    // two addresses needs no quotes because the separator is a semicolon.
    QCOMPARE(ReadFile(csv + QStringLiteral(".csv")),
             QByteArray("\xEF\xBB\xBF") +
                 QStringLiteral("Шаг;Хеш;Ники;IP;Цепочка;Примечания\r\n"
                                "0;h2;ВАСЯ;10.0.0.2;h2;\r\n"
                                "1;h1;Вася;10.0.0.1;h2 —ник ВАСЯ— h1;\r\n"
                                "1;h3;bob;10.0.0.2, 192.168.1.1;h2 —IP 10.0.0.2— h3;\r\n")
                     .toUtf8());
    // A folder that cannot be written: the standard error box, no file.
    w.dialogs.saveAnswers.push_back(folder() + QStringLiteral("/missing/links.csv"));
    QTest::mouseClick(w.get5<QPushButton>("Button4"), Qt::LeftButton);
    QCOMPARE(w.dialogs.errors().size(), 1);
    QVERIFY(w.dialogs.errors().front().startsWith(QStringLiteral("Cannot create file")));
}

void TestLinks::rangeTabListsRowsAndRefusesBadRanges()
{
    Windows w(folder());
    hb::NotesView notes(*w.form1->NotesIni);
    notes.saveNote("h4", "192.168.1.1", "провайдер");
    auto* tabs = w.get5<QTabWidget>("PageControl1");
    tabs->setCurrentIndex(1);
    QCOMPARE(keyboard::WithoutMnemonic(tabs->tabText(1)), QStringLiteral("Диапазон адресов"));
    auto* edit = w.get5<QLineEdit>("Edit2");
    auto* show = w.get5<QPushButton>("Button2");
    edit->setText(QStringLiteral("192.168.0.0/16"));
    QTest::mouseClick(show, Qt::LeftButton);
    QCOMPARE(w.rows(w.grid2()), (QStringList{QStringLiteral("bob|h3|192.168.1.1|"),
                                             QStringLiteral("eve|h4|192.168.1.1|провайдер"),
                                             QStringLiteral("fred|h5|192.168.1.1|")}));
    QCOMPARE(w.colour(w.grid2(), 1, 0), kRed);
    QCOMPARE(w.colour(w.grid2(), 0, 2), kBlue); // its IP has a note with another hash
    QCOMPARE(w.get5<QLabel>("Label6")->text(), QStringLiteral("Строк: 3."));
    QVERIFY(w.messages().isEmpty());

    // An octet above 255, a prefix without an address, and plain text. Only the first pass starts
    // with rows in the grid, the three of the /16, so that pass is the one that shows they are
    // removed.
    for (const char* bad : {"10.300.0.0/16", "/33", "abc"}) {
        edit->setText(QString::fromUtf8(bad));
        QTest::mouseClick(show, Qt::LeftButton);
        const QStringList shown = w.messages();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.front().startsWith(QStringLiteral("message:")) &&
                     shown.front().contains(QStringLiteral("диапазон")),
                 qPrintable(shown.front()));
        // The rows of the last range do not stay under a text that is no range.
        QCOMPARE(w.grid2()->model()->rowCount(), 0);
        QVERIFY(w.get5<QLabel>("Label6")->text().isEmpty());
    }
    // Copy takes the tab shown.
    edit->setText(QStringLiteral("10.0.0.*"));
    QTest::mouseClick(show, Qt::LeftButton);
    QTest::mouseClick(w.get5<QPushButton>("Button3"), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Ник\tХеш\tIP\tПримечания\r\n"
                                                               "Вася\th1\t10.0.0.1\t\r\n"
                                                               "ВАСЯ\th2\t10.0.0.2\t\r\n"
                                                               "bob\th3\t10.0.0.2\t\r\n"));
}

void TestLinks::typedEntryIsSearchedAndANewTreeIsFollowed()
{
    Windows w(folder());
    auto* edit = w.get5<QLineEdit>("Edit1");
    auto* find = w.get5<QPushButton>("Button1");
    edit->setFocus();
    QTest::keyClicks(edit, "bob");
    QTest::mouseClick(find, Qt::LeftButton);
    QCOMPARE(w.grid1()->model()->index(0, 4).data().toString(), QStringLiteral("ник bob — h3"));

    // A nick typed in another letter case is found, as nicks link.
    edit->setText(QStringLiteral("васЯ"));
    QTest::mouseClick(find, Qt::LeftButton);
    // The chain shows the nick as the database spells it, not as it was typed.
    QCOMPARE(w.grid1()->model()->index(0, 4).data().toString(), QStringLiteral("ник Вася — h1"));

    edit->clear();
    QTest::keyClicks(edit, "nobody");
    QTest::mouseClick(find, Qt::LeftButton);
    // Compares the whole list since the test began, so it also shows that the two successful
    // searches before it raised no message.
    QCOMPARE(w.messages(), QStringList{QStringLiteral("message:В базе нет хеша, ника или IP «nobody».")});
    // The rows of the last search do not stay under a text that found nothing.
    QCOMPARE(w.grid1()->model()->rowCount(), 0);
    QVERIFY(w.get5<QLabel>("Label4")->text().isEmpty());
    edit->setText(QStringLiteral("bob"));
    QTest::mouseClick(find, Qt::LeftButton);
    w.get5<QLineEdit>("Edit2")->setText(QStringLiteral("10."));
    QTest::mouseClick(w.get5<QPushButton>("Button2"), Qt::LeftButton);
    QCOMPARE(w.grid2()->model()->rowCount(), 3);

    // Another database in the main window: the window searches the new tree.
    WriteFile(w.context.filePath("other.txt"), "x1\r\n\tbob\r\n\t\t7.7.7.7\r\nx2\r\n\tBOB\r\n");
    w.form1->loadDatabase(w.context.filePath("other.txt"));
    // Nothing of the old database stays on show.
    QCOMPARE(w.grid1()->model()->rowCount(), 0);
    QCOMPARE(w.grid2()->model()->rowCount(), 0);
    QVERIFY(w.get5<QLabel>("Label4")->text().isEmpty());
    QVERIFY(w.get5<QLabel>("Label6")->text().isEmpty());
    edit->clear();
    QTest::keyClicks(edit, "bob");
    QTest::mouseClick(find, Qt::LeftButton);
    // bob and BOB are one nick for the search, so both hashes are at step 1 under the first
    // spelling. x2 has no address, which leaves its IP cell empty.
    QCOMPARE(w.rows(w.grid1()), (QStringList{QStringLiteral("1|x1|bob|7.7.7.7|ник bob — x1|"),
                                             QStringLiteral("1|x2|BOB||ник bob — x2|")}));
}

void TestLinks::hugeReachStopsAtTheLimit()
{
    // 20000 hashes on one address: under a high limit it links them all.
    QByteArray database;
    for (int h = 0; h < 20000; ++h)
        database +=
            "hash" + QByteArray::number(h) + "\r\n\tn" + QByteArray::number(h) + "\r\n\t\t1.1.1.1\r\n";
    Windows w(folder(), database);
    // The limit must not be below 20000 here, or the single address would count as shared and the
    // search would end after the first hash.
    w.get5<QSpinBox>("SpinEdit2")->setValue(1000000);
    w.get5<QSpinBox>("SpinEdit1")->setValue(5);
    w.form5->searchLinks(0);
    // The start hash takes one of the allowed rows, as the total equals maxHashes exactly. The
    // cast is there because QCOMPARE wants both sides of the same type.
    QCOMPARE(w.grid1()->model()->rowCount(), int(hb::LinkLimits().maxHashes));
    QVERIFY(w.get5<QLabel>("Label4")->text().contains(QStringLiteral("поиск остановлен")));
}

void TestLinks::chainGetsTheRoom()
{
    // Long nick lists beside a long chain: the chain is not cut and takes
    // what the window gains; notes show whole, an empty notes column is no
    // wider than its caption.
    QByteArray database = "\xEF\xBB\xBF";
    for (int h = 0; h < 5; ++h) {
        database += "hash" + QByteArray::number(h) + "\r\n";
        for (int n = 0; n < 12; ++n)
            database += "\tнемного-длинный-ник-" + QByteArray::number(h * 100 + n) + "\r\n\t\t10.0." +
                        QByteArray::number(h) + "." + QByteArray::number(n) + "\r\n";
        // Neighbours are linked by nick alone: hash h holds "общий" h and h + 1, so hash0 and
        // hash1 share "общий1", hash1 and hash2 share "общий2". The long nicks and the addresses
        // differ for each hash, so the only way from hash0 to hash4 is four nick links.
        database += "\tобщий" + QByteArray::number(h) + "\r\n\t\t10.9.9." + QByteArray::number(h) + "\r\n";
        database +=
            "\tобщий" + QByteArray::number(h + 1) + "\r\n\t\t10.9.9." + QByteArray::number(h) + "\r\n";
    }
    Windows w(folder(), database);
    w.get5<QSpinBox>("SpinEdit1")->setValue(5);
    w.form5->resize(780, 460);
    w.form5->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form5.get()));
    w.form5->searchLinks(0);
    QTableView* grid = w.grid1();
    QHeaderView* header = grid->horizontalHeader();
    QCOMPARE(grid->model()->rowCount(), 5);
    const QString longest = grid->model()->index(4, 4).data().toString();
    // Row 4 is hash4, the far end, whose chain crosses four nicks. Should the data link the hashes
    // in a shorter way, this fails before the widths are measured.
    QVERIFY2(longest.count(QStringLiteral("—ник")) == 4, qPrintable(longest));
    const int chainText = grid->fontMetrics().horizontalAdvance(longest);
    // The column must be wider than the bare text, since a cell also needs its margins.
    QVERIFY2(header->sectionSize(4) > chainText, qPrintable(QString::number(header->sectionSize(4))));
    QCOMPARE(header->sectionSize(5), header->sectionSizeHint(5));
    // The nick column is the one that gives way: it is narrower than its text, which the view then
    // shows cut.
    QVERIFY(header->sectionSize(2) <
            grid->fontMetrics().horizontalAdvance(grid->model()->index(0, 2).data().toString()));
    // The whole chain in copied rows.
    QTest::mouseClick(w.get5<QPushButton>("Button3"), Qt::LeftButton);
    QVERIFY(QApplication::clipboard()->text().contains(longest));

    const int before = header->sectionSize(4);
    w.form5->resize(1400, 460);
    // The new size reaches the header through events, so the check is repeated until the column
    // has grown or the time runs out.
    QTRY_VERIFY(header->sectionSize(4) > before);
    QCOMPARE(header->sectionSize(5), header->sectionSizeHint(5));
    int total = 0;
    for (int column = 0; column < header->count(); ++column)
        total += header->sectionSize(column);
    // The columns together fill the viewport, leaving no bare strip on the right after the window
    // has grown.
    QVERIFY(total >= grid->viewport()->width());

    hb::NotesView(*w.form1->NotesIni).saveNote("hash1", "10.0.1.0", "заметка, которая длиннее заголовка");
    // The note is saved on an address hash1 really holds, and the search is run again to pick it
    // up and size the columns anew.
    w.form5->searchLinks(0);
    QVERIFY(header->sectionSize(5) > header->sectionSizeHint(5));
}

void TestLinks::rangeCsvHoldsEveryRow()
{
    // More rows than the grid shows; the first nick could run as a formula
    // in a spreadsheet and holds the separator and a quote.
    const int rows = TForm5::kMaxRangeRows + 7;
    QByteArray database = "\xEF\xBB\xBF";
    // The longest record, for a six-digit number, takes 35 bytes, so 40 per row saves the array
    // from growing in the loop.
    database.reserve(rows * 40);
    for (int r = 0; r < rows; ++r) {
        const QByteArray nick = r == 0 ? QByteArray("=1+2;\"x\"") : "n" + QByteArray::number(r);
        database += "h" + QByteArray::number(r) + "\r\n\t" + nick + "\r\n\t\t10." +
                    QByteArray::number(r >> 16) + "." + QByteArray::number((r >> 8) & 255) + "." +
                    QByteArray::number(r & 255) + "\r\n";
    }
    Windows w(folder(), database);
    hb::NotesView(*w.form1->NotesIni).saveNote("h5", "10.0.0.5", "заметка");
    w.get5<QTabWidget>("PageControl1")->setCurrentIndex(1);
    w.get5<QLineEdit>("Edit2")->setText(QStringLiteral("10.0.0.0/8"));
    QTest::mouseClick(w.get5<QPushButton>("Button2"), Qt::LeftButton);
    QCOMPARE(w.grid2()->model()->rowCount(), TForm5::kMaxRangeRows);
    QCOMPARE(w.get5<QLabel>("Label6")->text(),
             QStringLiteral("Строк: %1, показаны первые %2; в CSV сохраняются все.")
                 .arg(rows)
                 .arg(TForm5::kMaxRangeRows));

    // Copied rows keep the nick as it is.
    QTest::mouseClick(w.get5<QPushButton>("Button3"), Qt::LeftButton);
    QVERIFY(QApplication::clipboard()->text().contains(QStringLiteral("\r\n=1+2;\"x\"\th0\t10.0.0.0\t\r\n")));

    // Saving runs beside the window: progress shows, the window does not close, the refresh waits.
    const QString csv = folder() + QStringLiteral("/range.csv");
    w.dialogs.saveAnswers.push_back(csv);
    // A child widget counts as visible only when its window is, so the form is shown before the
    // progress bar is checked.
    w.form5->show();
    // The spy is set up before the click, because the save may end before the click returns; the
    // checks of the running state below are then skipped.
    QSignalSpy saved(w.form5.get(), &TForm5::csvSaved);
    QTest::mouseClick(w.get5<QPushButton>("Button4"), Qt::LeftButton);
    if (saved.isEmpty()) {
        QVERIFY(w.form5->isSaving());
        QVERIFY(w.context.writerRunning);
        QVERIFY(w.get5<QProgressBar>("ProgressBar1")->isVisible());
        QVERIFY(!w.get5<QPushButton>("Button4")->isEnabled());
        // Closing is refused while the file is being written.
        w.form5->reject();
        QVERIFY(w.form5->isVisible());
        QVERIFY(saved.wait(60000));
    }
    QVERIFY(!w.context.writerRunning);
    QVERIFY(!w.get5<QProgressBar>("ProgressBar1")->isVisible());
    QVERIFY(w.get5<QPushButton>("Button4")->isEnabled());
    const QList<QByteArray> lines = ReadFile(csv).split('\n');
    // The split is on '\n' alone, so each line keeps its '\r', and row r of the range is at
    // lines[r + 1].
    QCOMPARE(lines.size(), rows + 2); // the header, every row, the empty piece after the last line end
    QCOMPARE(lines[0], QByteArray("\xEF\xBB\xBF") + QStringLiteral("Ник;Хеш;IP;Примечания\r").toUtf8());
    // An apostrophe before '=' makes a spreadsheet take the cell as text. The field is quoted
    // because it holds the separator, and the quotes within it are doubled.
    QCOMPARE(lines[1], QByteArray("\"'=1+2;\"\"x\"\"\";h0;10.0.0.0;\r"));
    QCOMPARE(lines[6], QStringLiteral("n5;h5;10.0.0.5;заметка\r").toUtf8());
    QCOMPARE(lines[rows],
             "n" + QByteArray::number(rows - 1) + ";h" + QByteArray::number(rows - 1) + ";10.1.134.166;\r");
    QVERIFY(w.dialogs.errors().isEmpty());
}

void TestLinks::linkIndexLastsAsLongAsTheTree()
{
    // The main window refreshes base.txt from one log every period.
    const QByteArray hash1(32, '1'), hash2(32, '2'), hash3(32, '3'), hash4(32, '4');
    const QString log = folder() + QStringLiteral("/server.log");
    const QString base = folder() + QStringLiteral("/base.txt");
    WriteFile(log, "12:00:00 server started\r\n");
    // Settings and log are written before the forms are built, because the main window takes its
    // update options from them at start, as the checked CheckBox4 shows.
    WriteFile(folder() + QStringLiteral("/settings.ini"),
              "[baseset]\r\nopenfile=" + base.toUtf8() +
                  "\r\ntimeout=10\r\nupdate=1\r\n[autoupdatefiles]\r\nfile0=" + log.toUtf8() + "\r\n");
    Windows w(folder(), hash1 + "\r\n\tann\r\n\t\t10.0.0.1\r\n" + hash2 + "\r\n\tbob\r\n\t\t10.0.0.1\r\n" +
                            hash3 + "\r\n\tcat\r\n\t\t10.0.0.3\r\n");
    QVERIFY(w.get<QCheckBox>(w.form1.get(), "CheckBox4")->isChecked());
    // Calls the timer's slot by name and directly, so a whole refresh is over when cycle() returns
    // and the test does not wait for the real period.
    const auto cycle = [&] { QMetaObject::invokeMethod(w.form1.get(), "Timer1Timer", Qt::DirectConnection); };
    OpenDatabase& database = w.form1->database();
    QSignalSpy replaced(&database, &OpenDatabase::replaced);
    // Searches for hash1 by its text and returns the hash column. The search also builds the link
    // index when the tree has none, which the hasLinkIndex() checks around it rely on.
    const auto linkedToHash1 = [&] {
        w.get5<QLineEdit>("Edit1")->setText(QString::fromLatin1(hash1));
        QTest::mouseClick(w.get5<QPushButton>("Button1"), Qt::LeftButton);
        QStringList hashes;
        for (int r = 0; r < w.grid1()->model()->rowCount(); ++r)
            hashes << w.grid1()->model()->index(r, 1).data().toString();
        return hashes;
    };
    cycle(); // the first one may write the file in its own layout
    QVERIFY(w.messages().isEmpty());
    QCOMPARE(linkedToHash1(), (QStringList{hash1, hash2}));
    QVERIFY(database.hasLinkIndex());

    // Nothing new in the log: the file stays as it was, and so do the tree and its indexes.
    const QByteArray written = ReadFile(base);
    // The first cycle may have replaced the tree already, so its signals are dropped before
    // counting.
    replaced.clear();
    cycle();
    QVERIFY(w.messages().isEmpty());
    QCOMPARE(ReadFile(base), written);
    QCOMPARE(replaced.size(), 0);
    QVERIFY(database.hasLinkIndex());
    QCOMPARE(linkedToHash1(), (QStringList{hash1, hash2}));

    // A new hash on hash1's address: a new tree, searched through a new index.
    WriteFile(log, "12:00:00 server started\r\n12:00:01 session id 7 (name: dan), hash: " + hash4 +
                       ", ip: 10.0.0.1:27015\r\n");
    cycle();
    QVERIFY(w.messages().isEmpty());
    QVERIFY(ReadFile(base) != written);
    QCOMPARE(replaced.size(), 1);
    // The index belongs to the tree it was built from. It is gone with the old tree and comes back
    // only with the next search, as the last two checks show.
    QVERIFY(!database.hasLinkIndex());
    QCOMPARE(linkedToHash1(), (QStringList{hash1, hash2, hash4}));
    QVERIFY(database.hasLinkIndex());
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included after it
// because the test class is declared in a source file and not in a header.
QTEST_MAIN(TestLinks)
#include "tst_links.moc"
