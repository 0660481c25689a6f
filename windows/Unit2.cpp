/*
 * A dialog that creates a database from chosen log files or adds them to an existing one. The
 * folder field fills the file list, and the selection there switches the buttons. Both kinds of
 * run check the database path first and meet in startRun, which records the chosen rows and hands
 * the work to startWrite of the base class. The work's callbacks only store numbers,
 * showWriteProgress draws them, and writeSucceeded shows the final counts. The two paths are read
 * from the settings when the window is shown and written back in FormClose.
 */
#include "Unit2.h"

#include "AppContext.h"
#include "ButtonEdit.h"
#include "FileListModel.h"
#include "KeyboardNavigation.h"
#include "ProgramTexts.h"
#include "Unit3.h"
#include "WidgetKit.h"
#include "base/Errors.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "store/DatabaseLock.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>

#include <algorithm>

using namespace widgetkit;

namespace {

// Answers of the question in Button4Click. Only the first one starts a run.
constexpr int kUpdateDatabase = 100;
constexpr int kChooseOtherFile = 101;

// Positions in progress_. The callbacks in startRun and the drawing in showWriteProgress must use
// the same ones.
enum Bar { FilesBar = 0, LinesBar = 1, RecordsBar = 2 };

// Rows of the file list are 16 pixels high, icon included.
class FileRowDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The width still comes from the style, so long names keep their room; only the height is
    // fixed.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), 16};
    }
};

QPushButton* MakeButton(QWidget* parent, const char* name, int x, int y, int width, const QString& text,
                        bool enabled)
{
    auto* button = Make<QPushButton>(parent, name, x, y, width, 23);
    button->setText(text);
    button->setEnabled(enabled);
    button->setAutoDefault(false); // Enter in a field must not start a run
    return button;
}

QProgressBar* MakeBar(QWidget* parent, const char* name, int y, const QString& title)
{
    auto* bar = Make<QProgressBar>(parent, name, 8, y, 311, 12);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    // The bar shows no text of its own, so its title is passed on for screen readers.
    bar->setAccessibleName(title);
    return bar;
}

// A folder of that name does not count as a file, and neither does an empty path.
bool IsExistingFile(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && !info.isDir();
}

QString JoinPath(const QString& folder, const QString& name)
{
    // The root of a drive already ends in a separator while other folders usually do not: "C:\"
    // and "a.txt" give "C:\a.txt", and "C:\logs" gives "C:\logs\a.txt".
    if (folder.endsWith(QDir::separator()))
        return folder + name;
    return folder + QDir::separator() + name;
}

} // namespace

TForm2::TForm2(AppContext& context, QWidget* parent) : DatabaseWriterDialog(context, parent)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Создание/обновление базы"));
    // With CustomizeWindowHint the window gets just the parts listed here. There is no maximize
    // button, which suits the fixed size and the fixed places of the controls.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Set before createControls: the controls inherit the font, and placeCountLabels, called from
    // there, measures texts with it.
    setFont(WindowFont());
    setFixedSize(627, 382);
    createControls();

    // A folder chosen with the button is listed at once; a typed one is
    // listed as soon as it names a folder and checked when the user presses
    // Enter or leaves the field, so the box of a folder not typed to its end
    // does not come up at each key.
    connect(DirectoryEdit, &QLineEdit::textChanged, this, &TForm2::DirectoryEditTyped);
    connect(DirectoryEdit, &QLineEdit::returnPressed, this, &TForm2::DirectoryEditChange);
    connect(DirectoryEdit, &QLineEdit::editingFinished, this, &TForm2::DirectoryEditDone);
    connect(DirectoryEdit, &ButtonEdit::buttonClicked, this, &TForm2::DirectoryEditClickBtn);
    // This selection model exists only once createControls has given the list its model, so the
    // connection cannot be made earlier.
    connect(FileListBox1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TForm2::FileListBox1Change);
    connect(FileListBox1, &QListView::clicked, this, &TForm2::FileListBox1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm2::Button3Click);
    connect(Edit1, &ButtonEdit::buttonClicked, this, &TForm2::Edit1ClickBtn);
    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    connect(Button4, &QPushButton::clicked, this, &TForm2::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm2::Button5Click);
    keyboard::TitleMnemonicFocuses(GroupBox1, DirectoryEdit);
    keyboard::TitleMnemonicFocuses(GroupBox2, FileListBox1);
    keyboard::TitleMnemonicFocuses(GroupBox4, Edit1);
    // A run that failed saved nothing: the count of files read goes back
    // with the other labels, which it never left.
    connect(this, &DatabaseWriterDialog::runFinished, this, [this] {
        if (!runSucceeded_)
            SetLabelText(Label4, filesTextBefore_);
    });
}

// The work of a run holds a pointer to this window and writes to its members. Those are gone
// before the base class's destructor starts, so the wait has to happen here.
TForm2::~TForm2()
{
    waitForWrite();
}

// Places are in pixels within the fixed window of 627 by 382. Qt takes the order in which the
// controls are created as the order of the Tab key, so moving a line here can change that too.
void TForm2::createControls()
{
    GroupBox1 = Make<QGroupBox>(this, "GroupBox1", 2, 2, 290, 52);
    GroupBox1->setTitle(QStringLiteral("Выбери &папку с логами"));
    DirectoryEdit = Make<ButtonEdit>(GroupBox1, "DirectoryEdit", 6, 22, 277, 21);
    DirectoryEdit->setButtonWidth(20);
    DirectoryEdit->button()->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    DirectoryEdit->button()->setToolTip(QStringLiteral("Обзор"));
    DirectoryEdit->setAccessibleName(keyboard::WithoutMnemonic(GroupBox1->title()));

    GroupBox2 = Make<QGroupBox>(this, "GroupBox2", 2, 56, 290, 327);
    GroupBox2->setTitle(QStringLiteral("Выбери &файлы логов для обработки"));
    FileListBox1 = Make<QListView>(GroupBox2, "FileListBox1", 6, 19, 277, 267);
    // A view does not take ownership of its model or its delegate. The parents given here and
    // below delete them.
    fileList_ = new FileListModel(this);
    FileListBox1->setModel(fileList_);
    FileListBox1->setItemDelegate(new FileRowDelegate(FileListBox1));
    FileListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FileListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The list measures one row and uses its size for all, which holds because the delegate gives
    // every row the same height.
    FileListBox1->setUniformItemSizes(true);
    FileListBox1->setIconSize(QSize(16, 16));
    FileListBox1->setAccessibleName(keyboard::WithoutMnemonic(GroupBox2->title()));
    // Both selection buttons start switched off, and FileListBox1Change switches them as the list
    // and the selection change.
    Button2 = MakeButton(GroupBox2, "Button2", 39, 292, 88, QStringLiteral("Выбрать &все"), false);
    Button3 = MakeButton(GroupBox2, "Button3", 157, 292, 88, QStringLiteral("&Снять выбор"), false);

    GroupBox4 = Make<QGroupBox>(this, "GroupBox4", 298, 2, 326, 52);
    GroupBox4->setTitle(QStringLiteral("Выбери файл &базы для создания или обновления"));
    Edit1 = Make<ButtonEdit>(GroupBox4, "Edit1", 8, 22, 311, 21);
    Edit1->button()->setText(QStringLiteral("..."));
    Edit1->setAccessibleName(keyboard::WithoutMnemonic(GroupBox4->title()));

    GroupBox3 = Make<QGroupBox>(this, "GroupBox3", 298, 56, 326, 185);
    GroupBox3->setTitle(QStringLiteral("Прогресс обработки"));
    Label1 = MakeLabel(GroupBox3, "Label1", 8, 20, QStringLiteral("Обработка файлов"));
    ProgressBar1 = MakeBar(GroupBox3, "ProgressBar1", 34, Label1->text());
    Label2 = MakeLabel(GroupBox3, "Label2", 8, 52, QStringLiteral("Обработка строк в текущем файле"));
    ProgressBar2 = MakeBar(GroupBox3, "ProgressBar2", 66, Label2->text());
    Label3 = MakeLabel(GroupBox3, "Label3", 8, 84, QStringLiteral("Создание базы"));
    ProgressBar3 = MakeBar(GroupBox3, "ProgressBar3", 99, Label3->text());
    Label4 = MakeLabel(GroupBox3, "Label4", 8, 129, QStringLiteral("Обработано 0 файлов"));
    Label10 = MakeLabel(GroupBox3, "Label10", 8, 148, QStringLiteral("Было в базе:"));
    Label9 = MakeLabel(GroupBox3, "Label9", 78, 148, QStringLiteral("0 хешей"));
    Label8 = MakeLabel(GroupBox3, "Label8", 78, 164, QStringLiteral("0 ников"));
    Label5 = MakeLabel(GroupBox3, "Label5", 157, 148, QStringLiteral("Добавлено в базу:"));
    Label6 = MakeLabel(GroupBox3, "Label6", 258, 148, QStringLiteral("0 хешей"));
    Label7 = MakeLabel(GroupBox3, "Label7", 258, 164, QStringLiteral("0 ников"));
    // Needed once here for the zero counts, and again after each change of the counts, since their
    // widths decide the places.
    placeCountLabels();

    Label11 = Make<QLabel>(this, "Label11", 298, 250, 326, 53);
    // The messages end in a full path, which may need several lines and which the user may want to
    // copy.
    Label11->setWordWrap(true);
    Label11->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label11->setTextInteractionFlags(Qt::TextSelectableByMouse);

    Button1 = MakeButton(this, "Button1", 298, 348, 89, QStringLiteral("Соз&дать"), false);
    Button4 = MakeButton(this, "Button4", 412, 348, 92, QStringLiteral("&Обновить"), false);
    // On from the start, unlike the other two, because merging does not use the files selected
    // here.
    Button5 = MakeButton(this, "Button5", 528, 348, 89, QStringLiteral("Объ&единить"), true);
}

void TForm2::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, as when the minimized window is restored.
    // Loading then would throw away the selection and the paths the user has entered.
    if (!event->spontaneous())
        FormShow();
}

void TForm2::FormShow()
{
    const hb::IniFile settings(ToFsPath(context_.settingsPath()), context_.text.codePage);
    fileList_->clear();
    // If the folder cannot be listed, DirectoryEditChange returns before it sets the buttons.
    // Switching this one off first keeps it right for the emptied list.
    Button2->setEnabled(false);

    // Used when the settings name no database yet.
    const QString defaultBase =
        QDir::toNativeSeparators(context_.filePath(hb::settings::kDefaultNewBaseName));
    Edit1->setText(QString::fromStdString(
        hb::settings::Read(settings, hb::settings::kNewBase, defaultBase.toStdString())));
    // The field's change lists the folder; it is listed once whether or not the text changes.
    {
        const QSignalBlocker blocker(DirectoryEdit);
        DirectoryEdit->setText(QString::fromStdString(hb::settings::Read(settings, hb::settings::kAppData)));
    }
    DirectoryEditChange();
}

// The row of counts under the progress bars: "Было в базе:" with the old
// counts, "Добавлено в базу:" with the added ones. They keep their places while
// they fit. Longer counts push what follows them to the right, the added counts
// stop at the box's edge and push their title back to the left, and when the
// row still cannot hold everything both titles break onto two lines.
void TForm2::placeCountLabels()
{
    constexpr int kGap = 3;
    constexpr int kTop = 148, kSecondLine = 164;
    GroupBox3->ensurePolished(); // its frame, and so its contents, come with the style
    // QRect::right() is the last column inside the rectangle, so one more gives the edge itself.
    const int right = GroupBox3->contentsRect().right() + 1;
    const auto endOf = [](const QLabel* label) { return label->x() + label->width(); };

    // The first pass keeps the titles on one line and returns if the row fits. The second breaks
    // them, and its places stand even if the row is still too long.
    for (const bool wrapTitles : {false, true}) {
        for (QLabel* title : {Label10, Label5}) {
            title->setWordWrap(wrapTitles);
            if (wrapTitles) {
                // The break into two lines that leaves the narrower label.
                const QStringList words = title->text().split(QLatin1Char(' '));
                const QFontMetrics metrics = title->fontMetrics();
                // Each place between two words is tried, and the wider half decides the width it
                // needs. "Было в базе:" can break after the first or the second word; the smaller
                // of the two results wins.
                int width = INT_MAX;
                for (qsizetype k = 1; k < words.size(); ++k)
                    width = std::min(width, std::max(metrics.horizontalAdvance(words.mid(0, k).join(' ')),
                                                     metrics.horizontalAdvance(words.mid(k).join(' '))));
                // The label's margins on both sides and one spare pixel are added to the measured
                // text.
                width += 2 * title->margin() + 1;
                title->resize(width, title->heightForWidth(width));
            } else {
                title->adjustSize();
            }
        }
        Label10->move(8, kTop);
        // 78 is the usual place of the old counts. A title ending at 70 leaves them there, and one
        // ending at 80 moves them to 83. With broken titles they follow the title directly to save
        // room.
        const int oldX = wrapTitles ? endOf(Label10) + kGap : std::max(78, endOf(Label10) + kGap);
        Label9->move(oldX, kTop);
        Label8->move(oldX, kSecondLine);
        const int oldEnd = std::max(endOf(Label9), endOf(Label8));

        int titleX = std::max(157, oldEnd + kGap);
        const int addedWidth = std::max(Label6->width(), Label7->width());
        int addedX = std::max(258, titleX + Label5->width() + kGap);
        // Say the edge is at 320, the added counts are 80 wide and their title 95. From 258 they
        // would end at 338, so they move back to 240 and the title to 240 - 3 - 95 = 142.
        if (addedX + addedWidth > right) {
            addedX = std::max(right - addedWidth, 0);
            titleX = std::min(titleX, addedX - kGap - Label5->width());
        }
        Label5->move(titleX, kTop);
        Label6->move(addedX, kTop);
        Label7->move(addedX, kSecondLine);
        // The title may have been pushed back over the old counts. With the title at 142, old
        // counts ending at 130 fit, as 133 is enough; ending at 141 they would need 144, and the
        // second pass follows.
        if (titleX >= oldEnd + kGap)
            return;
    }
}

// Puts labels and bars back to zero, so the next showing does not start with the results of the
// last run, and then stores both paths.
void TForm2::FormClose()
{
    Label11->clear();
    SetLabelText(Label4, QString::fromStdString(hb::FilesProcessedText(0)));
    SetLabelText(Label6, QString::fromStdString(hb::HashesText(0)));
    SetLabelText(Label9, QString::fromStdString(hb::HashesText(0)));
    SetLabelText(Label7, QString::fromStdString(hb::NicksText(0)));
    SetLabelText(Label8, QString::fromStdString(hb::NicksText(0)));
    placeCountLabels();
    for (QProgressBar* bar : {ProgressBar1, ProgressBar2, ProgressBar3})
        bar->setValue(0);

    try {
        hb::IniFile settings(ToFsPath(context_.settingsPath()), context_.text.codePage);
        hb::settings::Write(settings, hb::settings::kNewBase, Edit1->text().toStdString());
        hb::settings::Write(settings, hb::settings::kAppData, DirectoryEdit->text().toStdString());
    } catch (const std::exception& error) {
        // A failed write of the settings is reported and nothing more; it does not keep the window
        // from closing.
        context_.dialogs->showError(this, error);
    }
}

void TForm2::DirectoryEditTyped()
{
    const QString text = DirectoryEdit->text();
    // setText clears the modified flag, so a folder set from code is listed at once, whatever it
    // names. Typed text waits: "C:\lo" is passed over unless such a folder exists, and "C:\logs"
    // is listed with its last letter. An emptied field counts at once as well.
    if (!DirectoryEdit->isModified() || text.isEmpty() || QFileInfo(text).isDir())
        DirectoryEditChange();
}

void TForm2::DirectoryEditDone()
{
    // Enter has checked it already; leaving the field checks a text typed since.
    if (DirectoryEdit->isModified())
        DirectoryEditChange();
}

void TForm2::DirectoryEditChange()
{
    // This has to come before the listing. An error box takes the focus from the field, which
    // sends editingFinished, and DirectoryEditDone would check the same text a second time.
    DirectoryEdit->setModified(false); // checked: leaving the field does not ask again
    const QString text = DirectoryEdit->text();
    try {
        // An empty field lists again the folder the list already has, matching what logFolder
        // returns.
        fileList_->list(text.isEmpty() ? fileList_->folder() : text);
    } catch (const std::exception& error) {
        context_.dialogs->showError(this, error);
        return;
    }
    FileListBox1Change();
}

void TForm2::DirectoryEditClickBtn()
{
    const QString folder = context_.dialogs->getExistingDirectory(
        this, keyboard::WithoutMnemonic(GroupBox1->title()), logFolder());
    // Setting the text is enough, as textChanged leads to the listing. A cancelled dialog returns
    // an empty name and changes nothing.
    if (!folder.isEmpty())
        DirectoryEdit->setText(QDir::toNativeSeparators(folder));
}

bool TForm2::anyFileSelected() const
{
    return FileListBox1->selectionModel()->hasSelection();
}

// Creating needs only a selection. The other two are switched on only when a database path is
// present as well, and with an empty path they keep the state they had.
void TForm2::FileListBox1Change()
{
    if (!anyFileSelected()) {
        Button1->setEnabled(false);
        Button3->setEnabled(false);
        Button4->setEnabled(false);
    } else {
        Button1->setEnabled(true);
        if (!Edit1->text().isEmpty()) {
            Button4->setEnabled(true);
            Button3->setEnabled(true);
        }
    }
    Button2->setEnabled(fileList_->rowCount() > 0);
}

void TForm2::FileListBox1Click()
{
    // A click on a file that is already selected sends no selectionChanged, yet Edit1 may have
    // been filled since the last one. Checking again here lets the buttons follow.
    FileListBox1Change();
}

void TForm2::Button2Click()
{
    FileListBox1->selectAll();
    if (anyFileSelected())
        Button1->setEnabled(true);
    Button3->setEnabled(true);
    // This comes on even when Edit1 is empty. Button4Click then answers that the file was not
    // found.
    Button4->setEnabled(true);
}

void TForm2::Button3Click()
{
    FileListBox1->clearSelection();
    Button1->setEnabled(false);
    Button3->setEnabled(false);
    Button4->setEnabled(false);
}

void TForm2::Edit1ClickBtn()
{
    // A save dialog takes a name that does not exist yet, as creating needs, as well as an
    // existing one for an update. Which of them is right is checked when the run is started.
    const QString name = context_.dialogs->getSaveFileName(this, QStringLiteral("Сохранить как"),
                                                           Edit1->text(), DatabaseFileFilters());
    if (name.isEmpty())
        return;
    Edit1->setText(QDir::toNativeSeparators(WithDatabaseSuffix(name)));
}

void TForm2::Button1Click()
{
    const QString path = Edit1->text();
    // An early answer for the user. The same check is made again in startRun once the lock is
    // held, because the file may appear in between.
    if (IsExistingFile(path)) {
        context_.dialogs->showTaskDialog(this, MakeTaskDialog(Dialogs::Icon::Warning,
                                                              QStringLiteral("Файл существует"),
                                                              QString::fromUtf8(hb::kDatabaseExistsText)));
        return;
    }
    if (path.isEmpty())
        return;
    startRun(RunKind::Create, path);
}

void TForm2::Button4Click()
{
    const QString path = Edit1->text();
    // An empty path ends here too, since IsExistingFile refuses it.
    if (!IsExistingFile(path)) {
        context_.dialogs->showTaskDialog(this, MakeTaskDialog(Dialogs::Icon::Error,
                                                              QStringLiteral("Файл не найден"),
                                                              QString::fromUtf8(hb::kDatabaseMissingText)));
        return;
    }
    const int answer = context_.dialogs->showTaskDialog(
        this,
        MakeTaskDialog(
            Dialogs::Icon::Question, QStringLiteral("Запрос на обновление"),
            QStringLiteral("Если выбрать обновление этой базы, то в базе сохранятся старые данные и к ним "
                           "будут добавлены новые. Выполнить обновление? "),
            {{kUpdateDatabase, QStringLiteral("Обновить базу")},
             {kChooseOtherFile, QStringLiteral("Выбрать другой файл")}}));
    // Any other answer leaves the window as it was, so another file can be chosen in Edit1.
    if (answer != kUpdateDatabase)
        return;
    startRun(RunKind::Update, path);
}

void TForm2::Button5Click()
{
    if (mergeWindow_)
        mergeWindow_->exec();
}

// The folder the selected files are read from: the field's text, or the
// folder the list shows when the field is empty.
QString TForm2::logFolder() const
{
    const QString text = DirectoryEdit->text();
    return text.isEmpty() ? fileList_->folder() : text;
}

void TForm2::startRun(RunKind kind, const QString& databasePath)
{
    // These members are set before startWrite, because the callbacks and the drawing read them
    // once the run has begun.
    runKind_ = kind;
    runPath_ = databasePath;
    runListCount_ = fileList_->rowCount();
    runRows_.clear();
    std::vector<std::string> logPaths;
    const QString folder = logFolder();
    for (int row = 0; row < runListCount_; ++row) {
        if (FileListBox1->selectionModel()->isRowSelected(row)) {
            // runRows_ and logPaths grow together, so the same index names a file in both. This
            // lets onFile turn the number of a log into its row in the list.
            runRows_.push_back(row);
            logPaths.push_back(ToFsPath(JoinPath(folder, fileList_->fileName(row))));
        }
    }

    progress_.reset();
    // The bar runs over all the rows of the list, not only the selected ones.
    progress_.setCount(FilesBar, runListCount_);
    hb::PipelineProgress progress;
    runFilesRead_ = 0;
    // Stays false unless writeSucceeded is reached. The runFinished handler relies on it to decide
    // whether Label4 gets its old text back.
    runSucceeded_ = false;
    filesTextBefore_ = Label4->text();
    progress.onFile = [this](int fileIndex, int) {
        runFilesRead_ = fileIndex; // those before it are read
        // With rows 2 and 5 of 10 selected, the second log has index 1: one file is counted as
        // read, and the bar moves to row 5 of 10.
        progress_.setIndex(FilesBar, runRows_[fileIndex]);
    };
    progress.onLine = [this](std::int64_t index, std::int64_t count) {
        progress_.setCount(LinesBar, count);
        progress_.setIndex(LinesBar, index);
    };
    progress.onRecord = [this](std::int64_t index, std::int64_t count) {
        // onFile reports a log when it begins, so the last one is never counted there. The first
        // record shows that all logs have been read, and the count becomes complete.
        runFilesRead_ = int(runRows_.size());
        progress_.setCount(RecordsBar, count);
        progress_.setIndex(RecordsBar, index);
    };

    // While a run goes on the window takes no input; the progress stays lit.
    startWrite({GroupBox1, GroupBox2, GroupBox4, Button1, Button4, Button5},
               [this, kind, databasePath, dbPath = ToFsPath(databasePath), logPaths = std::move(logPaths),
                env = context_.text, progress = std::move(progress)] {
                   // Held from reading the old file to replacing it; another
                   // program writing the same file is waited for.
                   const hb::DatabaseLock lock = lockDatabase(dbPath);
                   // Another program may have created it while this one waited.
                   if (kind == RunKind::Create && IsExistingFile(databasePath))
                       throw hb::Error(hb::kDatabaseExistsText);
                   // Failure comes as an exception and leaves runResult_ unassigned by this run.
                   // The lock is a local of this function, so it is held until the new file is in
                   // place and is released on either way out.
                   runResult_ = kind == RunKind::Create ? hb::CreateDatabase(dbPath, logPaths, env, progress)
                                                        : hb::UpdateDatabase(dbPath, logPaths, env, progress);
                   // The loop over the list passes every file, selected or not.
                   progress_.setIndex(FilesBar, runListCount_ - 1);
               });
}

// Draws what the callbacks have stored. They touch no widget themselves, so new progress values
// should be stored there and shown here.
void TForm2::showWriteProgress()
{
    ShowProgress(ProgressBar1, progress_.count(FilesBar), progress_.index(FilesBar));
    ShowProgress(ProgressBar2, progress_.count(LinesBar), progress_.index(LinesBar));
    ShowProgress(ProgressBar3, progress_.count(RecordsBar), progress_.index(RecordsBar));
    // The count of files follows the bars.
    SetLabelText(Label4, QString::fromStdString(hb::FilesProcessedText(runFilesRead_)));
}

void TForm2::writeSucceeded()
{
    runSucceeded_ = true;
    const hb::PipelineResult& r = runResult_;
    if (runKind_ == RunKind::Create) {
        Label11->setText(QStringLiteral("База успешно сохранена в файл: \n") + runPath_);
        SetLabelText(Label6, QString::fromStdString(hb::HashesText(r.hashLineCount)));
        SetLabelText(Label7, QString::fromStdString(hb::NicksText(r.nickLineCount)));
    } else {
        Label11->setText(QStringLiteral("База успешно обновлена в файле: \n") + runPath_);
        // For an update the result holds the counts after the run and those of the old database.
        // With 120 hash lines and 100 hash nodes, 20 are shown as added and 100 as there before.
        SetLabelText(Label6,
                     QString::fromStdString(hb::HashesText(std::int64_t(r.hashLineCount) - r.hashNodeCount)));
        SetLabelText(Label7,
                     QString::fromStdString(hb::NicksText(std::int64_t(r.nickLineCount) - r.nickNodeCount)));
        SetLabelText(Label9, QString::fromStdString(hb::HashesText(r.hashNodeCount)));
        SetLabelText(Label8, QString::fromStdString(hb::NicksText(r.nickNodeCount)));
    }
    // Comes after all the counts are set, because it places the labels by their widths.
    placeCountLabels();
    // Sets the full number of selected files, whatever the last drawing of the progress showed.
    SetLabelText(Label4, QString::fromStdString(hb::FilesProcessedText(qsizetype(runRows_.size()))));
}
