// The main window's search, notes, highlighting and copy commands.

#include "CrossReferenceModel.h"
#include "DatabaseTreeModel.h"
#include "DatabaseTreeView.h"
#include "EventHook.h"
#include "KeyboardNavigation.h"
#include "NoteColours.h"
#include "NotesGridDelegate.h"
#include "Unit1.h"
#include "Utf8.h"
#include "base/Errors.h"
#include "config/Notes.h"
#include "query/ClipboardText.h"
#include "query/Search.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <climits>

namespace {

// The caption of FindButton1 is also the state of the search. FindButton1Click compares it with
// this text: equal means start at the first entry, anything else means go on after LastFoundIndex.
// A caption set elsewhere to another text would therefore change how the next press searches.
const QString kFind = QStringLiteral("&Искать");
const QString kFindNext = QStringLiteral("&Далее");
} // namespace

// Wires the handlers to widgets that must exist by now. Grid1 and its model in particular have to
// be joined before this runs: the selection model connected below belongs to the model the view
// has at that moment, and a later setModel would give the view a new one without the connection.
void TForm1::buildSearchAndNotes()
{
    connect(FindButton1, &QPushButton::clicked, this, &TForm1::FindButton1Click);
    connect(Edit1, &QLineEdit::textChanged, this, &TForm1::Edit1Change);
    // A changed option changes what counts as a match, so it restarts the search just as a changed
    // query does. The signal is clicked, which setChecked from code does not emit.
    connect(CheckBox1, &QCheckBox::clicked, this, &TForm1::Edit1Change);
    connect(CheckBox2, &QCheckBox::clicked, this, &TForm1::Edit1Change);
    new EventHook(Edit1, QEvent::KeyPress,
                  [this](QEvent* event) { return Edit1KeyPress(static_cast<QKeyEvent*>(event)); });
    new EventHook(TreeView1, QEvent::KeyPress,
                  [this](QEvent* event) { return TreeView1KeyPress(static_cast<QKeyEvent*>(event)); });

    // Highlighting: the tree asks for each entry's colour as it draws it.
    treeModel_->setForegroundRule(
        [this](hb::DatabaseTree::Index node) { return TreeView1CustomDrawItem(node); });
    connect(CheckBox3, &QCheckBox::toggled, this, &TForm1::CheckBox3Click);
    // Without tracking Qt sends mouse moves only while a button is held down.
    TreeView1->viewport()->setMouseTracking(true);
    // The hook answers false so that the tree still gets the move itself.
    new EventHook(TreeView1->viewport(), QEvent::MouseMove, [this](QEvent*) {
        TreeView1MouseMove();
        return false;
    });

    // Notes in the grid.
    gridDelegate_ = new NotesGridDelegate(Grid1);
    gridDelegate_->beforeDraw = [this](int column, int row) { Grid1DrawCell(column, row); };
    gridDelegate_->noteCommitted = [this](const NoteEdit& edit) { Grid1EditCellDone(edit); };
    Grid1->setItemDelegate(gridDelegate_);
    // These triggers only ask for an editor. Whether the cell gets one depends on its item flags,
    // which follow the setNotesEditable call in Grid1SelectCell.
    Grid1->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::DoubleClicked);
    connect(Grid1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // The current index can become invalid, for instance when the model is reset.
                // There is then no row to look at.
                if (current.isValid())
                    Grid1SelectCell(current.column(), current.row());
            });
    // Enter on a notes cell opens its editor as F2 does.
    connect(Grid1, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        if (index.column() == CrossReferenceModel::NoteColumn && (index.flags() & Qt::ItemIsEditable))
            Grid1->edit(index);
    });
    // Mind the order of the arguments: this handler takes the row first, while Grid1SelectCell and
    // Grid1DrawCell take the column first.
    connect(Grid1, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { Grid1DblClickCell(index.row(), index.column()); });

    // Copy commands.
    JvPopupMenu1 = new QMenu(Grid1);
    JvPopupMenu1->setObjectName(QStringLiteral("JvPopupMenu1"));
    N1 = JvPopupMenu1->addAction(QStringLiteral("&Копировать выделенное"));
    N1->setObjectName(QStringLiteral("N1"));
    connect(N1, &QAction::triggered, this, &TForm1::N1Click);
    Grid1->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports this position in the coordinates of its viewport, not of the whole
    // widget, so the viewport has to map it. Mapping through Grid1 would shift the menu by the
    // headers and the frame.
    connect(Grid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { JvPopupMenu1->popup(Grid1->viewport()->mapToGlobal(at)); });

    JvPopupMenu2 = new QMenu(TreeView1);
    JvPopupMenu2->setObjectName(QStringLiteral("JvPopupMenu2"));
    MenuItem1 = JvPopupMenu2->addAction(QStringLiteral("&Копировать"));
    MenuItem1->setObjectName(QStringLiteral("MenuItem1"));
    N5 = JvPopupMenu2->addAction(QStringLiteral("Копировать выделенную &ветку"));
    N5->setObjectName(QStringLiteral("N5"));
    connect(MenuItem1, &QAction::triggered, this, &TForm1::MenuItem1Click);
    connect(N5, &QAction::triggered, this, &TForm1::N5Click);
    N7 = JvPopupMenu2->addAction(QStringLiteral("Свя&занные аккаунты"));
    N7->setObjectName(QStringLiteral("N7"));
    connect(N7, &QAction::triggered, this, &TForm1::N6Click);
    connect(JvPopupMenu2, &QMenu::aboutToShow, this, &TForm1::JvPopupMenu2Popup);
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    // The entries are shown or hidden before the menu opens, because aboutToShow comes too late to
    // decide that it should not open at all. Testing two of the three is enough, as
    // JvPopupMenu2Popup switches them together.
    connect(TreeView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        JvPopupMenu2Popup();
        if (MenuItem1->isVisible() || N5->isVisible()) // an empty menu offers nothing
            JvPopupMenu2->popup(TreeView1->viewport()->mapToGlobal(at));
    });
}

// Built at the first call from the collator in the context and kept, so that repeated searches
// share one object. The reference stays valid as long as upperCaser_ is not replaced.
const hb::UpperCaser& TForm1::upperCaser()
{
    if (!upperCaser_)
        upperCaser_ = std::make_unique<hb::UpperCaser>(*context_.text.collator);
    return *upperCaser_;
}

// ---- Search

void TForm1::FindButton1Click()
{
    const QString query = Edit1->text();
    // With no query or an empty tree the press does nothing: no message comes and the caption
    // stays.
    if (query.isEmpty() || tree().empty())
        return;
    const std::string text = query.toStdString();
    const bool caseSensitive = CheckBox1->isChecked();
    const bool wholeWord = CheckBox2->isChecked();
    const auto information = [this](const QString& message) {
        context_.dialogs->showMessage(this, Dialogs::Icon::Information, ApplicationTitle(), message);
    };
    // Common end of a first and a repeated search. The caption and LastFoundIndex change together,
    // since the next press needs both to go on from this hit.
    const auto show = [this](hb::DatabaseTree::Index hit) {
        FindButton1->setText(kFindNext);
        LastFoundIndex = std::int32_t(hit);
        TreeView1->selectEntry(hit);
        CenterSelectedNode();
        TreeView1->setFocus();
    };

    // A first search covers the tree from entry 0. When it finds nothing the caption stays as it
    // is, so another press starts from the beginning again.
    if (FindButton1->text() == kFind) {
        const auto hit = hb::FindTreeNode(tree(), 0, text, caseSensitive, wholeWord, upperCaser());
        if (hit != hb::DatabaseTree::npos)
            show(hit);
        else
            information(QStringLiteral("Слово \"") + query + QStringLiteral("\" не найдено."));
        return;
    }
    const QString finished = QStringLiteral("Поиск завершен.");
    // The last hit was the final entry, or the tree has become shorter since. With 10 entries and
    // LastFoundIndex 9 the test is 9 >= 9, and the search ends without looking. Both sides are
    // signed 64-bit values, so taking one from the size cannot wrap around.
    if (std::int64_t(LastFoundIndex) >= std::int64_t(tree().size()) - 1) {
        FindButton1->setText(kFind);
        TreeView1->setFocus();
        information(finished);
        return;
    }
    // The search goes on one past the last hit, or the same entry would be found again. An index
    // of 4 gives 5, and -1 gives 0.
    const auto from = hb::DatabaseTree::Index(std::max<std::int64_t>(0, std::int64_t(LastFoundIndex) + 1));
    const auto hit = hb::FindTreeNode(tree(), from, text, caseSensitive, wholeWord, upperCaser());
    if (hit != hb::DatabaseTree::npos) {
        show(hit);
        return;
    }
    // Nothing further was found. The selection stays on the last hit, and the restored caption
    // makes the next press start from the top.
    FindButton1->setText(kFind);
    information(finished);
    CenterSelectedNode();
    TreeView1->setFocus();
}

void TForm1::Edit1Change()
{
    FindButton1->setText(kFind);
    // Each setText comes back here and finds nothing more to remove.
    for (const QChar blank : {QChar(u'\t'), QChar(u' ')}) {
        // The text is read afresh for each blank, because setText runs this handler again inside
        // the loop. With a tab and a space in the field, the outer call removes the tab, the
        // nested call removes the space, and the outer loop then finds neither. A copy taken
        // before the loop would put the space back.
        QString text = Edit1->text();
        if (text.contains(blank)) {
            text.remove(blank);
            Edit1->setText(text);
            Edit1->setCursorPosition(int(text.size()));
        }
    }
}

bool TForm1::Edit1KeyPress(QKeyEvent* key)
{
    if (!keyboard::IsEnter(key))
        return false;
    FindButton1Click();
    return true;
}

// Enter opens the selected branch or, if it is open, closes it. A typed character only opens, so
// repeating it changes nothing. A true result means the key has been used up here.
bool TForm1::TreeView1KeyPress(QKeyEvent* key)
{
    // Typed characters only: keys that type nothing (arrows, F-keys) and
    // control combinations go on to the tree; Tab and Escape keep their
    // usual meaning in the window.
    const QString typed = key->text();
    // Enter needs its own test: its text is a control character and does not pass isPrint.
    const bool enter = keyboard::IsEnter(key);
    const bool character = !typed.isEmpty() && typed.front().isPrint() &&
                           !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (!enter && !character)
        return false;
    const auto selected = TreeView1->selectedEntry();
    // The key is used up even with nothing selected, so typing does not reach the tree's own
    // handling of keys.
    if (selected == hb::DatabaseTree::npos)
        return true;
    // The entries below the selected one follow it directly, up to this end. For entry 5 with an
    // end of 9 they are 6, 7 and 8; for an entry with nothing below it the end is 6 and the loops
    // do not run.
    const auto end = tree().subtreeEnd(selected);
    if (enter && treeModel_->isExpanded(selected)) {
        // The selected entry closes first, so the entries below are already hidden when their
        // flags are cleared.
        TreeView1->setEntryExpanded(selected, false);
        for (auto entry = selected + 1; entry < end; ++entry)
            treeModel_->setExpanded(entry, false);
    } else {
        // The branch below first: while it is hidden that only sets flags,
        // and it then shows at once when the selected entry opens.
        for (auto entry = selected + 1; entry < end; ++entry)
            treeModel_->setExpanded(entry, true);
        TreeView1->setEntryExpanded(selected, true);
    }
    return true;
}

// ---- Notes

void TForm1::Grid1SelectCell(int ACol, int ARow)
{
    // A row without a hash or an IP (the blank row of an empty grid) has
    // nothing to key a note by.
    const bool editable = ACol == CrossReferenceModel::NoteColumn &&
                          !gridModel_->text(ARow, CrossReferenceModel::HashColumn).isEmpty() &&
                          !gridModel_->text(ARow, CrossReferenceModel::IpColumn).isEmpty();
    // The switch holds for the model as a whole, not for one cell, so it has to be set anew each
    // time the current cell moves.
    gridModel_->setNotesEditable(editable);
}

void TForm1::Grid1EditCellDone(const NoteEdit& edit)
{
    if (edit.text == edit.before)
        return; // nothing was changed: nothing to write
    hb::NotesView* view = database_.notes();
    if (!view)
        return;
    try {
        view->saveNote(edit.hash.toStdString(), edit.ip.toStdString(), edit.text.toStdString());
    } catch (const hb::Error& error) {
        // The cell keeps what was typed and stays editable.
        showError(error);
        // Leaving here skips the refill below, which would replace the typed text with the stored
        // one.
        return;
    }
    // The grid is filled again from the stored notes, which may move or remove rows. Model indexes
    // taken before this call must not be used after it.
    TreeView1SelectionChange();
    // The colours of the tree depend on the notes too and are asked for while drawing, so a redraw
    // is enough to bring them up to date.
    TreeView1->viewport()->update();
    // The edited cell again, if the refill left the pair on its row.
    if (edit.row < gridModel_->rowCount() &&
        gridModel_->text(edit.row, CrossReferenceModel::HashColumn) == edit.hash &&
        gridModel_->text(edit.row, CrossReferenceModel::IpColumn) == edit.ip) {
        const QModelIndex cell = gridModel_->index(edit.row, edit.column);
        Grid1->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
    }
    fitGridColumns();
}

void TForm1::Grid1DblClickCell(int ARow, int ACol)
{
    if (ACol == CrossReferenceModel::NoteColumn)
        return; // the notes cell's own editor
    const QString text = gridModel_->text(ARow, ACol);
    if (text.isEmpty())
        return;
    // The cell's text is looked up as a whole word with matching case, and the first hit in tree
    // order wins. LastFoundIndex and the button's caption are left alone, so a search in progress
    // goes on from its own last hit.
    const auto node = hb::FindTreeNode(tree(), 0, text.toStdString(), true, true, upperCaser());
    if (node == hb::DatabaseTree::npos)
        return;
    TreeView1->selectEntry(node);
    TreeView1->setFocus();
}

void TForm1::Grid1DrawCell(int ACol, int ARow)
{
    // While a note is being typed the cells keep the colours they have.
    if (gridDelegate_->isEditing())
        return;
    hb::NotesView* view = database_.notes();
    if (!view)
        return;
    // The view's rows start at 0 below the header; the notes rules count the header as row 0.
    const std::string ip = gridModel_->text(ARow, CrossReferenceModel::IpColumn).toStdString();
    const std::string note = gridModel_->text(ARow, CrossReferenceModel::NoteColumn).toStdString();
    const QVariant colour = NoteForeground(view->gridCellColour(ACol, ARow + 1, ip, note));
    const QModelIndex cell = gridModel_->index(ARow, ACol);
    // Written only when it differs. This runs while the cell is being drawn, and setData announces
    // a change that asks for another drawing, so an unconditional write could keep the grid
    // redrawing without end.
    if (cell.data(Qt::ForegroundRole) != colour)
        gridModel_->setData(cell, colour, Qt::ForegroundRole);
}

// ---- Highlighting

QVariant TForm1::TreeView1CustomDrawItem(hb::DatabaseTree::Index node)
{
    if (!CheckBox3->isChecked())
        return {};
    hb::NotesView* view = database_.notes();
    return view ? NoteForeground(view->treeEntryColour(tree(), node)) : QVariant();
}

void TForm1::CheckBox3Click()
{
    // No colour is stored with the entries. Drawing them again asks the foreground rule, which
    // reads the box's new state.
    TreeView1->viewport()->repaint();
}

void TForm1::TreeView1MouseMove()
{
    TreeView1->setFocus();
}

// ---- Copying

void TForm1::N1Click()
{
    QModelIndexList cells = Grid1->selectionModel()->selectedIndexes();
    // Without a selection the current cell alone is copied.
    if (cells.isEmpty() && Grid1->currentIndex().isValid())
        cells.append(Grid1->currentIndex());
    if (cells.isEmpty())
        return;
    // Finds the rectangle around all selected cells; the first cell replaces these start values.
    // Cells in row 1, column 0 and row 3, column 2 give rows 1 to 3 and columns 0 to 2, so nine
    // cells are copied, including those between that were not selected.
    int top = INT_MAX, bottom = -1, left = INT_MAX, right = -1;
    for (const QModelIndex& cell : cells) {
        top = std::min(top, cell.row());
        bottom = std::max(bottom, cell.row());
        left = std::min(left, cell.column());
        right = std::max(right, cell.column());
    }
    std::vector<std::vector<std::string>> rows;
    for (int r = top; r <= bottom; ++r) {
        auto& row = rows.emplace_back();
        for (int c = left; c <= right; ++c)
            row.push_back(gridModel_->text(r, c).toStdString());
    }
    QGuiApplication::clipboard()->setText(FromUtf8(hb::GridBlockText(rows)));
}

void TForm1::MenuItem1Click()
{
    const auto selected = TreeView1->selectedEntry();
    // With nothing selected the clipboard keeps what it had.
    if (selected != hb::DatabaseTree::npos)
        QGuiApplication::clipboard()->setText(FromUtf8(tree().text(selected)));
}

void TForm1::N5Click()
{
    const auto selected = TreeView1->selectedEntry();
    if (selected != hb::DatabaseTree::npos)
        QGuiApplication::clipboard()->setText(FromUtf8(hb::BranchText(tree(), selected)));
}

void TForm1::JvPopupMenu2Popup()
{
    const bool any = TreeView1->selectedEntry() != hb::DatabaseTree::npos;
    MenuItem1->setVisible(any);
    N5->setVisible(any);
    N7->setVisible(any);
}
