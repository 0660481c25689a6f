#pragma once

#include "BackgroundRun.h"

#include <QDialog>

#include "store/DatabaseLock.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

struct AppContext;

// A window that writes a database file on a worker thread: the create and
// update window and the merge window. While a write runs the window takes no
// input and refuses to close, the auto-update cycle waits for it
// (AppContext::writerRunning), and its bars follow the progress channel; a
// write that throws ends in the standard error box.
class DatabaseWriterDialog : public QDialog {
    Q_OBJECT
  public:
    explicit DatabaseWriterDialog(AppContext& context, QWidget* parent = nullptr);
    ~DatabaseWriterDialog() override;

    bool isRunning() const { return run_.isRunning(); }

    // Every way of closing (title bar, Escape, code) passes here.
    void done(int result) override;

  signals:
    // A write has ended, well or with an error.
    void runFinished();

  protected:
    void closeEvent(QCloseEvent* event) override;

    // Disables 'inputs' (each gets its own state back when the write ends)
    // and runs 'job' on the worker. The job reports to progress_, which the
    // window clears and primes before.
    void startWrite(std::initializer_list<QWidget*> inputs, std::function<void()> job);
    // In the job: the lock of the database it writes, waited for as every
    // writer waits. Where the file system cannot lock files and a lock file
    // stands in, the window says so once the write has ended.
    hb::DatabaseLock lockDatabase(const std::string& path);
    // Every derived window's destructor calls it: the job uses its members.
    void waitForWrite() { run_.wait(); }

    // Before the window closes; nothing by default.
    virtual void FormClose() {}
    // On the GUI thread every few tens of milliseconds while the job runs, and once after.
    virtual void showWriteProgress() = 0;
    // After a job that returned, before runFinished.
    virtual void writeSucceeded() = 0;

    AppContext& context_;
    // Written by the worker, read by showWriteProgress.
    ProgressChannel progress_;

  private:
    void writeEnded();

    std::vector<std::pair<QWidget*, bool>> inputStates_;
    std::string lockFileInUse_; // written by the job, read after it
    BackgroundRun run_;
};
