#pragma once

#include "DatabaseWriterDialog.h"
#include "pipeline/Pipeline.h"
#include "store/Database.h"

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
class TForm3 : public DatabaseWriterDialog {
    Q_OBJECT
  public:
    explicit TForm3(AppContext& context, QWidget* parent = nullptr);
    ~TForm3() override;

  private slots:
    void Edit1ClickBtn();
    void Edit2ClickBtn();
    void Button1Click();

  private:
    struct Side;
    void createControls();
    void loadDatabase(Side& side);
    void updateMergeButton();
    void showWriteProgress() override;
    void writeSucceeded() override;

    struct Side {
        hb::DatabaseTree tree;
        std::string path;    // of the file the tree was read from
        hb::FileStamp stamp; // of that file before it was read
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

    hb::PipelineResult runResult_;
};
