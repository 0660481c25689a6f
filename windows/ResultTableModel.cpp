/*
 * Serves rows of copied texts to Qt views and hands the same rows out as UTF-8. setRows swaps the
 * whole content inside one model reset, and data reads cells through text. Rows may be shorter
 * than the header: text answers an empty string for a missing cell, while table fills the gap.
 */
#include "ResultTableModel.h"

ResultTableModel::ResultTableModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers))
{
}

void ResultTableModel::setRows(std::vector<Row> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

QString ResultTableModel::text(int row, int column) const
{
    if (row < 0 || std::size_t(row) >= rows_.size() || column < 0 ||
        column >= rows_[std::size_t(row)].cells.size())
        return {};
    return rows_[std::size_t(row)].cells[column];
}

std::vector<std::vector<std::string>> ResultTableModel::table() const
{
    std::vector<std::vector<std::string>> table;
    table.reserve(rows_.size() + 1);
    const auto utf8 = [](const QStringList& cells) {
        std::vector<std::string> out;
        for (const QString& cell : cells)
            out.push_back(cell.toStdString());
        return out;
    };
    table.push_back(utf8(headers_));
    for (const Row& row : rows_) {
        // Padding is done on a copy, so the stored row stays as it was given. With 4 headers, a
        // row of 2 cells goes out with 2 empty ones added, which keeps the columns aligned.
        QStringList cells = row.cells;
        while (cells.size() < headers_.size())
            cells << QString();
        table.push_back(utf8(cells));
    }
    return table;
}

int ResultTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no rows under them.
    return parent.isValid() ? 0 : int(rows_.size());
}

int ResultTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(headers_.size());
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
        return text(index.row(), index.column());
    case Qt::ForegroundRole: {
        const Row& row = rows_[std::size_t(index.row())];
        const auto column = std::size_t(index.column());
        // The size test comes first because foreground may end before this column.
        if (column < row.foreground.size() && row.foreground[column].isValid())
            return row.foreground[column];
        return {};
    }
    default:
        return {};
    }
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section >= 0 && section < headers_.size() &&
        (role == Qt::DisplayRole || role == Qt::AccessibleTextRole))
        return headers_[section];
    // Everything else, such as the row numbers of a vertical header, comes from the base class.
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags ResultTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
