/*
 * Presents a tree as a flat list of its visible entries, so a list view can draw it. Entries are
 * numbered depth first, a subtree filling the range from its entry up to subtreeEnd(); the flags
 * in expanded_ and the ascending list visible_ build on that. When no entry is hidden, allVisible_
 * can replace the list, and a row then equals its entry number. Single entries open and close
 * through row insertions and removals, whole-tree changes go through changeLayout(), and replacing
 * the tree needs beginTreeReset() before and endTreeReset() after.
 */
#include "DatabaseTreeModel.h"

#include "LongText.h"

#include <algorithm>

DatabaseTreeModel::DatabaseTreeModel(const hb::DatabaseTree& tree, QObject* parent)
    : QAbstractListModel(parent), tree_(tree)
{
    rebuildVisible();
}

void DatabaseTreeModel::beginTreeReset()
{
    beginResetModel();
}

void DatabaseTreeModel::endTreeReset()
{
    // Holders of entry numbers compare this counter to learn that their numbers are stale.
    ++generation_;
    rebuildVisible();
    endResetModel();
}

void DatabaseTreeModel::rebuildVisible()
{
    expanded_.assign(tree_.size(), false);
    visible_.clear();
    visible_.shrink_to_fit();
    allVisible_ = false;
    // Jumping to the subtree's end skips descendants: with entries 1 and 2 under 0, and 3 a root,
    // the list becomes 0, 3.
    for (Index i = 0; i < tree_.size(); i = tree_.subtreeEnd(i))
        visible_.push_back(i);
    // Only roots are visible; when every root is a leaf that is everything.
    if (visible_.size() == tree_.size()) {
        allVisible_ = true;
        visible_ = {};
    }
}

int DatabaseTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return static_cast<int>(allVisible_ ? tree_.size() : visible_.size());
}

DatabaseTreeModel::Index DatabaseTreeModel::entryAt(int row) const
{
    return allVisible_ ? static_cast<Index>(row) : visible_[static_cast<std::size_t>(row)];
}

DatabaseTreeModel::Index DatabaseTreeModel::entryOf(const QModelIndex& index) const
{
    // entryAt() does no range check, so an outdated row must be stopped here.
    if (!index.isValid() || index.model() != this || index.row() >= rowCount())
        return hb::DatabaseTree::npos;
    return entryAt(index.row());
}

int DatabaseTreeModel::rowOf(Index entry) const
{
    if (entry >= tree_.size())
        return -1;
    if (allVisible_)
        return static_cast<int>(entry);
    // Binary search works because visible_ stays in ascending entry order; a hidden entry lands on
    // a larger neighbour or the end.
    const auto it = std::lower_bound(visible_.begin(), visible_.end(), entry);
    if (it == visible_.end() || *it != entry)
        return -1;
    return static_cast<int>(it - visible_.begin());
}

QVariant DatabaseTreeModel::data(const QModelIndex& index, int role) const
{
    const Index entry = entryOf(index);
    if (entry == hb::DatabaseTree::npos)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return longtext::Shown(tree_.text(entry));
    case Qt::ForegroundRole:
        return foreground_ ? foreground_(entry) : QVariant();
    case EntryRole:
        return QVariant::fromValue(entry);
    case LevelRole:
        return QVariant::fromValue(tree_.level(entry));
    case HasChildrenRole:
        return tree_.hasChildren(entry);
    case ExpandedRole:
        return isExpanded(entry);
    default:
        return {};
    }
}

Qt::ItemFlags DatabaseTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void DatabaseTreeModel::appendVisibleDescendants(Index entry, std::vector<Index>& out) const
{
    const Index end = tree_.subtreeEnd(entry);
    Index i = entry + 1;
    while (i < end) {
        out.push_back(i);
        // A closed entry is listed but its subtree is jumped over; for a leaf both branches give i
        // + 1.
        i = isExpanded(i) ? i + 1 : tree_.subtreeEnd(i);
    }
}

void DatabaseTreeModel::setExpanded(Index entry, bool expanded)
{
    if (entry >= tree_.size() || isExpanded(entry) == expanded)
        return;
    if (!tree_.hasChildren(entry)) {
        expanded_[entry] = expanded;
        return;
    }
    const int row = rowOf(entry);
    if (row < 0) { // hidden: only its own state changes
        expanded_[entry] = expanded;
        return;
    }
    if (allVisible_) { // about to hide rows: keep an explicit list again
        visible_.resize(tree_.size());
        for (Index i = 0; i < tree_.size(); ++i)
            visible_[i] = i;
        allVisible_ = false;
    }
    // Taken only after the list may have been resized above, which would invalidate the iterator.
    const auto first = visible_.begin() + row + 1;
    if (expanded) {
        expanded_[entry] = true;
        std::vector<Index> rows;
        appendVisibleDescendants(entry, rows);
        beginInsertRows(QModelIndex(), row + 1, row + static_cast<int>(rows.size()));
        visible_.insert(first, rows.begin(), rows.end());
        endInsertRows();
    } else {
        // With rows 0, 1, 2, 3 and entry 0 ending at 3, closing it finds count 2 and removes rows
        // 1 to 2. Flags inside the closed branch stay, so reopening restores its shape.
        const auto last = std::lower_bound(first, visible_.end(), tree_.subtreeEnd(entry));
        const int count = static_cast<int>(last - first);
        beginRemoveRows(QModelIndex(), row + 1, row + count);
        visible_.erase(first, last);
        expanded_[entry] = false;
        endRemoveRows();
    }
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {ExpandedRole});
}

void DatabaseTreeModel::makeVisible(Index entry)
{
    if (entry >= tree_.size() || rowOf(entry) >= 0)
        return;
    std::vector<Index> ancestors;
    for (Index p = tree_.parent(entry); p != hb::DatabaseTree::npos; p = tree_.parent(p))
        ancestors.push_back(p);
    // From the root down, so each ancestor already has a row when its turn comes and its children
    // are inserted as rows.
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it)
        setExpanded(*it, true);
}

void DatabaseTreeModel::changeLayout(const std::function<void()>& change)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<Index> entries;
    // Entries are noted before the change, as the old rows lose their meaning with it.
    entries.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& i : before)
        entries.push_back(entryOf(i));
    change();
    QModelIndexList after;
    after.reserve(before.size());
    for (Index entry : entries) {
        // An entry that lost its row is represented by its nearest visible ancestor.
        int row = -1;
        // After closing entry 0, a persistent index on its child 2 moves to the row of 0.
        for (Index e = entry; e != hb::DatabaseTree::npos && row < 0; e = tree_.parent(e))
            row = rowOf(e);
        after.push_back(row < 0 ? QModelIndex() : index(row));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void DatabaseTreeModel::expandAll()
{
    changeLayout([this] {
        expanded_.assign(tree_.size(), true);
        visible_ = {};
        // The flag stands for the full list, so no array of all entry numbers is kept.
        allVisible_ = true;
    });
}

void DatabaseTreeModel::collapseAll()
{
    changeLayout([this] {
        const std::size_t n = tree_.size();
        expanded_.assign(n, false);
        visible_ = {};
        allVisible_ = false;
        for (Index i = 0; i < n; i = tree_.subtreeEnd(i))
            visible_.push_back(i);
        // With no hidden descendants the list would equal the entry numbers, so the flag replaces
        // it.
        if (visible_.size() == n) {
            allVisible_ = true;
            visible_ = {};
        }
    });
}
