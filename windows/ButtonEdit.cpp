#include "ButtonEdit.h"

#include <QStyle>
#include <QToolButton>

ButtonEdit::ButtonEdit(QWidget* parent) : QLineEdit(parent), button_(new QToolButton(this))
{
    button_->setCursor(Qt::ArrowCursor);
    button_->setFocusPolicy(Qt::NoFocus);
    connect(button_, &QToolButton::clicked, this, &ButtonEdit::buttonClicked);
    setButtonWidth(16);
}

void ButtonEdit::setButtonWidth(int width)
{
    buttonWidth_ = width;
    setTextMargins(0, 0, width, 0);
    placeButton();
}

void ButtonEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    placeButton();
}

void ButtonEdit::placeButton()
{
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    button_->setGeometry(width() - frame - buttonWidth_, frame, buttonWidth_, height() - 2 * frame);
}
