#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

// A read-only table of texts with fixed headers, each cell with its own text
// colour (invalid: the view's normal colour). The texts are copies, so the
// table keeps showing its rows after the tree they came from is replaced.
class ResultTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    struct Row {
        QStringList cells;
        std::vector<QColor> foreground; // per column; may be shorter than cells
    };

    explicit ResultTableModel(QStringList headers, QObject* parent = nullptr);

    // Replaces every row (one model reset).
    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }
    QString text(int row, int column) const;

    // The header row and every data row as UTF-8 texts (for copying and CSV).
    std::vector<std::vector<std::string>> table() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    QStringList headers_;
    std::vector<Row> rows_;
};
