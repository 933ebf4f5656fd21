// The window side of a modal dialog: binds a logic object to the dialog window for the
// window's lifetime and forwards the window's messages to it.
//
// Routing, for the main map (number 0; other maps handle nothing):
//   WM_INITDIALOG  attaches the logic: without one the dialog ends with -1; otherwise the
//                  logic gets the end-dialog callback and the window, then
//                  OnWindowChanged(previous). Accepted, WM_INITDIALOG goes on to the logic;
//                  refused, the logic's window is cleared and the dialog ends with -1.
//   WM_DESTROY     detaches: the logic's window is cleared and OnWindowChanged(old window)
//                  is called; the message is not forwarded and goes on to the default
//                  handling. This happens for a refused logic too (with a null window).
//   otherwise      while attached, the logic's map decides; what it leaves goes on to the
//                  dialog's default handling (the close box becomes IDCANCEL).
// A concrete dialog adds its own entries in front by overriding ProcessWindowMessage and
// calling this class's version for the rest.
//
// Use: offer the logic to the UI manager's RunModalDialog first; when that answers -1,
// build the concrete dialog on the stack with the logic and call DoModal(owner). The
// caller keeps the logic alive for as long as the window exists.
#pragma once

#include "core/base_logic.h"
#include "platform/window/dialog.h"

template <class DialogBase = win::Dialog>
class KoModalWindow : public DialogBase, public KoLogicModalDialogCb {
public:
    explicit KoModalWindow(KoBaseLogic* logic, int templateId = 0) : DialogBase(templateId), logic_(logic) {}

    KoBaseLogic* GetLogic() const { return logic_; }
    bool IsAttached() const { return attached_; }

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override {
        if (RouteToLogic(window, msg, wParam, lParam, result, 0)) return true;
        return DialogBase::ProcessWindowMessage(window, msg, wParam, lParam, result);
    }

    // The modal window's own map; true when the message was handled.
    bool RouteToLogic(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                      win::LRESULT& result, uint32_t mapId) {
        if (mapId != 0) return false;
        if (msg == win::WM_INITDIALOG) {
            result = 1;
            if (!Attach(window)) return true;
        } else if (msg == win::WM_DESTROY) {
            Detach();
            result = 0;
            return false;
        }
        if (!attached_) return false;
        return logic_->ProcessWindowMessage(window, msg, wParam, lParam, result, 0);
    }

    // Ends the modal dialog with exactly the given result.
    void EndDialog(int result) override { DialogBase::EndDialog(result); }

private:
    // False when the dialog was ended instead (no logic, or the logic refused).
    bool Attach(win::HWND window) {
        if (!logic_) {
            DialogBase::EndDialog(-1);
            return false;
        }
        logic_->SetEndDialogCallback(this);
        attached_ = true;
        const win::HWND previous = logic_->GetWindow();
        logic_->SetWindow(window);
        if (logic_->OnWindowChanged(previous)) return true;
        logic_->SetWindow(nullptr);
        attached_ = false;
        DialogBase::EndDialog(-1);
        return false;
    }

    void Detach() {
        if (logic_) {
            const win::HWND previous = logic_->GetWindow();
            logic_->SetWindow(nullptr);
            if (!logic_->OnWindowChanged(previous)) logic_->SetWindow(nullptr);
        }
        attached_ = false;
    }

    KoBaseLogic* logic_;
    bool attached_ = false;
};
