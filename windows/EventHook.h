#pragma once

#include <QEvent>
#include <QObject>
#include <functional>
#include <utility>

// Hands the events of one type that reach an object to a function, which
// returns true to consume the event. Lets a window react to keys and mouse
// moves of a control without subclassing the control; owned by the target.
class EventHook : public QObject {
  public:
    EventHook(QObject* target, QEvent::Type type, std::function<bool(QEvent*)> handler)
        : QObject(target), type_(type), handler_(std::move(handler))
    {
        target->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override { return event->type() == type_ && handler_(event); }

  private:
    QEvent::Type type_;
    std::function<bool(QEvent*)> handler_;
};
