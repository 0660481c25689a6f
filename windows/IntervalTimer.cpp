#include "IntervalTimer.h"

IntervalTimer::IntervalTimer(QObject* parent) : QObject(parent)
{
    // Periods are minutes long; a coarse timer could be late by seconds.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &IntervalTimer::timeout);
}

void IntervalTimer::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    rearm();
}

void IntervalTimer::setInterval(int ms)
{
    ms = ms < 0 ? 0 : ms;
    if (ms == interval_)
        return;
    interval_ = ms;
    rearm();
}

void IntervalTimer::rearm()
{
    timer_.stop();
    if (enabled_ && interval_ > 0)
        timer_.start(interval_);
}
