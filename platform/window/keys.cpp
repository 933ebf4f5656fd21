/*
 * Catches each key press and release at its QWindow through one application-wide filter. It maps
 * the Qt key to a virtual-key code and builds a key message for the nearest window with a handle.
 * It then offers the message to the current MessageLoop's PreTranslateMessage, and a message that
 * is eaten never reaches a widget. While that call runs, t_filtered_modifiers holds the event's
 * own modifiers, so GetKeyState reports the modifier state of that key rather than querying the
 * live state.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>
#include <optional>

#include "platform/window/keys_internal.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"

namespace win {
namespace {

// Set only for the length of one PreTranslateMessage call; it is empty at all other times.
thread_local std::optional<Qt::KeyboardModifiers> t_filtered_modifiers;

// Starts at the focus widget when it lies in the window that got the key; otherwise it uses the
// last top-level widget whose window handle matches.
HWND TargetOf(QWindow* window) {
    QWidget* target = QApplication::focusWidget();
    if (!target || target->window()->windowHandle() != window) {
        target = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->windowHandle() == window) target = top;
    }
    // The nearest window with a handle inside the window the key was typed in; past that window
    // lies its owner, which the key does not belong to.
    for (; target; target = target->isWindow() ? nullptr : target->parentWidget())
        if (HWND h = HandleOf(target)) return h;
    return nullptr;
}

// Sees a key event once, where it enters the program: at its top-level window, before
// Qt hands it to the focus widget.
class KeyTranslator : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        // The application filter sees the same key again at each widget; keeping only the QWindow
        // delivery translates it once.
        if (!watched->isWindowType()) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const int vk = detail::VirtualKeyFromQt(key->key());
        // Keys with no virtual-key code pass through untranslated.
        if (vk == 0) return false;
        const bool up = event->type() == QEvent::KeyRelease;
        const bool alt = key->modifiers().testFlag(Qt::AltModifier);
        // Alt alone gives the WM_SYS messages; Ctrl+Alt gives plain WM_KEYDOWN/WM_KEYUP, although
        // bit 29 is still set.
        const bool system = alt && !key->modifiers().testFlag(Qt::ControlModifier);
        Msg msg;
        msg.window = TargetOf(static_cast<QWindow*>(watched));
        msg.message = system ? (up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (up ? WM_KEYUP : WM_KEYDOWN);
        msg.wParam = static_cast<WPARAM>(vk);
        // Key-message lParam layout: bit 29 means Alt is held, bit 30 means the key was already
        // down, bit 31 means it is a release. Example: Alt+F released gives 1 | 1<<29 | 1<<30 |
        // 1<<31 = 0xE0000001.
        LPARAM flags = 1;  // repeat count
        if (alt) flags |= LPARAM{1} << 29;
        if (key->isAutoRepeat() || up) flags |= LPARAM{1} << 30;
        if (up) flags |= LPARAM{1} << 31;
        msg.lParam = flags;
        t_filtered_modifiers = key->modifiers();
        const bool eaten = MessageLoop::Current().PreTranslateMessage(msg);
        // Cleared before returning, so GetKeyState calls outside the filter query live modifiers
        // again.
        t_filtered_modifiers.reset();
        // Returning true stops Qt from delivering the event to any widget.
        return eaten;
    }
};

}  // namespace

namespace detail {

void InstallKeyTranslation() {
    static bool installed = false;
    // Without an application nothing is recorded, so a later call made once qApp exists still
    // installs the filter.
    if (installed || !qApp) return;
    installed = true;
    // Parented to qApp, so the filter lives as long as the application.
    qApp->installEventFilter(new KeyTranslator(qApp));
}

int VirtualKeyFromQt(int k) {
    // Letters and digits map to their ASCII codes, e.g. Qt::Key_C gives 'A' + 2 = 'C'. The F keys
    // run in the same order in both sets, so Key_F5 gives VK_F1 + 4.
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return 'A' + (k - Qt::Key_A);
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return '0' + (k - Qt::Key_0);
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return VK_F1 + (k - Qt::Key_F1);
    switch (k) {
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Tab:
        // Shift+Tab arrives as Backtab; it maps to VK_TAB, and Shift shows up through GetKeyState.
        case Qt::Key_Backtab:
            return VK_TAB;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Shift:
            return VK_SHIFT;
        case Qt::Key_Control:
            return VK_CONTROL;
        case Qt::Key_Alt:
            return VK_MENU;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_PageUp:
            return VK_PRIOR;
        case Qt::Key_PageDown:
            return VK_NEXT;
        case Qt::Key_End:
            return VK_END;
        case Qt::Key_Home:
            return VK_HOME;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Down:
            return VK_DOWN;
        case Qt::Key_Insert:
            return VK_INSERT;
        case Qt::Key_Delete:
            return VK_DELETE;
        case Qt::Key_Period:
            return VK_OEM_PERIOD;
        default:
            return 0;
    }
}

}  // namespace detail

// Answers only Shift, Control and Alt; every other key reads as up.
short GetKeyState(int vk) {
    const Qt::KeyboardModifiers mods =
        t_filtered_modifiers ? *t_filtered_modifiers : QGuiApplication::queryKeyboardModifiers();
    bool down = false;
    switch (vk) {
        case VK_SHIFT:
            down = mods.testFlag(Qt::ShiftModifier);
            break;
        case VK_CONTROL:
            down = mods.testFlag(Qt::ControlModifier);
            break;
        case VK_MENU:
            down = mods.testFlag(Qt::AltModifier);
            break;
        default:
            break;
    }
    // Sets the high bit, which makes the short negative, so callers testing for a value below zero
    // see the key as down; no toggle bit is ever set.
    return down ? static_cast<short>(0x8000) : 0;
}

}  // namespace win
