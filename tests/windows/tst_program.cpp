#include "ApplicationIcon.h"
#include "Dialogs.h"
#include "ProgramFolder.h"
#include "QtTranslations.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <unistd.h>

namespace {

// Runs 'look' on the modal window that the next call opens, then rejects it.
void WhenModalShows(std::function<void(QWidget*)> look)
{
    QTimer::singleShot(0, [look = std::move(look)] {
        QWidget* modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        look(modal);
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
        else if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    });
}

QStringList ButtonTexts(QWidget* window)
{
    QStringList texts;
    for (QPushButton* button : window->findChildren<QPushButton*>())
        if (!button->text().isEmpty())
            texts << button->text();
    texts.sort();
    return texts;
}

} // namespace

// What the program sets up around its windows: Qt's Russian texts and the
// check of the folder that keeps settings.ini and notes.ini.
class TestProgram : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { QVERIFY(InstallQtTranslations(*qApp)); }

    // Each small size is drawn for itself: no size is scaled from another,
    // and every pixel is either fully drawn or fully clear (no blur).
    void iconIsDrawnForEachSmallSize()
    {
        const QIcon icon = ApplicationIcon();
        QCOMPARE(icon.availableSizes(), (QList<QSize>{{16, 16}, {24, 24}, {32, 32}}));
        for (int size : {16, 24, 32}) {
            const QImage image =
                icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(image.size(), QSize(size, size));
            int drawn = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    const int alpha = qAlpha(image.pixel(x, y));
                    QVERIFY2(alpha == 0 || alpha == 255,
                             qPrintable(QStringLiteral("%1 px at %2,%3").arg(size).arg(x).arg(y)));
                    drawn += alpha == 255;
                }
            QVERIFY(drawn > size * size * 3 / 4);
            // The hash sign is white on the blue ground.
            QCOMPARE(image.pixel(size == 16   ? 5
                                 : size == 24 ? 4
                                              : 6,
                                 size == 16 ? 3 : 4),
                     qRgb(255, 255, 255));
        }
    }

    void fileDialogSpeaksRussian()
    {
        QtDialogs dialogs;
        QStringList buttons, labels;
        WhenModalShows([&](QWidget* window) {
            QVERIFY(qobject_cast<QFileDialog*>(window));
            buttons = ButtonTexts(window);
            for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
                labels << window->findChild<QLabel*>(QString::fromLatin1(name))->text();
        });
        const QString chosen = dialogs.getOpenFileName(nullptr, QStringLiteral("Открыть базу"), QString(),
                                                       {QStringLiteral("Текстовый документ (*.txt)")});
        QVERIFY(chosen.isEmpty());
        QCOMPARE(buttons, (QStringList{QStringLiteral("&Открыть"), QStringLiteral("Отмена")}));
        QCOMPARE(labels, (QStringList{QStringLiteral("Перейти к:"), QStringLiteral("&Имя файла:"),
                                      QStringLiteral("Типы файлов:")}));
    }

    void messageBoxStandardButtonsSpeakRussian()
    {
        QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("?"),
                        QMessageBox::Save | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(ButtonTexts(&box), (QStringList{QStringLiteral("&Да"), QStringLiteral("&Нет"),
                                                 QStringLiteral("Отмена"), QStringLiteral("Сохранить")}));
    }

    // The error texts of the program itself are not Qt's: they stay as written.
    void errorBoxKeepsItsOwnText()
    {
        QtDialogs dialogs;
        QString text;
        WhenModalShows([&](QWidget* window) { text = static_cast<QMessageBox*>(window)->text(); });
        dialogs.showError(nullptr, QStringLiteral("Unable to write to /x/settings.ini"));
        QCOMPARE(text, QStringLiteral("Unable to write to /x/settings.ini."));
    }

    void programFolderWarningNamesTheFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QCOMPARE(ProgramFolderWarning(dir.path()), QString());
        // The probe leaves nothing behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());

        QStringList unwritable;
        // A folder under a plain file takes no files, whoever asks.
        QFile file(dir.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        unwritable << dir.filePath(QStringLiteral("file/HashBase"));
        // Permissions bind everyone but the superuser.
        if (geteuid() != 0) {
            const QString locked = dir.filePath(QStringLiteral("папка"));
            QVERIFY(QDir().mkdir(locked));
            QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
            unwritable << locked;
        }
        for (const QString& folder : unwritable) {
            const QString warning = ProgramFolderWarning(folder);
            QVERIFY2(warning.contains(QLatin1Char('\n') + folder + QLatin1Char('\n')), qPrintable(warning));
            QVERIFY(warning.contains(QLatin1String("settings.ini")));
            QVERIFY(warning.contains(QLatin1String("notes.ini")));
        }
    }
};

QTEST_MAIN(TestProgram)
#include "tst_program.moc"
