#pragma once

#include "DatabaseWriterDialog.h"
#include "pipeline/Pipeline.h"

#include <atomic>
#include <string>
#include <vector>

struct AppContext;
class ButtonEdit;
class FileListModel;
class QGroupBox;
class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class TForm3;

// The create and update window: builds a database file from chosen log
// files of one folder, or adds them to an existing database. The run goes on
// a worker thread; the window shows its progress and takes no input meanwhile.
class TForm2 : public DatabaseWriterDialog {
    Q_OBJECT
  public:
    explicit TForm2(AppContext& context, QWidget* parent = nullptr);
    ~TForm2() override;

    // The window that Button5 opens.
    void setMergeWindow(TForm3* form3) { mergeWindow_ = form3; }

  protected:
    void showEvent(QShowEvent* event) override;

  private slots:
    void FormShow();
    void FormClose() override;
    void DirectoryEditChange();
    void DirectoryEditTyped();
    void DirectoryEditDone();
    void DirectoryEditClickBtn();
    void FileListBox1Change();
    void FileListBox1Click();
    void Button2Click();
    void Button3Click();
    void Edit1ClickBtn();
    void Button1Click();
    void Button4Click();
    void Button5Click();

  private:
    enum class RunKind { Create, Update };

    void createControls();
    void placeCountLabels();
    bool anyFileSelected() const;
    QString logFolder() const;
    void startRun(RunKind kind, const QString& databasePath);
    void showWriteProgress() override;
    void writeSucceeded() override;

    TForm3* mergeWindow_ = nullptr;

    QGroupBox* GroupBox1;
    ButtonEdit* DirectoryEdit;
    QGroupBox* GroupBox2;
    QListView* FileListBox1;
    FileListModel* fileList_;
    QPushButton* Button2;
    QPushButton* Button3;
    QGroupBox* GroupBox4;
    ButtonEdit* Edit1;
    QGroupBox* GroupBox3;
    QLabel* Label1;
    QProgressBar* ProgressBar1;
    QLabel* Label2;
    QProgressBar* ProgressBar2;
    QLabel* Label3;
    QProgressBar* ProgressBar3;
    QLabel* Label4;
    QLabel* Label10;
    QLabel* Label9;
    QLabel* Label8;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label11;
    QPushButton* Button1;
    QPushButton* Button4;
    QPushButton* Button5;

    // The run in progress; the worker writes runResult_ and progress_ only.
    RunKind runKind_ = RunKind::Create;
    QString runPath_;
    std::vector<int> runRows_; // list rows of the files read, in order
    int runListCount_ = 0;
    std::atomic<int> runFilesRead_ = 0; // selected files read to the end
    QString filesTextBefore_;           // Label4 before the run: a failed run gives it back
    bool runSucceeded_ = false;
    hb::PipelineResult runResult_;
};
