/*
 * Runs a job on a worker thread while a 40 ms timer lets the GUI thread poll its progress. start()
 * launches both; the thread's end reaches threadFinished(), which cleans up and then signals the
 * caller. ShowProgress() turns a count and an index into a bar position.
 */
#include "BackgroundRun.h"

#include <QProgressBar>
#include <QThread>

#include <algorithm>
#include <climits>

void ShowProgress(QProgressBar* bar, std::int64_t count, std::int64_t index)
{
    if (count <= 0)
        return; // nothing reported: the bar keeps its state
    // Five items give the range 0 to 4, so index 2 sets the value 2; counts beyond int are
    // clamped.
    const int maximum = int(std::clamp<std::int64_t>(count - 1, 0, INT_MAX));
    if (maximum == 0) {
        bar->setRange(0, 1);
        bar->setValue(count == 1 && index >= 0 ? 1 : 0);
        return;
    }
    if (bar->minimum() != 0 || bar->maximum() != maximum)
        bar->setRange(0, maximum);
    bar->setValue(int(std::clamp<std::int64_t>(index, 0, maximum)));
}

BackgroundRun::BackgroundRun(QObject* parent) : QObject(parent)
{
    timer_.setInterval(40);
    connect(&timer_, &QTimer::timeout, this, &BackgroundRun::tick);
}

BackgroundRun::~BackgroundRun()
{
    if (thread_) {
        thread_->wait();
        delete thread_;
    }
}

void BackgroundRun::start(std::function<void()> job)
{
    Q_ASSERT(!thread_);
    error_ = nullptr;
    thread_ = QThread::create([this, job = std::move(job)] {
        try {
            job();
        } catch (...) {
            error_ = std::current_exception();
        }
    });
    // QThread::finished is emitted on the worker; the queued connection brings
    // it to this object's (the GUI) thread after the job's writes are visible.
    connect(thread_, &QThread::finished, this, &BackgroundRun::threadFinished, Qt::QueuedConnection);
    timer_.start();
    thread_->start();
}

void BackgroundRun::wait()
{
    if (thread_)
        thread_->wait();
}

void BackgroundRun::threadFinished()
{
    timer_.stop();
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    // A last tick after the timer has stopped, so the final progress gets shown. thread_ is
    // already null, so a finished() handler may start the next job.
    emit tick();
    emit finished();
}
