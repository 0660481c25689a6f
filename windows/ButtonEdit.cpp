/*
 * Keeps a tool button at the right end of a line edit and reports clicks and opening keys through
 * the same buttonClicked() signal. Width changes and resizes both end in placeButton(), which
 * computes the button's rectangle; the text margin reserves the same width.
 */
#include "ButtonEdit.h"

#include "KeyboardNavigation.h"

#include <QKeyEvent>
#include <QStyle>
#include <QToolButton>

ButtonEdit::ButtonEdit(QWidget* parent) : QLineEdit(parent), button_(new QToolButton(this))
{
    button_->setCursor(Qt::ArrowCursor);
    button_->setFocusPolicy(Qt::TabFocus);
    button_->setAccessibleName(QStringLiteral("Обзор"));
    connect(button_, &QToolButton::clicked, this, &ButtonEdit::buttonClicked);
    setButtonWidth(16);
}

void ButtonEdit::setButtonWidth(int width)
{
    buttonWidth_ = width;
    setTextMargins(0, 0, width, 0);
    placeButton();
}

void ButtonEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Keypad Enter carries KeypadModifier, which would otherwise fail the NoModifier test.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool opens =
        (key == Qt::Key_F4 && modifiers == Qt::NoModifier) ||
        (key == Qt::Key_Down && modifiers == Qt::AltModifier) ||
        (isReadOnly() && modifiers == Qt::NoModifier && (keyboard::IsEnter(event) || key == Qt::Key_Space));
    // With the button disabled the key goes on to the line edit.
    if (opens && button_->isEnabled()) {
        event->accept();
        emit buttonClicked();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void ButtonEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    placeButton();
}

void ButtonEdit::placeButton()
{
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    // At width 200, frame 2 and button width 16 the button starts at x = 182.
    button_->setGeometry(width() - frame - buttonWidth_, frame, buttonWidth_, height() - 2 * frame);
}
