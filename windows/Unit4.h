#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <optional>

struct AppContext;
class QComboBox;
class QGroupBox;
class QKeyEvent;
class QListView;
class QPushButton;
class QStandardItemModel;
class QStringListModel;
class QTreeView;

// The window that edits the list of logs the auto-update cycle re-reads: a
// drive box, a folder list and a file list to pick logs from, the list being
// edited, and OK, which stores it in settings.ini.
class TForm4 : public QDialog {
    Q_OBJECT

  public:
    explicit TForm4(AppContext& context, QWidget* parent = nullptr);
    ~TForm4() override;

    // The list being edited, in the order shown.
    QStringList fileList() const;
    // The folder the folder list and the file list show.
    QString folder() const { return folder_; }
    // Moves the folder list (and with it the drive box and the file list).
    void setFolder(const QString& path);

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private slots:
    void FormShow();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void ListBox1Click();
    void ListBox1Change();
    void ListBox1KeyDown(QKeyEvent* event);
    void JvFileListBox1Change();
    void JvDriveCombo1Change(int index);
    void JvDirectoryListBox1Click();

  private:
    void fillDriveBox();
    void fillFolderList();
    void fillFileList();
    std::optional<int> selectedEntry() const;
    std::optional<int> selectedFile() const;
    void selectEntry(std::optional<int> row);

    AppContext& context_;
    QString folder_;

    QGroupBox* GroupBox1 = nullptr;
    QComboBox* JvDriveCombo1 = nullptr;
    QTreeView* JvDirectoryListBox1 = nullptr;
    QListView* JvFileListBox1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QListView* ListBox1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;

    QStandardItemModel* folderModel_ = nullptr;
    QStringListModel* fileModel_ = nullptr;
    QStringListModel* listModel_ = nullptr;
};
