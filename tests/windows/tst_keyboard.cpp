// Every task of the program done with keys alone: no click, no direct call of
// a handler. The dialogs of the seam are answered as a person would answer
// them; everything else is reached with Tab, mnemonics, F10 and Shift+F10.

#include "AppContext.h"
#include "ButtonEdit.h"
#include "DatabaseTreeView.h"
#include "KeyboardNavigation.h"
#include "TestDialogs.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"
#include "Unit5.h"
#include "WindowFixture.h"
#include "WindowLinks.h"
#include "config/IniFile.h"
#include "config/Notes.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

const char kDatabase[] = "\xEF\xBB\xBF"
                         "0123456789abcdef0123456789abcdef\r\n"
                         "\tВася\r\n"
                         "\t\t10.0.0.1\r\n"
                         "ffffffffffffffffffffffffffffffff\r\n"
                         "\tвася\r\n"
                         "\t\t10.0.0.2\r\n"
                         "11111111111111111111111111111111\r\n"
                         "\tbob\r\n"
                         "\t\t10.0.0.2\r\n";

QByteArray SessionLine(const char* nick, const char* hash, const char* ip)
{
    return QByteArray("12:00:01 session id 7 (name: ") + nick + "), hash: " + hash + ", ip: " + ip + "\r\n";
}

QWidget* Focus()
{
    return QApplication::focusWidget();
}

// The key a person presses: to whatever has the focus, as the window system would.
void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = Focus() ? Focus() : QApplication::activeWindow();
    QVERIFY(target);
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

// Each character as the key that types it; Cyrillic letters too, which
// QTest::keyClicks cannot name.
void Type(const QString& text)
{
    for (const QChar ch : text) {
        QVERIFY(Focus());
        QTest::sendKeyEvent(QTest::Click, Focus(), Qt::Key(ch.toUpper().unicode()), QString(ch),
                            Qt::NoModifier);
    }
}

// Alt and the letter of a mnemonic (a Cyrillic letter is its own key code).
void Alt(QChar letter)
{
    QWidget* target = Focus() ? Focus() : QApplication::activeWindow();
    QVERIFY(target);
    QTest::sendKeyEvent(QTest::Click, target, Qt::Key(letter.toUpper().unicode()), QString(letter.toLower()),
                        Qt::AltModifier);
}

QString NameOf(const QWidget* widget)
{
    if (!widget)
        return QStringLiteral("<none>");
    if (auto* edit = qobject_cast<const ButtonEdit*>(widget->parentWidget()))
        return edit->objectName() + QStringLiteral(".button");
    if (qobject_cast<const QTabBar*>(widget))
        return QStringLiteral("tabs");
    return widget->objectName();
}

// The controls Tab visits from 'start' until it comes back to it.
QStringList TabChain(QWidget* start, Qt::Key key = Qt::Key_Tab)
{
    start->setFocus(Qt::TabFocusReason);
    QStringList chain;
    for (int i = 0; i < 40; ++i) {
        chain << NameOf(Focus());
        Press(key);
        if (Focus() == start)
            return chain;
    }
    chain << QStringLiteral("...");
    return chain;
}

QStringList Reversed(QStringList list)
{
    std::reverse(list.begin() + 1, list.end());
    return list;
}

// Runs 'inside' once the modal window is up (its exec() runs it).
void WhenShown(QDialog* dialog, std::function<void()> inside)
{
    QTimer::singleShot(0, dialog, [dialog, inside = std::move(inside)] {
        // A modal window takes the keys, as the window system gives them to it.
        QApplication::setActiveWindow(dialog);
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        inside();
        if (dialog->isVisible())
            dialog->reject();
    });
}

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void mainWindowTabOrderLeavesTheGrid();
    void openSearchNoteAndCopyByKeys();
    void menuBarByF10AndAlt();
    void linksByKeys();
    void createAndUpdateByKeys();
    void mergeByKeys();
    void fileListWindowTabOrder();

  private:
    QString path(const QString& name) const { return dir_->filePath(name); }
    void showMain();

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<MainWindowFixture> w_;
};

void TestKeyboard::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    WriteFile(path("base.txt"), kDatabase);
    w_ = std::make_unique<MainWindowFixture>(dir_->path());
}

void TestKeyboard::cleanup()
{
    w_.reset();
    dir_.reset();
}

void TestKeyboard::showMain()
{
    w_->form->show();
    QVERIFY(QTest::qWaitForWindowActive(w_->form.get()));
}

void TestKeyboard::mainWindowTabOrderLeavesTheGrid()
{
    showMain();
    w_->dialogs.openAnswers.push_back(path("base.txt"));
    w_->get<QAction>("N2")->trigger();
    const QStringList forward = TabChain(w_->tree());
    QCOMPARE(forward, (QStringList{"TreeView1", "CheckBox3", "Button3", "Edit1", "FindButton1", "CheckBox1",
                                   "CheckBox2", "CheckBox4", "Edit2", "Button4", "Grid1"}));
    QCOMPARE(TabChain(w_->tree(), Qt::Key_Backtab), Reversed(forward));
}

void TestKeyboard::openSearchNoteAndCopyByKeys()
{
    showMain();
    // "Открыть базу" by its mnemonic; the keys then go to the tree.
    w_->dialogs.openAnswers.push_back(path("base.txt"));
    Alt(u'О');
    QCOMPARE(w_->form->openDatabasePath(), path("base.txt"));
    QCOMPARE(Focus(), w_->tree());

    // Search: Alt+Б to the field, the text, Enter; the hit is selected in the tree.
    Alt(u'Б');
    QCOMPARE(NameOf(Focus()), QStringLiteral("Edit1"));
    Type("bob");
    Press(Qt::Key_Return);
    QCOMPARE(w_->tree()->selectedEntry(), 7u);
    QCOMPARE(Focus(), w_->tree());

    // A note: Tab to the grid, Right to the notes cell, type it, Enter.
    w_->grid()->setFocus(Qt::TabFocusReason);
    QCOMPARE(Focus(), w_->grid());

    for (int i = 0; i < 3; ++i)
        Press(Qt::Key_Right);
    Type("забанен");
    Press(Qt::Key_Return);
    hb::NotesView notes(*w_->form->NotesIni);
    QTRY_COMPARE(notes.note("11111111111111111111111111111111", "10.0.0.2"), std::string("забанен"));

    // Shift+F10 opens the tree's popup menu; its first item copies the entry.
    w_->tree()->setFocus(Qt::TabFocusReason);
    auto* popup = w_->get<QMenu>("JvPopupMenu2");
    Press(Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(popup->isVisible());
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
    QTRY_VERIFY(!popup->isVisible());
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("bob"));
}

void TestKeyboard::menuBarByF10AndAlt()
{
    showMain();
    QMenuBar* bar = w_->form->menuBar();
    w_->tree()->setFocus();
    for (const Qt::Key key : {Qt::Key_Alt, Qt::Key_F10}) {
        if (key == Qt::Key_Alt) {
            QTest::keyPress(w_->tree(), Qt::Key_Alt, Qt::AltModifier);
            QTest::keyRelease(w_->tree(), Qt::Key_Alt);
        } else {
            Press(key);
        }
        // The bar has the keys and its first item is lit.
        QTRY_COMPARE(Focus(), bar);
        QCOMPARE(bar->activeAction(), w_->get<QAction>("N2"));
        Press(Qt::Key_Right);
        QCOMPARE(bar->activeAction(), w_->get<QAction>("N3"));
        Press(Qt::Key_Escape);
        QCOMPARE(Focus(), w_->tree());
        QVERIFY(!bar->activeAction());
    }
    // Enter runs the item: "Открыть базу", answered with a file.
    w_->dialogs.openAnswers.push_back(path("base.txt"));
    Press(Qt::Key_F10);
    Press(Qt::Key_Return);
    QCOMPARE(w_->form->openDatabasePath(), path("base.txt"));
    QCOMPARE(Focus(), w_->tree());
}

void TestKeyboard::linksByKeys()
{
    TForm5 form5(w_->context, w_->form->database(), w_->form.get());
    ConnectLinksWindow(*w_->form, form5);
    showMain();
    w_->dialogs.openAnswers.push_back(path("base.txt"));
    Alt(u'О');
    Press(Qt::Key_Down); // the first hash
    QCOMPARE(w_->tree()->selectedEntry(), 0u);

    bool ran = false;
    WhenShown(&form5, [&] {
        ran = true;
        auto* grid = FindControl<QTableView>(&form5, "Grid1");
        // The hash, the one its nick in other letter case links to, and the one that shares its IP.
        QCOMPARE(grid->model()->rowCount(), 3);
        // The tab order of the window, both ways.
        const QStringList forward = TabChain(FindControl<QWidget>(&form5, "Edit1"));
        QCOMPARE(forward, (QStringList{"Edit1", "Button1", "SpinEdit1", "SpinEdit2", "Grid1", "Button3",
                                       "Button4", "Button5", "tabs"}));
        QCOMPARE(TabChain(FindControl<QWidget>(&form5, "Edit1"), Qt::Key_Backtab), Reversed(forward));

        // A nick typed in another case, searched with Enter in the steps field.
        Alt(u'Х');
        QCOMPARE(NameOf(Focus()), QStringLiteral("Edit1"));
        Press(Qt::Key_A, Qt::ControlModifier);
        Type("ВАСЯ");
        Alt(u'Ш');
        QCOMPARE(NameOf(Focus()), QStringLiteral("SpinEdit1"));
        Press(Qt::Key_Down); // one step: the two hashes that hold the nick
        Press(Qt::Key_Return);
        QCOMPARE(grid->model()->rowCount(), 2);
        QCOMPARE(grid->model()->index(1, 1).data().toString(),
                 QStringLiteral("ffffffffffffffffffffffffffffffff"));

        // Down the rows with the arrows; Enter selects the row's hash in the main tree.
        grid->setFocus(Qt::TabFocusReason);
        Press(Qt::Key_Down);
        Press(Qt::Key_Down);
        QCOMPARE(grid->currentIndex().row(), 1);
        Press(Qt::Key_Return);
        QCOMPARE(w_->tree()->selectedEntry(), 3u);
        QVERIFY(form5.isVisible());

        // The range tab by its mnemonic; Enter in its field shows the rows.
        Alt(u'Д');
        Alt(u'А');
        QCOMPARE(NameOf(Focus()), QStringLiteral("Edit2"));
        Type("10.0.0.*");
        Press(Qt::Key_Return);
        QCOMPARE(FindControl<QTableView>(&form5, "Grid2")->model()->rowCount(), 3);
        Press(Qt::Key_Escape);
        QVERIFY(!form5.isVisible());
    });
    Alt(u'З'); // "Связанные аккаунты"
    QVERIFY(ran);
}

void TestKeyboard::createAndUpdateByKeys()
{
    QDir(dir_->path()).mkdir("logs");
    WriteFile(path("logs/a.log"), SessionLine("ann", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "1.1.1.1"));
    WriteFile(path("logs/b.log"), SessionLine("ben", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "2.2.2.2"));
    TForm2 form2(w_->context, w_->form.get());
    TForm3 form3(w_->context, w_->form.get());
    form2.setMergeWindow(&form3);
    w_->form->setSecondaryWindows(&form2, &form3, nullptr);
    showMain();

    bool ran = false;
    WhenShown(&form2, [&] {
        ran = true;
        QCOMPARE(TabChain(FindControl<QWidget>(&form2, "DirectoryEdit")),
                 (QStringList{"DirectoryEdit", "DirectoryEdit.button", "FileListBox1", "Button2", "Edit1",
                              "Edit1.button", "Button5"})); // the others wait for a selection
        // F4 in the folder field opens the folder browser.
        Alt(u'П');
        QCOMPARE(NameOf(Focus()), QStringLiteral("DirectoryEdit"));
        w_->dialogs.folderAnswers.push_back(path("logs"));
        Press(Qt::Key_F4);
        QCOMPARE(w_->dialogs.shown.back().kind, QStringLiteral("folder"));
        QCOMPARE(FindControl<QLineEdit>(&form2, "DirectoryEdit")->text(),
                 QDir::toNativeSeparators(path("logs")));
        // Every file, a new database, create.
        Alt(u'Ф');
        QCOMPARE(NameOf(Focus()), QStringLiteral("FileListBox1"));
        Press(Qt::Key_A, Qt::ControlModifier);
        Alt(u'Б');
        QCOMPARE(NameOf(Focus()), QStringLiteral("Edit1"));
        Press(Qt::Key_A, Qt::ControlModifier);
        Type(path("new.txt"));
        QSignalSpy finished(&form2, SIGNAL(runFinished()));
        Alt(u'Д');
        QVERIFY(finished.wait(30000));
        QCOMPARE(ReadFile(path("new.txt")),
                 QByteArray("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n\tann\r\n\t\t1.1.1.1\r\n"
                            "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\r\n\tben\r\n\t\t2.2.2.2\r\n"));
        QCOMPARE(keyboard::WithoutMnemonic(FindControl<QLabel>(&form2, "Label4")->text()),
                 QStringLiteral("Обработано 2 файлов"));

        // Update the database it wrote from the first log again: the dialog's first button.
        Alt(u'Ф');
        Press(Qt::Key_Home);
        w_->dialogs.taskAnswers.push_back(100);
        Alt(u'О');
        QVERIFY(finished.wait(30000));
        QCOMPARE(w_->dialogs.tasks.back().title, QStringLiteral("Запрос на обновление"));
        QCOMPARE(FindControl<QLabel>(&form2, "Label9")->text(), QStringLiteral("2 хешей"));
        Press(Qt::Key_Escape);
    });
    Alt(u'С'); // "Создать/Обновить базу"
    QVERIFY(ran);
}

void TestKeyboard::mergeByKeys()
{
    WriteFile(path("one.txt"), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n\tann\r\n\t\t1.1.1.1\r\n");
    WriteFile(path("two.txt"), "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\r\n\tben\r\n\t\t2.2.2.2\r\n");
    TForm3 form3(w_->context, w_->form.get());
    w_->form->setSecondaryWindows(nullptr, &form3, nullptr);
    showMain();

    bool ran = false;
    WhenShown(&form3, [&] {
        ran = true;
        // Alt+1, Enter: database 1 from the open dialog.
        Alt(u'1');
        QCOMPARE(NameOf(Focus()), QStringLiteral("Edit1"));
        w_->dialogs.openAnswers.push_back(path("one.txt"));
        Press(Qt::Key_Return);
        // Tab to the second field's button, Space: database 2.
        Press(Qt::Key_Tab);
        Press(Qt::Key_Tab);
        QCOMPARE(NameOf(Focus()), QStringLiteral("Edit2"));
        Press(Qt::Key_Tab);
        QCOMPARE(NameOf(Focus()), QStringLiteral("Edit2.button"));
        w_->dialogs.openAnswers.push_back(path("two.txt"));
        Press(Qt::Key_Space);
        QCOMPARE(FindControl<QLabel>(&form3, "Label2")->text(),
                 QStringLiteral("В базе содержится 1 хешей и 1 ников"));
        QCOMPARE(TabChain(FindControl<QWidget>(&form3, "Edit1")),
                 (QStringList{"Edit1", "Edit1.button", "Edit2", "Edit2.button", "TreeView1", "TreeView2",
                              "Button1"}));
        // Merge by its mnemonic into a new file.
        w_->dialogs.saveAnswers.push_back(path("all.txt"));
        QSignalSpy finished(&form3, SIGNAL(runFinished()));
        Alt(u'О');
        QVERIFY(finished.wait(30000));
        QCOMPARE(ReadFile(path("all.txt")),
                 QByteArray("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n\tann\r\n\t\t1.1.1.1\r\n"
                            "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\r\n\tben\r\n\t\t2.2.2.2\r\n"));
        Press(Qt::Key_Escape);
    });
    Alt(u'Е'); // "Объединить две базы"
    QVERIFY(ran);
}

void TestKeyboard::fileListWindowTabOrder()
{
    TForm4 form4(w_->context);
    form4.show();
    QVERIFY(QTest::qWaitForWindowActive(&form4));
    const QStringList forward = TabChain(FindControl<QWidget>(&form4, "JvDriveCombo1"));
    // "Добавить" and "Удалить" wait for a file and an entry chosen.
    QCOMPARE(forward,
             (QStringList{"JvDriveCombo1", "JvDirectoryListBox1", "JvFileListBox1", "ListBox1", "Button3"}));
    QCOMPARE(TabChain(FindControl<QWidget>(&form4, "JvDriveCombo1"), Qt::Key_Backtab), Reversed(forward));
    // Mnemonics reach the lists and the buttons.
    Alt(u'С');
    QCOMPARE(NameOf(Focus()), QStringLiteral("ListBox1"));
    Alt(u'Ф');
    QCOMPARE(NameOf(Focus()), QStringLiteral("JvFileListBox1"));
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
