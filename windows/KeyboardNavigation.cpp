#include "KeyboardNavigation.h"

#include "EventHook.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMenuBar>
#include <QProxyStyle>
#include <QShortcut>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

namespace {

// Some styles (Fusion among them) neither let Alt enter the menu bar nor
// light an item unless its menu is open. The main window's bar holds
// commands without menus, so there Alt showed no sign of where it stood.
class MenuBarStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_MenuBar_AltKeyNavigation)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element == CE_MenuBarItem && item && (item->state & State_Selected) &&
            (item->state & State_Enabled)) {
            QStyleOptionMenuItem lit = *item;
            lit.state |= State_Sunken;
            QProxyStyle::drawControl(element, &lit, painter, widget);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

} // namespace

namespace keyboard {

bool IsEnter(const QKeyEvent* key)
{
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

QString WithoutMnemonic(const QString& caption)
{
    QString plain;
    plain.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] != u'&')
            plain += caption[i];
        else if (i + 1 < caption.size() && caption[i + 1] == u'&')
            plain += caption[++i];
    }
    return plain;
}

void SetUpMenuBar(QMenuBar* bar)
{
    auto* style = new MenuBarStyle(QStyleFactory::create(QApplication::style()->name()));
    style->setParent(bar);
    bar->setStyle(style);

    // F10 does what a press and release of Alt does: the bar takes the keys,
    // its first item lit, and Escape gives the focus back.
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), bar->window());
    QObject::connect(f10, &QShortcut::activated, bar, [bar] {
        QWidget* focus = QApplication::focusWidget();
        QWidget* target = focus && focus->window() == bar->window() ? focus : bar->window();
        // The events a press and release of Alt bring, to where they would come.
        QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::AltModifier);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
        for (QKeyEvent* event : {&override, &press, &release})
            QCoreApplication::sendEvent(target, event);
    });
}

void TitleMnemonicFocuses(QGroupBox* group, QWidget* control)
{
    new EventHook(group, QEvent::Shortcut, [control](QEvent*) {
        control->setFocus(Qt::ShortcutFocusReason);
        return true;
    });
}

void OpenContextMenusWithShiftF10(QWidget* window)
{
    auto* shortcut = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), window);
    QObject::connect(shortcut, &QShortcut::activated, window, [window] {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || focus->window() != window)
            return;
        // Where the Menu key puts it: at the current item or the caret.
        QRect at = focus->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        if (!at.isValid())
            at = focus->rect();
        const QPoint pos = at.center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, pos, focus->mapToGlobal(pos));
        QCoreApplication::sendEvent(focus, &event);
    });
}

} // namespace keyboard
