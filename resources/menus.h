// Menus as tables: each entry is an item (command id and text), a separator, or a popup with
// its own entries. KoLoadMenu builds a menu with its texts in the current language.
#pragma once

#include <memory>
#include <vector>

#include "platform/window/menu.h"
#include "resources/resource_texts.h"

struct KoMenuEntry {
    enum class Kind { Item, Separator, Popup };
    Kind kind = Kind::Item;
    int command = 0;                   // Item only
    KoText text;                       // Item and Popup
    std::vector<KoMenuEntry> entries;  // Popup only
};

// The table of a menu resource; null for an id that names no menu.
const std::vector<KoMenuEntry>* KoMenuTable(int menuId);

// The ids of every menu resource.
std::vector<int> KoMenuIds();

// The menu with its texts in the current language; null for an id that names no menu.
std::unique_ptr<win::Menu> KoLoadMenu(int menuId);
