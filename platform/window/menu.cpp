/*
 * Builds menus of command ids on QMenu. Each Menu owns its QMenu, and each item is a QAction
 * carrying its command id in a property. Submenus belong to their parent through submenus_, and
 * each QMenu stores the address of its Menu, so code that holds only a QMenu (SubMenuAt,
 * TrackPopupMenu) can get the Menu back. Lookups by id search the whole tree, while lookups by
 * position look at one level only. TrackPopupMenu ties signals to a local context object, sends
 * WM_INITMENUPOPUP, shows the popup and runs a ModalLoop until the top menu hides; it then returns
 * the first item triggered and, unless told not to, posts it to the owner.
 */
#include "platform/window/menu.h"

#include <QActionGroup>
#include <QPointer>
#include <map>
#include <mutex>

#include "platform/window/message_loop.h"
#include "platform/window/window.h"

namespace win {
namespace {

// Uses the same property as tool buttons, so both read a command id the same way.
constexpr const char* kIdProperty = kCommandIdProperty;
constexpr const char* kMenuProperty = "quillet_menu";

int IdOf(const QAction* action) {
    // A QAction without the property yields 0.
    return action->property(kIdProperty).toInt();
}

std::function<void(QMenu&)>& Hook() {
    // Stays empty until SetPopupMenuHook sets it; TrackPopupMenu checks it before each use.
    static std::function<void(QMenu&)> hook;
    return hook;
}

// Searches depth first in menu order, so when two items share an id the first one found wins. The
// actions that stand for submenus, and separators, are never returned.
QAction* FindIn(const QMenu* menu, int id) {
    for (QAction* action : menu->actions()) {
        if (action->menu()) {
            if (QAction* found = FindIn(action->menu(), id)) return found;
        } else if (!action->isSeparator() && IdOf(action) == id) {
            return action;
        }
    }
    return nullptr;
}

void ForEachMenu(QMenu* menu, const std::function<void(QMenu*)>& fn) {
    // Visits the menu before its submenus.
    fn(menu);
    for (QAction* action : menu->actions())
        if (action->menu()) ForEachMenu(action->menu(), fn);
}

std::mutex& MenusLock() {
    static std::mutex lock;
    return lock;
}
std::map<HWND, Menu*>& WindowMenus() {
    // Holds pointers that it does not own.
    static std::map<HWND, Menu*> menus;
    return menus;
}

}  // namespace

void SetMenu(HWND window, Menu* menu) {
    std::lock_guard<std::mutex> guard(MenusLock());
    if (menu)
        WindowMenus()[window] = menu;
    else
        WindowMenus().erase(window);
}

Menu* GetMenu(HWND window) {
    // A handle that is no longer a window yields null, even when an entry for it remains in the
    // map.
    if (!IsWindow(window)) return nullptr;
    std::lock_guard<std::mutex> guard(MenusLock());
    auto it = WindowMenus().find(window);
    return it == WindowMenus().end() ? nullptr : it->second;
}

Menu::Menu() : menu_(std::make_unique<QMenu>()) {
    // The Menu's own address, read back by SubMenuAt and TrackPopupMenu. Menu can be neither
    // copied nor moved, so the address stays the owning object's.
    menu_->setProperty(kMenuProperty,
                       QVariant::fromValue(static_cast<qulonglong>(reinterpret_cast<std::uintptr_t>(this))));
}

Menu::~Menu() = default;

void Menu::AppendItem(int id, const std::wstring& text, UINT flags) {
    InsertItem(ItemCount(), id, text, flags);
}

QAction* Menu::ActionAt(int position) const {
    const QList<QAction*> actions = menu_->actions();
    // A negative or too-large position gives null, which makes QMenu's insert functions append at
    // the end.
    return position >= 0 && position < actions.size() ? actions[position] : nullptr;
}

void Menu::InsertItem(int position, int id, const std::wstring& text, UINT flags) {
    if (flags & MF_SEPARATOR) {
        InsertSeparator(position);
        return;
    }
    // Parented to menu_, so the action is deleted with the QMenu.
    auto* action = new QAction(QString::fromStdWString(text), menu_.get());
    menu_->insertAction(ActionAt(position), action);
    action->setProperty(kIdProperty, id);
    action->setEnabled(!(flags & (MF_GRAYED | MF_DISABLED)));
    if (flags & MFT_RADIOCHECK) {
        // A one-action group, owned by the action, draws the item as a radio item;
        // ExclusiveOptional still lets it be unchecked. GetItemState reports MFT_RADIOCHECK by the
        // presence of a group.
        auto* group = new QActionGroup(action);
        group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        group->addAction(action);
    }
    // Items without these flags stay non-checkable, so triggering them never toggles a mark.
    if (flags & (MF_CHECKED | MFT_RADIOCHECK)) {
        action->setCheckable(true);
        action->setChecked(flags & MF_CHECKED);
    }
}

void Menu::AppendSeparator() {
    InsertSeparator(ItemCount());
}

void Menu::InsertSeparator(int position) {
    menu_->insertSeparator(ActionAt(position));
}

Menu* Menu::AppendSubMenu(const std::wstring& text) {
    return InsertSubMenu(ItemCount(), std::make_unique<Menu>(), text);
}

Menu* Menu::InsertSubMenu(int position, std::unique_ptr<Menu> sub, const std::wstring& text) {
    if (!sub) return nullptr;
    sub->menu_->setTitle(QString::fromStdWString(text));
    menu_->insertMenu(ActionAt(position), sub->menu_.get());
    // The parent now owns the Menu, and with it its QMenu; the returned pointer stays valid as
    // long as this menu does.
    submenus_.push_back(std::move(sub));
    return submenus_.back().get();
}

QAction* Menu::Find(int id) const {
    return FindIn(menu_.get(), id);
}

bool Menu::EnableItem(int id, bool enable) {
    QAction* action = Find(id);
    if (!action) return false;
    action->setEnabled(enable);
    return true;
}

bool Menu::CheckItem(int id, bool check) {
    QAction* action = Find(id);
    if (!action) return false;
    // Makes any item checkable; unchecking it later leaves it checkable.
    action->setCheckable(true);
    action->setChecked(check);
    return true;
}

bool Menu::CheckRadioItem(int first, int last, int id) {
    // Returns false when `id` is absent and changes nothing. Ids in first..last that match no item
    // are skipped.
    if (!Find(id)) return false;
    for (int other = first; other <= last; ++other) {
        QAction* action = Find(other);
        if (!action) continue;
        // Drawn as a radio mark: a one-action group that is exclusive.
        if (!action->actionGroup()) {
            // Each item gets its own group, so this loop alone makes the marks exclusive. Example:
            // first 10, last 12, id 11 checks 11 and unchecks 10 and 12; an `id` outside the range
            // leaves every item in the range unchecked.
            auto* group = new QActionGroup(action);
            group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
            group->addAction(action);
        }
        action->setCheckable(true);
        action->setChecked(other == id);
    }
    return true;
}

bool Menu::SetItemText(int id, const std::wstring& text) {
    QAction* action = Find(id);
    if (!action) return false;
    action->setText(QString::fromStdWString(text));
    return true;
}

bool Menu::SetItemIcon(int id, const QIcon& icon) {
    QAction* action = Find(id);
    if (!action) return false;
    action->setIcon(icon);
    return true;
}

std::wstring Menu::GetItemText(int id) const {
    QAction* action = Find(id);
    return action ? action->text().toStdWString() : std::wstring();
}

UINT Menu::GetItemState(int id) const {
    QAction* action = Find(id);
    // All bits set marks "no such item", which no real combination of state bits produces.
    if (!action) return 0xFFFFFFFFu;
    UINT state = 0;
    if (!action->isEnabled()) state |= MF_GRAYED;
    if (action->isChecked()) state |= MF_CHECKED;
    if (action->actionGroup()) state |= MFT_RADIOCHECK;
    return state;
}

int Menu::ItemCount() const {
    return static_cast<int>(menu_->actions().size());
}

int Menu::ItemId(int position) const {
    const auto actions = menu_->actions();
    // Positions count only this level's actions, including separators and submenu entries.
    if (position < 0 || position >= actions.size()) return 0;
    QAction* action = actions[position];
    return action->menu() || action->isSeparator() ? 0 : IdOf(action);
}

Menu* Menu::SubMenuAt(int position) const {
    const auto actions = menu_->actions();
    if (position < 0 || position >= actions.size() || !actions[position]->menu()) return nullptr;
    // A QMenu without the property reads as 0, which gives null.
    return reinterpret_cast<Menu*>(
        static_cast<std::uintptr_t>(actions[position]->menu()->property(kMenuProperty).toULongLong()));
}

bool Menu::EnableItemAt(int position, bool enable) {
    const auto actions = menu_->actions();
    if (position < 0 || position >= actions.size()) return false;
    actions[position]->setEnabled(enable);
    return true;
}

UINT Menu::GetItemStateAt(int position) const {
    const auto actions = menu_->actions();
    if (position < 0 || position >= actions.size()) return 0xFFFFFFFFu;
    QAction* action = actions[position];
    UINT state = 0;
    if (!action->isEnabled()) state |= MF_GRAYED;
    if (action->isChecked()) state |= MF_CHECKED;
    if (action->actionGroup()) state |= MFT_RADIOCHECK;
    if (action->menu()) state |= MF_POPUP;
    if (action->isSeparator()) state |= MF_SEPARATOR;
    return state;
}

std::wstring Menu::GetItemTextAt(int position) const {
    const auto actions = menu_->actions();
    if (position < 0 || position >= actions.size()) return {};
    return actions[position]->text().toStdWString();
}

bool Menu::SetItemTextAt(int position, const std::wstring& text) {
    const auto actions = menu_->actions();
    // Separators are refused, so their empty text is kept.
    if (position < 0 || position >= actions.size() || actions[position]->isSeparator()) return false;
    actions[position]->setText(QString::fromStdWString(text));
    return true;
}

int TrackPopupMenu(Menu& menu, UINT flags, int x, int y, HWND owner) {
    QMenu* top = menu.qmenu();
    // Only the first action triggered counts; later triggers leave the choice unchanged.
    int chosen = 0;
    ModalLoop loop;
    // Every connection made here belongs to `context`, so they are all dropped on return and no
    // later trigger reaches these locals.
    QObject context;
    ForEachMenu(top, [&](QMenu* m) {
        QObject::connect(m, &QMenu::triggered, &context, [&chosen](QAction* action) {
            if (!chosen) chosen = IdOf(action);
        });
        if (m != top) {
            // Each submenu sends WM_INITMENUPOPUP with its own Menu as it opens, so the owner can
            // set its items just in time.
            QObject::connect(m, &QMenu::aboutToShow, &context, [m, owner] {
                auto* sub = reinterpret_cast<Menu*>(
                    static_cast<std::uintptr_t>(m->property(kMenuProperty).toULongLong()));
                if (sub) Send(owner, WM_INITMENUPOPUP, sub->ToWParam(), 0);
            });
        }
    });
    // Hiding the top menu, whether by a choice or a dismissal, ends the loop.
    QObject::connect(top, &QMenu::aboutToHide, &context, [&loop] { loop.Exit(); });

    // Sent before the popup shows, so the states the owner applies are visible from the first
    // frame.
    Send(owner, WM_INITMENUPOPUP, menu.ToWParam(), 0);
    top->popup(QPoint(x, y));
    if (Hook()) {
        QPointer<QMenu> guard(top);
        // Posted so that the hook runs inside the loop below, once the popup is on screen; the
        // guard skips it if the menu has gone or hidden.
        PostCall([guard] {
            if (guard && guard->isVisible() && Hook()) Hook()(*guard);
        });
    }
    // A popup already hidden needs no loop. A loop that ends some other way hides the menu itself.
    if (top->isVisible() && loop.Run() != ModalLoop::End::Exited) top->hide();
    // Posted rather than sent, so the command runs after the menu is gone.
    if (chosen && !(flags & (TPM_RETURNCMD | TPM_NONOTIFY))) PostCommand(owner, chosen, 0);
    return chosen;
}

void SetPopupMenuHook(std::function<void(QMenu&)> hook) {
    Hook() = std::move(hook);
}

bool ChooseMenuItem(QMenu& menu, int id) {
    QAction* action = FindIn(&menu, id);
    if (!action || !action->isEnabled()) return false;
    // Triggers the action as a click would, then hides the menu, which for a tracked popup ends
    // TrackPopupMenu's loop.
    action->trigger();
    menu.hide();
    return true;
}

}  // namespace win
