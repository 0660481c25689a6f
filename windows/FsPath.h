#pragma once

#include <QFile>
#include <QString>

#include <string>

// The one conversion of a window's path to the bytes the core opens: the
// file system's own encoding, so that names which are not UTF-8 still open.
// On Windows the core takes UTF-8 and opens files by their UTF-16 names.
inline std::string ToFsPath(const QString& path)
{
#ifdef Q_OS_WIN
    return path.toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}
