#pragma once

#include "DatabaseTreeModel.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

class DatabaseTreeView;

// The database tree as screen readers see it: a tree whose children are its
// visible rows, each a tree item that tells its level (in its description,
// "уровень 2"), whether it can be expanded and whether it is expanded or
// collapsed. The view is a list underneath; without this its rows would read
// as a flat list. Row interfaces are made when asked for and dropped when
// the tree is replaced.
class DatabaseTreeAccessible : public QAccessibleWidget {
  public:
    explicit DatabaseTreeAccessible(DatabaseTreeView* view);
    ~DatabaseTreeAccessible() override;

    // For QAccessible::installFactory: the interface of every DatabaseTreeView.
    static QAccessibleInterface* Factory(const QString& className, QObject* object);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    DatabaseTreeView* view() const;

  private:
    void dropStaleItems() const;

    mutable QHash<DatabaseTreeModel::Index, QAccessible::Id> items_;
    mutable quint64 generation_ = 0;
};

// One entry of the database tree, while its row is visible.
class DatabaseTreeItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    DatabaseTreeItemAccessible(DatabaseTreeView* view, DatabaseTreeModel::Index entry, quint64 generation);

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    DatabaseTreeModel::Index entry() const { return entry_; }
    // The entry's row now, or -1.
    int row() const;

  private:
    QPointer<DatabaseTreeView> view_;
    DatabaseTreeModel::Index entry_;
    quint64 generation_;
};

// "уровень N" for a tree level counted from 0: what a screen reader says of a row.
QString AccessibleLevelText(std::uint32_t level);
