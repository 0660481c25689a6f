#pragma once

#include <QLineEdit>

class QToolButton;

// A line edit with a small button inside its right end ("..." or a folder
// icon), for fields whose value is usually chosen in a dialog. The button
// takes the focus with Tab after the field; in the field, F4 or Alt+Down
// press it, and so do Enter and Space when the field cannot be typed in.
class ButtonEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit ButtonEdit(QWidget* parent = nullptr);

    QToolButton* button() const { return button_; }
    void setButtonWidth(int width);

  signals:
    void buttonClicked();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void placeButton();

    QToolButton* button_;
    int buttonWidth_ = 16;
};
