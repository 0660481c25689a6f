#pragma once

class QCoreApplication;

// Qt's own texts (the standard buttons of message boxes, the file dialogs) in
// Russian, the language of the windows. The catalogue is looked for in Qt's
// translations folder, then in "translations" beside the executable. Returns
// false when neither holds it: Qt's texts stay in English then.
bool InstallQtTranslations(QCoreApplication& app);
