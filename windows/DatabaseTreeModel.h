#pragma once

#include "store/Database.h"

#include <QAbstractListModel>
#include <functional>
#include <vector>

// The database tree as the view sees it: only the rows that are visible now
// (entries whose ancestors are all expanded), as a flat list in tree order.
// The expanded state lives here, one bit per entry, so expanding everything
// costs one pass over the entries and no object per row. The view draws the
// indentation and the expander from the roles below.
class DatabaseTreeModel : public QAbstractListModel {
    Q_OBJECT
  public:
    using Index = hb::DatabaseTree::Index;
    enum Role {
        EntryRole = Qt::UserRole + 1, // absolute index of the entry (tree order)
        LevelRole,
        HasChildrenRole,
        ExpandedRole,
    };

    explicit DatabaseTreeModel(const hb::DatabaseTree& tree, QObject* parent = nullptr);

    // Around every change of the tree's entries: everything collapses.
    void beginTreeReset();
    void endTreeReset();

    const hb::DatabaseTree& tree() const { return tree_; }
    // Changes with every replacement of the tree's entries.
    quint64 generation() const { return generation_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    Index entryAt(int row) const;
    Index entryOf(const QModelIndex& index) const; // npos for an invalid index
    // The row showing the entry, or -1 when an ancestor is collapsed.
    int rowOf(Index entry) const;
    QModelIndex indexOf(Index entry) const { return index(rowOf(entry)); }

    bool isExpanded(Index entry) const { return entry < expanded_.size() && expanded_[entry]; }
    void setExpanded(Index entry, bool expanded);
    // Expands every ancestor of the entry, so that it gets a row.
    void makeVisible(Index entry);
    // Every entry expanded or collapsed, done as one layout change so that
    // the view's selection and current entry follow their entries.
    void expandAll();
    void collapseAll();

    // Text colour of an entry, asked for while painting; none by default.
    using ForegroundRule = std::function<QVariant(Index entry)>;
    void setForegroundRule(ForegroundRule rule) { foreground_ = std::move(rule); }

  private:
    void rebuildVisible();
    void changeLayout(const std::function<void()>& change);
    // Appends the visible entries below 'entry' (not the entry itself).
    void appendVisibleDescendants(Index entry, std::vector<Index>& out) const;

    const hb::DatabaseTree& tree_;
    std::vector<bool> expanded_;
    // Visible entries in tree order, strictly ascending; empty while every
    // entry is visible (row == entry), which saves 4 bytes per entry then.
    std::vector<Index> visible_;
    bool allVisible_ = false;
    quint64 generation_ = 0;
    ForegroundRule foreground_;
};
