#pragma once

#include "BackgroundRun.h"
#include "Database.h"
#include "Pipeline.h"

#include <QDialog>

struct AppContext;
class ButtonEdit;
class DatabaseTreeModel;
class DatabaseTreeView;
class QFrame;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;

// The merge window: loads two database files side by side and joins them
// into a third. The same object serves every showing and keeps its state.
class TForm3 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm3(AppContext& context, QWidget* parent = nullptr);
    ~TForm3() override;

    bool isRunning() const { return run_.isRunning(); }

    void done(int result) override;

  signals:
    // A merge has ended, well or with an error.
    void runFinished();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private slots:
    void Edit1ClickBtn();
    void Edit2ClickBtn();
    void Button1Click();

  private:
    struct Side;
    void createControls();
    void loadDatabase(Side& side);
    void updateMergeButton();
    void showRunProgress();
    void runEnded();
    void setInputEnabled(bool enabled);

    AppContext& context_;

    struct Side {
        hb::DatabaseTree tree;
        DatabaseTreeModel* model = nullptr;
        DatabaseTreeView* view = nullptr;
        ButtonEdit* edit = nullptr;
        QLabel* label = nullptr;
    };
    Side base1_;
    Side base2_;

    QFrame* Panel1;
    QLabel* Label1;
    ButtonEdit* Edit1;
    QLabel* Label2;
    ButtonEdit* Edit2;
    QGroupBox* GroupBox1;
    DatabaseTreeView* TreeView1;
    QGroupBox* GroupBox2;
    DatabaseTreeView* TreeView2;
    QFrame* Panel2;
    QProgressBar* ProgressBar1;
    QLabel* Label3;
    QPushButton* Button1;

    QString lastOpenFile_; // OpenDialog1 starts from the file last chosen in it
    QString lastSaveFile_;

    ProgressChannel progress_;
    hb::PipelineResult runResult_;
    bool button1WasEnabled_ = false;
    // Last, so that it is destroyed first: it waits for a worker that uses the members above.
    BackgroundRun run_;
};
