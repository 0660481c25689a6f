/*
 * Shows the program's modal boxes and file choosers with Qt's own QMessageBox and QFileDialog. The
 * exception overload of showError passes its text to the virtual one, which builds caption and
 * message with ApplicationTitle and ErrorBoxText. Message and task boxes take their icon from
 * ToMessageBoxIcon, and task boxes turn the clicked button back into the caller's number. Nothing
 * is kept between calls; each one blocks until its dialog closes.
 */
#include "Dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {

QMessageBox::Icon ToMessageBoxIcon(Dialogs::Icon icon)
{
    switch (icon) {
    case Dialogs::Icon::Information:
        return QMessageBox::Information;
    case Dialogs::Icon::Question:
        return QMessageBox::Question;
    case Dialogs::Icon::Warning:
        return QMessageBox::Warning;
    case Dialogs::Icon::Error:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

} // namespace

// Not virtual: it ends in the virtual overload, so an implementation that replaces only that one
// receives exceptions too. what() is read as UTF-8.
void Dialogs::showError(QWidget* parent, const std::exception& error)
{
    showError(parent, QString::fromUtf8(error.what()));
}

QString ApplicationTitle()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (name.isEmpty())
        name = QCoreApplication::applicationName();
    // Cuts at the first dot, not the last: "VIEWER.1.EXE" becomes "VIEWER", then "Viewer" below.
    // The first letter keeps the case it has in the file name.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString ErrorBoxText(const QString& message)
{
    // Compares character codes: letters and digits lie above '.', so "Disk full" becomes "Disk
    // full.", while a text ending in '.' or '!' stays as it is. The empty check must come first,
    // since back() needs a character.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

void QtDialogs::showError(QWidget* parent, const QString& message)
{
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), ErrorBoxText(message), QMessageBox::Ok,
                    parent);
    box.exec();
}

void QtDialogs::showMessage(QWidget* parent, Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(ToMessageBoxIcon(icon), title, text, QMessageBox::Ok, parent);
    box.exec();
}

int QtDialogs::showTaskDialog(QWidget* parent, const TaskDialog& dialog)
{
    QMessageBox box(ToMessageBoxIcon(dialog.icon), dialog.title, dialog.text, QMessageBox::NoButton, parent);
    if (dialog.buttons.empty()) {
        box.addButton(QMessageBox::Ok);
        box.exec();
        return kOk;
    }
    // Pairs each button with its result, because exec() returns no usable number for buttons added
    // by text; the click is found by comparing pointers.
    std::vector<std::pair<QAbstractButton*, int>> results;
    for (const TaskButton& button : dialog.buttons)
        results.emplace_back(box.addButton(button.text, QMessageBox::AcceptRole), button.result);
    // front() is valid because an empty button list has returned above. If several buttons share
    // the default result, the last of them becomes the default.
    QAbstractButton* defaultButton = results.front().first;
    for (const auto& [button, result] : results) {
        if (dialog.defaultResult && *dialog.defaultResult == result)
            defaultButton = button;
    }
    // The cast holds because addButton with a text and a role creates a QPushButton.
    box.setDefaultButton(static_cast<QPushButton*>(defaultButton));
    box.exec();
    for (const auto& [button, result] : results) {
        if (box.clickedButton() == button)
            return result;
    }
    return kCancel; // closed with the title bar's button or Escape
}

QString QtDialogs::getOpenFileName(QWidget* parent, const QString& caption, const QString& fileName,
                                   const QStringList& filters, int* selectedFilter)
{
    QString chosenFilter;
    // An index outside the list leaves the filter empty, so the dialog picks its own starting
    // entry. With 1 and two filters, the second is preselected.
    if (selectedFilter && *selectedFilter >= 0 && *selectedFilter < filters.size())
        chosenFilter = filters.at(*selectedFilter);
    const QString result = QFileDialog::getOpenFileName(parent, caption, fileName,
                                                        filters.join(QStringLiteral(";;")), &chosenFilter);
    // Cancelling leaves the caller's index as it was. The dialog reports the filter as text, so it
    // is looked up again; of two equal entries the first one's index is returned.
    if (selectedFilter && !result.isEmpty())
        *selectedFilter = int(filters.indexOf(chosenFilter));
    return result;
}

QString QtDialogs::getSaveFileName(QWidget* parent, const QString& caption, const QString& fileName,
                                   const QStringList& filters)
{
    // With DontConfirmOverwrite the dialog returns the path of an existing file without asking, so
    // the caller has to deal with replacing it.
    return QFileDialog::getSaveFileName(parent, caption, fileName, filters.join(QStringLiteral(";;")),
                                        nullptr, QFileDialog::DontConfirmOverwrite);
}

QString QtDialogs::getExistingDirectory(QWidget* parent, const QString& caption, const QString& folder)
{
    return QFileDialog::getExistingDirectory(parent, caption, folder, QFileDialog::ShowDirsOnly);
}
