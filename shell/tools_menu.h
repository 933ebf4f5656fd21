// The items the dispatch window adds at the top of the Tools menu (the first submenu of the
// application menu) and the commands they give:
//
//   Language  >  one radio item per interface language (32791 + its index in the language list)
//   ---------
//   one item per product of the maker (33101 + its index in the companion product list)
//   ---------
//   Log, Options ... (the menu's own items)
//
// Choosing a language switches the interface to it at once when the language service runs
// with "onfly" (the program does), else asks whether to restart the program in it. Choosing
// a product starts it when it is installed, else shows the "not installed" dialog.
// Both are rebuilt whenever the application menu is loaded anew (a language change).
#pragma once

#include <string>
#include <vector>

#include "core/program_mgr.h"
#include "platform/window/menu.h"
#include "platform/window/messages.h"
#include "resources/resource_ids.h"

// The language commands (kCmdFirstProduct, the first product's, is with the other ids).
inline constexpr int kCmdFirstLanguage = 32791;
inline constexpr int kCmdLastLanguage = 33100;
inline constexpr int kCmdLastProduct = 33150;

// The text with every "&" doubled, so that a menu shows it as written (no mnemonic).
std::wstring EscapeMenuAmpersands(const std::wstring& text);

// The companion products of the menu: the maker's product list without this program.
std::vector<std::string> MenuProductCodes(IKoQueryInterface& mgr);

// The maker's other programs in the Tools menu.
class CDispatchTools {
public:
    explicit CDispatchTools(IKoQueryInterface& mgr);

    // Inserts an item for every product the catalogue knows (installed or not) at the top of
    // the menu's first submenu, then a separator after them; nothing without that submenu.
    void AddProductItems(win::Menu& menu);
    // A product command: starts the product or says that it is not installed. False for
    // other ids.
    bool OnProductCommand(int id, win::HWND owner);
    // Starts the installed product (in its own folder), else shows the "not installed" dialog.
    void OpenProduct(const std::string& code, win::HWND owner);

private:
    IKoQueryInterface& mgr_;
    std::vector<std::string> codes_;
};

// The "Language" submenu of the Tools menu.
class CDispatchLanguage {
public:
    explicit CDispatchLanguage(IKoQueryInterface& mgr);

    // Registers the language commands as radio items of popup menus (once, at creation),
    // then builds the submenu.
    void OnCreate(win::Menu& menu);
    // Inserts the "Language" submenu and a separator at the top of the menu's first
    // submenu, the stored language marked; nothing without languages or that submenu.
    void BuildLanguageMenu(win::Menu& menu);
    // A language command: selects the language. `owner` is the window a restart question
    // stands over, `host` the window that closes the program for a restart. False for
    // other ids.
    bool OnLanguageCommand(int id, win::HWND owner, win::HWND host);

private:
    IKoQueryInterface& mgr_;
};
