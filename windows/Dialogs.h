#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <vector>

class QWidget;

// Every modal thing a window shows goes through this seam, so that tests can
// answer it. The program uses QtDialogs; tests install their own.
class Dialogs {
  public:
    enum class Icon { Information, Question, Warning, Error };

    struct TaskButton {
        int result;
        QString text;
    };
    struct TaskDialog {
        Icon icon = Icon::Information;
        QString title;
        QString text;
        // Empty: one standard OK button, whose result is kOk.
        std::vector<TaskButton> buttons;
        // The result of the button that Enter presses; none: the first button.
        std::optional<int> defaultResult;
    };
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;

    virtual ~Dialogs() = default;

    // The standard error box: error icon, one OK button, the application's
    // title as caption, the message with a full stop added where it needs one.
    virtual void showError(QWidget* parent, const QString& message) = 0;
    // The same box for a failure: the exception's message.
    void showError(QWidget* parent, const std::exception& error);
    virtual void showMessage(QWidget* parent, Icon icon, const QString& title, const QString& text) = 0;
    virtual int showTaskDialog(QWidget* parent, const TaskDialog& dialog) = 0;

    // Empty string when the user cancels. filters are "Caption (*.ext)" entries;
    // selectedFilter, when given, is the index of the entry the dialog starts on
    // and receives the entry chosen.
    virtual QString getOpenFileName(QWidget* parent, const QString& caption, const QString& fileName,
                                    const QStringList& filters, int* selectedFilter = nullptr) = 0;
    virtual QString getSaveFileName(QWidget* parent, const QString& caption, const QString& fileName,
                                    const QStringList& filters) = 0;
    virtual QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& folder) = 0;
};

// The real dialogs of the platform.
class QtDialogs : public Dialogs {
  public:
    using Dialogs::showError;
    void showError(QWidget* parent, const QString& message) override;
    void showMessage(QWidget* parent, Icon icon, const QString& title, const QString& text) override;
    int showTaskDialog(QWidget* parent, const TaskDialog& dialog) override;
    QString getOpenFileName(QWidget* parent, const QString& caption, const QString& fileName,
                            const QStringList& filters, int* selectedFilter = nullptr) override;
    QString getSaveFileName(QWidget* parent, const QString& caption, const QString& fileName,
                            const QStringList& filters) override;
    QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& folder) override;
};

// The executable's file name up to its first full stop, every letter after
// the first in lower case.
QString ApplicationTitle();
// The message with a full stop added when its last character is above '.'.
QString ErrorBoxText(const QString& message);
