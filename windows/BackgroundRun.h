#pragma once

#include <QObject>
#include <QTimer>

#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>

class QProgressBar;
class QThread;

// Progress of a run, written by the worker thread and read by the GUI thread.
// The worker only stores integers, so reporting every line costs next to
// nothing; the window reads the values on a timer and moves its bars.
class ProgressChannel {
  public:
    static constexpr int kBars = 3;

    // count items; index runs 0 .. count - 1.
    void setCount(int bar, std::int64_t count) { count_[bar].store(count, std::memory_order_relaxed); }
    void setIndex(int bar, std::int64_t index) { index_[bar].store(index, std::memory_order_relaxed); }

    std::int64_t count(int bar) const { return count_[bar].load(std::memory_order_relaxed); }
    std::int64_t index(int bar) const { return index_[bar].load(std::memory_order_relaxed); }

    // Nothing reported yet: each bar keeps its state until its count comes.
    void reset()
    {
        for (int i = 0; i < kBars; ++i) {
            count_[i].store(-1);
            index_[i].store(-1);
        }
    }

  private:
    std::array<std::atomic<std::int64_t>, kBars> count_{};
    std::array<std::atomic<std::int64_t>, kBars> index_{};
};

// Shows count and index on a bar: maximum count - 1, position index. A count
// of one item shows as a bar that fills when the item is reached, as the
// maximum 0 would make Qt draw a busy indicator.
void ShowProgress(QProgressBar* bar, std::int64_t count, std::int64_t index);

// Runs one job on a thread of its own. While it runs, tick() comes on the
// GUI thread every few tens of milliseconds; finished() comes there once the
// job has returned or thrown.
class BackgroundRun : public QObject {
    Q_OBJECT
  public:
    explicit BackgroundRun(QObject* parent = nullptr);
    ~BackgroundRun() override; // waits for a job still running

    bool isRunning() const { return thread_ != nullptr; }
    void start(std::function<void()> job);
    // Returns once a job still running has ended; finished() comes as usual.
    void wait();
    // The exception the last job ended with, if any.
    std::exception_ptr error() const { return error_; }

  signals:
    void tick();
    void finished();

  private:
    void threadFinished();

    QThread* thread_ = nullptr;
    QTimer timer_;
    std::exception_ptr error_;
};
