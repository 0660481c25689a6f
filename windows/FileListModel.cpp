/*
 * Serves one folder's file names to Qt views as a flat list with icons. list() checks the folder,
 * reads the names and swaps them in within a model reset; rowCount() and data() then answer from
 * that stored list without touching the disk. The two icons are loaded once in the constructor and
 * shared by the rows.
 */
#include "FileListModel.h"

#include "base/Errors.h"
#include "base/Platform.h"

#include <QApplication>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QStyle>

namespace {

// Judges by the ending alone, in any case: "SETUP.EXE" counts, "setup.exe.txt" does not.
bool IsProgramName(const QString& name)
{
    static const char* const suffixes[] = {".exe", ".com", ".bat", ".pif"};
    for (const char* suffix : suffixes) {
        if (name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

FileListModel::FileListModel(QObject* parent) : QAbstractListModel(parent), folder_(QDir::currentPath())
{
    fileIcon_ = QFileIconProvider().icon(QAbstractFileIconProvider::File);
    programIcon_ = QIcon::fromTheme(QStringLiteral("application-x-executable"),
                                    QApplication::style()->standardIcon(QStyle::SP_DesktopIcon));
}

void FileListModel::list(const QString& folder)
{
    // The checks run before any member changes, so a throw leaves the old listing in place.
    // Execute permission is asked for too, as on Unix a folder's entries cannot be reached without
    // it.
    const QFileInfo info(folder);
    int error = 0;
    if (!info.exists())
        error = hb::platform::kFolderNotFound;
    else if (!info.isDir())
        error = hb::platform::kNotAFolder;
    else if (!info.isReadable() || !info.isExecutable())
        error = hb::platform::kAccessDenied;
    if (error != 0)
        throw hb::Error("Cannot open folder \"" + QDir::toNativeSeparators(folder).toStdString() + "\". " +
                        hb::SystemReason(error));

    const QDir dir(info.absoluteFilePath());
    QStringList names =
        dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
    beginResetModel();
    // Stored as an absolute path, so a later change of the process's current folder does not alter
    // its meaning.
    folder_ = info.absoluteFilePath();
    names_ = std::move(names);
    endResetModel();
}

void FileListModel::clear()
{
    // Only the names go; folder() still gives the last folder listed.
    beginResetModel();
    names_.clear();
    endResetModel();
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(names_.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= names_.size())
        return {};
    const QString& name = names_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return name;
    case Qt::DecorationRole:
        return IsProgramName(name) ? programIcon_ : fileIcon_;
    default:
        return {};
    }
}
