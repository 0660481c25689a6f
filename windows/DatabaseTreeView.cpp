/*
 * Shows the model's visible rows as a tree while keeping no geometry per row. A row's rectangle,
 * the row under a point and the rows to paint all follow from three numbers: the row number, the
 * uniform rowHeight_ and the vertical scroll bar's value, which counts rows and not pixels.
 * doItemsLayout measures rowHeight_ first and then lets the base class refresh the scroll ranges
 * through updateGeometries; until that has happened rowHeight_ is 0 and the geometry methods
 * return empty results. updateRowWidth hands the delegate the width that the horizontal range is
 * built on, so it must run again when the texts change.
 */
#include "DatabaseTreeView.h"

#include "DatabaseTreeAccessible.h"
#include "LongText.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

namespace {

int LevelOf(const QModelIndex& index)
{
    return index.data(DatabaseTreeModel::LevelRole).toInt();
}

} // namespace

DatabaseTreeDelegate::DatabaseTreeDelegate(int indentation, QObject* parent)
    : QStyledItemDelegate(parent), indentation_(indentation)
{
}

QRect DatabaseTreeDelegate::expanderRect(const QRect& row, int level) const
{
    // At 19 pixels per level, a level 2 row starting at x = 0 has its expander at 38 to 56, and
    // its text begins at 57.
    return QRect(row.left() + level * indentation_, row.top(), indentation_, row.height());
}

void DatabaseTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();

    // The selection covers the whole row, expander and indentation included.
    QStyleOptionViewItem background = opt;
    // With text and icon removed the style draws just the row's panel, at full width.
    background.text.clear();
    background.icon = QIcon();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const int level = LevelOf(index);
    if (index.data(DatabaseTreeModel::HasChildrenRole).toBool()) {
        QStyleOption branch;
        branch.rect = expanderRect(opt.rect, level);
        branch.palette = opt.palette;
        // State_Children makes the style draw an expander at all; State_Open below picks its
        // expanded form.
        branch.state = QStyle::State_Item | QStyle::State_Children;
        if (index.data(DatabaseTreeModel::ExpandedRole).toBool())
            branch.state |= QStyle::State_Open;
        if (opt.state & QStyle::State_Enabled)
            branch.state |= QStyle::State_Enabled;
        style->drawPrimitive(QStyle::PE_IndicatorBranch, &branch, painter, widget);
    }

    QStyleOptionViewItem text = opt;
    // One step more than the level: the expander's column stays free on rows without children too,
    // so siblings line up.
    text.rect.setLeft(opt.rect.left() + (level + 1) * indentation_);
    // The focus frame came with the background pass; a second one would enclose the text part
    // alone.
    text.state &= ~QStyle::State_HasFocus;
    text.backgroundBrush = Qt::NoBrush;
    // Only the text: the row background is already drawn.
    if (text.state & QStyle::State_Selected) {
        // The Selected state is cleared below, so the style will paint with the ordinary Text
        // colour. The highlight colour is therefore moved into that role, unless the entry brings
        // a colour of its own, which then holds on selected rows too.
        const QBrush highlighted = text.palette.brush(QPalette::HighlightedText);
        if (!index.data(Qt::ForegroundRole).isValid())
            text.palette.setBrush(QPalette::Text, highlighted);
    }
    // Left set, these two would make the style draw its selection or hover panel again, starting
    // at the text's edge.
    text.state &= ~QStyle::State_Selected;
    text.state &= ~QStyle::State_MouseOver;
    style->drawControl(QStyle::CE_ItemViewItem, &text, painter, widget);
}

QSize DatabaseTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The common row width wins unless this row needs more: a hint of 100 at level 2 with 19
    // pixels per level gives 157, so a rowWidth_ of 300 stays 300.
    size.setWidth(std::max(rowWidth_, size.width() + (LevelOf(index) + 1) * indentation_));
    return size;
}

DatabaseTreeView::DatabaseTreeView(QWidget* parent)
    : QListView(parent), delegate_(new DatabaseTreeDelegate(kIndentation, this))
{
    // A static initialiser runs once per process, so the factory is installed once however many
    // views are created.
    static const bool accessible = (QAccessible::installFactory(&DatabaseTreeAccessible::Factory), true);
    Q_UNUSED(accessible);
    setItemDelegate(delegate_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // firstVisibleRow relies on this mode: the scroll bar's value is the number of the top row.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setViewportCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    setTextElideMode(Qt::ElideNone); // long texts scroll, they are not cut
    // The selection stays as visible without the focus as with it.
    QPalette pal = palette();
    // Copies the active group's brushes into the inactive group, which Qt uses when the window is
    // not the active one.
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        pal.setBrush(QPalette::Inactive, role, pal.brush(QPalette::Active, role));
    setPalette(pal);
}

void DatabaseTreeView::setViewportCursor(Qt::CursorShape shape)
{
    viewport()->setCursor(shape);
}

void DatabaseTreeView::setDatabaseModel(DatabaseTreeModel* model)
{
    // Set before setModel, because that call can come back into overrides that compare an index's
    // model with model_.
    model_ = model;
    setModel(model);
}

DatabaseTreeModel::Index DatabaseTreeView::selectedEntry() const
{
    if (!model_ || !selectionModel())
        return hb::DatabaseTree::npos;
    // Single selection mode leaves at most one index here, so the first one is the answer.
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? hb::DatabaseTree::npos : model_->entryOf(selected.front());
}

void DatabaseTreeView::selectEntry(DatabaseTreeModel::Index entry)
{
    if (!model_ || entry >= model_->tree().size())
        return;
    // Must come first: under a collapsed ancestor rowOf gives -1 and indexOf an invalid index.
    model_->makeVisible(entry);
    setCurrentIndex(model_->indexOf(entry));
}

void DatabaseTreeView::setEntryExpanded(DatabaseTreeModel::Index entry, bool expanded)
{
    // Read before the model changes, since collapsing removes the selected row and the selection
    // with it. Descendants follow their entry directly in tree order: for entry 4 with subtreeEnd
    // 9, a selection at 5 to 8 gets hidden, while 4 itself and 9 keep their rows.
    const auto selected = selectedEntry();
    const bool selectionHides = !expanded && selected != hb::DatabaseTree::npos && selected > entry &&
                                selected < model_->tree().subtreeEnd(entry);
    model_->setExpanded(entry, expanded);
    // Collapsing the branch of the selected entry selects the collapsed one.
    if (selectionHides)
        setCurrentIndex(model_->indexOf(entry));
}

int DatabaseTreeView::rowCount() const
{
    return model_ ? model_->rowCount() : 0;
}

int DatabaseTreeView::firstVisibleRow() const
{
    return verticalScrollBar()->value();
}

int DatabaseTreeView::fullyVisibleRows() const
{
    // Whole rows only: 310 pixels at height 20 give 15. The minimum of 1 keeps paging moving in a
    // viewport lower than one row.
    return std::max(1, viewport()->height() / rowHeight_);
}

int DatabaseTreeView::contentWidth() const
{
    return std::max(delegate_->rowWidth(), viewport()->width());
}

void DatabaseTreeView::doItemsLayout()
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex first = model_ && model_->rowCount() > 0 ? model_->index(0) : QModelIndex();
    // The first row's hint stands for every row. The floor of 1 makes the height usable as a
    // divisor even for an empty model.
    rowHeight_ = std::max(
        {1, fontMetrics().height(), first.isValid() ? delegate_->sizeHint(option, first).height() : 0});
    // Goes past QListView on purpose, whose layout would store a position per row. It calls
    // updateGeometries, so rowHeight_ has to be current by now.
    QAbstractItemView::doItemsLayout();
}

QRect DatabaseTreeView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model_ || rowHeight_ == 0)
        return QRect();
    // With row 10 on top and height 20, row 12 lies at y = 40 and row 8 at -40, above the
    // viewport. Rows out of sight thus still get a valid rectangle.
    const int y = (index.row() - firstVisibleRow()) * rowHeight_;
    return QRect(-horizontalOffset(), y, contentWidth(), rowHeight_);
}

QModelIndex DatabaseTreeView::indexAt(const QPoint& point) const
{
    // Negative y needs its own test: division truncates towards zero, so -5 / 20 would hit the top
    // row.
    if (!model_ || rowHeight_ == 0 || point.y() < 0)
        return QModelIndex();
    // The x coordinate plays no part, so a point beside the text still finds its row.
    const qint64 row = qint64(firstVisibleRow()) + point.y() / rowHeight_;
    return row < rowCount() ? model_->index(int(row)) : QModelIndex();
}

void DatabaseTreeView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != model_)
        return;
    executeDelayedItemsLayout(); // the scroll range must know every row
    const int row = index.row();
    const int top = firstVisibleRow();
    const int visible = fullyVisibleRows();
    int newTop = top;
    switch (hint) {
    // No movement if the row is fully shown. With top 10 and 15 visible rows, 10 to 24 are shown;
    // row 30 gives 30 - 15 + 1 = 16, which puts it last.
    case EnsureVisible:
        if (row < top)
            newTop = row;
        else if (row >= top + visible)
            newTop = row - visible + 1;
        break;
    case PositionAtTop:
        newTop = row;
        break;
    case PositionAtBottom:
        newTop = row - visible + 1;
        break;
    case PositionAtCenter:
        newTop = row - visible / 2;
        break;
    }
    // The scroll bar clamps to its range, so a negative result or one past the end needs no check
    // here. The horizontal position stays as it is.
    verticalScrollBar()->setValue(newTop);
}

QModelIndex DatabaseTreeView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int count = rowCount();
    if (count == 0)
        return QModelIndex();
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return model_->index(0);
    int row = current.row();
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= fullyVisibleRows();
        break;
    case MovePageDown:
        row += fullyVisibleRows();
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = count - 1;
        break;
    // The row stays: moving between parent and child is done in keyPressEvent, for keys without
    // modifiers.
    case MoveLeft:
    case MoveRight:
        break;
    }
    // Paging past an end stops at it: row 35 of 40 plus 15 is 50, clamped to 39.
    return model_->index(std::clamp(row, 0, count - 1));
}

int DatabaseTreeView::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int DatabaseTreeView::verticalOffset() const
{
    // In pixels, unlike the scroll bar's value: top row 10 at height 20 gives 200.
    return firstVisibleRow() * rowHeight_;
}

void DatabaseTreeView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    if (!model_ || rowHeight_ == 0 || rowCount() == 0)
        return;
    const QRect r = rect.normalized();
    const int top = firstVisibleRow();
    const int first = std::clamp(top + std::max(0, r.top()) / rowHeight_, 0, rowCount() - 1);
    // The lower bound is 'first', so the range holds at least one row even if the rectangle lies
    // below the last one.
    const int last = std::clamp(top + std::max(0, r.bottom()) / rowHeight_, first, rowCount() - 1);
    selectionModel()->select(QItemSelection(model_->index(first), model_->index(last)), command);
}

QRegion DatabaseTreeView::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    const int top = firstVisibleRow();
    // One row beyond the full ones, for the row cut off at the bottom edge. Clipping to this span
    // keeps the region small for a selection of any length.
    const int bottom = top + fullyVisibleRows() + 1;
    for (const QItemSelectionRange& range : selection) {
        const int first = std::max(range.top(), top);
        const int last = std::min(range.bottom(), bottom);
        if (first <= last)
            region +=
                QRect(0, (first - top) * rowHeight_, viewport()->width(), (last - first + 1) * rowHeight_);
    }
    return region;
}

void DatabaseTreeView::paintEvent(QPaintEvent* event)
{
    if (!model_ || rowHeight_ == 0)
        return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex current = currentIndex();
    // Looked up at each paint and not remembered, so after scrolling the highlight belongs to the
    // row now under the pointer.
    const QModelIndex hover =
        viewport()->underMouse() ? indexAt(viewport()->mapFromGlobal(QCursor::pos())) : QModelIndex();
    const int top = firstVisibleRow();
    // Only rows touching the exposed area are drawn, so the cost does not grow with the tree.
    const int first = top + std::max(0, event->rect().top()) / rowHeight_;
    const int last = std::min(rowCount() - 1, top + event->rect().bottom() / rowHeight_);
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model_->index(row);
        QStyleOptionViewItem itemOption = option;
        itemOption.rect = visualRect(index);
        itemOption.state |= QStyle::State_Enabled;
        if (selectionModel()->isSelected(index))
            itemOption.state |= QStyle::State_Selected;
        if (index == current && hasFocus())
            itemOption.state |= QStyle::State_HasFocus;
        if (index == hover)
            itemOption.state |= QStyle::State_MouseOver;
        delegate_->paint(&painter, itemOption, index);
    }
}

void DatabaseTreeView::updateGeometries()
{
    // Before the first layout there is no height to divide by, and the vertical range stays
    // untouched.
    if (rowHeight_ > 0) {
        const int visible = fullyVisibleRows();
        verticalScrollBar()->setSingleStep(1);
        verticalScrollBar()->setPageStep(visible);
        // The largest value is the top row at which the last row is fully shown: 40 rows with 15
        // visible give 0 to 25.
        verticalScrollBar()->setRange(0, std::max(0, rowCount() - visible));
    }
    const int width = std::max(delegate_->rowWidth(), 0);
    horizontalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    // The base of QListView is called directly, because QListView would set the ranges from its
    // own layout.
    QAbstractItemView::updateGeometries();
}

void DatabaseTreeView::scrollContentsBy(int, int)
{
    // The vertical distance arrives in rows, not pixels, so the viewport is repainted instead of
    // shifted by it.
    viewport()->update();
}

void DatabaseTreeView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                   const QList<int>& roles)
{
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    // Screen readers hear a row open or close.
    if (QAccessible::isActive() && roles.contains(DatabaseTreeModel::ExpandedRole)) {
        QAccessible::State changed;
        changed.expanded = true;
        changed.collapsed = true;
        for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
            QAccessibleStateChangeEvent event(this, changed);
            event.setChild(row);
            QAccessible::updateAccessibility(&event);
        }
    }
}

void DatabaseTreeView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    // Scheduled, not run at once, so that several changes in a row share one layout.
    scheduleDelayedItemsLayout();
}

void DatabaseTreeView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    // The rows are still in the model at this point; the delayed layout counts them after they are
    // gone.
    scheduleDelayedItemsLayout();
}

QSize DatabaseTreeView::viewportSizeHint() const
{
    // Multiplied in 64 bits, since rows times height can exceed an int, then capped: 2 million
    // rows at height 20 are 40000000 pixels, reported as 16777216.
    return QSize(delegate_->rowWidth(), int(std::min<qint64>(qint64(rowCount()) * rowHeight_, 1 << 24)));
}

void DatabaseTreeView::setIndentation(int pixels)
{
    delegate_->setIndentation(pixels);
    // Each level shifts by its own multiple of the step, so a different level may now hold the
    // widest row.
    updateRowWidth();
    viewport()->update();
}

void DatabaseTreeView::updateRowWidth()
{
    if (!model_)
        return;
    // The widest row is one of the longest texts of some level.
    const hb::DatabaseTree& tree = model_->tree();
    // Indexed by level: the length of the longest text found there and its entry, npos while the
    // level has none. Comparing lengths over all entries leaves just one text per level to measure
    // with the font.
    std::vector<std::pair<std::size_t, DatabaseTreeModel::Index>> longest;
    for (DatabaseTreeModel::Index i = 0; i < tree.size(); ++i) {
        const std::uint32_t level = tree.level(i);
        if (level >= longest.size())
            longest.resize(level + 1, {0, hb::DatabaseTree::npos});
        // The npos test lets even an empty text claim its level; among equal lengths the first
        // entry stays.
        if (longest[level].second == hb::DatabaseTree::npos || tree.text(i).size() > longest[level].first)
            longest[level] = {tree.text(i).size(), i};
    }
    const QFontMetrics metrics(font());
    int width = 0;
    for (std::size_t level = 0; level < longest.size(); ++level) {
        if (longest[level].second == hb::DatabaseTree::npos)
            continue;
        const int textWidth = metrics.horizontalAdvance(longtext::Shown(tree.text(longest[level].second)));
        // Same offset as in paint, plus 8 pixels of margin: level 2 at 19 per level with a text of
        // 100 gives 57 + 100 + 8 = 165.
        width = std::max(width, int(level + 1) * delegate_->indentation() + textWidth + 8);
    }
    delegate_->setRowWidth(width);
    scheduleDelayedItemsLayout();
}

// Returns true if the click hit an expander and has been used up. The hit area comes from the same
// expanderRect that paint uses, on a rectangle already shifted by the horizontal scroll, so it
// matches what is drawn.
bool DatabaseTreeView::toggleAt(const QPoint& pos)
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || !index.data(DatabaseTreeModel::HasChildrenRole).toBool())
        return false;
    if (!delegate_->expanderRect(visualRect(index), LevelOf(index)).contains(pos))
        return false;
    const auto entry = model_->entryOf(index);
    setEntryExpanded(entry, !model_->isExpanded(entry));
    return true;
}

void DatabaseTreeView::mousePressEvent(QMouseEvent* event)
{
    // A click on an expander ends here and does not select the row it belongs to.
    if (event->button() == Qt::LeftButton && toggleAt(event->position().toPoint()))
        return;
    // Any button selects the entry under the mouse before anything else
    // (a popup menu then acts on it).
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && event->button() != Qt::LeftButton)
        setCurrentIndex(index);
    QListView::mousePressEvent(event);
}

void DatabaseTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid()) {
        const auto entry = model_->entryOf(index);
        // Goes through the view and not straight to the model, so that a selection inside a
        // closing branch moves to this entry.
        setEntryExpanded(entry, !model_->isExpanded(entry));
    }
    QListView::mouseDoubleClickEvent(event);
}

void DatabaseTreeView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex current = currentIndex();
    const auto entry = model_ ? model_->entryOf(current) : hb::DatabaseTree::npos;
    // The keypad flag is ignored so that the keypad's own plus and minus work; with any other
    // modifier the key goes to QListView.
    if (entry != hb::DatabaseTree::npos && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        const hb::DatabaseTree& tree = model_->tree();
        switch (event->key()) {
        case Qt::Key_Right:
            // The first press opens the branch, the next steps to entry + 1, which is the first
            // child in tree order. On an entry without children the key does nothing.
            if (tree.hasChildren(entry) && !model_->isExpanded(entry))
                setEntryExpanded(entry, true);
            else if (tree.hasChildren(entry))
                setCurrentIndex(model_->indexOf(entry + 1));
            return;
        case Qt::Key_Left:
            // An open branch closes first; otherwise the parent becomes current, and a top entry
            // stays put.
            if (tree.hasChildren(entry) && model_->isExpanded(entry))
                setEntryExpanded(entry, false);
            else if (tree.parent(entry) != hb::DatabaseTree::npos)
                setCurrentIndex(model_->indexOf(tree.parent(entry)));
            return;
        case Qt::Key_Plus:
            setEntryExpanded(entry, true);
            return;
        case Qt::Key_Minus:
            setEntryExpanded(entry, false);
            return;
        default:
            break;
        }
    }
    QListView::keyPressEvent(event);
}
