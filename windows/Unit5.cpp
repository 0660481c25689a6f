/*
 * Runs a dialog with two tabs over one open database: a search for the hashes linked to a given
 * hash, nick or IP, and a list of the entries inside an address range. Both searches go through
 * linkIndex(), copy texts out of the tree into the rows of their tab's model and then fit the
 * columns; copying and CSV saving take the tab in front. A range is saved differently: it is
 * searched again and written by csvRun_'s worker, with input disabled and context_.writerRunning
 * set until rangeCsvSaved() undoes both. Between calls, startEntry_ keeps the entry the window was
 * opened for and shownRange_ the range last listed.
 */
#include "Unit5.h"

#include "AppContext.h"
#include "EventHook.h"
#include "FsPath.h"
#include "KeyboardNavigation.h"
#include "NoteColours.h"
#include "ResultTableModel.h"
#include "Utf8.h"
#include "WidgetKit.h"
#include "config/IniFile.h"
#include "config/Notes.h"
#include "config/Settings.h"
#include "query/ClipboardText.h"
#include "query/Links.h"
#include "query/TableText.h"
#include "store/SafeWrite.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

using namespace widgetkit;

namespace {

constexpr int kGridRowHeight = 18;
constexpr int kListedKeys = 5;   // IPs and nicks named in the status line
constexpr int kWidestList = 160; // nicks and IPs: the chain comes after them
// The cap for the columns that are neither lists nor the chain. It is applied when new rows are
// fitted, so a column can still be dragged wider afterwards.
constexpr int kWidestCell = 360;

// The order must match the captions given to grid1Model_ and the cells filled in searchLinks():
// colours, widths and the hash sent by a double click are all found by these numbers.
enum LinkColumn { DistanceColumn, HashColumn, NicksColumn, IpsColumn, ChainColumn, NoteColumn };
// Same rule for grid2Model_ and Button2Click(), which fills four cells and four colours in this
// order.
enum RangeColumn { RangeNickColumn, RangeHashColumn, RangeIpColumn, RangeNoteColumn };

QString Joined(const std::vector<std::string_view>& texts)
{
    QStringList list;
    for (const std::string_view text : texts)
        list << FromUtf8(text);
    return list.join(QStringLiteral(", "));
}

// Builds a read-only grid that selects whole rows, with the settings both tabs share. The parent
// owns the grid, but setModel() does not take over the model, so the caller must give the model an
// owner of its own.
QTableView* MakeGrid(QWidget* parent, const char* name, ResultTableModel* model)
{
    auto* grid = new QTableView(parent);
    grid->setObjectName(QLatin1String(name));
    grid->setModel(model);
    grid->verticalHeader()->setVisible(false);
    // A style's own minimum can be taller than kGridRowHeight and would then win over the default
    // size set below.
    grid->verticalHeader()->setMinimumSectionSize(0);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setDefaultSectionSize(kGridRowHeight);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->horizontalHeader()->setResizeContentsPrecision(200); // a long result is not measured row by row
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Without edit triggers a double click raises activated, which the constructor connects,
    // instead of opening an editor.
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setWordWrap(false);
    grid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    grid->setTabKeyNavigation(false); // Tab leaves the grid; the arrows move in it
    return grid;
}

} // namespace

TForm5::TForm5(AppContext& context, OpenDatabase& database, QWidget* parent)
    : QDialog(parent), context_(context), database_(database)
{
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("Связанные аккаунты"));
    // CustomizeWindowHint drops the default title bar hints, so the window gets just the ones
    // listed: it can be maximized but has no minimize button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(WindowFont());
    setMinimumSize(560, 340);
    resize(780, 460);
    // Must come before the connections below, which need the widgets to exist.
    createControls();

    connect(Button1, &QPushButton::clicked, this, &TForm5::Button1Click);
    connect(Edit1, &QLineEdit::returnPressed, this, &TForm5::Button1Click);
    // Enter in any field of the tab searches, as it does in the text field.
    for (QSpinBox* spin : {SpinEdit1, SpinEdit2})
        new EventHook(spin, QEvent::KeyPress, [this, spin](QEvent* event) {
            if (!keyboard::IsEnter(static_cast<const QKeyEvent*>(event)))
                return false;
            // Settles a half-typed or out-of-range text into a value first, because searchLinks()
            // reads value() and not the text.
            spin->interpretText();
            Button1Click();
            return true;
        });
    // textEdited comes from the user's typing only, so the setText() in showFor() does not drop
    // the entry it is about to search for.
    connect(Edit1, &QLineEdit::textEdited, this, &TForm5::Edit1Change);
    connect(Button2, &QPushButton::clicked, this, &TForm5::Button2Click);
    connect(Edit2, &QLineEdit::returnPressed, this, &TForm5::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm5::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm5::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &QDialog::accept);
    // A double click or Enter on a row.
    connect(Grid1, &QAbstractItemView::activated, this, &TForm5::Grid1DblClick);
    connect(Grid2, &QAbstractItemView::activated, this, &TForm5::Grid2DblClick);
    // Two different events: replaced makes entry numbers stale, while opened makes the rows
    // themselves wrong, so the second clears the grids.
    connect(&database_, &OpenDatabase::replaced, this, &TForm5::treeReplaced);
    connect(&database_, &OpenDatabase::opened, this, &TForm5::databaseOpened);
    // The worker only stores numbers in csvProgress_. With this window as the context object, the
    // bar is drawn in the window's thread.
    connect(&csvRun_, &BackgroundRun::tick, this,
            [this] { ShowProgress(ProgressBar1, csvProgress_.count(0), csvProgress_.index(0)); });
    connect(&csvRun_, &BackgroundRun::finished, this, &TForm5::rangeCsvSaved);
    // The chain takes what the window gains.
    new EventHook(Grid1->viewport(), QEvent::Resize, [this](QEvent*) {
        giveChainTheRoom();
        return false;
    });
}

TForm5::~TForm5()
{
    // The worker's lambda holds this and a reference to the tree, so it has to end before the
    // members are destroyed.
    csvRun_.wait();
}

// Creates both tabs, the button row and the two models. Everything has a Qt parent, so nothing
// here needs deleting by hand; the models belong to the window because the views do not own them.
void TForm5::createControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    layout->addWidget(PageControl1, 1);

    TabSheet1 = new QWidget(PageControl1);
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    PageControl1->addTab(TabSheet1, QStringLiteral("&Связи"));
    auto* links = new QGridLayout(TabSheet1);
    links->setContentsMargins(6, 6, 6, 6);
    Label1 = new QLabel(QStringLiteral("&Хеш, ник или IP:"), TabSheet1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Edit1 = new QLineEdit(TabSheet1);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    // The buddy gives the label's shortcut letter a field to move the focus to; the other labels
    // with a buddy work the same way.
    Label1->setBuddy(Edit1);
    Label2 = new QLabel(QStringLiteral("&Шагов:"), TabSheet1);
    Label2->setObjectName(QStringLiteral("Label2"));
    SpinEdit1 = new QSpinBox(TabSheet1);
    SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    // These bounds are the only check on the step count: searchLinks() passes the value on as it
    // is.
    SpinEdit1->setRange(1, 5);
    SpinEdit1->setValue(2);
    Label2->setBuddy(SpinEdit1);
    Label3 = new QLabel(QStringLiteral("&Общий IP или ник: больше хешей, чем"), TabSheet1);
    Label3->setObjectName(QStringLiteral("Label3"));
    SpinEdit2 = new QSpinBox(TabSheet1);
    SpinEdit2->setObjectName(QStringLiteral("SpinEdit2"));
    SpinEdit2->setRange(1, 1000000);
    // Stands until showFor() puts the value from settings.ini in its place.
    SpinEdit2->setValue(int(hb::settings::kLinksSharedLimit.fallback));
    Label3->setBuddy(SpinEdit2);
    Button1 = new QPushButton(QStringLiteral("&Искать"), TabSheet1);
    Button1->setObjectName(QStringLiteral("Button1"));
    // A line edit or a grid passes Enter on to the dialog after handling it. An auto-default
    // button could then be pressed as well, giving a second search or a closed window, so it is
    // turned off for every button here.
    Button1->setAutoDefault(false);
    auto* options = new QHBoxLayout;
    options->addWidget(Label2);
    options->addWidget(SpinEdit1);
    options->addSpacing(12);
    options->addWidget(Label3);
    options->addWidget(SpinEdit2);
    options->addStretch(1);
    links->addWidget(Label1, 0, 0);
    links->addWidget(Edit1, 0, 1);
    links->addWidget(Button1, 0, 2);
    links->addLayout(options, 1, 0, 1, 3);
    Label4 = new QLabel(TabSheet1);
    Label4->setObjectName(QStringLiteral("Label4"));
    // The status line can name nicks from the database, and a nick that looks like markup must
    // appear as it is written.
    Label4->setTextFormat(Qt::PlainText);
    Label4->setWordWrap(true);
    links->addWidget(Label4, 2, 0, 1, 3);
    grid1Model_ =
        new ResultTableModel({QStringLiteral("Шаг"), QStringLiteral("Хеш"), QStringLiteral("Ники"),
                              QStringLiteral("IP"), QStringLiteral("Цепочка"), QStringLiteral("Примечания")},
                             this);
    Grid1 = MakeGrid(TabSheet1, "Grid1", grid1Model_);
    Grid1->setAccessibleName(QStringLiteral("Связанные хеши"));
    Grid1->horizontalHeader()->setStretchLastSection(false); // the chain takes the room, not the notes
    links->addWidget(Grid1, 3, 0, 1, 3);
    links->setRowStretch(3, 1);
    links->setColumnStretch(1, 1);

    TabSheet2 = new QWidget(PageControl1);
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    PageControl1->addTab(TabSheet2, QStringLiteral("&Диапазон адресов"));
    auto* range = new QGridLayout(TabSheet2);
    range->setContentsMargins(6, 6, 6, 6);
    Label5 = new QLabel(QStringLiteral("Ди&апазон:"), TabSheet2);
    Label5->setObjectName(QStringLiteral("Label5"));
    Edit2 = new QLineEdit(TabSheet2);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setPlaceholderText(QStringLiteral("10.20. или 10.20.*.* или 10.20.0.0/16"));
    Edit2->setAccessibleName(QStringLiteral("Диапазон адресов"));
    Label5->setBuddy(Edit2);
    Button2 = new QPushButton(QStringLiteral("&Показать"), TabSheet2);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setAutoDefault(false);
    Label6 = new QLabel(TabSheet2);
    Label6->setObjectName(QStringLiteral("Label6"));
    Label6->setTextFormat(Qt::PlainText);
    // These captions are also the header of the range CSV, which saveRangeCsv() reads back from
    // the model.
    grid2Model_ = new ResultTableModel(
        {QStringLiteral("Ник"), QStringLiteral("Хеш"), QStringLiteral("IP"), QStringLiteral("Примечания")},
        this);
    Grid2 = MakeGrid(TabSheet2, "Grid2", grid2Model_);
    Grid2->setAccessibleName(QStringLiteral("Адреса диапазона"));
    range->addWidget(Label5, 0, 0);
    range->addWidget(Edit2, 0, 1);
    range->addWidget(Button2, 0, 2);
    range->addWidget(Label6, 1, 0, 1, 3);
    range->addWidget(Grid2, 2, 0, 1, 3);
    range->setRowStretch(2, 1);
    range->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    Button3 = new QPushButton(QStringLiteral("&Копировать"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button4 = new QPushButton(QStringLiteral("Сохра&нить CSV"), this);
    Button4->setObjectName(QStringLiteral("Button4"));
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setAccessibleName(QStringLiteral("Сохранение CSV"));
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setVisible(false);
    Button5 = new QPushButton(QStringLiteral("&Закрыть"), this);
    Button5->setObjectName(QStringLiteral("Button5"));
    for (QPushButton* button : {Button3, Button4, Button5})
        button->setAutoDefault(false);
    buttons->addWidget(Button3);
    buttons->addWidget(Button4);
    // While the bar is hidden the stretch after it takes the free room, so Button5 stays at the
    // right edge either way.
    buttons->addWidget(ProgressBar1, 1);
    buttons->addStretch(1);
    buttons->addWidget(Button5);
    layout->addLayout(buttons);

    // Tab goes as the eye reads: the text and its button, then the options.
    setTabOrder(Edit1, Button1);
    setTabOrder(Button1, SpinEdit1);
    setTabOrder(SpinEdit1, SpinEdit2);
    setTabOrder(SpinEdit2, Grid1);
}

// Opens the window modally and returns the dialog's result. An entry inside the tree, of level 2
// or less, is put into Edit1 and searched before the window appears; with any other value the text
// and rows stay as they were.
int TForm5::showFor(hb::DatabaseTree::Index entry)
{
    const hb::IniFile settingsIni(ToFsPath(context_.settingsPath()), context_.text.codePage);
    // The smaller value is picked in 64 bits before narrowing to int: a limit of 5000000000 in the
    // settings becomes 1000000 here instead of overflowing. A limit of 0 is raised to 1 by the
    // spin box.
    SpinEdit2->setValue(
        int(std::min<std::int64_t>(SpinEdit2->maximum(), hb::ReadLinkFilter(settingsIni).sharedLimit)));
    const hb::DatabaseTree& tree = database_.tree();
    if (entry < tree.size() && tree.level(entry) <= 2) {
        PageControl1->setCurrentWidget(TabSheet1);
        Edit1->setText(FromUtf8(tree.text(entry)));
        // Lets Button1Click() repeat the search from exactly this entry, say with more steps,
        // without looking the text up again.
        startEntry_ = entry;
        searchLinks(entry);
    }
    Edit1->setFocus();
    return exec();
}

// Returns the index at once if database_ has it, and otherwise shows the wait cursor while
// database_ provides it. Override cursors stack, so callers may already have set one of their own
// as long as each set has its restore.
const hb::LinkIndex& TForm5::linkIndex()
{
    if (database_.hasLinkIndex())
        return database_.linkIndex();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const hb::LinkIndex& index = database_.linkIndex();
    QApplication::restoreOverrideCursor();
    return index;
}

// The rows and shownRange_ stay: the cells are texts copied out of the old tree and do not point
// into it.
void TForm5::treeReplaced()
{
    startEntry_ = hb::DatabaseTree::npos; // the entry was the old tree's
}

void TForm5::Edit1Change()
{
    startEntry_ = hb::DatabaseTree::npos; // Edit1 now names a text, not the entry it was opened for
}

void TForm5::information(const QString& text)
{
    context_.dialogs->showMessage(this, Dialogs::Icon::Information, windowTitle(), text);
}

// Finds the entry to start from and hands it to searchLinks(). An empty text and a text that is
// not found both clear the old result before the message is shown.
void TForm5::Button1Click()
{
    const QString text = Edit1->text();
    if (text.isEmpty()) {
        clearLinks();
        information(QStringLiteral("Введите хеш, ник или IP."));
        return;
    }
    // A remembered entry goes before the text. The two agree because any typing in Edit1 resets
    // startEntry_ to npos, which leads to the lookup below.
    hb::DatabaseTree::Index entry = startEntry_;
    if (entry == hb::DatabaseTree::npos) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        entry = hb::LinkStartEntry(linkIndex(), text.toStdString());
        QApplication::restoreOverrideCursor();
    }
    if (entry == hb::DatabaseTree::npos) {
        // No rows of an earlier search under the text that found nothing.
        clearLinks();
        information(QStringLiteral("В базе нет хеша, ника или IP «%1».").arg(text));
        return;
    }
    searchLinks(entry);
}

// Searches from one entry with the steps and limit now in the spin boxes, then replaces the rows
// and the status line of the first tab.
void TForm5::searchLinks(hb::DatabaseTree::Index entry)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const hb::IniFile settingsIni(ToFsPath(context_.settingsPath()), context_.text.codePage);
    // Read anew for each search, so edits to settings.ini count from the next one. Only
    // sharedLimit comes from the window instead of the file.
    hb::LinkFilter filter = hb::ReadLinkFilter(settingsIni);
    filter.sharedLimit = SpinEdit2->value();
    const hb::LinkIndex& index = linkIndex();
    const hb::DatabaseTree& tree = database_.tree();
    const hb::LinkResult result = hb::Links(index, entry, SpinEdit1->value(), filter);
    // May be null; the notes column then stays empty and no cell is coloured.
    hb::NotesView* view = database_.notes();

    std::vector<ResultTableModel::Row> rows(result.hashes.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const hb::LinkedHash& linked = result.hashes[r];
        const std::string_view hash = tree.text(linked.entry);
        const std::vector<std::string_view> ips = hb::LinkedIps(index, linked.entry);
        // Notes are looked up by hash and IP together, so one hash can have several. Each text is
        // kept once, in the order of the IPs: notes "a", "b", "a" and an empty one give "a; b".
        QStringList notesOfHash;
        if (view) {
            for (const std::string_view ip : ips) {
                const QString note = FromUtf8(view->note(hash, ip));
                if (!note.isEmpty() && !notesOfHash.contains(note))
                    notesOfHash << note;
            }
        }
        ResultTableModel::Row& row = rows[r];
        row.cells = {QString::number(linked.distance),
                     FromUtf8(hash),
                     Joined(hb::LinkedNicks(index, linked.entry)),
                     Joined(ips),
                     FromUtf8(hb::LinkChainText(index, result, r)),
                     notesOfHash.join(QStringLiteral("; "))};
        // One colour per cell; those not set below keep the default value.
        row.foreground.resize(std::size_t(row.cells.size()));
        // A note on one of the listed IPs turns the whole row red. Failing that, only the hash
        // cell turns blue if the view has notes for the hash that none of these IPs brought up.
        // Testing in the other order would hide the stronger mark.
        if (!notesOfHash.isEmpty())
            std::fill(row.foreground.begin(), row.foreground.end(), NoteColourOf(hb::NoteColour::Red));
        else if (view && view->hashHasNotes(hash))
            row.foreground[HashColumn] = NoteColourOf(hb::NoteColour::Blue);
    }
    grid1Model_->setRows(std::move(rows));
    // Comes after setRows(), since the widths are measured from the new rows.
    fitColumns(Grid1);

    QString status = QStringLiteral("Найдено хешей: %1.").arg(result.hashes.size());
    for (const std::string& sentence : hb::SkippedKeysSentences(result.skipped, kListedKeys))
        status += QLatin1Char(' ') + FromUtf8(sentence);
    // In this case the number in the status is that of the rows kept when the search stopped, not
    // of all the links there are.
    if (result.truncated)
        status +=
            QStringLiteral(" Связей слишком много: показаны ближайшие %1, поиск остановлен; уменьшите число "
                           "шагов или порог общих.")
                .arg(result.hashes.size());
    Label4->setText(status);
    QApplication::restoreOverrideCursor();
}

// Lists the entries of the range typed in Edit2. The text is parsed before anything else changes;
// a bad one arrives as an exception, clears the tab and puts the focus back into the field.
void TForm5::Button2Click()
{
    std::optional<hb::AddressRange> range;
    try {
        range = hb::AddressRange::Parse(Edit2->text().toStdString());
    } catch (const hb::AddressRangeError& error) {
        clearRange(); // the rows of the last range do not stand under the new text
        context_.dialogs->showMessage(this, Dialogs::Icon::Warning, windowTitle(), FromUtf8(error.what()));
        Edit2->setFocus();
        return;
    }
    // Kept for saveRangeCsv(), so that the file holds the range that was listed even if Edit2 has
    // been edited since.
    shownRange_ = range;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const hb::DatabaseTree& tree = database_.tree();
    const std::vector<hb::DatabaseTree::Index> found = linkIndex().rangeEntries(*range);
    hb::NotesView* view = database_.notes();
    // The grid gets at most kMaxRangeRows rows. The full count is still shown in Label6, and
    // saving goes back to the whole range.
    const std::size_t shown = std::min<std::size_t>(found.size(), kMaxRangeRows);
    std::vector<ResultTableModel::Row> rows(shown);
    for (std::size_t r = 0; r < shown; ++r) {
        // The index returns address entries; the parent of an address is its nick, and the parent
        // of the nick is the hash.
        const auto ip = found[r];
        const auto nick = tree.parent(ip);
        const auto hash = tree.parent(nick);
        ResultTableModel::Row& row = rows[r];
        const QString note = view ? FromUtf8(view->note(tree.text(hash), tree.text(ip))) : QString();
        row.cells = {FromUtf8(tree.text(nick)), FromUtf8(tree.text(hash)), FromUtf8(tree.text(ip)), note};
        row.foreground.resize(4);
        // gridCellColour() is given row numbers that start at 1, so the first row, r = 0, is
        // passed as 1.
        if (view)
            for (int column = 0; column < 4; ++column)
                row.foreground[std::size_t(column)] =
                    NoteColourOf(view->gridCellColour(column, int(r) + 1, tree.text(ip), note.toStdString()));
    }
    grid2Model_->setRows(std::move(rows));
    fitColumns(Grid2);
    Label6->setText(shown < found.size()
                        ? QStringLiteral("Строк: %1, показаны первые %2; в CSV сохраняются все.")
                              .arg(found.size())
                              .arg(shown)
                        : QStringLiteral("Строк: %1.").arg(found.size()));
    QApplication::restoreOverrideCursor();
}

QTableView* TForm5::currentGrid() const
{
    return PageControl1->currentWidget() == TabSheet2 ? Grid2 : Grid1;
}

// Must decide by the same tab as currentGrid(), because Button4Click() uses both for one save.
ResultTableModel* TForm5::currentModel() const
{
    return PageControl1->currentWidget() == TabSheet2 ? grid2Model_ : grid1Model_;
}

// Copies the table of the tab in front without looking at the selection. On the range tab that
// means the rows listed, which can be fewer than the range has.
void TForm5::Button3Click()
{
    QApplication::clipboard()->setText(QString::fromStdString(hb::GridBlockText(currentModel()->table())));
}

// Asks for a name and saves the tab in front. A listed range goes to the worker; anything else is
// written right here from the model's table.
void TForm5::Button4Click()
{
    QString name = context_.dialogs->getSaveFileName(this, QStringLiteral("Сохранить CSV"), lastCsvFile_,
                                                     {QStringLiteral("Файлы CSV (*.csv)")});
    if (name.isEmpty())
        return;
    // Only a new name without a suffix gets one: "links" becomes "links.csv", while an existing
    // file called "links" is written under the name chosen.
    if (QFileInfo(name).suffix().isEmpty() && !QFileInfo::exists(name))
        name += QStringLiteral(".csv");
    // Remembered before writing, so the dialog offers the same name again after a failed save.
    lastCsvFile_ = name;
    if (currentGrid() == Grid2 && shownRange_) {
        saveRangeCsv(name);
        return;
    }
    try {
        hb::SafeWriteFile(ToFsPath(name), hb::CsvText(currentModel()->table()));
    } catch (const std::exception& error) {
        context_.dialogs->showError(this, error);
    }
}

void TForm5::saveRangeCsv(const QString& path)
{
    // Every row of the range, from the tree as it stands now; the worker
    // reads the tree, so the refresh cycle waits (writerRunning) and the
    // window takes no input until the file is written.
    std::vector<hb::DatabaseTree::Index> ips = linkIndex().rangeEntries(*shownRange_);
    // Read here, in the window's thread, because the model belongs to it; the worker gets plain
    // strings.
    std::vector<std::string> header;
    for (int column = 0; column < grid2Model_->columnCount(); ++column)
        header.push_back(grid2Model_->headerData(column, Qt::Horizontal).toString().toStdString());
    // Stays empty when the database has no notes file, and the worker then writes empty notes.
    std::optional<std::string> notesPath;
    if (database_.notesFile())
        notesPath = ToFsPath(context_.notesPath());

    // The counter is shared by all saves, so the last run's numbers must go before the new worker
    // starts.
    csvProgress_.reset();
    csvProgress_.setCount(0, std::int64_t(ips.size()));
    ProgressBar1->setValue(0);
    ProgressBar1->setVisible(true);
    PageControl1->setEnabled(false);
    for (QPushButton* button : {Button3, Button4, Button5})
        button->setEnabled(false);
    // Set before the start, so that there is no moment when the worker reads the tree without the
    // flag.
    context_.writerRunning = true;
    // The entries and the header are moved into the worker, which has them to itself. The tree is
    // only referred to, so it must neither change nor go away until the run has finished.
    csvRun_.start([this, ips = std::move(ips), header = std::move(header), notesPath, file = ToFsPath(path),
                   codePage = context_.text.codePage, &tree = database_.tree()] {
        // notes.ini through an object of the worker's own: the window's is not shared between threads.
        std::optional<hb::IniFile> notesIni;
        // Built over *notesIni and therefore declared after it: locals are destroyed in reverse
        // order, so the view goes first.
        std::optional<hb::NotesView> notes;
        if (notesPath) {
            notesIni.emplace(*notesPath, codePage);
            notes.emplace(*notesIni);
        }
        hb::SafeWriteFileWith(file, [&](const hb::ByteSink& sink) {
            // Rows go to the sink as they are made, with no string for the whole file. The last
            // callback turns a count of rows done into an index from 0: after 10 rows it stores 9.
            hb::RangeCsv(
                tree, ips, header,
                [&](std::string_view hash, std::string_view ip) {
                    return notes ? notes->note(hash, ip) : std::string();
                },
                sink, [this](std::size_t done) { csvProgress_.setIndex(0, std::int64_t(done) - 1); });
        });
    });
}

// Runs when the worker ends, whether it wrote the file or failed. The flag and the controls are
// restored before an error is shown, so the window is usable again in either case.
void TForm5::rangeCsvSaved()
{
    context_.writerRunning = false;
    ProgressBar1->setVisible(false);
    PageControl1->setEnabled(true);
    for (QPushButton* button : {Button3, Button4, Button5})
        button->setEnabled(true);
    // An exception cannot cross threads by itself. The run keeps it as a pointer, and rethrowing
    // it here brings back its type and message for the dialog.
    if (const std::exception_ptr error = csvRun_.error()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            context_.dialogs->showError(this, e);
        }
    }
    // Sent after a failed save too, so a receiver learns that saving is over, not that the file
    // exists.
    emit csvSaved();
}

// Accepting and rejecting, Escape included, both end here. Disabling Button5 does not stop Escape,
// so the window is kept open at this point while a save runs.
void TForm5::done(int result)
{
    if (isSaving())
        return;
    QDialog::done(result);
}

// Turns down the title bar's close button during a save, for the same reason as done().
void TForm5::closeEvent(QCloseEvent* event)
{
    if (isSaving()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Sends the hash of the row, whichever cell was activated. It is taken from the model's text, so
// it still works after the tree has been replaced.
void TForm5::Grid1DblClick(const QModelIndex& index)
{
    emit hashChosen(grid1Model_->text(index.row(), HashColumn));
}

void TForm5::Grid2DblClick(const QModelIndex& index)
{
    emit hashChosen(grid2Model_->text(index.row(), RangeHashColumn));
}

void TForm5::databaseOpened()
{
    // Rows of another database would read as this one's.
    clearLinks();
    clearRange();
}

void TForm5::clearLinks()
{
    grid1Model_->setRows({});
    Label4->clear();
}

// Forgetting shownRange_ matters as much as emptying the grid: otherwise Button4Click() would
// still save the old range.
void TForm5::clearRange()
{
    grid2Model_->setRows({});
    Label6->clear();
    shownRange_.reset();
}

// Sizes the columns to the rows just set, then caps them. In Grid1 a nick list measured at 400
// pixels is cut to 160 and a hash of the same width to 360, while a column of 90 stays as it is.
// The chain is left out of the caps.
void TForm5::fitColumns(QTableView* grid)
{
    grid->resizeColumnsToContents();
    // Long lists of nicks and IPs are cut to leave the chain in sight; the
    // whole text is the cell's tool tip and is in copied and saved rows.
    const ResultTableModel* model = grid == Grid1 ? grid1Model_ : grid2Model_;
    const int notesColumn = grid == Grid1 ? int(NoteColumn) : int(RangeNoteColumn);
    QHeaderView* header = grid->horizontalHeader();
    for (int column = 0; column < header->count(); ++column) {
        if (grid == Grid1 && column == ChainColumn)
            continue;
        const int widest =
            grid == Grid1 && (column == NicksColumn || column == IpsColumn) ? kWidestList : kWidestCell;
        header->resizeSection(column, std::min(header->sectionSize(column), widest));
    }
    // An empty notes column is no wider than its caption.
    bool anyNote = false;
    for (const ResultTableModel::Row& row : model->rows())
        anyNote = anyNote || !row.cells.value(notesColumn).isEmpty();
    if (!anyNote)
        header->resizeSection(notesColumn, header->sectionSizeHint(notesColumn));
    if (grid == Grid1) {
        // The measured width is kept apart because giveChainTheRoom() changes the section itself.
        // Without it the chain could not shrink back when the window gets narrower.
        chainWidth_ = header->sectionSize(ChainColumn);
        giveChainTheRoom();
    }
}

// Called after each fit and whenever the viewport of Grid1 is resized.
void TForm5::giveChainTheRoom()
{
    // The chain whole, and whatever the window has beyond the other columns.
    QHeaderView* header = Grid1->horizontalHeader();
    int others = 0;
    for (int column = 0; column < header->count(); ++column)
        if (column != ChainColumn)
            others += header->sectionSize(column);
    // With a measured chain of 200 and 500 pixels in the other columns, a viewport of 760 gives
    // the chain 260. At 600 only 100 would be left, so it keeps its 200 and the grid scrolls
    // sideways.
    header->resizeSection(ChainColumn, std::max(chainWidth_, Grid1->viewport()->width() - others));
}
