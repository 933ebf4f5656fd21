// Accelerator tables as data: key combinations that stand for commands while the keyboard
// focus is in the window that uses the table.
#pragma once

#include "core/ui_update.h"

// The table of an id; null for an id that names none.
const KoAccelTable* KoFindAccelerators(int tableId);
