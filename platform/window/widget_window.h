// Widgets as windows: any QWidget can be given a handle and a control id, after which it
// takes part in the message layer like a message-only window (handler chain, timers,
// Post/Send, GetDlgItem). Qt's own events become the messages the program expects:
// a close request becomes WM_CLOSE, showing/hiding WM_SHOWWINDOW, moving WM_MOVE,
// resizing WM_SIZE, a button click WM_COMMAND(id, BN_CLICKED) sent to its parent
// window, and key presses pass the thread's message filters as WM_KEYDOWN/WM_KEYUP.
#pragma once

#include <string>

#include "platform/window/window.h"

class QWidget;

namespace win {

enum class OnDestroy { KeepWidget, DeleteWidget };

// Gives the widget a handle (or returns the one it has). Its parent window is the
// nearest ancestor widget that has a handle. `handler`, when given, is the first link
// of the chain. With OnDestroy::DeleteWidget, DestroyWindow deletes the widget (later,
// so that a handler may destroy its own window); otherwise it is only hidden.
HWND AttachWidget(QWidget* widget, int id = 0, MessageHandler handler = {},
                  OnDestroy on_destroy = OnDestroy::KeepWidget);
HWND HandleOf(const QWidget* widget);
QWidget* WidgetOf(HWND window);

bool ShowWindow(HWND window, int show_command);
bool IsWindowVisible(HWND window);
bool EnableWindow(HWND window, bool enable);
bool IsWindowEnabled(HWND window);
// Title of a top-level window; text of a label, button or line edit.
bool SetWindowText(HWND window, const std::wstring& text);
std::wstring GetWindowText(HWND window);

// The state of a modifier key (VK_SHIFT, VK_CONTROL, VK_MENU) as the key message being
// filtered saw it, else as it is now: the high bit (0x8000) is set while it is down.
short GetKeyState(int vk);

}  // namespace win
