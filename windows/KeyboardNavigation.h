#pragma once

#include <QString>

class QGroupBox;
class QKeyEvent;
class QMenuBar;
class QWidget;

// What every window needs to be worked from the keyboard alone, beyond what
// Qt does by itself: the menu bar entered with F10 and shown highlighted,
// a context menu opened with Shift+F10, and captions with mnemonics read
// without their '&'.
namespace keyboard {

// Return on the main keys or Enter on the keypad: the key of the obvious action.
bool IsEnter(const QKeyEvent* key);

// The caption as a person reads it: "&&" gives '&', a single '&' goes.
QString WithoutMnemonic(const QString& caption);

// Draws the menu bar's current item highlighted also when it is entered
// from the keyboard (Alt, F10) and when the mouse is over it, and makes F10
// enter the bar as Alt does. The style belongs to the bar.
void SetUpMenuBar(QMenuBar* bar);

// The mnemonic of the group's title always goes to 'control', the group's
// main control (Qt's own goes back to whichever of its controls had the
// focus last, a button as likely as the list the title names).
void TitleMnemonicFocuses(QGroupBox* group, QWidget* control);

// Shift+F10 anywhere in the window opens the context menu of the control
// that has the focus, where the Menu key opens it.
void OpenContextMenusWithShiftF10(QWidget* window);

} // namespace keyboard
