#pragma once

#include <QString>

// settings.ini and notes.ini live in the program's folder. When a file
// cannot be made there, the text that says so, naming the folder; empty when
// the folder takes new files.
QString ProgramFolderWarning(const QString& folder);
