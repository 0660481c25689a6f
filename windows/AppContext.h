#pragma once

#include "Dialogs.h"
#include "FsPath.h"
#include "config/Settings.h"
#include "config/TextEnvironment.h"

#include <QDir>
#include <QString>

// What every window needs from the program: the folder that holds
// settings.ini and notes.ini (the executable's folder; a temporary folder in
// tests), the code page and collation, and the dialog seam.
struct AppContext {
    QString folder; // absolute, without a trailing separator
    hb::TextEnvironment text;
    Dialogs* dialogs = nullptr;

    // True while a create, update or merge of a secondary window is writing;
    // the auto-update cycle waits for it, so two writers never meet on a file.
    bool writerRunning = false;

    QString filePath(const char* name) const { return QDir(folder).filePath(QString::fromUtf8(name)); }
    QString settingsPath() const { return filePath(hb::settings::kFileName); }
    QString notesPath() const { return filePath(hb::settings::kNotesFileName); }
};
