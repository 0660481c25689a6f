/*
 * Builds the main window and carries a database from its file to the screen and back to the
 * settings. The constructor lays out the controls and attaches the notes; FormShow then restores
 * the settings and loads the last database, and FormClose writes the settings again. loadDatabase
 * reads into a separate tree, and showDatabase and replaceTree put it in place of the one shown. A
 * selection in the tree then fills the grid through TreeView1SelectionChange. closed_, stopLoad_
 * and cycleRunning_ keep closing, loading and auto-update from getting in each other's way.
 */
#include "Unit1.h"

#include "CrossReferenceModel.h"
#include "DatabaseTreeModel.h"
#include "DatabaseTreeView.h"
#include "IntervalTimer.h"
#include "KeyboardNavigation.h"
#include "PeriodEdit.h"
#include "ProgramTexts.h"
#include "Utf8.h"
#include "config/AutoUpdateList.h"
#include "config/Notes.h"
#include "config/Settings.h"
#include "pipeline/AutoUpdate.h"
#include "query/Search.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <thread>

namespace {

namespace settings = hb::settings;

// One key for both captions: Alt+Р expands and collapses.
const QString kExpandAll = QStringLiteral("&Развернуть все");
const QString kCollapseAll = QStringLiteral("Све&рнуть все");
// Indexed by the tree level of the selected entry: 0 for a hash, 1 for a nick, 2 for an IP. The
// order must follow the levels.
const QString kGridCaptions[] = {
    QStringLiteral("Все ники и все IP для выбранного хеша"),
    QStringLiteral("Все хеши и все IP для выбранного ника"),
    QStringLiteral("Все хеши и все ники для выбранного IP"),
};
constexpr int kStatusFirstPanelMargin = 390;
constexpr int kStatusSecondPanelWidth = 250;
constexpr int kGridRowHeight = 18;
constexpr int kGridDefaultColumnWidth = 100;
constexpr int kLeftColumnWidth = 280; // the tree's column when the window opens

QLabel* PlainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText); // paths and counts are never markup
    return label;
}

// Stored numbers are 64 bits wide, and a plain cast would drop the upper half: 4294967297 becomes
// 2147483647 here, not 1.
int ClampToInt(std::int64_t value)
{
    return int(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

} // namespace

TForm1::TForm1(AppContext& context, OpenDatabase& database, QWidget* parent)
    : TForm1(context, &database, parent)
{
}

TForm1::TForm1(AppContext& context, QWidget* parent) : TForm1(context, nullptr, parent) {}

// Both public constructors end here; a null database makes the window create its own. The
// reference is bound to what ownDatabase_ holds, so ownDatabase_ must stay declared before
// database_ in the class: members are initialised in that order.
TForm1::TForm1(AppContext& context, OpenDatabase* database, QWidget* parent)
    : QMainWindow(parent), context_(context),
      ownDatabase_(database ? nullptr : std::make_unique<OpenDatabase>(context.text)),
      database_(database ? *database : *ownDatabase_)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("База хешей, ников и IP"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setMinimumSize(742, 435);
    resize(int(settings::kFormWidth.fallback), int(settings::kFormHeight.fallback));
    // A window placed before it is shown is created where it was placed, not
    // where the window system would centre it; without this, a stored place
    // of 0,0 would look like no move at all and the window would stay centred.
    move(int(settings::kFormLeft.fallback), int(settings::kFormTop.fallback));
    buildMenu();
    buildLayout();
    buildSearchAndNotes();
    FormCreate();
}

TForm1::~TForm1()
{
    database_.setNotesFile(nullptr); // the database may outlive this window and NotesIni
}

// Only stores the pointers. While form2 or form3 is null, the menu command that opens it does
// nothing.
void TForm1::setSecondaryWindows(QDialog* form2, QDialog* form3, QDialog* form4)
{
    form2_ = form2;
    form3_ = form3;
    form4_ = form4;
}

void TForm1::buildMenu()
{
    QMenuBar* MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    N2 = MainMenu1->addAction(QStringLiteral("&Открыть базу"));
    N2->setObjectName(QStringLiteral("N2"));
    MainMenu1->addSeparator();
    N3 = MainMenu1->addAction(QStringLiteral("&Создать/Обновить базу"));
    N3->setObjectName(QStringLiteral("N3"));
    MainMenu1->addSeparator();
    N4 = MainMenu1->addAction(QStringLiteral("Объ&единить две базы"));
    N4->setObjectName(QStringLiteral("N4"));
    connect(N2, &QAction::triggered, this, &TForm1::Button2Click);
    connect(N3, &QAction::triggered, this, &TForm1::Button1Click);
    connect(N4, &QAction::triggered, this, &TForm1::N4Click);
    MainMenu1->addSeparator();
    N6 = MainMenu1->addAction(QStringLiteral("Свя&занные аккаунты"));
    N6->setObjectName(QStringLiteral("N6"));
    connect(N6, &QAction::triggered, this, &TForm1::N6Click);
    keyboard::SetUpMenuBar(MainMenu1);
    keyboard::OpenContextMenusWithShiftF10(this);
}

void TForm1::buildLayout()
{
    // Returns the widget with its concrete type, so that creating, naming and storing it fit in
    // one statement.
    auto named = [](auto* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };

    JvxSplitter1 = named(new QSplitter(Qt::Horizontal, this), "JvxSplitter1");
    JvxSplitter1->setHandleWidth(3);
    // Otherwise dragging the handle past a column's minimum width would hide that column
    // altogether.
    JvxSplitter1->setChildrenCollapsible(false);
    setCentralWidget(JvxSplitter1);

    // Left column: the tree with its summary and buttons.
    Panel3 = named(new QFrame(JvxSplitter1), "Panel3");
    Panel3->setMinimumWidth(260);
    auto* panel3Layout = new QVBoxLayout(Panel3);
    panel3Layout->setContentsMargins(0, 0, 0, 0);
    GroupBox1 = named(new QGroupBox(QStringLiteral("База &хешей"), Panel3), "GroupBox1");
    panel3Layout->addWidget(GroupBox1);
    auto* groupBox1Layout = new QVBoxLayout(GroupBox1);
    groupBox1Layout->setContentsMargins(4, 4, 4, 4);
    TreeView1 = named(new DatabaseTreeView(GroupBox1), "TreeView1");
    TreeView1->setAccessibleName(keyboard::WithoutMnemonic(GroupBox1->title()));
    // The model is made once for the tree inside database_. A later load changes that tree's
    // content and resets this model; it does not create another one.
    treeModel_ = new DatabaseTreeModel(database_.tree(), this);
    TreeView1->setDatabaseModel(treeModel_);
    groupBox1Layout->addWidget(TreeView1, 1);
    Label1 = named(PlainLabel(QString(), GroupBox1), "Label1");
    Label1->setWordWrap(true); // large counts take a second line, never the column's width
    groupBox1Layout->addWidget(Label1);
    Panel2 = named(new QFrame(GroupBox1), "Panel2");
    Panel2->setFixedHeight(32);
    auto* panel2Layout = new QHBoxLayout(Panel2);
    panel2Layout->setContentsMargins(0, 0, 0, 0);
    CheckBox3 = named(new QCheckBox(QStringLiteral("Включить &подсветку"), Panel2), "CheckBox3");
    Button3 = named(new QPushButton(kExpandAll, Panel2), "Button3");
    // There is nothing to expand yet; Button2Click and TreeView1Change enable the button once the
    // tree has entries.
    Button3->setEnabled(false);
    panel2Layout->addWidget(CheckBox3);
    panel2Layout->addStretch(1);
    panel2Layout->addWidget(Button3, 0, Qt::AlignRight | Qt::AlignBottom);
    groupBox1Layout->addWidget(Panel2);
    ListBox1 = named(new QListWidget(Panel3), "ListBox1");
    // Hidden and in no layout: it holds the list of auto-update files, which FormShow fills from
    // the settings.
    ListBox1->setVisible(false);
    ListBox1->setAccessibleName(QStringLiteral("Список файлов"));

    // Right: search and auto-update controls above the grid.
    Panel1 = named(new QFrame(JvxSplitter1), "Panel1");
    auto* panel1Layout = new QVBoxLayout(Panel1);
    panel1Layout->setContentsMargins(0, 0, 0, 0);
    Panel4 = named(new QFrame(Panel1), "Panel4");
    Panel4->setFixedHeight(84);
    Panel4->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel1Layout->addWidget(Panel4);
    auto* panel4Layout = new QHBoxLayout(Panel4);
    panel4Layout->setContentsMargins(4, 2, 4, 2);

    GroupBox2 = named(new QGroupBox(QStringLiteral("Поиск по &базе"), Panel4), "GroupBox2");
    auto* searchLayout = new QGridLayout(GroupBox2);
    searchLayout->setContentsMargins(6, 2, 6, 2);
    Edit1 = named(new QLineEdit(GroupBox2), "Edit1");
    Edit1->setPlaceholderText(QStringLiteral("введи хеш, ник или IP для поиска"));
    Edit1->setAccessibleName(Edit1->placeholderText());
    FindButton1 = named(new QPushButton(QStringLiteral("&Искать"), GroupBox2), "FindButton1");
    CheckBox1 = named(new QCheckBox(QStringLiteral("с &учетом регистра"), GroupBox2), "CheckBox1");
    CheckBox2 = named(new QCheckBox(QStringLiteral("слово &целиком"), GroupBox2), "CheckBox2");
    auto* searchOptions = new QHBoxLayout;
    searchOptions->addWidget(CheckBox1);
    searchOptions->addWidget(CheckBox2);
    searchOptions->addStretch(1);
    searchLayout->addWidget(Edit1, 0, 0);
    searchLayout->addWidget(FindButton1, 0, 1);
    searchLayout->addLayout(searchOptions, 1, 0, 1, 2);
    panel4Layout->addWidget(GroupBox2, 1);

    auto* updateLayout = new QVBoxLayout;
    CheckBox4 = named(new QCheckBox(QStringLiteral("&Автообновление базы"), Panel4), "CheckBox4");
    Label2 = named(new QLabel(QStringLiteral("Период, &мин.:"), Panel4), "Label2");
    Edit2 = named(new PeriodEdit(Panel4), "Edit2");
    Edit2->setAccessibleName(keyboard::WithoutMnemonic(Label2->text()));
    // QLabel takes the & in its text for a mnemonic only when it has a buddy: this is what lets
    // Alt+М move the focus to Edit2.
    Label2->setBuddy(Edit2);
    Button4 = named(new QPushButton(QStringLiteral("Список &файлов"), Panel4), "Button4");
    auto* periodLayout = new QHBoxLayout;
    periodLayout->addWidget(Label2);
    periodLayout->addWidget(Edit2);
    updateLayout->addWidget(CheckBox4);
    updateLayout->addLayout(periodLayout);
    updateLayout->addWidget(Button4);
    panel4Layout->addLayout(updateLayout);

    GroupBox3 = named(new QGroupBox(QStringLiteral("Информация"), Panel1), "GroupBox3");
    panel1Layout->addWidget(GroupBox3, 1);
    auto* groupBox3Layout = new QVBoxLayout(GroupBox3);
    groupBox3Layout->setContentsMargins(4, 4, 4, 4);
    Grid1 = named(new QTableView(GroupBox3), "Grid1");
    gridModel_ = new CrossReferenceModel(this);
    Grid1->setModel(gridModel_);
    Grid1->setAccessibleName(QStringLiteral("Информация"));
    Grid1->verticalHeader()->setVisible(false);
    // The header never makes a section smaller than its minimum, and the style's own minimum may
    // be above kGridRowHeight. It is lifted first so that the row height set below holds.
    Grid1->verticalHeader()->setMinimumSectionSize(0);
    Grid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Grid1->verticalHeader()->setDefaultSectionSize(kGridRowHeight);
    Grid1->horizontalHeader()->setDefaultSectionSize(kGridDefaultColumnWidth);
    Grid1->horizontalHeader()->setHighlightSections(false);
    Grid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
    Grid1->setSelectionBehavior(QAbstractItemView::SelectItems);
    Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid1->setWordWrap(false);
    Grid1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    Grid1->setTabKeyNavigation(false); // Tab leaves the grid; the arrows move in it
    groupBox3Layout->addWidget(Grid1);

    // Adding the panels in this order fixes their places: Panel3 is index 0 and Panel1 index 1,
    // which the stretch factors and sizes below rely on.
    JvxSplitter1->addWidget(Panel3);
    JvxSplitter1->addWidget(Panel1);
    // With stretch 0 the tree's column keeps its width when the window grows, and the grid's side
    // takes all the extra.
    JvxSplitter1->setStretchFactor(0, 0);
    JvxSplitter1->setStretchFactor(1, 1);
    JvxSplitter1->setSizes({kLeftColumnWidth, 460});
    makeRoomForTexts();

    QStatusBar* StatusBar1 = statusBar();
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusPanel1 = named(PlainLabel(QString(), StatusBar1), "StatusPanel1");
    StatusPanel1->setAccessibleDescription(QStringLiteral("Открытая база")); // the path is its name
    StatusPanel1->setFixedWidth(570);
    StatusPanel2 = named(PlainLabel(QString(), StatusBar1), "StatusPanel2");
    StatusPanel2->setAccessibleDescription(QStringLiteral("Автообновление"));
    StatusPanel2->setFixedWidth(kStatusSecondPanelWidth);
    StatusPanel3 = named(PlainLabel(QStringLiteral("HashBase"), StatusBar1), "StatusPanel3");
    StatusBar1->addWidget(StatusPanel1);
    StatusBar1->addWidget(StatusPanel2);
    StatusBar1->addWidget(StatusPanel3, 1);

    setUpAutoUpdate();

    keyboard::TitleMnemonicFocuses(GroupBox1, TreeView1);
    keyboard::TitleMnemonicFocuses(GroupBox2, Edit1);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    // Setting a model gives a Qt view a new selection model, so this connection has to come after
    // setDatabaseModel. The button is updated first, then the grid.
    connect(TreeView1->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        TreeView1Change();
        TreeView1SelectionChange();
    });
}

void TForm1::makeRoomForTexts()
{
    // Texts that must be read whole widen their controls, and with them the
    // window's smallest width; where they fit, the sizes stay as laid out.
    int buttonWidth = 0;
    // The button switches between two captions, so it is measured with both and the wider one
    // counts. With hints of 90 and 84 pixels and a space of 4, the minimum becomes 90 + 2 * 4 =
    // 98.
    for (const QString& text : {kCollapseAll, kExpandAll}) {
        Button3->setText(text);
        buttonWidth = std::max(buttonWidth, Button3->sizeHint().width());
    }
    Button3->setText(kExpandAll);
    const int space = Button3->fontMetrics().horizontalAdvance(QLatin1Char(' '));
    Button3->setMinimumWidth(buttonWidth + 2 * space);

    const int frame = Edit1->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, Edit1);
    Edit1->setMinimumWidth(Edit1->fontMetrics().horizontalAdvance(Edit1->placeholderText()) + 2 * frame +
                           2 * space);

    // A row of the grid with a nick of twelve letters, a hash and the longest
    // IP leaves the notes column in sight.
    const QFontMetrics metrics(Grid1->font());
    // Digits can differ in width in a proportional font, so the widest one stands for all 32. At 7
    // pixels for the widest, 224 pixels hold any hash of that length.
    int hexDigit = 0;
    for (const QChar digit : QStringLiteral("0123456789abcdef"))
        hexDigit = std::max(hexDigit, metrics.horizontalAdvance(digit));
    // The same formula as in fitGridColumns; the two must stay alike, or the minimum width no
    // longer matches the real columns. A focus margin of 2 gives 2 * (2 + 1) + 1 = 7 pixels per
    // column.
    const int cellMargin =
        2 * (Grid1->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, Grid1) + 1) + 1;
    const int row = metrics.horizontalAdvance(QStringLiteral("Призрак12345")) + 32 * hexDigit +
                    metrics.horizontalAdvance(QStringLiteral("255.255.255.255")) +
                    Grid1->horizontalHeader()->sectionSizeHint(CrossReferenceModel::NoteColumn) +
                    CrossReferenceModel::ColumnCount * cellMargin;
    // The frame and a vertical scroll bar are added because both take their room from the cells:
    // without them the notes column would slide out of sight once the rows need scrolling.
    Grid1->setMinimumWidth(row + 2 * Grid1->frameWidth() +
                           Grid1->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, Grid1));
}

// Raises the minimum width and never lowers it. If Panel1 needs 500 pixels and the handle takes 3,
// the result is 280 + 3 + 500 = 783, which replaces the 742 set in the constructor.
void TForm1::fitMinimumWidth()
{
    // Only shown controls count in a layout: this runs once the window shows.
    setMinimumWidth(std::max(minimumWidth(), kLeftColumnWidth + JvxSplitter1->handleWidth() +
                                                 Panel1->minimumSizeHint().width()));
}

void TForm1::FormCreate()
{
    // The database gets a plain pointer to this object, so it must be detached with
    // setNotesFile(nullptr) before NotesIni goes away, as FormClose and the destructor do.
    NotesIni = std::make_unique<hb::IniFile>(ToFsPath(context_.notesPath()), context_.text.codePage);
    database_.setNotesFile(NotesIni.get());
}

void TForm1::showEvent(QShowEvent* event)
{
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. They must not run FormShow, which would load the database and add the listed files
    // again.
    if (!event->spontaneous())
        FormShow();
    QMainWindow::showEvent(event);
}

void TForm1::FormShow()
{
    const hb::IniFile settingsIni(ToFsPath(context_.settingsPath()), context_.text.codePage);
    AutoUpdateHashTotal = 0;
    AutoUpdateNickTotal = 0;

    // Empty when no database was shown at the last closing, since FormClose stores the text of the
    // status panel.
    const QString openFile = FromUtf8(settings::Read(settingsIni, settings::kOpenFile));
    if (!openFile.isEmpty()) {
        try {
            loadDatabase(openFile);
        } catch (const std::exception&) {
            // Start-up opens silently what it can; the previous run's file may be gone.
        }
    }

    const auto readInt = [&](const settings::IntegerKey& key) {
        return ClampToInt(settings::Read(settingsIni, key));
    };
    // Comes before the stored size is read and applied: both the limit below and setGeometry take
    // the minimum size into account.
    fitMinimumWidth();
    const int top = readInt(settings::kFormTop);
    const int left = readInt(settings::kFormLeft);
    // A size beyond every screen would only cost memory for nothing.
    const QSize largest =
        screen() ? screen()->virtualSize().expandedTo(minimumSize()) * 2 : QSize(8192, 8192);
    // On a single 1920x1080 screen the limits are 3840 and 2160, so a stored width of 100000 is
    // cut to 3840. Sizes that are too small need no test here, as setGeometry raises them to the
    // minimum.
    const int width = std::min(readInt(settings::kFormWidth), largest.width());
    const int height = std::min(readInt(settings::kFormHeight), largest.height());
    // The window's own area, as written at closing: a window not shown yet
    // has no frame, and mixing the two would move it a frame's height per run.
    setGeometry(left, top, width, height);

    CheckBox3->setChecked(settings::Read(settingsIni, settings::kHighlight));
    // The period is kept under two keys: the field shows the stored text, while the timer below
    // runs on the stored minutes.
    Edit2->setText(FromUtf8(settings::Read(settingsIni, settings::kTimeoutText)));
    const bool update = settings::Read(settingsIni, settings::kUpdate);
    CheckBox4->setChecked(update);

    for (const std::string& entry : hb::ReadAutoUpdateFileList(settingsIni))
        ListBox1->addItem(FromUtf8(entry));

    const std::int64_t minutes = settings::Read(settingsIni, settings::kTimeoutMinutes);
    Timer1->setInterval(hb::AutoUpdateIntervalMs(minutes));
    // Both conditions are needed: with updating switched on but 0 minutes stored, the timer stays
    // off.
    bool timerOn = update && minutes >= 1;
    // Without entries there is nothing to update, so the stored setting is overruled. This also
    // covers a start where the last file could not be read, which is why the test follows the
    // load.
    if (tree().empty()) {
        CheckBox4->setChecked(false);
        timerOn = false;
    }
    Timer1->setEnabled(timerOn);

    // The grid's header row is part of its model.
    TreeView1->setFocus();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    stopLoad_ = true; // a load under way ends; the window closes at once
    if (!closed_) {
        // Set before FormClose runs, so that a further close event, even one arriving during its
        // error box, does not write the settings and release the notes a second time.
        closed_ = true;
        FormClose();
    }
    event->accept();
}

void TForm1::FormClose()
{
    try {
        hb::IniFile settingsIni(ToFsPath(context_.settingsPath()), context_.text.codePage);
        // The area without the window frame, the counterpart of setGeometry in FormShow.
        const QRect area = geometry();
        settings::Write(settingsIni, settings::kFormTop, area.y());
        settings::Write(settingsIni, settings::kFormLeft, area.x());
        settings::Write(settingsIni, settings::kFormWidth, area.width());
        settings::Write(settingsIni, settings::kFormHeight, area.height());
        settings::Write(settingsIni, settings::kOpenFile, openDatabasePath().toStdString());
        settings::Write(settingsIni, settings::kHighlight, CheckBox3->isChecked());
        settings::Write(settingsIni, settings::kTimeoutText, Edit2->text().toStdString());
        settings::Write(settingsIni, settings::kUpdate, CheckBox4->isChecked());
    } catch (const std::exception& error) {
        // The window closes all the same: keeping it open would not make the folder writable.
        showError(error);
    }
    // Outside the try block, so the notes are released even when the settings could not be
    // written. The database lets go of the file first; the other order would leave it with a
    // dangling pointer.
    database_.setNotesFile(nullptr);
    NotesIni.reset();
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TForm1::FormResize()
{
    // The 390 pixels left over serve the other two panels, 250 of them StatusPanel2. A bar of 1000
    // pixels gives the path 610; a bar narrower than 390 gives 0, never a negative width.
    StatusPanel1->setFixedWidth(std::max(0, statusBar()->width() - kStatusFirstPanelMargin));
}

// The label is the only place where the path is kept. Any other text put into StatusPanel1 would
// be stored by FormClose as the database to open next time.
QString TForm1::openDatabasePath() const
{
    return StatusPanel1->text();
}

void TForm1::showError(const std::exception& error)
{
    context_.dialogs->showError(this, error);
}

void TForm1::loadDatabase(const QString& path)
{
    // Filled apart from the tree on screen, which is touched only by showDatabase at the end,
    // after the read has succeeded.
    hb::DatabaseTree fresh;
    const std::string file = ToFsPath(path);
    // Stamped before reading: a change made while the file is read then
    // shows as a change, and the next cycle takes the file's records again.
    const hb::FileStamp stamp = hb::FileStamp::Of(file);
    hb::DatabaseReadInfo read;
    // The limit is 16 * 1048576 = 16777216 bytes. A file of exactly that size already goes to the
    // thread.
    if (stamp.size < kBackgroundLoadBytes) {
        hb::ReadDatabaseFile(fresh, file, *context_.text.codePage, hb::OnInvalidLevel::KeepPreviousTree,
                             nullptr, &read);
    } else {
        // A large file is read on a thread of its own while the window
        // keeps painting; closing the window stops the read.
        stopLoad_ = closed_;
        // The earlier value is put back, not simply false, so that a load begun while the flag was
        // already set does not clear it. The guard does this on every way out, including the early
        // return and the rethrow.
        const bool cycleWasRunning = cycleRunning_;
        cycleRunning_ = true; // no cycle starts in the middle of a load
        const auto loaded = qScopeGuard([&] { cycleRunning_ = cycleWasRunning; });
        // An exception leaving the thread's function would end the program. It is kept here and
        // thrown again on the GUI thread after the join, so callers see the same errors for small
        // and large files.
        std::exception_ptr error;
        QEventLoop loop;
        // The thread works on fresh, read and error by reference and without a lock. That holds
        // only because this function leaves all three alone until the join.
        std::thread reader([&] {
            try {
                hb::ReadDatabaseFile(fresh, file, *context_.text.codePage,
                                     hb::OnInvalidLevel::KeepPreviousTree, &stopLoad_, &read);
            } catch (...) {
                error = std::current_exception();
            }
            // Queued, not called directly: the read may finish before loop.exec starts, and a
            // direct quit would then be lost and the loop would never end. The queued call waits
            // until the loop runs.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        // Clicks and keys wait until the load is over; painting and the
        // close box do not.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        // Must come before every return and throw below: destroying a std::thread that is still
        // joinable ends the program. After it, the thread's results can be read.
        reader.join();
        // Tested before error, so whatever a read stopped by closing has thrown is not reported.
        if (closed_)
            return; // the window closed meanwhile: nothing more to show
        if (error)
            std::rethrow_exception(error);
    }
    showDatabase(&fresh, stamp, path, OpenDatabase::Replacement::Opened);
    // Stored only after the tree is shown, so a failed load keeps the facts that belong to the
    // database still on screen.
    databaseRead_ = read;
}

void TForm1::showDatabase(hb::DatabaseTree* fresh, const hb::FileStamp& stamp, const QString& path,
                          OpenDatabase::Replacement why)
{
    databaseStamp_ = stamp;
    replaceTree(fresh, why);
    // Counted from the tree now shown and not from fresh, which may be null.
    const hb::DatabaseCounts counts = hb::CountDatabase(tree());
    Label1->setText(FromUtf8(hb::DatabaseSummary(counts.hashes, counts.nicks)));
    StatusPanel1->setText(path);
}

void TForm1::replaceTree(hb::DatabaseTree* fresh, OpenDatabase::Replacement why)
{
    // The marks describe the tree being left. A caller that has marks for the new one must set
    // them after this call, or they are lost.
    autoUpdateMarks_.clear();
    // The replacement has to lie between the two calls, so that the model is in its reset state
    // while the entries change under it. With fresh null the reset still takes place.
    treeModel_->beginTreeReset();
    if (fresh)
        database_.replace(*fresh, why);
    treeModel_->endTreeReset();
    TreeView1->updateRowWidth();
}

void TForm1::Button1Click()
{
    if (form2_)
        form2_->exec();
}

void TForm1::N4Click()
{
    if (form3_)
        form3_->exec();
}

void TForm1::N6Click()
{
    emit linksRequested(TreeView1->selectedEntry());
}

bool TForm1::selectHash(const QString& hash)
{
    const std::string text = hash.toStdString();
    // Jumps from hash to hash past their nicks and IPs: when the hash at 0 has 5 entries under it,
    // the next one looked at is 6. The comparison is exact, letter case included.
    for (hb::DatabaseTree::Index i = 0; i < tree().size(); i = tree().subtreeEnd(i)) {
        if (tree().text(i) == text) {
            TreeView1->selectEntry(i);
            CenterSelectedNode();
            return true;
        }
    }
    return false;
}

void TForm1::Button2Click()
{
    int filter = 0;
    const QString path = context_.dialogs->getOpenFileName(
        this, QStringLiteral("Открыть базу"), openDatabasePath(),
        {QStringLiteral("Текстовый документ (*.txt)"), QStringLiteral("Файл с бан-листом (*.ltx)")}, &filter);
    // No path was chosen: the database shown stays as it is.
    if (path.isEmpty())
        return;
    try {
        TreeView1->setUpdatesEnabled(false);
        // Declared inside the try block, so that after a failure the tree paints again before the
        // handler opens the error box.
        const auto redraw = qScopeGuard([this] { TreeView1->setUpdatesEnabled(true); });
        loadDatabase(path);
    } catch (const std::exception& error) {
        showError(error);
        return;
    }
    // Reached only after a successful load, so a failed one keeps the totals of the database still
    // shown.
    AutoUpdateHashTotal = 0;
    AutoUpdateNickTotal = 0;
    if (!tree().empty())
        Button3->setEnabled(true);
    // A freshly loaded tree is collapsed, so the button must offer to expand whatever it offered
    // before.
    Button3->setText(kExpandAll);
    TreeView1->setFocus(); // the database is read from the tree: the keys go there
}

void TForm1::Button3Click()
{
    ExpandCollapseAll();
}

void TForm1::ExpandCollapseAll()
{
    // The caption is the only record of the state. Code that collapses or expands everything by
    // another way has to set it too, as Button2Click does.
    const bool expand = Button3->text() == kExpandAll;
    const auto selectedBefore = TreeView1->selectedEntry();
    // Painting is held back until the rows have changed and the view has scrolled, so the steps
    // between do not show.
    TreeView1->setUpdatesEnabled(false);
    if (expand)
        treeModel_->expandAll();
    else
        treeModel_->collapseAll();
    CenterSelectedNode();
    TreeView1->setFocus();
    TreeView1->setUpdatesEnabled(true);
    Button3->setText(expand ? kCollapseAll : kExpandAll);
    // Collapsing hides a selected nick or IP: its hash takes the selection.
    const auto selectedAfter = TreeView1->selectedEntry();
    // With an IP at entry 2 under the hash at 0 selected, collapsing moves the selection to 0, and
    // the grid is filled again for that hash. An unchanged or missing selection needs no refill.
    if (selectedAfter != selectedBefore && selectedAfter != hb::DatabaseTree::npos) {
        TreeView1Change();
        TreeView1SelectionChange();
    }
}

void TForm1::CenterSelectedNode()
{
    const auto selected = TreeView1->selectedEntry();
    if (selected == hb::DatabaseTree::npos)
        return;
    const int row = treeModel_->rowOf(selected);
    // The selected entry has no row in the model, so there is nothing to scroll to.
    if (row < 0)
        return;
    // k = height / 30, rounded half to even.
    const int height = TreeView1->height();
    // A height of 435 gives 14 with a rest of 15, exactly half, and the even 14 stays. A height of
    // 465 gives 15 with the same rest, and the odd 15 goes up to 16.
    int k = height / 30;
    const int twiceRest = 2 * (height % 30);
    if (twiceRest > 30 || (twiceRest == 30 && k % 2 == 1))
        ++k;
    // Puts the selected row k - 1 rows below the top one: with k = 14, row 40 makes row 27 the
    // top. Near the start the result is held at 0, so row 5 leaves the list unscrolled.
    const int top = std::max(0, row - std::max(0, k - 1));
    TreeView1->scrollTo(treeModel_->index(top), QAbstractItemView::PositionAtTop);
}

void TForm1::TreeView1Change()
{
    Button3->setEnabled(!tree().empty());
}

void TForm1::TreeView1SelectionChange()
{
    const auto selected = TreeView1->selectedEntry();
    if (selected == hb::DatabaseTree::npos)
        return; // nothing to show for: keep the last fill
    // A hash lists its own branch: no index needed for it.
    static const hb::CrossReferenceIndex noIndex;
    // The cross-reference is asked for only when a nick (1) or an IP (2) is selected; picking a
    // hash (0) does without it.
    const std::uint32_t level = tree().level(selected);
    const auto found = hb::CrossReferenceRows(
        tree(), level == 1 || level == 2 ? database_.crossReference() : noIndex, selected);
    // Without a result the grid and its title keep what they showed.
    if (!found)
        return;
    GroupBox3->setTitle(kGridCaptions[tree().level(selected)]);
    Grid1->setAccessibleName(GroupBox3->title());

    std::vector<CrossReferenceModel::Row> rows(found->size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Each result is the index of an IP entry. Its parent is the nick and the nick's parent
        // the hash, so one index yields all three texts.
        const auto ip = (*found)[r];
        const auto nick = tree().parent(ip);
        const auto hash = tree().parent(nick);
        auto& cells = rows[r].cells;
        cells[CrossReferenceModel::NickColumn] = FromUtf8(tree().text(nick));
        cells[CrossReferenceModel::HashColumn] = FromUtf8(tree().text(hash));
        cells[CrossReferenceModel::IpColumn] = FromUtf8(tree().text(ip));
        // Notes are looked up by hash and IP, not by nick, so the same pair under two nicks shows
        // the same note. While notes() gives null, the cell stays empty.
        if (hb::NotesView* view = database_.notes())
            cells[CrossReferenceModel::NoteColumn] = FromUtf8(view->note(tree().text(hash), tree().text(ip)));
    }
    gridModel_->setRows(std::move(rows));
    // Comes after setRows, because the widths are measured on the rows the model now holds.
    fitGridColumns();
}

void TForm1::fitGridColumns()
{
    // The item delegate's margins on both sides of the text, and the grid line.
    const int margin =
        2 * (Grid1->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, Grid1) + 1) + 1;
    QHeaderView* header = Grid1->horizontalHeader();
    for (int column = 0; column < CrossReferenceModel::ColumnCount; ++column) {
        // The wider of header and content decides: a header of 60 pixels over texts of up to 85
        // with a margin of 7 gives 92. A column without texts still shows its whole header.
        header->resizeSection(column, std::max(header->sectionSizeHint(column),
                                               gridModel_->widestText(column, Grid1->font()) + margin));
    }
}
