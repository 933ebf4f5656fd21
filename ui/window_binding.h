// How windows and their logic objects are joined, for modeless windows and for the panels
// that make up a dialog; the modal binding is KoModalWindow (core/dialogs/modal_window.h).
//
//   KoModelessWindow<DialogBase, IDD>  a modeless dialog bound to a logic for its lifetime;
//                                      answers the dialog-id query 0x8150 with IDD
//   KoShowOnStart<Logic>               runs the logic's Start once, after the first showing
//   PanelsContainer<Owner>             child panels of an owner logic, kept fitted over
//                                      placeholder controls of the owner's dialog
//   KoRunModalLogic, KoCreatePanelWindow
//                                      the skins service is asked first; without a skinned
//                                      window the built-in one is made over the same logic
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "core/base_logic.h"
#include "core/ui_mgr.h"
#include "platform/window/dialog.h"
#include "platform/window/widget_window.h"
#include "platform/window/window.h"
#include "ui/dialog_template.h"

// The dialog-id query: any bound window answers its dialog template id.
inline constexpr win::UINT kKoMsgDialogIdQuery = 0x8150;
// Posted by a window to itself after it was first shown (KoShowOnStart).
inline constexpr win::UINT kKoMsgStartAfterShow = 0x8151;
// Sent by the host window to the main window: may the program close? (wParam: the address of
// the host's close-pending flag, 32-bit; lParam: the main window; 0 = yes.) Sent by any window to
// the host window with (0, 1) when a long operation begins and (0, 0) when it ends, which resumes
// a close the main window held back.
inline constexpr win::UINT kKoMsgCloseQuery = 0x8159;

// The process-wide glass flag, set before each main window is made; always false on Linux.
extern bool AeroEnabled;

// A logic for windows that need none: handles nothing, accepts every window.
class KoEmptyLogic : public KoBaseLogic {
public:
    bool ProcessWindowMessage(win::HWND, win::UINT, win::WPARAM, win::LPARAM, win::LRESULT&,
                              uint32_t) override {
        return false;
    }
    bool OnWindowChanged(win::HWND) override { return true; }
};

// A modeless dialog whose messages go to its logic while the logic has accepted it.
//
// Routing of the main map (number 0), after the concrete window's own entries:
//   0x8150         the dialog id, handled
//   WM_INITDIALOG  no logic: the dialog ends with -1. Otherwise the logic gets the window
//                  (OnWindowChanged(previous)); accepted, WM_INITDIALOG goes on to the logic's
//                  own map; refused, the window stays up unbound and forwards nothing.
//   WM_DESTROY     a bound logic loses the window (OnWindowChanged(old window)); goes on
//   WM_NCDESTROY   with auto-delete set, the window object deletes itself afterwards
//   otherwise      the bound logic's map decides; what it leaves goes to the dialog base.
template <class DialogBase, int IDD>
class KoModelessWindow : public DialogBase {
public:
    static constexpr int kDialogId = IDD;

    explicit KoModelessWindow(KoBaseLogic* logic) : DialogBase(IDD), logic_(logic) {}

    KoBaseLogic* GetLogic() const { return logic_; }
    bool IsBound() const { return bound_; }
    bool IsAutoDelete() const { return autoDelete_; }
    // For an object that is not made with new (a test's stack object).
    void SetAutoDelete(bool autoDelete) { autoDelete_ = autoDelete; }

    // Creates the window as a child control of the parent window instead of a dialog of its own.
    win::HWND CreateChild(win::HWND parent) { return KoCreateChildDialog(*this, parent); }

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override {
        if (RouteToLogic(window, msg, wParam, lParam, result, 0)) return true;
        return DialogBase::ProcessWindowMessage(window, msg, wParam, lParam, result);
    }

    bool RouteToLogic(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                      win::LRESULT& result, uint32_t mapId) {
        if (mapId != 0) return false;
        switch (msg) {
            case kKoMsgDialogIdQuery:
                result = IDD;
                return true;
            case win::WM_INITDIALOG:
                if (!Bind(window)) {
                    result = 1;
                    return true;
                }
                break;
            case win::WM_DESTROY:
                Unbind();
                return false;
            case win::WM_NCDESTROY:
                if (autoDelete_) this->deleteLater();
                return false;
            default:
                break;
        }
        if (!bound_) return false;
        return logic_->ProcessWindowMessage(window, msg, wParam, lParam, result, 0);
    }

private:
    // False when the message is finished here (no logic, or a refusal).
    bool Bind(win::HWND window) {
        if (!logic_) {
            DialogBase::EndDialog(-1);
            return false;
        }
        bound_ = true;
        const win::HWND previous = logic_->GetWindow();
        logic_->SetWindow(window);
        if (logic_->OnWindowChanged(previous)) return true;
        logic_->SetWindow(nullptr);
        bound_ = false;
        return false;
    }

    // Only a logic that took the window is told that it went: a refused logic never had it.
    void Unbind() {
        if (!bound_) return;
        const win::HWND previous = logic_->GetWindow();
        logic_->SetWindow(nullptr);
        logic_->OnWindowChanged(previous);
        logic_->SetWindow(nullptr);
        bound_ = false;
    }

    KoBaseLogic* logic_;
    bool autoDelete_ = true;
    bool bound_ = false;
};

// A logic mixin: the logic's Start runs once, from the window's own queue, after the window
// was first shown (inside the modal loop when the window is a modal dialog). The logic calls
// ProcessShowOnStart last in its own map.
template <class Logic>
class KoShowOnStart {
public:
    bool IsStarted() const { return started_; }

protected:
    bool ProcessShowOnStart(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM,
                            win::LRESULT& result) {
        if (msg == win::WM_SHOWWINDOW && wParam && !started_) {
            started_ = true;
            win::Post(window, kKoMsgStartAfterShow);
            return false;
        }
        if (msg == kKoMsgStartAfterShow) {
            static_cast<Logic*>(this)->Start();
            result = 0;
            return true;
        }
        return false;
    }

private:
    bool started_ = false;
};

// What PlacePanel changed.
enum KoPanelPlacement : int {
    kPanelUnchanged = 0,
    kPanelMoved = 1,
    kPanelSized = 2,
};

// The child panels of an owner logic (Owner derives from KoBaseLogic and from this). Each
// panel has an id in 1001..2000 (also the message-map id of its placeholder's messages), a
// logic that the container keeps alive, and, while the owner has a window, a panel window
// fitted over a placeholder control of the owner's dialog. The placeholder stays in the
// dialog's layout (so that it keeps being moved and sized) but draws nothing and lies under
// the panel, which takes its place on the screen.
template <class Owner>
class PanelsContainer {
public:
    static constexpr int32_t kFirstPanelId = 1001;
    static constexpr int32_t kLastPanelId = 2000;
    // Makes a panel window for a logic as a child of the parent window; null on failure.
    using Factory = std::function<win::HWND(KoBaseLogic* logic, win::HWND parent)>;

    int32_t AddPanelLogic(std::shared_ptr<KoBaseLogic> logic) {
        const int32_t id = NextFreePanelId();
        logics_[id] = std::move(logic);
        return id;
    }

    // Allocates the smallest free id from 1001 (0 when every id is taken).
    int32_t NextFreePanelId() {
        for (int32_t id = kFirstPanelId; id <= kLastPanelId; ++id) {
            if (logics_.count(id)) continue;
            logics_[id] = nullptr;
            return id;
        }
        return 0;
    }

    std::shared_ptr<KoBaseLogic> PanelLogic(int32_t id) const {
        auto it = logics_.find(id);
        return it == logics_.end() ? nullptr : it->second;
    }
    win::HWND PanelWindow(int32_t id) const {
        auto it = panels_.find(id);
        return it == panels_.end() ? nullptr : it->second;
    }

    // Creates the panel for the logic under the id through the factory and fits it over the
    // placeholder control of the owner's dialog.
    bool AddPanel(int32_t id, int placeholderId, const Factory& factory) {
        const win::HWND owner = static_cast<Owner*>(this)->GetWindow();
        win::HWND panel = factory ? factory(PanelLogic(id).get(), owner) : nullptr;
        return AttachPanel(panel, id, placeholderId);
    }

    // The same for a panel window created elsewhere.
    bool AttachPanel(win::HWND panel, int32_t id, int placeholderId) {
        const win::HWND owner = static_cast<Owner*>(this)->GetWindow();
        panels_[id] = panel;
        win::HWND placeholder = win::GetDlgItem(owner, placeholderId);
        if (QWidget* widget = win::WidgetOf(placeholder)) {
            placeholders_[id] = {
                placeholder, std::make_unique<win::ScopedHandler>(
                                 placeholder, [this, id](win::HWND w, win::UINT m, win::WPARAM wp,
                                                         win::LPARAM lp, win::LRESULT& r) {
                                     return ProcessPanelsMessage(w, m, wp, lp, r, static_cast<uint32_t>(id));
                                 })};
            widget->setAttribute(Qt::WA_TransparentForMouseEvents);
            widget->lower();
        }
        if (!panel) return false;
        PlacePanel(id);
        if (QWidget* widget = win::WidgetOf(panel)) {
            widget->raise();
            widget->show();
            KoCoverPlaceholder(widget, placeholderId);
        }
        return true;
    }

    int PlacePanel(int32_t id) {
        QWidget* panel = win::WidgetOf(PanelWindow(id));
        auto ph = placeholders_.find(id);
        if (!panel || ph == placeholders_.end()) return kPanelUnchanged;
        QWidget* placeholder = win::WidgetOf(ph->second.window);
        if (!placeholder) return kPanelUnchanged;
        const QRect target(placeholder->mapToGlobal(QPoint(0, 0)), placeholder->size());
        const QRect current(panel->mapToGlobal(QPoint(0, 0)), panel->size());
        if (target == current) return kPanelUnchanged;
        int changed = kPanelUnchanged;
        const QPoint local =
            panel->parentWidget() ? panel->parentWidget()->mapFromGlobal(target.topLeft()) : target.topLeft();
        if (target.topLeft() != current.topLeft()) {
            panel->move(local);
            changed |= kPanelMoved;
        }
        if (target.size() != current.size()) {
            panel->resize(target.size());
            changed |= kPanelSized;
        }
        return changed;
    }

    // The owner's window goes: forget the panel windows (they go with it) and the placeholder
    // subclasses; the panel logics stay.
    void DestroyPanels() {
        panels_.clear();
        placeholders_.clear();
    }

    // Messages of the placeholders, by panel id: a move or a size refits the panel.
    bool ProcessPanelsMessage(win::HWND, win::UINT msg, win::WPARAM, win::LPARAM, win::LRESULT& result,
                              uint32_t mapId) {
        if (mapId < static_cast<uint32_t>(kFirstPanelId) || mapId > static_cast<uint32_t>(kLastPanelId))
            return false;
        if (msg == win::WM_SIZE || msg == win::WM_MOVE) {
            PlacePanel(static_cast<int32_t>(mapId));
            result = 0;
        }
        return false;
    }

private:
    struct Placeholder {
        win::HWND window = nullptr;
        std::unique_ptr<win::ScopedHandler> hook;
    };

    std::map<int32_t, std::shared_ptr<KoBaseLogic>> logics_;
    std::map<int32_t, win::HWND> panels_;
    std::map<int32_t, Placeholder> placeholders_;
};

// The modal launch rule: the skins service first (dialog id 0); when it did not show the
// dialog (-1), the built-in window class runs modally over the same logic and owner.
template <class Window>
intptr_t KoRunModalLogic(IKoUiMgr* ui, KoBaseLogic* logic, win::HWND owner) {
    const intptr_t skinned = ui ? ui->RunModalDialog(logic, 0, owner) : -1;
    if (skinned != -1) return skinned;
    Window window(logic);
    return window.DoModal(owner);
}

// A panel window for a logic: the skins service's window when it makes one, else the
// built-in window class (a KoModelessWindow, deleting itself with its window) created as
// a child of the parent. Null without a logic or a skins service, or when creation fails.
template <class Window>
win::HWND KoCreatePanelWindow(KoBaseLogic* logic, win::HWND parent, IKoUiMgr* ui) {
    if (!logic || !ui) return nullptr;
    if (win::HWND skinned = ui->CreateModelessDialog(logic, Window::kDialogId, parent)) return skinned;
    auto* window = new Window(logic);
    win::HWND handle = window->CreateChild(parent);
    if (!handle) {
        delete window;
        return nullptr;
    }
    return handle;
}
