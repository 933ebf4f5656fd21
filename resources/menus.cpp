/*
 * Holds the menu resources as static tables of entries and builds platform menus from them. Item,
 * Separator and Popup make the entries, and MainMenu and TrackListMenu each build their table
 * once, on first call. kMenus links each menu id to its table function, and KoMenuTable, KoMenuIds
 * and KoLoadMenu all go through it. KoLoadMenu fills a new menu with Fill, loading each text at
 * that moment.
 */
#include "resources/menus.h"

#include "resources/resource_ids.h"

namespace {

KoMenuEntry Item(int command, KoText text) {
    return {KoMenuEntry::Kind::Item, command, text, {}};
}
KoMenuEntry Separator() {
    return {KoMenuEntry::Kind::Separator, 0, {}, {}};
}
// The popup takes its entries by move; command stays 0 because a popup sends none.
KoMenuEntry Popup(KoText text, std::vector<KoMenuEntry> entries) {
    return {KoMenuEntry::Kind::Popup, 0, text, std::move(entries)};
}

// Menu 101: the application menu. Its popups stand at the right end of the menu bar.
const std::vector<KoMenuEntry>& MainMenu() {
    static const std::vector<KoMenuEntry> menu = {
        Popup(kTextMenuTools, {Item(kCmdShowLog, kTextMenuLog), Item(kCmdOptions, kTextMenuOptions)}),
        Popup(kTextMenuHelp,
              {Item(kCmdOnlineHelp, kTextMenuOnlineHelp), Item(kCmdCheckForUpdates, kTextMenuCheckUpdates),
               Separator(), Item(kCmdAbout, kTextMenuAbout)}),
    };
    return menu;
}

// Menu 106: the track list's context menu, one popup.
const std::vector<KoMenuEntry>& TrackListMenu() {
    static const std::vector<KoMenuEntry> menu = {
        Popup(
            kTextMenuTrackList,
            {Item(kCmdPlay, kTextMenuPlay), Item(kCmdOpenContainingFolder, kTextMenuOpenFolder), Separator(),
             Item(kCmdAddFiles, kTextMenuAddFiles), Item(kCmdAddFolder, kTextMenuAddFolder),
             Item(kCmdSelectAll, kTextMenuSelectAll), Item(kCmdRemoveSelected, kTextMenuRemoveSelected),
             Item(kCmdRemoveAll, kTextMenuRemoveAll), Separator(), Item(kCmdGroupNone, kTextMenuGroupNone),
             Item(kCmdGroupByAlbum, kTextMenuGroupByAlbum), Item(kCmdGroupByArtist, kTextMenuGroupByArtist)}),
    };
    return menu;
}

// Walks the entries in order. A popup appends a submenu under its text and fills it by recursion,
// so popups nest to any depth. Texts are loaded here, so a menu built after a language change
// shows the new language.
void Fill(win::Menu& menu, const std::vector<KoMenuEntry>& entries) {
    for (const KoMenuEntry& entry : entries) {
        switch (entry.kind) {
            case KoMenuEntry::Kind::Item:
                menu.AppendItem(entry.command, entry.text.Load());
                break;
            case KoMenuEntry::Kind::Separator:
                menu.AppendSeparator();
                break;
            case KoMenuEntry::Kind::Popup:
                Fill(*menu.AppendSubMenu(entry.text.Load()), entry.entries);
                break;
        }
    }
}

struct MenuResource {
    int id;
    // A function rather than the table itself, so kMenus can be constexpr and each table is built
    // only when first asked for.
    const std::vector<KoMenuEntry>& (*table)();
};
constexpr MenuResource kMenus[] = {{kIdrMainMenu, MainMenu}, {kIdrTrackListMenu, TrackListMenu}};

}  // namespace

const std::vector<KoMenuEntry>* KoMenuTable(int menuId) {
    for (const MenuResource& menu : kMenus)
        if (menu.id == menuId) return &menu.table();
    return nullptr;
}

std::vector<int> KoMenuIds() {
    std::vector<int> ids;
    for (const MenuResource& menu : kMenus) ids.push_back(menu.id);
    return ids;
}

std::unique_ptr<win::Menu> KoLoadMenu(int menuId) {
    const std::vector<KoMenuEntry>* table = KoMenuTable(menuId);
    // An unknown id gives null before any menu is made.
    if (!table) return nullptr;
    auto menu = std::make_unique<win::Menu>();
    Fill(*menu, *table);
    return menu;
}
