#include "AppContext.h"
#include "CrossReferenceModel.h"
#include "DatabaseTreeModel.h"
#include "DatabaseTreeView.h"
#include "KeyboardNavigation.h"
#include "Unit1.h"
#include "WindowFixture.h"
#include "config/IniFile.h"
#include "store/SafeWrite.h"
#include "text/TextCodec.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <memory>

namespace {

// Entries in tree order, with their absolute indexes.
const char kDatabase[] = "\xEF\xBB\xBF"
                         "H1\r\n"           // 0
                         "\ta\r\n"          // 1
                         "\t\t1.1.1.1\r\n"  // 2
                         "\t\t2.2.2.2\r\n"  // 3
                         "\tb\r\n"          // 4
                         "\t\t3.3.3.3\r\n"  // 5
                         "H2\r\n"           // 6
                         "\tc\r\n"          // 7
                         "\t\t1.1.1.1\r\n"  // 8
                         "\tВася\r\n"       // 9
                         "\t\t5.5.5.5\r\n"  // 10
                         "H3\r\n"           // 11
                         "\tabcXYZ\r\n"     // 12
                         "\t\t9.9.9.9\r\n"; // 13
constexpr int kLastEntry = 13;

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QString kFind = QStringLiteral("Искать");
const QString kFindNext = QStringLiteral("Далее");
const QString kFinished = QStringLiteral("Поиск завершен.");

// Types text key by key; keys beyond ASCII carry their text alone.
void TypeText(QWidget* widget, const QString& text)
{
    for (const QChar ch : text) {
        if (ch.unicode() < 128)
            QTest::keyClick(widget, char(ch.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// Lets the queued steps of an edit run: the editor commits from the event
// loop, and the save runs from it after the editor has closed.
void Settle()
{
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
}

class Window : public MainWindowFixture {
  public:
    explicit Window(const QString& folder) : MainWindowFixture(folder)
    {
        WriteFile(context.filePath("base.txt"), kDatabase);
        form->loadDatabase(context.filePath("base.txt"));
        gridTester = std::make_unique<QAbstractItemModelTester>(
            grid()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        form->show();
        form->activateWindow();
        if (!QTest::qWaitForWindowActive(form.get()))
            qFatal("the main window did not become active");
    }

    DatabaseTreeModel* treeModel() const { return form->treeModel(); }
    QLineEdit* edit1() const { return get<QLineEdit>("Edit1"); }
    QPushButton* findButton() const { return get<QPushButton>("FindButton1"); }
    QString notesPath() const { return context.notesPath(); }

    void select(hb::DatabaseTree::Index entry) { tree()->selectEntry(entry); }

    void search(const QString& query)
    {
        edit1()->clear();
        TypeText(edit1(), query);
        QTest::mouseClick(findButton(), Qt::LeftButton);
    }

    QStringList messages()
    {
        QStringList list;
        for (const auto& shown : dialogs.shown)
            list << shown.kind + QLatin1Char(':') + shown.text;
        dialogs.shown.clear();
        return list;
    }

    QModelIndex cell(int row, int column) const { return grid()->model()->index(row, column); }
    QString text(int row, int column) const { return cell(row, column).data().toString(); }

    void clickCell(int row, int column, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(grid()->viewport(), button, {}, grid()->visualRect(cell(row, column)).center());
    }
    void doubleClickCell(int row, int column)
    {
        const QPoint at = grid()->visualRect(cell(row, column)).center();
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(grid()->viewport(), Qt::LeftButton, {}, at);
    }
    QLineEdit* noteEditor() const { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); }
    bool editing() const
    {
        QLineEdit* editor = noteEditor();
        return editor && editor->parentWidget() == grid()->viewport();
    }
    // Types a note into the notes cell of a row and ends with the key given.
    void typeNote(int row, const QString& text, Qt::Key end = Qt::Key_Return)
    {
        clickCell(row, CrossReferenceModel::NoteColumn);
        QTest::keyClick(grid(), Qt::Key_F2);
        QVERIFY(editing());
        noteEditor()->selectAll();
        if (text.isEmpty())
            QTest::keyClick(noteEditor(), Qt::Key_Delete);
        TypeText(noteEditor(), text);
        QTest::keyClick(noteEditor(), end);
        Settle();
    }

    // What the tree shows: every visible entry's text colour as drawn.
    QColor drawnTreeColour(hb::DatabaseTree::Index entry)
    {
        const QModelIndex index = treeModel()->indexOf(entry);
        tree()->scrollTo(index);
        return DrawnColour(tree(), tree()->visualRect(index));
    }
    QColor drawnGridColour(int row, int column)
    {
        return DrawnColour(grid(), grid()->visualRect(cell(row, column)));
    }

    // Red or blue when some pixel of the rectangle is clearly that colour
    // (text is antialiased), else an invalid colour.
    static QColor DrawnColour(QAbstractItemView* view, const QRect& rect)
    {
        const QImage image = view->viewport()->grab().toImage();
        bool red = false, blue = false;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor pixel = image.pixelColor(x * image.width() / view->viewport()->width(),
                                                      y * image.height() / view->viewport()->height());
                red = red || (pixel.red() > 180 && pixel.green() < 90 && pixel.blue() < 90);
                blue = blue || (pixel.blue() > 180 && pixel.red() < 90 && pixel.green() < 90);
            }
        return red ? kRed : blue ? kBlue : QColor();
    }

    std::string note(const char* section, const char* key) const
    {
        const hb::IniFile ini(ToFsPath(notesPath()), hb::CodePage::Get("windows-1251"));
        return ini.valueExists(section, key) ? ini.readString(section, key, {}) : "<none>";
    }

    std::unique_ptr<QAbstractItemModelTester> gridTester;
};

} // namespace

class TestNotesSearch : public QObject {
    Q_OBJECT
  private slots:
    void init()
    {
        tempDir = std::make_unique<QTemporaryDir>();
        QVERIFY(tempDir->isValid());
    }
    void cleanup() { hb::SetSafeWriteFaultsForTesting({}); }

    void searchMatches_data();
    void searchMatches();
    void searchGoesOnAndStartsAgain();
    void searchBoxDropsBlanksAndResetsTheButton();
    void typingInTheTreeExpandsAndCollapses();
    void noteIsWrittenTwiceChangedAndCleared();
    void noteEditorOpensAndCancels_data();
    void noteEditorOpensAndCancels();
    void blankRowTakesNoNote();
    void unwritableNotesKeepTheTypedText();
    void gridAndTreeColours();
    void handEditedNotesSurvive();
    void doubleClickJumpsToTheTree();
    void copyCommands();
    void mouseOverTheTreeTakesFocus();

  private:
    QString folder() const { return tempDir->path(); }
    std::unique_ptr<QTemporaryDir> tempDir;
};

void TestNotesSearch::searchMatches_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<bool>("wholeWord");
    QTest::addColumn<int>("found"); // -1: the "not found" message

    QTest::newRow("upper Latin inside a nick") << "ABC" << false << false << 12;
    QTest::newRow("case kept misses") << "ABC" << true << false << -1;
    QTest::newRow("Cyrillic folds") << "ВАСЯ" << false << false << 9;
    QTest::newRow("Cyrillic case kept") << "вася" << true << false << -1;
    QTest::newRow("part is no whole text") << "abc" << false << true << -1;
    QTest::newRow("whole text in other case") << "ABCxyz" << false << true << 12;
    QTest::newRow("whole text case kept misses") << "ABCxyz" << true << true << -1;
    QTest::newRow("IP") << "1.1.1.1" << true << true << 2;
}

void TestNotesSearch::searchMatches()
{
    QFETCH(QString, query);
    QFETCH(bool, caseSensitive);
    QFETCH(bool, wholeWord);
    QFETCH(int, found);
    Window w(folder());
    w.get<QCheckBox>("CheckBox1")->setChecked(caseSensitive);
    w.get<QCheckBox>("CheckBox2")->setChecked(wholeWord);
    w.search(query);
    if (found < 0) {
        QCOMPARE(w.messages(), QStringList{QStringLiteral("message:Слово \"%1\" не найдено.").arg(query)});
        QCOMPARE(keyboard::WithoutMnemonic(w.findButton()->text()), kFind);
        QCOMPARE(w.tree()->selectedEntry(), hb::DatabaseTree::npos);
        return;
    }
    QVERIFY(w.messages().isEmpty());
    QCOMPARE(w.tree()->selectedEntry(), hb::DatabaseTree::Index(found));
    QCOMPARE(w.form->LastFoundIndex, found);
    QCOMPARE(keyboard::WithoutMnemonic(w.findButton()->text()), kFindNext);
    QVERIFY(w.tree()->hasFocus());
    // The hit lay in a collapsed branch: it is shown, and the grid follows it.
    QVERIFY(w.treeModel()->rowOf(hb::DatabaseTree::Index(found)) >= 0);
    const std::string_view hit = w.form->tree().text(hb::DatabaseTree::Index(found));
    const QString hitText = QString::fromUtf8(hit.data(), qsizetype(hit.size()));
    QVERIFY(w.text(0, 0) == hitText || w.text(0, 2) == hitText);
}

void TestNotesSearch::searchGoesOnAndStartsAgain()
{
    Window w(folder());
    // Across hashes, then the end: the next press starts from the top again.
    w.search(QStringLiteral("1.1.1"));
    QCOMPARE(w.form->LastFoundIndex, 2);
    QTest::keyClick(w.edit1(), Qt::Key_Return); // Enter presses the button
    QCOMPARE(w.form->LastFoundIndex, 8);
    QCOMPARE(w.tree()->selectedEntry(), 8u);
    QCOMPARE(keyboard::WithoutMnemonic(w.findButton()->text()), kFindNext);
    QTest::mouseClick(w.findButton(), Qt::LeftButton);
    QCOMPARE(w.messages(), QStringList{"message:" + kFinished});
    QCOMPARE(keyboard::WithoutMnemonic(w.findButton()->text()), kFind);
    QCOMPARE(w.tree()->selectedEntry(), 8u);
    QTest::mouseClick(w.findButton(), Qt::LeftButton);
    QCOMPARE(w.form->LastFoundIndex, 2);

    // The only hit is the last entry: the second press ends without searching.
    w.search(QStringLiteral("9.9.9.9"));
    QCOMPARE(w.form->LastFoundIndex, kLastEntry);
    QTest::mouseClick(w.findButton(), Qt::LeftButton);
    QCOMPARE(w.messages(), QStringList{"message:" + kFinished});
    QCOMPARE(keyboard::WithoutMnemonic(w.findButton()->text()), kFind);

    // Any change of the query or of a check box makes the next press a new search.
    w.search(QStringLiteral("H"));
    QCOMPARE(keyboard::WithoutMnemonic(w.findButton()->text()), kFindNext);
    QTest::mouseClick(w.get<QCheckBox>("CheckBox2"), Qt::LeftButton);
    QCOMPARE(keyboard::WithoutMnemonic(w.findButton()->text()), kFind);

    // An empty query, or an empty tree, does nothing at all.
    w.edit1()->clear();
    QTest::mouseClick(w.findButton(), Qt::LeftButton);
    w.form->replaceTree(hb::DatabaseTree());
    QTest::keyClicks(w.edit1(), QStringLiteral("H1"));
    QTest::mouseClick(w.findButton(), Qt::LeftButton);
    QVERIFY(w.messages().isEmpty());
    QCOMPARE(keyboard::WithoutMnemonic(w.findButton()->text()), kFind);
}

void TestNotesSearch::searchBoxDropsBlanksAndResetsTheButton()
{
    Window w(folder());
    QTest::keyClicks(w.edit1(), QStringLiteral("1.1.1.1 "));
    QCOMPARE(w.edit1()->text(), QStringLiteral("1.1.1.1"));
    QCOMPARE(w.edit1()->cursorPosition(), 7);

    w.edit1()->clear();
    QGuiApplication::clipboard()->setText(QStringLiteral(" 2.2\t.2 .2\t"));
    w.edit1()->paste();
    QCOMPARE(w.edit1()->text(), QStringLiteral("2.2.2.2"));
    QCOMPARE(w.edit1()->cursorPosition(), 7);
}

void TestNotesSearch::typingInTheTreeExpandsAndCollapses()
{
    Window w(folder());
    DatabaseTreeModel* model = w.treeModel();
    QTest::keyClick(w.tree(), Qt::Key_X); // nothing selected: nothing happens
    QCOMPARE(model->rowCount(), 3);

    w.select(0);
    QTest::keyClick(w.tree(), Qt::Key_Return); // a collapsed hash opens with its nicks
    QVERIFY(model->isExpanded(0) && model->isExpanded(1) && model->isExpanded(4));
    QCOMPARE(model->rowCount(), 8);
    QTest::keyClick(w.tree(), Qt::Key_Return); // and closes with them
    QVERIFY(!model->isExpanded(0) && !model->isExpanded(1) && !model->isExpanded(4));
    QCOMPARE(model->rowCount(), 3);
    TypeText(w.tree(), QStringLiteral("я"));
    QCOMPARE(model->rowCount(), 8);
    QCOMPARE(w.tree()->selectedEntry(), 0u); // no type-to-find either
}

void TestNotesSearch::noteIsWrittenTwiceChangedAndCleared()
{
    Window w(folder());
    w.select(0); // H1: (a, 1.1.1.1), (a, 2.2.2.2), (b, 3.3.3.3)
    const QString text = QStringLiteral("Читер, бан; \"лог\" = 3 дня");
    w.typeNote(0, text);
    QVERIFY(w.messages().isEmpty());
    QCOMPARE(w.note("H1", "1.1.1.1"), text.toStdString());
    QCOMPARE(w.note("1.1.1.1", "H1"), text.toStdString());
    QCOMPARE(w.text(0, 3), text);
    QCOMPARE(w.grid()->currentIndex(), w.cell(0, 3));

    // Every row of the pair shows it, whichever nick: IP 1.1.1.1 lists (a, H1) and (c, H2).
    w.select(2);
    QCOMPARE(w.text(0, 3), text);
    QCOMPARE(w.text(1, 3), QString());
    w.typeNote(1, QStringLiteral("other hash"));
    QCOMPARE(w.note("1.1.1.1", "H2"), "other hash");
    QCOMPARE(w.note("1.1.1.1", "H1"), text.toStdString());

    w.typeNote(0, QStringLiteral("changed"));
    QCOMPARE(w.note("H1", "1.1.1.1"), "changed");
    QCOMPARE(w.note("1.1.1.1", "H1"), "changed");

    w.typeNote(0, QString());
    w.typeNote(1, QString());
    QCOMPARE(w.note("H1", "1.1.1.1"), "<none>");
    QCOMPARE(w.note("1.1.1.1", "H2"), "<none>");
    QVERIFY(!ReadFile(w.notesPath()).contains('[')); // no section left without keys
    QCOMPARE(w.text(0, 3), QString());
}

void TestNotesSearch::noteEditorOpensAndCancels_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("typing") << "typing";
    QTest::newRow("F2") << "F2";
    QTest::newRow("Enter") << "Enter";
    QTest::newRow("double click") << "double click";
}

void TestNotesSearch::noteEditorOpensAndCancels()
{
    QFETCH(QString, how);
    Window w(folder());
    w.select(0);
    w.clickCell(1, 3);
    if (how == "typing")
        QTest::keyClicks(w.grid(), QStringLiteral("x"));
    else if (how == "F2")
        QTest::keyClick(w.grid(), Qt::Key_F2);
    else if (how == "Enter")
        QTest::keyClick(w.grid(), Qt::Key_Return);
    else
        w.doubleClickCell(1, 3);
    QVERIFY(w.editing());
    QTest::keyClicks(w.noteEditor(), QStringLiteral("note"));
    QTest::keyClick(w.noteEditor(), Qt::Key_Escape);
    Settle();
    QVERIFY(!w.editing());
    QVERIFY(!QFile::exists(w.notesPath()));
    QCOMPARE(w.text(1, 3), QString());

    // Leaving the cell saves what was typed.
    QTest::keyClick(w.grid(), Qt::Key_F2);
    QTest::keyClicks(w.noteEditor(), QStringLiteral("kept"));
    w.clickCell(2, 0);
    Settle();
    QCOMPARE(w.note("H1", "2.2.2.2"), "kept");

    // Cells of the other columns take no editor.
    w.clickCell(2, 1);
    QTest::keyClick(w.grid(), Qt::Key_F2);
    QVERIFY(!w.editing());
}

void TestNotesSearch::blankRowTakesNoNote()
{
    Window w(folder());
    QCOMPARE(w.grid()->model()->rowCount(), 1); // nothing selected yet: one blank row
    w.clickCell(0, 3);
    QTest::keyClick(w.grid(), Qt::Key_F2);
    QTest::keyClicks(w.grid(), QStringLiteral("x"));
    QVERIFY(!w.editing());
    Settle();
    QVERIFY(!QFile::exists(w.notesPath()));
}

void TestNotesSearch::unwritableNotesKeepTheTypedText()
{
    Window w(folder());
    w.select(0);
    w.typeNote(0, QStringLiteral("first"));
    const QByteArray before = ReadFile(w.notesPath());
    // Root may write anywhere, so the write is made to fail where it reaches the disk.
    hb::SafeWriteFaults faults;
    faults.beforeWrite = [](std::size_t) { return EROFS; };
    hb::SetSafeWriteFaultsForTesting(faults);

    w.typeNote(0, QStringLiteral("second"));
    QCOMPARE(w.messages(), QStringList{"error:Unable to write to " + w.notesPath() + "."});
    QCOMPARE(w.text(0, 3), QStringLiteral("second"));
    QCOMPARE(ReadFile(w.notesPath()), before);
    // Clearing fails the same way and says so.
    w.typeNote(0, QString());
    QCOMPARE(w.messages(), QStringList{"error:Unable to write to " + w.notesPath() + "."});
    QCOMPARE(ReadFile(w.notesPath()), before);

    // The cell stays editable: once the file can be written, the same edit goes through.
    hb::SetSafeWriteFaultsForTesting({});
    w.typeNote(0, QStringLiteral("third"));
    QCOMPARE(w.note("1.1.1.1", "H1"), "third");
}

void TestNotesSearch::gridAndTreeColours()
{
    Window w(folder());
    QCheckBox* highlight = w.get<QCheckBox>("CheckBox3");
    w.select(0);
    w.typeNote(0, QStringLiteral("n")); // a note on (H1, 1.1.1.1)
    w.treeModel()->expandAll();

    // The grid: the row with the note is red in every column.
    for (int column = 0; column < 4; ++column)
        QCOMPARE(w.drawnGridColour(0, column), kRed);
    QCOMPARE(w.drawnGridColour(1, 2), QColor());
    // IP 1.1.1.1 under H2 has notes with another hash only: blue in the grid.
    w.select(6);
    QCOMPARE(w.drawnGridColour(0, 2), kBlue);
    QCOMPARE(w.drawnGridColour(0, 0), QColor());

    // The tree, highlighting off: nothing coloured.
    QVERIFY(!highlight->isChecked());
    QCOMPARE(w.drawnTreeColour(0), QColor());
    QCOMPARE(w.drawnTreeColour(2), QColor());

    QTest::mouseClick(highlight, Qt::LeftButton);
    const struct {
        hb::DatabaseTree::Index entry;
        QColor colour;
    } expected[] = {
        {0, kRed}, {1, QColor()}, {2, kRed}, {3, QColor()}, {6, QColor()}, {8, kBlue}, {11, QColor()},
    };
    for (const auto& e : expected)
        QCOMPARE(w.drawnTreeColour(e.entry), e.colour);
    // The selected entry keeps its colour on the selection background.
    w.select(2);
    QCOMPARE(w.drawnTreeColour(2), kRed);

    // Clearing the note in the grid changes the tree at once.
    w.typeNote(0, QString());
    QCOMPARE(w.drawnTreeColour(0), QColor());
    QCOMPARE(w.drawnTreeColour(8), QColor());
    QCOMPARE(w.drawnGridColour(0, 0), QColor());
}

void TestNotesSearch::handEditedNotesSurvive()
{
    // CR LF, windows-1251 text, a duplicate section, a half without its pair,
    // a value far beyond what a read returns.
    const QByteArray longValue(5000, 'L');
    WriteFile(QDir(folder()).filePath("notes.ini"), "[H1]\r\n1.1.1.1=\xE7\xE0\xEC\xE5\xF2\xEA\xE0\r\n"
                                                    "[1.1.1.1]\r\nH1=\xE7\xE0\xEC\xE5\xF2\xEA\xE0\r\n"
                                                    "[H1]\r\n3.3.3.3=second copy\r\n"
                                                    "[5.5.5.5]\r\nH2=only half\r\n"
                                                    "[9.9.9.9]\r\nH3=" +
                                                        longValue + "\r\n");
    Window w(folder());
    w.select(0);
    QCOMPARE(w.text(0, 3), QStringLiteral("заметка"));
    w.select(10); // the pair has lost its half under [H2]: the other half shows
    QCOMPARE(w.text(0, 3), QStringLiteral("only half"));
    w.select(13);
    QCOMPARE(w.text(0, 3).size(), 2047);

    w.select(5);
    w.typeNote(0, QStringLiteral("new"));
    QVERIFY(w.messages().isEmpty());
    QCOMPARE(w.note("1.1.1.1", "H1"), "заметка");
    QCOMPARE(w.note("5.5.5.5", "H2"), "only half");
    QCOMPARE(w.note("3.3.3.3", "H1"), "new");
    QVERIFY(ReadFile(w.notesPath()).contains(longValue));
    QVERIFY(ReadFile(w.notesPath()).contains("second copy"));
}

void TestNotesSearch::doubleClickJumpsToTheTree()
{
    Window w(folder());
    w.select(6); // H2: (c, H2, 1.1.1.1), (Вася, H2, 5.5.5.5)
    w.doubleClickCell(0, 2);
    QCOMPARE(w.tree()->selectedEntry(), 2u); // the first 1.1.1.1 in tree order, under H1
    QVERIFY(w.tree()->hasFocus());
    QCOMPARE(w.grid()->model()->rowCount(), 2); // the grid lists that IP now

    w.doubleClickCell(1, 1);
    QCOMPARE(w.tree()->selectedEntry(), 6u);
    w.doubleClickCell(1, 0);
    QCOMPARE(w.tree()->selectedEntry(), 9u);
    QCOMPARE(w.text(0, 0), QStringLiteral("Вася"));

    w.doubleClickCell(0, 3); // the notes cell edits instead
    QCOMPARE(w.tree()->selectedEntry(), 9u);
    QVERIFY(w.editing());
}

void TestNotesSearch::copyCommands()
{
    Window w(folder());
    QClipboard* clipboard = QGuiApplication::clipboard();
    QAction* copyEntry = w.get<QAction>("MenuItem1");
    QAction* copyBranch = w.get<QAction>("N5");
    QMenu* treeMenu = w.get<QMenu>("JvPopupMenu2");

    // Nothing selected: the tree's menu offers nothing.
    clipboard->setText(QStringLiteral("before"));
    emit treeMenu->aboutToShow();
    QVERIFY(!copyEntry->isVisible() && !copyBranch->isVisible());

    w.treeModel()->expandAll();
    const QModelIndex row = w.treeModel()->indexOf(10);
    const QPoint at = w.tree()->visualRect(row).center();
    QTest::mouseClick(w.tree()->viewport(), Qt::RightButton, {}, at);
    QCOMPARE(w.tree()->selectedEntry(), 10u); // a right click selects first
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, w.tree()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(w.tree()->viewport(), &menuEvent);
    QTRY_VERIFY(treeMenu->isVisible());
    QVERIFY(copyEntry->isVisible() && copyBranch->isVisible());
    treeMenu->hide();

    copyEntry->trigger();
    QCOMPARE(clipboard->text(), QStringLiteral("5.5.5.5"));
    const QString branch =
        QStringLiteral("Hash:\tH2\r\n\tNick:\tc\r\n\tIP:\t1.1.1.1\r\n\tNick:\tВася\r\n\tIP:\t5.5.5.5\r\n");
    for (hb::DatabaseTree::Index entry : {6u, 9u, 10u}) {
        w.select(entry);
        copyBranch->trigger();
        QCOMPARE(clipboard->text(), branch);
    }

    // The grid's block: H1's rows.
    w.select(0);
    QAction* copyCells = w.get<QAction>("N1");
    w.clickCell(1, 2);
    copyCells->trigger();
    QCOMPARE(clipboard->text(), QStringLiteral("2.2.2.2"));
    QTest::mouseClick(w.grid()->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      w.grid()->visualRect(w.cell(2, 0)).center());
    copyCells->trigger();
    QCOMPARE(clipboard->text(), QStringLiteral("a\tH1\t2.2.2.2\r\nb\tH1\t3.3.3.3\r\n"));
    // Cells are plain text, copied as they stand.
    w.typeNote(0, QStringLiteral("<b>bold</b>"));
    w.clickCell(0, 3);
    copyCells->trigger();
    QCOMPARE(clipboard->text(), QStringLiteral("<b>bold</b>"));
}

void TestNotesSearch::mouseOverTheTreeTakesFocus()
{
    Window w(folder());
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    w.edit1()->setFocus();
    QVERIFY(w.edit1()->hasFocus());
    // The first move only brings the pointer into the window.
    QTest::mouseMove(w.tree()->viewport(), QPoint(20, 10));
    QTest::mouseMove(w.tree()->viewport(), QPoint(30, 12));
    QTRY_VERIFY(w.tree()->hasFocus());
}

QTEST_MAIN(TestNotesSearch)
#include "tst_notes_search.moc"
