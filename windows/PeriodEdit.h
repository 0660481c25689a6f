#pragma once

#include <QAbstractSpinBox>

// The auto-update period in whole minutes. Unlike QSpinBox it keeps its text
// exactly as set or typed (" 15", "abc"), since that text is what is saved;
// the arrows step the number by 5 and never go below 0.
class PeriodEdit : public QAbstractSpinBox {
    Q_OBJECT
  public:
    static constexpr int kStep = 5;

    explicit PeriodEdit(QWidget* parent = nullptr);

    void setText(const QString& text);
    // The number in the field; empty or non-numeric text counts as 0 and a
    // negative number as 0.
    qint64 minutes() const;

    void stepBy(int steps) override;

  signals:
    void textChanged(const QString& text);

  protected:
    StepEnabled stepEnabled() const override;
};
