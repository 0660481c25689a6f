#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QString>
#include <array>
#include <memory>
#include <vector>

// The rows of the cross-reference grid: nick, hash, IP and the note of the
// (hash, IP) pair. The texts are copies, so the grid keeps showing its last
// fill after the tree it came from is replaced. Without rows it shows one
// empty row. Cells carry their own text colour (Qt::ForegroundRole), kept
// until the next fill; the note column can be made editable.
class CrossReferenceModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { NickColumn, HashColumn, IpColumn, NoteColumn, ColumnCount };

    struct Row {
        std::array<QString, ColumnCount> cells;
        std::array<QColor, ColumnCount> foreground; // invalid: the grid's normal colour
    };

    explicit CrossReferenceModel(QObject* parent = nullptr);

    // Replaces every row (one model reset).
    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }
    QString text(int row, int column) const;

    // The width in pixels of the widest text of a column in 'font'.
    int widestText(int column, const QFont& font) const;

    // Whether the note column may be edited in place.
    void setNotesEditable(bool editable) { notesEditable_ = editable; }
    bool notesEditable() const { return notesEditable_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    Row& rowAt(int row);

    std::vector<Row> rows_; // empty: the single blank row
    Row blank_;
    bool notesEditable_ = false;
    // Advances of the ASCII characters in the font last measured.
    mutable QFont asciiFont_;
    mutable std::unique_ptr<std::array<qreal, 128>> asciiAdvances_;
};
