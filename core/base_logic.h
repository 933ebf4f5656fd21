// Every dialog and panel of the program is split in two: a window class that owns the
// window, and a logic class that holds the behaviour (it looks services up, subscribes
// to their signals and handles the window's messages). KoBaseLogic is the base of every
// logic class. A window binds its logic for the window's lifetime and forwards its
// messages to it; the same logic can run inside the built-in dialog or a skinned window,
// and it may outlive its window and be attached to a new one later.
//
// Life of a logic object: built without a window; attached (the window handle is set,
// then OnWindowChanged(null)); detached when the window is destroyed (the handle is
// cleared, then OnWindowChanged(old window)); destroyed by its owner.
#pragma once

#include <cstdint>

#include "platform/window/messages.h"

// Lets a logic object end the modal dialog that hosts it without knowing its class.
class KoLogicModalDialogCb {
public:
    virtual void EndDialog(int result) = 0;

protected:
    ~KoLogicModalDialogCb() = default;
};

class KoBaseLogic {
public:
    KoBaseLogic() = default;
    virtual ~KoBaseLogic() = default;
    KoBaseLogic(const KoBaseLogic&) = delete;
    KoBaseLogic& operator=(const KoBaseLogic&) = delete;

    // The logic's message map: true when it handled the message (result is the answer).
    // Map number 0 is the window's main map.
    virtual bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                      win::LRESULT& result, uint32_t mapId) = 0;
    // Called right after the window handle changed: with a null `previous` when a window
    // arrived (false refuses it), with the old window when it went.
    virtual bool OnWindowChanged(win::HWND previous) = 0;

    // The attached window, null while none is.
    win::HWND GetWindow() const { return window_; }
    void SetWindow(win::HWND window) { window_ = window; }
    // Set by a modal window when it attaches the logic; null until then.
    KoLogicModalDialogCb* GetEndDialogCallback() const { return endDialog_; }
    void SetEndDialogCallback(KoLogicModalDialogCb* callback) { endDialog_ = callback; }

protected:
    // Ends the hosting modal dialog with the result; false when no modal window has
    // attached this logic.
    bool EndDialog(int result) {
        if (!endDialog_) return false;
        endDialog_->EndDialog(result);
        return true;
    }

private:
    win::HWND window_ = nullptr;
    KoLogicModalDialogCb* endDialog_ = nullptr;
};
