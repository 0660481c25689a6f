/*
 * Serves a flat table of nick, hash, IP and note cells to a view, and measures how wide a column's
 * text is. setRows() swaps in a complete set of rows inside a model reset; data() and setData()
 * then read and change single cells. While the row list is empty, cell access goes to one spare
 * blank row, so the view still has a row to draw. widestText() works on the stored rows and keeps
 * a table of character widths between calls.
 */
#include "CrossReferenceModel.h"

#include "LongText.h"

#include <QFontMetricsF>
#include <QSet>
#include <cmath>

namespace {

const char* const kHeaders[CrossReferenceModel::ColumnCount] = {"Ник", "Хеш", "IP", "Примечания"};

} // namespace

CrossReferenceModel::CrossReferenceModel(QObject* parent) : QAbstractTableModel(parent) {}

void CrossReferenceModel::setRows(std::vector<Row> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    // Text or colours put into the blank row must not come back when the list is next empty.
    blank_ = Row();
    endResetModel();
}

QString CrossReferenceModel::text(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= ColumnCount)
        return {};
    return rows_.empty() ? blank_.cells[column] : rows_[std::size_t(row)].cells[column];
}

CrossReferenceModel::Row& CrossReferenceModel::rowAt(int row)
{
    return rows_.empty() ? blank_ : rows_[std::size_t(row)];
}

int CrossReferenceModel::rowCount(const QModelIndex& parent) const
{
    // With no rows the count is still 1, so row 0 is valid although rows_[0] does not exist.
    return parent.isValid() ? 0 : std::max<int>(1, int(rows_.size()));
}

int CrossReferenceModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CrossReferenceModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    switch (role) {
    // The editor gets the full text, since saving a shortened one would lose the rest.
    case Qt::EditRole:
        return text(index.row(), index.column());
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // A note is at most 2047 characters; the entries' texts have no limit.
        if (index.column() == NoteColumn)
            return text(index.row(), index.column());
        return longtext::Shown(text(index.row(), index.column()));
    case Qt::ForegroundRole: {
        const Row& row = rows_.empty() ? blank_ : rows_[std::size_t(index.row())];
        const QColor& colour = row.foreground[std::size_t(index.column())];
        // An empty variant leaves the colour to the view's palette.
        return colour.isValid() ? QVariant(colour) : QVariant();
    }
    default:
        return {};
    }
}

bool CrossReferenceModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return false;
    Row& row = rowAt(index.row());
    const auto column = std::size_t(index.column());
    if (role == Qt::EditRole) {
        row.cells[column] = value.toString();
    } else if (role == Qt::ForegroundRole) {
        row.foreground[column] = value.value<QColor>();
    } else {
        return false;
    }
    // Tells views which cell and role changed; other roles were refused above without a signal.
    emit dataChanged(index, index, {role});
    return true;
}

QVariant CrossReferenceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return QString::fromUtf8(kHeaders[section]);
    return {};
}

int CrossReferenceModel::widestText(int column, const QFont& font) const
{
    // Shaping every text costs milliseconds for a few thousand rows. The sum
    // of the characters' own advances differs from the shaped width only by
    // kerning, so only the texts whose sum is near the widest are shaped.
    constexpr qreal kKerningSlack = 3;
    const QFontMetricsF metrics(font);
    // The table is rebuilt when the font differs from the last call's, as character widths hold
    // for one font.
    if (asciiFont_ != font || !asciiAdvances_) {
        asciiAdvances_ = std::make_unique<std::array<qreal, 128>>();
        for (int c = 0; c < 128; ++c)
            (*asciiAdvances_)[std::size_t(c)] = metrics.horizontalAdvance(QChar(c));
        asciiFont_ = font;
    }
    const std::array<qreal, 128>& ascii = *asciiAdvances_;
    std::vector<qreal> estimates(rows_.size());
    qreal widestEstimate = 0;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        qreal sum = 0;
        for (const QChar ch : longtext::Shown(rows_[r].cells[std::size_t(column)]))
            sum += ch.unicode() < 128 ? ascii[ch.unicode()] : metrics.horizontalAdvance(ch);
        estimates[r] = sum;
        widestEstimate = std::max(widestEstimate, sum);
    }
    qreal widest = 0;
    QSet<QString> measured; // a nick or an IP often fills the whole column
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const QString text = longtext::Shown(rows_[r].cells[std::size_t(column)]);
        // With sums 120, 118 and 90, the first two are shaped (118 + 3 >= 120) and the third is
        // skipped; a repeated text is shaped once.
        if (estimates[r] + kKerningSlack >= widestEstimate && !measured.contains(text)) {
            measured.insert(text);
            widest = std::max(widest, metrics.horizontalAdvance(text));
        }
    }
    // Rounded up, so a width of 80.2 gives 81 and the text is not clipped.
    return int(std::ceil(widest));
}

Qt::ItemFlags CrossReferenceModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (notesEditable_ && index.column() == NoteColumn)
        flags |= Qt::ItemIsEditable;
    return flags;
}
