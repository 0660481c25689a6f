#include "ProgramFolder.h"

#include <QDir>
#include <QTemporaryFile>

QString ProgramFolderWarning(const QString& folder)
{
    // Trying is the only sure test: permissions, read-only mounts and
    // access lists all have their say.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".hashbase-XXXXXX")));
    if (probe.open())
        return QString();
    return QStringLiteral("В папку программы нельзя записать файлы:\n%1\n\n"
                          "Настройки (settings.ini) и примечания (notes.ini) хранятся в этой папке, "
                          "поэтому сохранить их не получится: каждая такая попытка закончится сообщением "
                          "об ошибке. Установите программу в папку, открытую для записи, например "
                          "в домашнюю.")
        .arg(QDir::toNativeSeparators(folder));
}
