/*
 * Starts the windowed program: it answers the command-line switches, sets up Qt, loads the text
 * settings, then builds the windows and runs the event loop. One AppContext and one OpenDatabase
 * live on main's stack and are passed to the windows, so they are declared first and destroyed
 * last. The windows also refer to each other, and those links are completed by setters before the
 * first window is shown.
 */
#include "AppContext.h"
#include "ApplicationIcon.h"
#include "Dialogs.h"
#include "OpenDatabase.h"
#include "ProgramFolder.h"
#include "QtTranslations.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"
#include "Unit5.h"
#include "WindowLinks.h"
#include "base/LargeBuffer.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    hb::ReturnLargeBlocksWhenFreed();
    // Answered before any window: they need no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs("Usage: hashbase [--help] [--version]\n"
                       "\n"
                       "The window \"База хешей, ников и IP\": a database of players' hashes, nicks and\n"
                       "IP addresses gathered from game-server logs. It opens the database it showed\n"
                       "last; settings.ini and notes.ini are kept beside the executable.\n"
                       "hashbase-cli does the same work for scripts.\n",
                       stdout);
            return 0;
        }
        // The first recognised switch in argument order decides the output; other arguments are
        // skipped here and reach QApplication.
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("hashbase " HASHBASE_VERSION "\n", stdout);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setWindowIcon(ApplicationIcon());
    if (!InstallQtTranslations(app))
        std::fputs("hashbase: Qt's Russian translations are not installed; its dialogs speak English\n",
                   stderr);

    QtDialogs dialogs;
    AppContext context;
    // applicationDirPath() needs the application object, so this must stay below the construction
    // of app.
    context.folder = QCoreApplication::applicationDirPath();
    context.dialogs = &dialogs;
    try {
        context.text = hb::TextEnvironment::Load(ToFsPath(context.settingsPath()));
    } catch (const std::exception& error) {
        // A code page or locale that this machine does not know: run with the defaults.
        dialogs.showError(nullptr, error);
        context.text = hb::TextEnvironment::Load(std::string());
    }

    // The database shown, shared by the main window and the links window.
    OpenDatabase database(context.text);
    // The windows live until the end; the secondary ones are shown modally.
    TForm1 Form1(context, database);
    TForm2 Form2(context, &Form1);
    TForm3 Form3(context, &Form1);
    TForm4 Form4(context, &Form1);
    // Form2 is built before Form3, so it gets that pointer by a setter; Form1 likewise, since the
    // other three take its address when constructed.
    Form2.setMergeWindow(&Form3);
    Form1.setSecondaryWindows(&Form2, &Form3, &Form4);
    TForm5 Form5(context, database, &Form1);
    ConnectLinksWindow(Form1, Form5);

    Form1.show();
    // Checked after show(), so that the message has a shown window as its parent.
    const QString folderWarning = ProgramFolderWarning(context.folder);
    if (!folderWarning.isEmpty())
        dialogs.showMessage(&Form1, Dialogs::Icon::Warning, ApplicationTitle(), folderWarning);
    return app.exec();
}
