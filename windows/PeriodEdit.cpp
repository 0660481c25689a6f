/*
 * A spin box over free text: the number is worked out from the text at each use and never stored,
 * so stepping and the arrows' state follow whatever was typed.
 */
#include "PeriodEdit.h"

#include <QLineEdit>

PeriodEdit::PeriodEdit(QWidget* parent) : QAbstractSpinBox(parent)
{
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    connect(lineEdit(), &QLineEdit::textChanged, this, &PeriodEdit::textChanged);
}

void PeriodEdit::setText(const QString& text)
{
    lineEdit()->setText(text);
}

qint64 PeriodEdit::minutes() const
{
    bool ok = false;
    // " 15" gives 15; "abc" or a number too large for 64 bits fails to convert and counts as 0.
    const qint64 value = text().trimmed().toLongLong(&ok);
    return ok && value > 0 ? value : 0;
}

void PeriodEdit::stepBy(int steps)
{
    // Widened to 64 bits before multiplying. One step up from 7 gives 12; three down from 12 would
    // be -3 and stops at 0.
    const qint64 value = std::max<qint64>(0, minutes() + qint64(steps) * kStep);
    setText(QString::number(value));
}

QAbstractSpinBox::StepEnabled PeriodEdit::stepEnabled() const
{
    return minutes() > 0 ? (StepUpEnabled | StepDownEnabled) : StepUpEnabled;
}
