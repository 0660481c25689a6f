/*
 * Runs a write job on a worker while the dialog stays open but refuses input and closing.
 * startWrite disables the inputs and raises context_.writerRunning; writeEnded undoes both,
 * reports the error or calls writeSucceeded, and emits runFinished last.
 */
#include "DatabaseWriterDialog.h"

#include "AppContext.h"
#include "ProgramTexts.h"
#include "Utf8.h"

#include <QCloseEvent>

DatabaseWriterDialog::DatabaseWriterDialog(AppContext& context, QWidget* parent)
    : QDialog(parent), context_(context)
{
    connect(&run_, &BackgroundRun::tick, this, &DatabaseWriterDialog::showWriteProgress);
    connect(&run_, &BackgroundRun::finished, this, &DatabaseWriterDialog::writeEnded);
}

DatabaseWriterDialog::~DatabaseWriterDialog() = default;

void DatabaseWriterDialog::closeEvent(QCloseEvent* event)
{
    if (isRunning()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void DatabaseWriterDialog::done(int result)
{
    // Escape and direct calls arrive here without a close event, so closeEvent alone would not
    // hold the window open.
    if (isRunning())
        return;
    FormClose();
    QDialog::done(result);
    setAttribute(Qt::WA_Moved, false); // centred on the main window at every showing
}

void DatabaseWriterDialog::startWrite(std::initializer_list<QWidget*> inputs, std::function<void()> job)
{
    // The progress stays lit: only what takes input is disabled.
    inputStates_.clear();
    for (QWidget* widget : inputs) {
        // The state is noted before disabling, so an input that was already disabled stays so
        // afterwards.
        inputStates_.emplace_back(widget, widget->isEnabled());
        widget->setEnabled(false);
    }
    context_.writerRunning = true;
    // Cleared before the job starts, as the job may set it through lockDatabase.
    lockFileInUse_.clear();
    run_.start(std::move(job));
}

void DatabaseWriterDialog::writeEnded()
{
    // Lowered before any message box, so an open box does not keep it raised.
    context_.writerRunning = false;
    for (const auto& [widget, state] : inputStates_)
        widget->setEnabled(state);
    inputStates_.clear();
    // Carries the job's exception over from the worker; rethrowing it gives access to its type
    // here.
    if (const std::exception_ptr error = run_.error()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            context_.dialogs->showError(this, e);
        }
    } else {
        writeSucceeded();
        if (!lockFileInUse_.empty())
            context_.dialogs->showMessage(this, Dialogs::Icon::Information,
                                          QStringLiteral("Блокировка файла"),
                                          FromUtf8(hb::LockFileNoticeText(lockFileInUse_)));
    }
    emit runFinished();
}

hb::DatabaseLock DatabaseWriterDialog::lockDatabase(const std::string& path)
{
    hb::DatabaseLock lock = hb::DatabaseLock::Acquire(path);
    if (lock.isLockFile())
        lockFileInUse_ = lock.lockPath();
    return lock;
}
