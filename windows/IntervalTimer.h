#pragma once

#include <QObject>
#include <QTimer>

// A timer whose switch and interval are set independently, as the
// auto-update controls need: it ticks only while enabled with an interval
// above 0 (QTimer would spin at 0). Enabling it, or giving an enabled timer
// a new interval, arms it anew; assigning the value it already has does
// nothing, so a running period is not restarted by an unchanged setting.
class IntervalTimer : public QObject {
    Q_OBJECT

  public:
    explicit IntervalTimer(QObject* parent = nullptr);

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    // Milliseconds; negative values count as 0.
    int interval() const { return interval_; }
    void setInterval(int ms);

    // True while a tick is due (enabled and an interval above 0).
    bool isArmed() const { return timer_.isActive(); }
    // Milliseconds until the next tick, -1 when none is due.
    int remainingTime() const { return timer_.remainingTime(); }

  signals:
    void timeout();

  private:
    void rearm();

    QTimer timer_;
    bool enabled_ = false;
    int interval_ = 0;
};
