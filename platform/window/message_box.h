// Message boxes in the Windows manner: the type bits choose the buttons, the icon and the
// default button, and the answer is the pressed button's id (IDOK, IDCANCEL, IDYES, ...).
// Escape and the close box give the box's Cancel button (OK for MB_OK, No for Yes/No); an
// Abort/Retry/Ignore box cannot be closed that way.
#pragma once

#include <QMessageBox>
#include <functional>
#include <string>
#include <vector>

#include "platform/window/messages.h"

namespace win {

// What a type asks for: button ids in order, the default one, the one Escape gives (0:
// none) and the icon.
struct MessageBoxLayout {
    std::vector<int> buttons;
    int default_button = 0;
    int escape_button = 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};
MessageBoxLayout MessageBoxLayoutOf(UINT type);

// Shows the box modally over the owner (centred on its widget when it has one) and
// returns the id of the pressed button; when a quit message ends the box, the id that
// Escape would give, else 0.
int MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type);

// For tests: called with every box once it is shown, inside its modal loop; it may press
// a button (QAbstractButton::click) or close the box. Empty: no hook.
void SetMessageBoxHook(std::function<void(QMessageBox&)> hook);
// The id a button of a box made by MessageBox stands for (0 when none).
int MessageBoxButtonId(const QAbstractButton* button);

}  // namespace win
