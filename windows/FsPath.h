#pragma once

#include <QFile>
#include <QString>

#include <string>

// The one conversion of a window's path to the bytes the core opens: the
// file system's own encoding, so that names which are not UTF-8 still open.
inline std::string ToFsPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}
