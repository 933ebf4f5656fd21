// Accelerator tables as data: key combinations that stand for commands while the keyboard
// focus is in the window that uses the table.
#pragma once

#include <cstdint>

#include "core/ui_update.h"
#include "platform/window/messages.h"

// The table of an id; null for an id that names none.
const KoAccelTable* KoFindAccelerators(int tableId);

// The command that a key message (WM_KEYDOWN or WM_SYSKEYDOWN) stands for in the table, with
// the Shift, Ctrl and Alt keys as they are held now; 0 for another message or key, or a table
// that does not exist.
uint16_t KoAcceleratorCommand(int tableId, const win::Msg& msg);
