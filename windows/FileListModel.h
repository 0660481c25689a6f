#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QString>
#include <QStringList>

// The ordinary files of one folder (no subfolders, no hidden or special
// files), sorted by name, each with an icon. The listing is a snapshot taken
// by list(); nothing watches the folder afterwards.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit FileListModel(QObject* parent = nullptr);

    // The folder of the last listing; at first the process's current folder.
    const QString& folder() const { return folder_; }
    const QString& fileName(int row) const { return names_.at(row); }

    // Lists folder (absolute or relative to the current folder). Throws
    // hb::Error when it names no readable folder; the model is then unchanged.
    void list(const QString& folder);
    void clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    QString folder_;
    QStringList names_;
    QIcon fileIcon_;
    QIcon programIcon_;
};
