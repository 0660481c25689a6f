#pragma once

#include "DatabaseTreeModel.h"

#include <QListView>
#include <QStyledItemDelegate>

// Draws one row of the database tree: the indentation of its level, the
// expander of an entry with children, then its text.
class DatabaseTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    explicit DatabaseTreeDelegate(int indentation, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    int indentation() const { return indentation_; }
    void setRowWidth(int width) { rowWidth_ = width; }
    // Where the expander of a row at this level is drawn.
    QRect expanderRect(const QRect& row, int level) const;

  private:
    int indentation_;
    int rowWidth_ = 0;
};

// The database tree: a list of the model's visible rows that looks and acts
// like a tree view (expanders, indentation, Left/Right/+/-/* keys, double
// click toggles). Holding no object per row keeps it fluid at millions of
// entries, all expanded.
class DatabaseTreeView : public QListView {
    Q_OBJECT
  public:
    static constexpr int kIndentation = 19;

    explicit DatabaseTreeView(QWidget* parent = nullptr);

    void setDatabaseModel(DatabaseTreeModel* model);
    DatabaseTreeModel* databaseModel() const { return model_; }

    // The selected entry, or npos.
    DatabaseTreeModel::Index selectedEntry() const;
    // Selects the entry (expanding its ancestors) and makes it current.
    void selectEntry(DatabaseTreeModel::Index entry);
    // Expands or collapses one entry; collapsing the branch of the selected
    // entry selects the collapsed entry.
    void setEntryExpanded(DatabaseTreeModel::Index entry, bool expanded);
    // Sizes the rows to the widest text (after each load).
    void updateRowWidth();
    // Row height in pixels (uniform).
    int rowHeight() const;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    bool toggleAt(const QPoint& pos);
    void setViewportCursor(Qt::CursorShape shape);

    DatabaseTreeModel* model_ = nullptr;
    DatabaseTreeDelegate* delegate_;
};
