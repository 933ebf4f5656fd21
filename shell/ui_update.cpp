/*
 * Keeps the state of registered interface commands (disabled, checked, radio, default, text) and
 * carries it onto the widgets that show them. A state change only marks the element kinds
 * concerned as pending. On the message loop's idle pass, Update applies the changes to registered
 * tool bars and child windows. Popup menus are updated when a registered menu window receives
 * WM_INITMENUPOPUP; this also greys submenus without an enabled item and can rewrite the shortcut
 * text after a tab. Shortcut texts come from accelerator tables or are set directly, and a small
 * table of named integers is kept alongside.
 */
#include "shell/ui_update.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QMenu>
#include <QWidget>
#include <algorithm>
#include <map>
#include <vector>

#include "core/utilities.h"
#include "platform/window/menu.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"

namespace {

constexpr const char* kScope = "KoUiUpdate";
// Dynamic property set on each updated action, holding whether the command has kUiChecked2, since
// a QAction has no indeterminate state of its own.
constexpr const char* kIndeterminateProperty = "quillet_indeterminate";
// Submenus nested deeper than this count as having an enabled item, which bounds the recursion of
// HasEnabledItem.
constexpr int kMaxSubmenuDepth = 10;
constexpr uint16_t kAllKinds = kUiMenuPopup | kUiMenuBar | kUiChildWindow | kUiToolBar | kUiStatusBar;
// The bits GetCommandState reports.
constexpr uint16_t kStateFlags = kUiDisabled | kUiChecked | kUiChecked2 | kUiRadio | kUiDefault | kUiText;

struct Command {
    uint16_t id = 0;
    uint16_t kinds = 0;
    uint16_t state = 0;
    // Id range from the SetRadioCommand call that gave this command the radio mark;
    // UpdatePopupItems unchecks the menu's other items within it.
    uint16_t radioFirst = 0;
    uint16_t radioLast = 0;
    std::wstring text;
};

// A registered tool bar or child window with the kind it was registered as; the kind selects which
// commands apply to it.
struct Element {
    win::HWND window;
    uint16_t kind;
};

// A window whose popup menus are updated; `window` is null when the subclassing failed.
struct MenuWindow {
    win::HWND window = nullptr;
    win::HandlerId handler = 0;
};

void MarkRadio(QAction* action) {
    // An action already in a group keeps that group; otherwise it gets a group of its own with
    // ExclusiveOptional policy, and UpdatePopupItems moves the mark between items, not the group.
    if (action->actionGroup()) return;
    auto* group = new QActionGroup(action);
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    group->addAction(action);
}

// Enabled, checked (check or radio), indeterminate and text of one action.
void ApplyToAction(QAction* action, const Command& c) {
    action->setEnabled(!(c.state & kUiDisabled));
    const bool checked = c.state & (kUiChecked | kUiChecked2 | kUiRadio);
    if (c.state & kUiRadio) MarkRadio(action);
    // An action that was never checked stays non-checkable, so plain items show no check mark;
    // once checkable, it stays so and is merely unchecked.
    if (checked || action->isCheckable()) {
        action->setCheckable(true);
        action->setChecked(checked);
    }
    action->setProperty(kIndeterminateProperty, bool(c.state & kUiChecked2));
    if (c.state & kUiText) action->setText(QString::fromStdWString(c.text));
}

void ApplyToButton(QAbstractButton* button, const Command& c) {
    button->setEnabled(!(c.state & kUiDisabled));
    // Only a check box shows the second checked state, as partially checked; other checkable
    // buttons show it as checked.
    if (auto* box = qobject_cast<QCheckBox*>(button); box && (c.state & kUiChecked2)) {
        box->setTristate(true);
        box->setCheckState(Qt::PartiallyChecked);
    } else if (button->isCheckable()) {
        button->setChecked(c.state & (kUiChecked | kUiChecked2 | kUiRadio));
    }
    if (c.state & kUiText) button->setText(QString::fromStdWString(c.text));
}

}  // namespace

std::wstring KoAcceleratorKeyName(const KoAccel& accel) {
    const unsigned key = accel.key;
    // Names for the listed codes exist only for virtual keys; every other key falls through to the
    // digit and letter test.
    if (accel.fVirt & kAccelVirtKey) {
        switch (key) {
            case 13:
                return L"Enter";
            case 27:
                return L"Esc";
            case 32:
                return L"Space";
            case 33:
                return L"PgUp";
            case 34:
                return L"PgDown";
            case 35:
                return L"End";
            case 36:
                return L"Home";
            case 37:
                return L"Left";
            case 38:
                return L"Up";
            case 39:
                return L"Right";
            case 40:
                return L"Down";
            case 45:
                return L"Ins";
            case 46:
                return L"Del";
            case 190:
                return L"Period";
            default:
                break;
        }
        // Worked: 112 gives F1, 120 gives F9, 121 gives "F1" plus "0" = F10, and 130 gives F19.
        if (key >= 112 && key <= 120) return L"F" + std::to_wstring(1 + key - 112);
        if (key >= 121 && key <= 130) return L"F1" + std::to_wstring(key - 121);
    }
    // Digits and capital letters name themselves (65 gives "A"); anything else gives an empty
    // name.
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))
        return std::wstring(1, static_cast<wchar_t>(key));
    return {};
}

namespace {

// A key's name as the keyboard of the program's language labels it ("Strg", "Entf" in German):
// Qt's names of keys, in its translation of the language.
std::wstring ShownKeyName(const std::wstring& name) {
    // The name is looked up in the "QShortcut" context of the installed translations; without a
    // translation, Qt returns the text as given.
    return QCoreApplication::translate("QShortcut", WideToUtf8(name).c_str()).toStdWString();
}

}  // namespace

std::wstring KoAcceleratorText(const KoAccel& accel) {
    const std::wstring key = KoAcceleratorKeyName(accel);
    // A key without a name gives no text, whatever the modifiers.
    if (key.empty()) return {};
    std::wstring text;
    // Modifiers come in the order Ctrl, Shift, Alt: control and shift with virtual key 65 give
    // "Ctrl+Shift+A" before translation.
    if (accel.fVirt & kAccelControl) text += ShownKeyName(L"Ctrl") + L"+";
    if (accel.fVirt & kAccelShift) text += ShownKeyName(L"Shift") + L"+";
    if (accel.fVirt & kAccelAlt) text += ShownKeyName(L"Alt") + L"+";
    return text + ShownKeyName(key);
}

struct KoUiUpdate::impl final : public win::IdleHandler {
    explicit impl(IKoQueryInterface& m) : mgr(m) {}

    IKoQueryInterface& mgr;
    std::vector<Command> commands;  // in registration order
    // Registered tool bars and child windows; duplicates are kept.
    std::vector<Element> elements;
    // Union of the kinds of commands changed since the last Update; the popup bit stays set
    // because popups are refreshed when opened.
    uint16_t pending = 0;
    win::MessageLoop* loop = nullptr;
    // Key for menuWindows; it grows on every AddMenuWindow, failed ones included.
    uint32_t nextWindowId = 1;
    std::map<uint32_t, MenuWindow> menuWindows;
    // Shortcut text per command id, appended after a tab in popup items.
    std::map<uint32_t, std::wstring> shortcuts;
    // First id to last id of the ranges whose items keep their own text after the tab.
    std::map<uint32_t, uint32_t> keptRanges;
    std::map<std::string, int32_t> named;

    Command* Find(uint32_t id) {
        auto it =
            std::find_if(commands.begin(), commands.end(), [id](const Command& c) { return c.id == id; });
        return it == commands.end() ? nullptr : &*it;
    }

    void Touch(Command& c, bool changed, bool force) {
        // Only the UI thread may change command state.
        win::ExpectUiThread();
        // force marks the kinds even when nothing changed, so the next Update reapplies them.
        if (changed || force) pending |= c.kinds;
    }

    bool OnIdle() override {
        Update(false);
        for (auto it = menuWindows.begin(); it != menuWindows.end();) {
            // Drops menu windows whose subclassing failed or whose window is gone.
            if (!it->second.window || !win::IsWindow(it->second.window))
                it = menuWindows.erase(it);
            else
                ++it;
        }
        // The main window's toolbar and panels are made anew with the window (at a language
        // switch): those of the windows that have gone are forgotten with them.
        std::erase_if(elements, [](const Element& e) { return !win::IsWindow(e.window); });
        return false;
    }

    // Tool buttons, dialog controls and the other kinds that are not popups.
    void Update(bool force) {
        const uint16_t kinds = force ? kAllKinds : pending;
        // Nothing to do when only the popup bit is pending.
        if (!(kinds & ~kUiMenuPopup)) return;
        // Clears the non-popup bits before applying; for example, pending ToolBar|MenuPopup leaves
        // just MenuPopup.
        pending &= kUiMenuPopup;
        for (const Element& e : elements) {
            if (!(kinds & e.kind) || !win::IsWindow(e.window)) continue;
            QWidget* widget = win::WidgetOf(e.window);
            for (const Command& c : commands) {
                if (!(c.kinds & e.kind)) continue;
                // A tool bar without a widget is skipped; only tool-bar and child-window elements
                // are ever registered, so only these two cases are applied.
                if (e.kind == kUiToolBar && widget) ApplyToToolBar(widget, e.window, c);
                if (e.kind == kUiChildWindow) ApplyToChild(e.window, c);
            }
        }
    }

    static void ApplyToToolBar(QWidget* toolbar, win::HWND window, const Command& c) {
        for (QAction* action : toolbar->actions())
            if (action->property(kKoCommandIdProperty).toInt() == c.id) ApplyToAction(action, c);
        if (win::HWND control = win::GetDlgItem(window, c.id))
            if (auto* button = qobject_cast<QAbstractButton*>(win::WidgetOf(control)))
                ApplyToButton(button, c);
    }

    static void ApplyToChild(win::HWND window, const Command& c) {
        win::HWND control = win::GetDlgItem(window, c.id);
        QWidget* widget = win::WidgetOf(control);
        if (!widget) return;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            ApplyToButton(button, c);
            return;
        }
        // Non-button controls get only the enabled state and, with kUiText, their text.
        widget->setEnabled(!(c.state & kUiDisabled));
        if (c.state & kUiText) win::SetWindowText(control, c.text);
    }

    // The states of the registered popup-menu commands on the menu's own items.
    void UpdatePopupItems(win::Menu& menu) {
        const auto actions = menu.qmenu()->actions();
        for (int pos = 0; pos < actions.size(); ++pos) {
            // Items with id 0 are skipped, as are ids that are not registered or not marked for
            // popups.
            const int id = menu.ItemId(pos);
            if (!id) continue;
            Command* c = Find(static_cast<uint32_t>(id));
            if (!c || !(c->kinds & kUiMenuPopup)) continue;
            QAction* action = actions[pos];
            ApplyToAction(action, *c);
            if (c->state & kUiRadio) {
                // The radio mark moves within its group on this menu.
                for (int other = 0; other < actions.size(); ++other) {
                    const int otherId = menu.ItemId(other);
                    // Unchecks items whose id lies in the command's radio range; the id test keeps
                    // id-less items out when the range starts at 0.
                    if (other != pos && otherId >= c->radioFirst && otherId <= c->radioLast && otherId)
                        actions[other]->setChecked(false);
                }
            }
            QFont font = action->font();
            // kUiDefault shows the item in bold, and clearing it removes the bold.
            font.setBold(c->state & kUiDefault);
            action->setFont(font);
        }
    }

    bool HasEnabledItem(win::Menu& menu, int depth) {
        // Items are examined from last to first and the first enabled one ends the search; nested
        // submenus are updated on the way, so their items carry current state before the answer is
        // given.
        if (depth > kMaxSubmenuDepth) return true;
        UpdatePopupItems(menu);
        for (int pos = menu.ItemCount() - 1; pos >= 0; --pos) {
            if (win::Menu* sub = menu.SubMenuAt(pos)) {
                if (HasEnabledItem(*sub, depth + 1)) return true;
                continue;
            }
            const win::UINT state = menu.GetItemStateAt(pos);
            if (state & win::MF_SEPARATOR) continue;  // nothing to choose
            // Separators are skipped, so a submenu holding only separators and disabled items
            // counts as having nothing enabled.
            if (!(state & (win::MF_GRAYED | win::MF_DISABLED))) return true;
        }
        return false;
    }

    bool InKeptRange(uint32_t id) const {
        // Ranges may overlap; any containing range suffices.
        for (const auto& [first, last] : keptRanges)
            if (first <= id && id <= last) return true;
        return false;
    }

    void OnInitMenuPopup(win::Menu& menu) {
        UpdatePopupItems(menu);
        // Shortcut rewriting is off unless the "DynamicMenuAccel" start-up parameter is nonzero.
        const bool dynamicAccel = mgr.GetInitParam(kScope)->GetInt("DynamicMenuAccel", 0) != 0;
        for (int pos = menu.ItemCount() - 1; pos >= 0; --pos) {
            // A submenu item is enabled exactly when its submenu has something enabled.
            if (win::Menu* sub = menu.SubMenuAt(pos)) menu.EnableItemAt(pos, HasEnabledItem(*sub, 0));
            if (!dynamicAccel) continue;
            const std::wstring old = menu.GetItemTextAt(pos);
            // Empty items and items whose text starts with a tab are left alone.
            if (old.empty() || old.front() == L'\t') continue;
            const uint32_t id = static_cast<uint32_t>(menu.ItemId(pos));
            std::wstring text = old;
            if (const size_t tab = text.find(L'\t'); tab != std::wstring::npos) {
                // Text after the tab is kept for ids in a range given to SetCommandData and
                // replaced otherwise: "Copy\tCtrl+C" with shortcut "Ctrl+Ins" becomes
                // "Copy\tCtrl+Ins", and with no shortcut just "Copy".
                if (InKeptRange(id)) continue;
                text.erase(tab);
            }
            if (auto it = shortcuts.find(id); it != shortcuts.end()) text += L'\t' + it->second;
            // The item is rewritten only when its text differs.
            if (text != old) menu.SetItemTextAt(pos, text);
        }
    }
};

KoUiUpdate::KoUiUpdate(IKoQueryInterface& mgr) : impl_(std::make_unique<impl>(mgr)) {}

KoUiUpdate::~KoUiUpdate() {
    // Detaches from the loop and removes the handlers from windows still alive, since those
    // handlers hold a raw pointer to impl.
    if (impl_->loop) impl_->loop->RemoveIdleHandler(impl_.get());
    for (const auto& [id, record] : impl_->menuWindows)
        if (record.window && win::IsWindow(record.window)) win::RemoveHandler(record.window, record.handler);
}

void KoUiUpdate::SetCommandText(uint32_t id, const std::wstring& text) {
    // An empty text removes the command's shortcut.
    if (text.empty())
        impl_->shortcuts.erase(id);
    else
        impl_->shortcuts[id] = text;
}

void KoUiUpdate::SetAccelerators(const KoAccelTable* table) {
    // A null table changes nothing; entries add to or overwrite existing shortcuts, a later entry
    // for the same command wins, and keys without a name are skipped.
    if (!table) return;
    for (const KoAccel& accel : *table) {
        std::wstring text = KoAcceleratorText(accel);
        if (!text.empty()) impl_->shortcuts[accel.cmd] = std::move(text);
    }
}

void KoUiUpdate::ClearCommandTexts() {
    impl_->shortcuts.clear();
}

void KoUiUpdate::SetCommandData(uint32_t first, uint32_t last) {
    // A second range with the same first id replaces the earlier last id.
    impl_->keptRanges[first] = last;
}

uintptr_t KoUiUpdate::AddMenuWindow(win::HWND window) {
    // The key is used up even when subclassing fails; the record then keeps a null window and is
    // dropped at the next idle pass.
    const uint32_t key = impl_->nextWindowId++;
    MenuWindow& record = impl_->menuWindows[key];
    impl* self = impl_.get();
    record.handler = win::PushHandler(
        window, [self](win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM, win::LRESULT&) {
            // Only popup initialisation that carries a menu handle is acted on.
            if (msg == win::WM_INITMENUPOPUP && wParam) self->OnInitMenuPopup(*win::Menu::FromWParam(wParam));
            return false;  // the window's own handling follows
        });
    // The handler id is the returned cookie, or 0 on failure.
    if (!record.handler) return 0;
    record.window = window;
    return static_cast<uintptr_t>(record.handler);
}

bool KoUiUpdate::AddToolBar(win::HWND toolbar) {
    if (!toolbar) return false;
    // Duplicates are not checked, so a window registered twice is updated twice.
    impl_->elements.push_back({toolbar, kUiToolBar});
    return true;
}

bool KoUiUpdate::AddChildWindow(win::HWND window) {
    if (!window) return false;
    impl_->elements.push_back({window, kUiChildWindow});
    return true;
}

bool KoUiUpdate::RemoveCommand(uint32_t id) {
    auto& commands = impl_->commands;
    auto it = std::find_if(commands.begin(), commands.end(), [id](const Command& c) { return c.id == id; });
    if (it == commands.end()) return false;
    // Pending bits already set by the command are left as they are.
    commands.erase(it);
    return true;
}

void KoUiUpdate::AttachMessageLoop(win::MessageLoop* loop) {
    // Switching loops or detaching with null first removes the idle handler from the previous
    // loop.
    if (impl_->loop && impl_->loop != loop) impl_->loop->RemoveIdleHandler(impl_.get());
    if (loop) loop->AddIdleHandler(impl_.get());
    impl_->loop = loop;
}

void KoUiUpdate::UpdateAll(bool force) {
    // force applies every element kind, whatever is pending.
    impl_->Update(force);
}

bool KoUiUpdate::AddCommand(uint32_t id, uint16_t kinds) {
    // Command ids are 16-bit; 0xFFFF is no command.
    if (id >= 0xFFFF || impl_->Find(id)) return false;
    // A new command starts with state 0, that is enabled, unchecked and without text.
    Command c;
    c.id = static_cast<uint16_t>(id);
    c.kinds = kinds;
    impl_->commands.push_back(c);
    return true;
}

int KoUiUpdate::EnableCommand(uint32_t id, bool enable, bool force) {
    if (Command* c = impl_->Find(id)) {
        const uint16_t old = c->state;
        // Only the disabled bit changes.
        c->state = enable ? (c->state & ~kUiDisabled) : (c->state | kUiDisabled);
        impl_->Touch(*c, old != c->state, force);
    }
    // Always returns 1; unknown ids are ignored.
    return 1;
}

int KoUiUpdate::CheckCommand(uint32_t id, int check, bool force) {
    if (Command* c = impl_->Find(id)) {
        const uint16_t old = c->state;
        // Any nonzero check sets the plain checked bit and clears the second checked state.
        c->state &= ~(kUiChecked | kUiChecked2);
        if (check) c->state |= kUiChecked;
        impl_->Touch(*c, old != c->state, force);
    }
    return 1;
}

int KoUiUpdate::SetRadioCommand(uint32_t id, uint32_t first, uint32_t last, bool force) {
    // Walks commands in registration order and stops after the one whose id is last, so commands
    // registered later are not visited even with force. Worked: commands 10, 11, 12 with first 10,
    // last 12 and id 11: 11 gains the radio bit and range 10–12, and 10 and 12 lose it.
    for (Command& c : impl_->commands) {
        if (c.id >= first && c.id <= last) {
            const uint16_t old = c.state;
            if (c.id == id) {
                c.state |= kUiRadio;
                c.radioFirst = static_cast<uint16_t>(first);
                c.radioLast = static_cast<uint16_t>(last);
            } else {
                c.state &= ~kUiRadio;
            }
            impl_->Touch(c, old != c.state, force);
        } else if (force) {
            // With force, commands outside the range that are met before the stop also mark their
            // kinds.
            impl_->pending |= c.kinds;
        }
        if (c.id == last) break;
    }
    return 1;
}

int KoUiUpdate::SetCommandItemText(uint32_t id, const std::wstring& text, bool force) {
    if (Command* c = impl_->Find(id)) {
        // Setting a text counts as a change the first time, even when it equals the stored empty
        // text.
        const bool changed = !(c->state & kUiText) || c->text != text;
        c->state |= kUiText;
        c->text = text;
        impl_->Touch(*c, changed, force);
    }
    return 1;
}

void KoUiUpdate::SetNamedValue(const char* name, int32_t value) {
    // Null names are ignored.
    if (name) impl_->named[name] = value;
}

int32_t KoUiUpdate::GetNamedValue(const char* name, int32_t def) {
    if (!name) return def;
    auto it = impl_->named.find(name);
    return it == impl_->named.end() ? def : it->second;
}

uint16_t KoUiUpdate::GetCommandState(uint32_t id) const {
    Command* c = impl_->Find(id);
    // 0xFFFF signals an unregistered id; otherwise only the bits in kStateFlags are reported.
    return c ? static_cast<uint16_t>(c->state & kStateFlags) : 0xFFFF;
}

std::wstring KoUiUpdate::GetShortcutText(uint32_t id) const {
    auto it = impl_->shortcuts.find(id);
    return it == impl_->shortcuts.end() ? std::wstring() : it->second;
}

size_t KoUiUpdate::MenuWindowCount() const {
    return impl_->menuWindows.size();
}

size_t KoUiUpdate::UpdatedWindowCount() const {
    return impl_->elements.size();
}
