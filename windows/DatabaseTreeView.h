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
    void setIndentation(int indentation) { indentation_ = indentation; }
    void setRowWidth(int width) { rowWidth_ = width; }
    int rowWidth() const { return rowWidth_; }
    // Where the expander of a row at this level is drawn.
    QRect expanderRect(const QRect& row, int level) const;

  private:
    int indentation_;
    int rowWidth_ = 0;
};

// The database tree: a list of the model's visible rows that looks and acts
// like a tree view (expanders, indentation, Left/Right/+/- keys, double
// click toggles). Every row has the same height, so the geometry of a row is
// computed from its number and nothing is stored per row: QListView's own
// layout would keep a position per row (tens of megabytes at millions of
// rows). It stays a QListView for the accessibility that Qt gives lists.
class DatabaseTreeView : public QListView {
    Q_OBJECT
  public:
    static constexpr int kIndentation = 19; // pixels per level, unless set otherwise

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
    int indentation() const { return delegate_->indentation(); }
    void setIndentation(int pixels);
    // Row height in pixels (uniform).
    int rowHeight() const { return rowHeight_; }

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void doItemsLayout() override;

  protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    QSize viewportSizeHint() const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    bool toggleAt(const QPoint& pos);
    void setViewportCursor(Qt::CursorShape shape);

    int rowCount() const;
    int firstVisibleRow() const;
    int fullyVisibleRows() const;
    int contentWidth() const;

    DatabaseTreeModel* model_ = nullptr;
    DatabaseTreeDelegate* delegate_;
    int rowHeight_ = 0;
};
