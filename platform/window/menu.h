// Menus of command ids: items with an id, a text and enabled/checked/radio states, and
// submenus. A popup menu sends WM_INITMENUPOPUP (wParam: the Menu*) to its owner as it
// and each submenu opens, so that command states can be applied, runs modally and
// returns the chosen command id, or 0 when it was dismissed.
#pragma once

#include <QMenu>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/messages.h"

namespace win {

// The property that holds the command id of a menu item's or tool button's QAction.
inline constexpr const char* kCommandIdProperty = "quillet_command_id";

class Menu {
public:
    Menu();
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    // flags: MF_GRAYED/MF_DISABLED, MF_CHECKED, MFT_RADIOCHECK, MF_SEPARATOR.
    void AppendItem(int id, const std::wstring& text, UINT flags = MF_ENABLED);
    void AppendSeparator();
    Menu* AppendSubMenu(const std::wstring& text);
    // Insert before the item at the position (past the end: at the end).
    void InsertItem(int position, int id, const std::wstring& text, UINT flags = MF_ENABLED);
    void InsertSeparator(int position);
    // The submenu becomes this menu's, shown with the text.
    Menu* InsertSubMenu(int position, std::unique_ptr<Menu> sub, const std::wstring& text);

    // By command id, in this menu and its submenus; false when no item has the id.
    bool EnableItem(int id, bool enable);
    bool CheckItem(int id, bool check);
    // Marks `id` as the chosen one of the radio group first..last (the others lose it).
    bool CheckRadioItem(int first, int last, int id);
    bool SetItemText(int id, const std::wstring& text);
    bool SetItemIcon(int id, const QIcon& icon);
    std::wstring GetItemText(int id) const;
    // MF_GRAYED, MF_CHECKED and MFT_RADIOCHECK bits; 0xFFFFFFFF when no item has the id.
    UINT GetItemState(int id) const;

    int ItemCount() const;
    int ItemId(int position) const;       // 0 for separators and submenus
    Menu* SubMenuAt(int position) const;  // null for other items
    bool EnableItemAt(int position, bool enable);
    UINT GetItemStateAt(int position) const;  // as GetItemState, plus MF_POPUP/MF_SEPARATOR
    std::wstring GetItemTextAt(int position) const;
    bool SetItemTextAt(int position, const std::wstring& text);

    QMenu* qmenu() { return menu_.get(); }
    static Menu* FromWParam(WPARAM wParam) {
        return reinterpret_cast<Menu*>(static_cast<std::uintptr_t>(wParam));
    }
    WPARAM ToWParam() { return static_cast<WPARAM>(reinterpret_cast<std::uintptr_t>(this)); }

private:
    QAction* Find(int id) const;
    QAction* ActionAt(int position) const;  // null past the end
    std::unique_ptr<QMenu> menu_;
    std::vector<std::unique_ptr<Menu>> submenus_;
};

// The menu bar of a window, as SetMenu/GetMenu know it: the window only names the menu,
// whose owner keeps it alive. Null removes it; GetMenu is null for a window without one.
void SetMenu(HWND window, Menu* menu);
Menu* GetMenu(HWND window);

// Shows the menu at the screen point and returns the chosen id (0: none). Unless flags
// hold TPM_RETURNCMD or TPM_NONOTIFY, the choice is also posted to the owner as
// WM_COMMAND(id, 0).
int TrackPopupMenu(Menu& menu, UINT flags, int x, int y, HWND owner);

// For tests: called with every popup once it is shown, inside its modal loop; use
// ChooseMenuItem or hide the menu.
void SetPopupMenuHook(std::function<void(QMenu&)> hook);
// Picks the item with the id (in the menu or its submenus) as a click would; false
// when there is no enabled item with it.
bool ChooseMenuItem(QMenu& menu, int id);

}  // namespace win
