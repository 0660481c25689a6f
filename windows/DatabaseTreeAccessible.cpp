/*
 * Answers accessibility queries about the database tree by translating between screen positions,
 * visible rows and tree entries. The tree interface creates row items on demand in child(),
 * registers them with Qt and caches their ids by entry, so a row keeps its item while others open
 * or close around it. Items hold an entry and the model's generation rather than a row; they look
 * the row up when queried and turn invalid once the generation has moved on. Actions on an item go
 * back to the view, which changes the focus, selection or expansion.
 */
#include "DatabaseTreeAccessible.h"

#include "DatabaseTreeView.h"
#include "LongText.h"

#include <QItemSelectionModel>
#include <QWidget>
#include <QWindow>

QString AccessibleLevelText(std::uint32_t level)
{
    // Level 0 reads "уровень 1"; widening before the addition keeps the largest 32-bit level from
    // wrapping to 0.
    return QStringLiteral("уровень %1").arg(qulonglong(level) + 1);
}

DatabaseTreeAccessible::DatabaseTreeAccessible(DatabaseTreeView* view)
    : QAccessibleWidget(view, QAccessible::Tree)
{
}

DatabaseTreeAccessible::~DatabaseTreeAccessible()
{
    // Registered interfaces belong to Qt's cache, so they are deleted through their ids, not with
    // delete.
    for (const QAccessible::Id id : std::as_const(items_))
        QAccessible::deleteAccessibleInterface(id);
}

QAccessibleInterface* DatabaseTreeAccessible::Factory(const QString& className, QObject* object)
{
    if (className == QLatin1String("DatabaseTreeView") && object && object->isWidgetType())
        return new DatabaseTreeAccessible(static_cast<DatabaseTreeView*>(object));
    // Null lets Qt try its other factories for this object.
    return nullptr;
}

DatabaseTreeView* DatabaseTreeAccessible::view() const
{
    return static_cast<DatabaseTreeView*>(widget());
}

void DatabaseTreeAccessible::dropStaleItems() const
{
    // A new generation means entry numbers may now name other entries, so cached items must not be
    // reused. Without a model the generation counts as 0.
    const DatabaseTreeModel* model = view()->databaseModel();
    const quint64 generation = model ? model->generation() : 0;
    if (generation == generation_)
        return;
    for (const QAccessible::Id id : std::as_const(items_))
        QAccessible::deleteAccessibleInterface(id);
    items_.clear();
    generation_ = generation;
}

int DatabaseTreeAccessible::childCount() const
{
    const DatabaseTreeModel* model = view()->databaseModel();
    return model ? model->rowCount() : 0;
}

QAccessibleInterface* DatabaseTreeAccessible::child(int index) const
{
    DatabaseTreeModel* model = view()->databaseModel();
    if (!model || index < 0 || index >= model->rowCount())
        return nullptr;
    // Must come before the lookup, or an item of the replaced tree could be returned for the same
    // entry number.
    dropStaleItems();
    const DatabaseTreeModel::Index entry = model->entryAt(index);
    if (const auto found = items_.constFind(entry); found != items_.cend()) {
        // If the id no longer leads to an interface, a new one is made below and takes its place
        // in the hash.
        if (QAccessibleInterface* item = QAccessible::accessibleInterface(*found))
            return item;
    }
    auto* item = new DatabaseTreeItemAccessible(view(), entry, generation_);
    items_.insert(entry, QAccessible::registerAccessibleInterface(item));
    return item;
}

int DatabaseTreeAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    const auto* item = dynamic_cast<const DatabaseTreeItemAccessible*>(child);
    // An item of another tree view, or one whose entry is hidden, gives -1.
    return item && item->isValid() && item->parent() == this ? item->row() : -1;
}

QAccessibleInterface* DatabaseTreeAccessible::childAt(int x, int y) const
{
    const QWidget* viewport = view()->viewport();
    const QModelIndex index = view()->indexAt(viewport->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(index.row()) : nullptr;
}

QAccessibleInterface* DatabaseTreeAccessible::focusChild() const
{
    const QModelIndex current = view()->currentIndex();
    if (view()->hasFocus() && current.isValid())
        return child(current.row());
    return nullptr;
}

DatabaseTreeItemAccessible::DatabaseTreeItemAccessible(DatabaseTreeView* view, DatabaseTreeModel::Index entry,
                                                       quint64 generation)
    : view_(view), entry_(entry), generation_(generation)
{
}

bool DatabaseTreeItemAccessible::isValid() const
{
    if (!view_ || !view_->databaseModel())
        return false;
    const DatabaseTreeModel* model = view_->databaseModel();
    // An entry hidden by a collapsed ancestor still counts as valid; row() gives -1 for it.
    return model->generation() == generation_ && entry_ < model->tree().size();
}

int DatabaseTreeItemAccessible::row() const
{
    return isValid() ? view_->databaseModel()->rowOf(entry_) : -1;
}

QWindow* DatabaseTreeItemAccessible::window() const
{
    return view_ ? view_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* DatabaseTreeItemAccessible::parent() const
{
    return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
}

QString DatabaseTreeItemAccessible::text(QAccessible::Text t) const
{
    if (!isValid())
        return QString();
    const hb::DatabaseTree& tree = view_->databaseModel()->tree();
    switch (t) {
    case QAccessible::Name:
        return longtext::Shown(tree.text(entry_)); // as drawn: cut when very long
    case QAccessible::Description:
        return AccessibleLevelText(tree.level(entry_));
    default:
        return QString();
    }
}

QRect DatabaseTreeItemAccessible::rect() const
{
    const int r = row();
    if (r < 0)
        return QRect();
    const QRect area = view_->visualRect(view_->databaseModel()->index(r));
    const QWidget* viewport = view_->viewport();
    // Only the part inside the viewport counts: a 20-pixel row with 12 pixels above the top edge
    // reports a height of 8, and a row scrolled out reports an empty rectangle.
    const QRect shown = area.intersected(viewport->rect());
    if (shown.isEmpty())
        return QRect();
    return QRect(viewport->mapToGlobal(shown.topLeft()), shown.size());
}

QAccessible::State DatabaseTreeItemAccessible::state() const
{
    QAccessible::State state;
    const int r = row();
    // Covers a replaced tree, a missing view and a row hidden in a collapsed branch alike.
    if (r < 0) {
        state.invalid = true;
        state.invisible = true;
        return state;
    }
    const DatabaseTreeModel* model = view_->databaseModel();
    const QModelIndex index = model->index(r);
    state.selectable = true;
    state.focusable = true;
    if (view_->selectionModel() && view_->selectionModel()->isSelected(index))
        state.selected = true;
    if (view_->hasFocus() && view_->currentIndex() == index)
        state.focused = true;
    if (model->tree().hasChildren(entry_)) {
        state.expandable = true;
        if (model->isExpanded(entry_))
            state.expanded = true;
        else
            state.collapsed = true;
    }
    if (rect().isEmpty())
        state.offscreen = true;
    return state;
}

void* DatabaseTreeItemAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast shifts the pointer to the action base; a void* to the whole object would be misread
    // by Qt.
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
}

QStringList DatabaseTreeItemAccessible::actionNames() const
{
    if (row() < 0)
        return {};
    if (view_->databaseModel()->tree().hasChildren(entry_))
        return {setFocusAction(), toggleAction()};
    return {setFocusAction()};
}

void DatabaseTreeItemAccessible::doAction(const QString& actionName)
{
    // The row may have vanished since the action names were read.
    if (row() < 0)
        return;
    if (actionName == setFocusAction()) {
        view_->setFocus();
        view_->selectEntry(entry_);
    } else if (actionName == toggleAction() && view_->databaseModel()->tree().hasChildren(entry_)) {
        view_->setEntryExpanded(entry_, !view_->databaseModel()->isExpanded(entry_));
    }
}
