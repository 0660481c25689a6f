#pragma once

#include "AppContext.h"
#include "NotesGridDelegate.h"
#include "OpenDatabase.h"
#include "config/IniFile.h"
#include "pipeline/Pipeline.h"
#include "store/Database.h"
#include "store/FileStamp.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QRect>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class CrossReferenceModel;
class DatabaseTreeModel;
namespace hb {
class UpperCaser;
} // namespace hb
class QKeyEvent;
class QMenu;
class DatabaseTreeView;
class IntervalTimer;
class PeriodEdit;
class QAction;
class QCheckBox;
class QDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSplitter;
class QTableView;
class QTimer;

// The main window: the database tree, the cross-reference grid, search,
// notes and the auto-update controls.
class TForm1 : public QMainWindow {
    Q_OBJECT
  public:
    // Shows the program's open database, shared with the other windows.
    TForm1(AppContext& context, OpenDatabase& database, QWidget* parent = nullptr);
    // A main window on its own, with a database of its own.
    explicit TForm1(AppContext& context, QWidget* parent = nullptr);
    ~TForm1() override;

    // The windows shown modally from the menu and the "Список файлов" button.
    void setSecondaryWindows(QDialog* form2, QDialog* form3, QDialog* form4);
    // Selects the first hash entry with exactly this text; false when none has it.
    bool selectHash(const QString& hash);

    // Hashes and nicks added by auto-update cycles since the last open.
    std::int32_t AutoUpdateHashTotal = 0;
    std::int32_t AutoUpdateNickTotal = 0;
    // notes.ini, open for the window's life.
    std::unique_ptr<hb::IniFile> NotesIni;
    // The absolute index of the entry the search button found last.
    std::int32_t LastFoundIndex = 0;

    OpenDatabase& database() { return database_; }
    const hb::DatabaseTree& tree() const { return database_.tree(); }
    DatabaseTreeModel* treeModel() const { return treeModel_; }
    // The full path of the database shown (the first status panel).
    QString openDatabasePath() const;

    // Reads a database file into a new tree and shows it; the tree, the
    // labels and the path are untouched when it fails (hb::Error thrown).
    void loadDatabase(const QString& path);
    // Shows a tree read from the file at path, as it stood at stamp; with
    // fresh null, the tree shown is that file's already and stays, but the
    // view starts afresh as after any load.
    void showDatabase(hb::DatabaseTree* fresh, const hb::FileStamp& stamp, const QString& path,
                      OpenDatabase::Replacement why = OpenDatabase::Replacement::Rewritten);
    // Shows 'fresh' in the tree (everything collapsed, selection gone); with
    // fresh null the entries stay and only the view starts afresh.
    void replaceTree(hb::DatabaseTree* fresh,
                     OpenDatabase::Replacement why = OpenDatabase::Replacement::Rewritten);
    void replaceTree(hb::DatabaseTree&& fresh) { replaceTree(&fresh); }

    void ExpandCollapseAll();
    void CenterSelectedNode();
    void TreeView1SelectionChange();

  signals:
    // "Связанные аккаунты" was chosen with this entry selected (npos: none).
    void linksRequested(hb::DatabaseTree::Index entry);

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private slots:
    void Button1Click(); // "Создать/Обновить базу"
    void Button2Click(); // "Открыть базу"
    void Button3Click();
    void Button4Click();
    void N4Click();
    void N6Click(); // "Связанные аккаунты"
    void TreeView1Change();
    void Timer1Timer();
    void CheckBox4Click();
    void Edit2Change();

    // Search, notes, highlighting and copying (Unit1Notes.cpp).
    void FindButton1Click();
    void Edit1Change();
    bool Edit1KeyPress(QKeyEvent* key);
    bool TreeView1KeyPress(QKeyEvent* key);
    void Grid1SelectCell(int ACol, int ARow);
    void Grid1EditCellDone(const NoteEdit& edit);
    void Grid1DblClickCell(int ARow, int ACol);
    void Grid1DrawCell(int ACol, int ARow);
    QVariant TreeView1CustomDrawItem(hb::DatabaseTree::Index node);
    void CheckBox3Click();
    void TreeView1MouseMove();
    void N1Click();
    void MenuItem1Click();
    void N5Click();
    void JvPopupMenu2Popup();

  private:
    TForm1(AppContext& context, OpenDatabase* database, QWidget* parent);
    void buildSearchAndNotes();
    const hb::UpperCaser& upperCaser();
    void buildLayout();
    void makeRoomForTexts();
    void fitMinimumWidth();
    void buildMenu();
    void FormCreate();
    void FormShow();
    void FormClose();
    void FormResize();
    void fitGridColumns();
    void showError(const std::exception& error);
    void setUpAutoUpdate();

    AppContext& context_;
    std::unique_ptr<OpenDatabase> ownDatabase_; // when the program gave none
    OpenDatabase& database_;
    // How the refresh that wrote the tree shown left each listed log; empty
    // after any other load, so that the next cycle reads the logs whole.
    hb::LogMarks autoUpdateMarks_;
    DatabaseTreeModel* treeModel_ = nullptr;
    CrossReferenceModel* gridModel_ = nullptr;
    QDialog* form2_ = nullptr;
    QDialog* form3_ = nullptr;
    QDialog* form4_ = nullptr;
    bool closed_ = false;
    bool cycleRunning_ = false; // an auto-update cycle, or its error box, is open
    // Files from this size on are read off the GUI thread.
    static constexpr std::uint64_t kBackgroundLoadBytes = std::uint64_t{16} << 20;
    std::atomic<bool> stopLoad_{false}; // set by closing: a load under way ends
    QTimer* deferredCycle_ = nullptr;   // retries a cycle that waits for another writer
    QElapsedTimer lockWaitStarted_;     // since when a cycle waits for another program's write
    // The database file as it stood when the tree was read from it: a cycle
    // that finds it otherwise takes the file's records too.
    hb::FileStamp databaseStamp_;
    // What reading the file shown found (a NUL that ended its text): such a
    // file is not written over by a cycle.
    hb::DatabaseReadInfo databaseRead_;

    // Controls, by their names on the form.
    QFrame* Panel3 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    DatabaseTreeView* TreeView1 = nullptr;
    QLabel* Label1 = nullptr;
    QFrame* Panel2 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QPushButton* Button3 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QSplitter* JvxSplitter1 = nullptr;
    QFrame* Panel1 = nullptr;
    QFrame* Panel4 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* FindButton1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QCheckBox* CheckBox4 = nullptr;
    QLabel* Label2 = nullptr;
    PeriodEdit* Edit2 = nullptr;
    QPushButton* Button4 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QTableView* Grid1 = nullptr;
    QLabel* StatusPanel1 = nullptr;
    QLabel* StatusPanel2 = nullptr;
    QLabel* StatusPanel3 = nullptr;
    IntervalTimer* Timer1 = nullptr;
    QMenu* JvPopupMenu1 = nullptr;
    QAction* N1 = nullptr;
    QMenu* JvPopupMenu2 = nullptr;
    QAction* MenuItem1 = nullptr;
    QAction* N5 = nullptr;
    NotesGridDelegate* gridDelegate_ = nullptr;
    std::unique_ptr<hb::UpperCaser> upperCaser_;
    QAction* N2 = nullptr;
    QAction* N3 = nullptr;
    QAction* N4 = nullptr;
    QAction* N6 = nullptr; // main menu: "Связанные аккаунты"
    QAction* N7 = nullptr; // tree popup menu: the same
};
