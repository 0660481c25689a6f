/*
 * Loads two database files into trees shown side by side and merges them into a third file on a
 * worker thread. loadDatabase fills one side at a time, with its path and file stamp, and the
 * merge button opens only once both trees hold data and the two fields differ. Button1Click
 * settles the output path and hands a closure to startWrite. That closure reads both sides,
 * reports through progress_ and leaves its counts in runResult_, which writeSucceeded puts on
 * screen.
 */
#include "Unit3.h"

#include "AppContext.h"
#include "ButtonEdit.h"
#include "DatabaseTreeModel.h"
#include "DatabaseTreeView.h"
#include "ProgramTexts.h"
#include "WidgetKit.h"
#include "store/DatabaseLock.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>

using namespace widgetkit;

namespace {

// Id of the confirming button in the overwrite question. It must differ from Dialogs::kCancel,
// because Button1Click tells the answers apart by id alone.
constexpr int kYes = 6;
constexpr int kTreeIndentation = 24;

} // namespace

TForm3::TForm3(AppContext& context, QWidget* parent) : DatabaseWriterDialog(context, parent)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Слияние баз"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(WindowFont());
    setFixedSize(514, 318);
    createControls();

    connect(Edit1, &ButtonEdit::buttonClicked, this, &TForm3::Edit1ClickBtn);
    connect(Edit2, &ButtonEdit::buttonClicked, this, &TForm3::Edit2ClickBtn);
    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
}

TForm3::~TForm3()
{
    // The merge closure uses base1_, base2_ and runResult_, which are destroyed as soon as this
    // body ends, so the wait has to happen here and not in the base class.
    waitForWrite();
}

void TForm3::createControls()
{
    Panel1 = Make<QFrame>(this, "Panel1", 0, 0, 514, 45);
    Panel1->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    Label1 = MakeLabel(Panel1, "Label1", 8, 4, QStringLiteral("Выбери файл базы &1"));
    Edit1 = Make<ButtonEdit>(Panel1, "Edit1", 8, 19, 241, 21);
    Label2 = MakeLabel(Panel1, "Label2", 265, 4, QStringLiteral("Выбери файл базы &2"));
    Edit2 = Make<ButtonEdit>(Panel1, "Edit2", 265, 19, 241, 21);
    // Alt+1 and Alt+2 while the prompts show; Tab reaches the fields always.
    Label1->setBuddy(Edit1);
    Label2->setBuddy(Edit2);
    // Read-only fields change only through loadDatabase, and updateMergeButton relies on their
    // text naming the chosen files.
    for (ButtonEdit* edit : {Edit1, Edit2}) {
        edit->setReadOnly(true);
        edit->button()->setText(QStringLiteral("..."));
    }
    Edit1->setAccessibleName(QStringLiteral("Файл базы 1"));
    Edit2->setAccessibleName(QStringLiteral("Файл базы 2"));

    GroupBox1 = Make<QGroupBox>(this, "GroupBox1", 0, 45, 257, 238);
    GroupBox1->setTitle(QStringLiteral("База 1"));
    GroupBox2 = Make<QGroupBox>(this, "GroupBox2", 257, 45, 257, 238);
    GroupBox2->setTitle(QStringLiteral("База 2"));
    TreeView1 = Make<DatabaseTreeView>(GroupBox1, "TreeView1", 6, 18, 245, 214);
    TreeView2 = Make<DatabaseTreeView>(GroupBox2, "TreeView2", 6, 18, 245, 214);
    TreeView1->setIndentation(kTreeIndentation);
    TreeView2->setIndentation(kTreeIndentation);

    Panel2 = Make<QFrame>(this, "Panel2", 0, 283, 514, 35);
    Panel2->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    ProgressBar1 = Make<QProgressBar>(Panel2, "ProgressBar1", 8, 5, 400, 12);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setAccessibleName(QStringLiteral("Прогресс слияния"));
    Label3 = Make<QLabel>(Panel2, "Label3", 8, 18, 404, 15);
    Button1 = Make<QPushButton>(Panel2, "Button1", 418, 6, 88, 23);
    Button1->setText(QStringLiteral("&Объединить"));
    Button1->setEnabled(false);
    Button1->setAutoDefault(false);

    base1_.view = TreeView1;
    base1_.edit = Edit1;
    base1_.label = Label1;
    base2_.view = TreeView2;
    base2_.edit = Edit2;
    base2_.label = Label2;
    // Runs after the widgets exist, since it uses side->view. The model is tied to side->tree
    // once, and later loads refill that same object in place.
    for (Side* side : {&base1_, &base2_}) {
        side->model = new DatabaseTreeModel(side->tree, this);
        side->view->setDatabaseModel(side->model);
        side->view->setMouseTracking(true); // hot tracking
        side->view->setAttribute(Qt::WA_Hover);
        side->view->setAccessibleName(side == &base1_ ? GroupBox1->title() : GroupBox2->title());
    }
}

void TForm3::Edit1ClickBtn()
{
    loadDatabase(base1_);
}

void TForm3::Edit2ClickBtn()
{
    loadDatabase(base2_);
}

void TForm3::loadDatabase(Side& side)
{
    // Both sides share lastOpenFile_, so the second dialog starts from the file chosen for the
    // first. Cancelling leaves the side as it was.
    const QString name = context_.dialogs->getOpenFileName(this, QStringLiteral("Открыть"), lastOpenFile_,
                                                           DatabaseFileFilters());
    if (name.isEmpty())
        return;
    lastOpenFile_ = name;
    side.edit->setText(QDir::toNativeSeparators(name));

    try {
        // The guard below undoes this call and the next one. C++ unwinds the try block before it
        // enters the handler, so the cursor and the view are already back to normal when showError
        // runs.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        side.model->beginTreeReset();
        // The view shows whatever the tree holds now, loaded or not, before any box.
        const auto shown = qScopeGuard([&side] {
            side.model->endTreeReset();
            side.view->updateRowWidth();
            QApplication::restoreOverrideCursor();
        });
        side.path = ToFsPath(name);
        // Taken before the read: a change made while the file is being read then shows up against
        // this stamp. Taken afterwards, the stamp would hide it.
        side.stamp = hb::FileStamp::Of(side.path);
        hb::ReadDatabaseFile(side.tree, side.path, *context_.text.codePage);
    } catch (const std::exception& error) {
        // The tree no longer holds the whole of the file its field names, so
        // it must not be merged until a load succeeds.
        Button1->setEnabled(false);
        context_.dialogs->showError(this, error);
        return;
    }

    const hb::DatabaseCounts counts = hb::CountDatabase(side.tree);
    SetLabelText(side.label, QString::fromStdString(hb::DatabaseSummary(counts.hashes, counts.nicks)));
    updateMergeButton();
    // The result text and the bar belong to an earlier merge, which may have used other inputs.
    Label3->clear();
    ProgressBar1->setValue(0);
}

void TForm3::updateMergeButton()
{
    // Exact comparison: the same file under another spelling still merges.
    Button1->setEnabled(!base1_.tree.empty() && !base2_.tree.empty() && Edit1->text() != Edit2->text());
}

void TForm3::Button1Click()
{
    QString path = context_.dialogs->getSaveFileName(this, QStringLiteral("Сохранить как"), lastSaveFile_,
                                                     DatabaseFileFilters());
    if (path.isEmpty())
        return;
    // The suffix goes on before the existence check, so the question below is about the file that
    // will really be written.
    path = QDir::toNativeSeparators(WithDatabaseSuffix(path));
    lastSaveFile_ = path;
    if (QFileInfo::exists(path)) {
        const Dialogs::TaskDialog overwrite = MakeTaskDialog(
            Dialogs::Icon::Question, QStringLiteral("Чего с файлом делать?"),
            QStringLiteral(
                "Файл, указанный для сохранения обновленной базы, уже существует. После перезаписи "
                "файла, восстановление его содержимого будет невозможно. Переписать файл?"),
            {{kYes, QStringLiteral("Да")}, {Dialogs::kCancel, QStringLiteral("Отмена")}}, Dialogs::kCancel);
        // An answer other than kYes drops the run, but lastSaveFile_ is already set, so the next
        // dialog still offers this name.
        if (context_.dialogs->showTaskDialog(this, overwrite) != kYes)
            return;
    }

    progress_.reset();
    hb::PipelineProgress progress;
    // MergeDatabases gets this callback on the worker thread, so it touches progress_ and no
    // widget. Slot 0 is the one showWriteProgress reads.
    progress.onRecord = [this](std::int64_t index, std::int64_t count) {
        progress_.setCount(0, count);
        progress_.setIndex(0, index);
    };
    // The trees stay browsable during a merge: they are only read.
    startWrite({Edit1, Edit2, Button1}, [this, outPath = ToFsPath(path), env = context_.text,
                                         progress = std::move(progress)] {
        // Held until the closure ends, so it covers a fresh read of the inputs as well as the
        // writing. The closure has its own copies of the path and the text settings.
        const hb::DatabaseLock lock = lockDatabase(outPath);
        // Written over an input that another program updated since it
        // was loaded, the merge takes that input as it is now.
        hb::DatabaseTree fresh1, fresh2;
        // The reference may point to the loaded tree or to fresh1, so fresh1 has to outlive the
        // merge. A fresh read goes there because the view is still showing base1_.tree.
        const hb::DatabaseTree& db1 =
            hb::CurrentMergeInput(base1_.tree, base1_.path, base1_.stamp, outPath, fresh1, *env.codePage);
        const hb::DatabaseTree& db2 =
            hb::CurrentMergeInput(base2_.tree, base2_.path, base2_.stamp, outPath, fresh2, *env.codePage);
        // If the merge throws, this assignment does not happen and runResult_ keeps its former
        // value.
        runResult_ = hb::MergeDatabases(outPath, db1, db2, env, progress);
    });
}

void TForm3::showWriteProgress()
{
    ShowProgress(ProgressBar1, progress_.count(0), progress_.index(0));
}

// Reads runResult_ without a lock, so it may run only after the worker has finished with it.
void TForm3::writeSucceeded()
{
    Label3->setText(
        QString::fromStdString(hb::MergeResultText(runResult_.hashLineCount, runResult_.nickLineCount)));
}
