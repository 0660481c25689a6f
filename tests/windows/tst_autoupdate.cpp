#include "AppContext.h"
#include "IniFile.h"
#include "Unit4.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QPushButton>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

namespace {

void WriteText(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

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

  private:
    QString settingsPath() const { return dir_->filePath(QStringLiteral("settings.ini")); }
    QString logPath(const QString& name) const { return QDir(logs_).filePath(name); }
    hb::IniFile settings() const
    {
        return hb::IniFile(settingsPath().toStdString(), context_->text.codePage);
    }
    template <class T> T* control(QWidget* window, const char* name)
    {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    // Shows the window as the main window's button would, without blocking.
    void showForm4()
    {
        form4_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form4_.get()));
    }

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
        WriteText(logPath(QString::fromLatin1(name)), "line\r\n");
    context_ = std::make_unique<AppContext>();
    context_->folder = dir_->path();
    context_->text = hb::TextEnvironment::Load(settingsPath().toStdString(), std::string("windows-1251"),
                                               std::string("ru"));
    WriteText(settingsPath(), "[baseset]\r\nappdata=" + logs_.toUtf8() + "\r\n");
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
    QCOMPARE(control<QPushButton>(form4_.get(), "Button1")->text(), QStringLiteral("Добавить "));
    QCOMPARE(control<QPushButton>(form4_.get(), "Button2")->text(), QStringLiteral("Удалить"));
    QCOMPARE(control<QPushButton>(form4_.get(), "Button3")->text(), QStringLiteral("\u041e\u041a"));
    QVERIFY(!control<QPushButton>(form4_.get(), "Button2")->isEnabled());
    QVERIFY(control<QComboBox>(form4_.get(), "JvDriveCombo1")->count() >= 1);
    QCOMPARE(control<QComboBox>(form4_.get(), "JvDriveCombo1")->itemData(0).toString(), QStringLiteral("/"));
}

void TestAutoUpdate::showReadsStoredListAndMovesToLogFolder()
{
    WriteText(settingsPath(),
              "[baseset]\r\nappdata=" + logs_.toUtf8() +
                  "\r\n[autoupdatefiles]\r\nfile7=/srv/seven.log\r\nFILE3=/srv/three.log\r\n");
    showForm4();
    auto* list = control<QListView>(form4_.get(), "ListBox1");
    auto* files = control<QListView>(form4_.get(), "JvFileListBox1");
    QCOMPARE(Rows(list), QStringList({"/srv/three.log", "/srv/seven.log"}));
    QCOMPARE(form4_->folder(), QDir(logs_).canonicalPath());
    // Files only, no folders and no hidden ones, by name with case ignored.
    QCOMPARE(Rows(files), QStringList({"A.log", "b.log", "c.txt"}));
    QVERIFY(!control<QPushButton>(form4_.get(), "Button1")->isEnabled());

    // A folder that no longer exists sends the list to the current folder;
    // a relative path leaves it where it was.
    WriteText(settingsPath(), "[baseset]\r\nappdata=" + QDir(logs_).filePath("gone").toUtf8() + "\r\n");
    form4_->close();
    showForm4();
    QCOMPARE(form4_->folder(), QDir::current().canonicalPath());
    QVERIFY(Rows(list).isEmpty());
    form4_->setFolder(logs_);
    WriteText(settingsPath(), "[baseset]\r\nappdata=relative/logs\r\n");
    form4_->close();
    showForm4();
    QCOMPARE(form4_->folder(), QDir(logs_).canonicalPath());

    // The folder list moves into a subfolder on a click.
    auto* folders = control<QTreeView>(form4_.get(), "JvDirectoryListBox1");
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
    WriteText(settingsPath(), "[baseset]\r\nappdata=" + logs_.toUtf8() +
                                  "\r\n[autoupdatefiles]\r\nfile0=/srv/z.log\r\nfile1=/srv/Z.LOG\r\nfile2=" +
                                  logPath("a.LOG").toUtf8() + "\r\n");
    showForm4();
    auto* list = control<QListView>(form4_.get(), "ListBox1");
    auto* files = control<QListView>(form4_.get(), "JvFileListBox1");
    auto* add = control<QPushButton>(form4_.get(), "Button1");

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
    QVERIFY(!control<QPushButton>(form4_.get(), "Button2")->isEnabled());
}

void TestAutoUpdate::removeAndDeleteKey()
{
    WriteText(settingsPath(), "[autoupdatefiles]\r\nfile0=/a\r\nfile1=/b\r\nfile2=/c\r\nfile3=/d\r\n");
    showForm4();
    auto* list = control<QListView>(form4_.get(), "ListBox1");
    auto* remove = control<QPushButton>(form4_.get(), "Button2");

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
    WriteText(settingsPath(), stored);
    showForm4();
    auto* list = control<QListView>(form4_.get(), "ListBox1");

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
    QTest::mouseClick(control<QPushButton>(form4_.get(), "Button3"), Qt::LeftButton);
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
        WriteText(logPath(QStringLiteral("s%1.log").arg(1000 + i)), "");
    showForm4();
    auto* files = control<QListView>(form4_.get(), "JvFileListBox1");
    for (int row = 0; row < files->model()->rowCount(); ++row) {
        files->setCurrentIndex(files->model()->index(row, 0));
        QTest::mouseClick(control<QPushButton>(form4_.get(), "Button1"), Qt::LeftButton);
    }
    const QStringList all = form4_->fileList();
    QCOMPARE(all.size(), 123); // A.log, b.log, c.txt and s1000..s1119
    QTest::mouseClick(control<QPushButton>(form4_.get(), "Button3"), Qt::LeftButton);
    const auto ini = settings();
    QCOMPARE(QString::fromStdString(ini.readString("autoupdatefiles", "file0", "")), all.at(0));
    QCOMPARE(QString::fromStdString(ini.readString("autoupdatefiles", "file99", "")), all.at(99));
    QVERIFY(!ini.valueExists("autoupdatefiles", "file100"));
    QCOMPARE(form4_->fileList().size(), 123); // the main window takes all of them
}

QTEST_MAIN(TestAutoUpdate)
#include "tst_autoupdate.moc"
