#pragma once

#include "Dialogs.h"

#include <QStringList>
#include <deque>
#include <vector>

// Dialogs answered in advance by the test, recording what was shown.
// A dialog asked for with no answer queued gets the cancel answer (an empty
// path, kCancel) and is recorded all the same.
class TestDialogs : public Dialogs {
  public:
    struct Shown {
        QString kind; // "error", "message", "task", "open", "save", "folder"
        QString title;
        QString text;        // message text, or the start name of a file dialog
        QStringList filters; // file dialogs
        int selectedFilter = -1;
    };

    std::deque<QString> openAnswers;
    std::deque<QString> saveAnswers;
    std::deque<QString> folderAnswers;
    std::deque<int> taskAnswers;
    std::vector<Shown> shown;
    std::vector<TaskDialog> tasks; // every task dialog in full: icon, buttons, default

    QStringList errors() const
    {
        QStringList list;
        for (const Shown& s : shown)
            if (s.kind == QLatin1String("error"))
                list << s.text;
        return list;
    }

    using Dialogs::showError;
    void showError(QWidget*, const QString& message) override
    {
        shown.push_back({QStringLiteral("error"), ApplicationTitle(), ErrorBoxText(message), {}, -1});
    }
    void showMessage(QWidget*, Icon, const QString& title, const QString& text) override
    {
        shown.push_back({QStringLiteral("message"), title, text, {}, -1});
    }
    int showTaskDialog(QWidget*, const TaskDialog& dialog) override
    {
        shown.push_back({QStringLiteral("task"), dialog.title, dialog.text, {}, -1});
        tasks.push_back(dialog);
        return take(taskAnswers, dialog.buttons.empty() ? kOk : kCancel);
    }
    QString getOpenFileName(QWidget*, const QString& caption, const QString& fileName,
                            const QStringList& filters, int* selectedFilter) override
    {
        shown.push_back(
            {QStringLiteral("open"), caption, fileName, filters, selectedFilter ? *selectedFilter : -1});
        return take(openAnswers, QString());
    }
    QString getSaveFileName(QWidget*, const QString& caption, const QString& fileName,
                            const QStringList& filters) override
    {
        shown.push_back({QStringLiteral("save"), caption, fileName, filters, -1});
        return take(saveAnswers, QString());
    }
    QString getExistingDirectory(QWidget*, const QString& caption, const QString& folder) override
    {
        shown.push_back({QStringLiteral("folder"), caption, folder, {}, -1});
        return take(folderAnswers, QString());
    }

  private:
    template <class T> static T take(std::deque<T>& answers, T fallback)
    {
        if (answers.empty())
            return fallback;
        T answer = answers.front();
        answers.pop_front();
        return answer;
    }
};
