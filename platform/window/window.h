// Windows as the program's services and dialogs know them: a handle, an integer id, a
// parent, and an ordered chain of message handlers that runs on the window's own thread.
// Messages reach a window by Post (queued, any thread, FIFO) or Send (synchronous; from
// another thread the caller blocks until the owning thread has run the handlers).
// A window made here is message-only: it needs no widget, only a QCoreApplication. A thread
// that owns windows must keep its messages flowing (Run, ModalLoop, PumpUntil,
// WaitWithMessagePump) while other threads may Send to it: their Sends wait until it does.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/window/messages.h"

class QObject;

namespace win {

// One link of a window's chain. Returns true when it handled the message (result is
// then the answer); false passes the message on to the next, older handler.
using MessageHandler = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT& result)>;
using HandlerId = std::uint64_t;

// Creates a hidden message-only window owned by the calling thread. The handler (may be
// empty) is the first link of its chain; WM_CREATE is sent to it before this returns.
HWND CreateMessageWindow(MessageHandler handler = {}, int id = 0, HWND parent = nullptr);

// Destroys a window on its own thread: WM_DESTROY goes to it and then to its children,
// WM_NCDESTROY last; then its timers stop, it leaves the registry (IsWindow false, posts
// to it are dropped, pending Sends to it return 0) and its chain is released once no
// handler of it is running any more, so a handler may destroy its own window.
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);

int GetDlgCtrlID(HWND window);
bool SetDlgCtrlID(HWND window, int id);
HWND GetParent(HWND window);
// True when `window` lies inside `parent`, directly or through other windows (not when they are
// the same window). A window of its own on the screen (a dialog, a message box) is no child: its
// parent is its owner, which it only stands over.
bool IsChild(HWND parent, HWND window);
// The child with the given id (a direct child, or one the widget layer finds).
HWND GetDlgItem(HWND parent, int id);
// True when the window belongs to the calling thread.
bool IsOwnThread(HWND window);

// Queues the message for the window's thread; false when the handle is no window.
bool Post(HWND window, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
// Runs the window's handlers and returns their answer; 0 when the handle is no window or
// the window went away before its thread ran the message. Sent messages overtake posted ones.
LRESULT Send(HWND window, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
// WM_COMMAND(id, code) posted or sent with the control handle in lParam.
inline bool PostCommand(HWND window, int id, int code = 0, HWND control = nullptr) {
    return Post(window, WM_COMMAND, MAKEWPARAM(id, code), HandleToLParam(control));
}
inline LRESULT SendCommand(HWND window, int id, int code = 0, HWND control = nullptr) {
    return Send(window, WM_COMMAND, MAKEWPARAM(id, code), HandleToLParam(control));
}

// Pushes a handler onto the front of a window's chain (it runs before every handler
// already there: subclassing). Returns 0 when the handle is no window.
HandlerId PushHandler(HWND window, MessageHandler handler);
// Removes one handler from anywhere in the chain, also while the chain runs.
bool RemoveHandler(HWND window, HandlerId id);

// A pushed handler that is removed again when this object goes.
class ScopedHandler {
public:
    ScopedHandler() = default;
    ScopedHandler(HWND window, MessageHandler handler)
        : window_(window), id_(PushHandler(window, std::move(handler))) {}
    ~ScopedHandler() { Reset(); }
    ScopedHandler(const ScopedHandler&) = delete;
    ScopedHandler& operator=(const ScopedHandler&) = delete;
    void Reset() {
        if (id_) RemoveHandler(window_, id_);
        id_ = 0;
    }
    bool active() const { return id_ != 0; }

private:
    HWND window_ = nullptr;
    HandlerId id_ = 0;
};

// Timers by (window, id): WM_TIMER with wParam = id every `ms` milliseconds until killed
// or the window is destroyed. Setting an id again restarts it with the new period.
// Owner thread only; returns the id, 0 on failure (no window, other thread, id 0).
std::uintptr_t SetTimer(HWND window, std::uintptr_t id, unsigned ms);
bool KillTimer(HWND window, std::uintptr_t id);

// Hooks for the widget layer: the object behind a window, what a window does with a
// message no handler took, and how it finds children that are not registered windows.
struct WindowHooks {
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> default_proc;  // empty: DefWindowProc
    std::function<HWND(int id)> child_finder;
    std::function<void(HWND)> destroyed;  // after WM_NCDESTROY
    std::function<bool()> top_level;      // a window of its own on the screen; empty: a child
};
HWND RegisterWindow(QObject* object, int id, HWND parent, WindowHooks hooks);
QObject* WindowObject(HWND window);
// The plain default handling: WM_CLOSE destroys the window, everything else answers 0.
LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace win
