#pragma once

#include "BackgroundRun.h"
#include "OpenDatabase.h"
#include "query/AddressRange.h"
#include "store/Database.h"

#include <QDialog>
#include <optional>

struct AppContext;
class ResultTableModel;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableView;
class QWidget;

// "Связанные аккаунты": the hashes linked to an entry of the open database
// through shared IPs and nicks, and the rows of an address range. The same
// object serves every showing and keeps its state.
class TForm5 : public QDialog {
    Q_OBJECT
  public:
    // Shows the program's open database; ConnectLinksWindow puts it beside
    // the main window.
    TForm5(AppContext& context, OpenDatabase& database, QWidget* parent = nullptr);
    ~TForm5() override;

    // Rows shown at most for a range; the count says how many there were.
    static constexpr int kMaxRangeRows = 100000;

    // Shows the window modally, searching the links of the entry (npos: none).
    int showFor(hb::DatabaseTree::Index entry);

    // The links of the entry, the search the "Искать" button runs for it.
    void searchLinks(hb::DatabaseTree::Index entry);

    // A CSV file of a range is being written (the window takes no input).
    bool isSaving() const { return csvRun_.isRunning(); }

    // Every way of closing passes here; none closes while a file is written.
    void done(int result) override;

  signals:
    // The writing of a range's CSV file has ended, well or with an error.
    void csvSaved();
    // A row's hash was double-clicked or entered: the tree should show it.
    void hashChosen(const QString& hash);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private slots:
    void Button1Click(); // links of the entry in Edit1
    void Button2Click(); // rows of the range in Edit2
    void Button3Click(); // "Копировать"
    void Button4Click(); // "Сохранить CSV"
    void Edit1Change();
    void Grid1DblClick(const QModelIndex& index);
    void Grid2DblClick(const QModelIndex& index);
    void databaseOpened();
    void treeReplaced();

  private:
    void createControls();
    // The database's, with the wait cursor while it is built.
    const hb::LinkIndex& linkIndex();
    QTableView* currentGrid() const;
    ResultTableModel* currentModel() const;
    void fitColumns(QTableView* grid);
    void giveChainTheRoom();
    void clearLinks();
    void clearRange();
    void saveRangeCsv(const QString& path);
    void rangeCsvSaved();
    void information(const QString& text);

    AppContext& context_;
    OpenDatabase& database_;
    hb::DatabaseTree::Index startEntry_ = hb::DatabaseTree::npos; // what Edit1 names, while it is unchanged
    QString lastCsvFile_;
    // The range the grid shows: its CSV file holds every row of it, also
    // those beyond the rows shown.
    std::optional<hb::AddressRange> shownRange_;
    int chainWidth_ = 0; // what the longest chain needs
    BackgroundRun csvRun_;
    ProgressChannel csvProgress_;

    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* Label2 = nullptr;
    QSpinBox* SpinEdit1 = nullptr;
    QLabel* Label3 = nullptr;
    QSpinBox* SpinEdit2 = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* Label4 = nullptr;
    QTableView* Grid1 = nullptr;
    ResultTableModel* grid1Model_ = nullptr;
    QWidget* TabSheet2 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* Button2 = nullptr;
    QLabel* Label6 = nullptr;
    QTableView* Grid2 = nullptr;
    ResultTableModel* grid2Model_ = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
};
