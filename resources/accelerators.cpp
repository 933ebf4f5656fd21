/*
 * Maps a key-down message to a command id through fixed tables of key combinations.
 * KoFindAccelerators picks the table by id and KoAcceleratorCommand scans it, comparing the key
 * and the Shift, Ctrl and Alt state read at the moment of the call.
 */
#include "resources/accelerators.h"

#include "platform/window/widget_window.h"
#include "resources/resource_ids.h"

const KoAccelTable* KoFindAccelerators(int tableId) {
    // Table 104: the track list panel.
    static const KoAccelTable source = {
        {kAccelVirtKey | kAccelControl, 'A', static_cast<uint16_t>(kCmdSelectAll)},
        {kAccelVirtKey, static_cast<uint16_t>(win::VK_DELETE), static_cast<uint16_t>(kCmdRemoveSelected)},
    };
    if (tableId == kIdrSourceAccel) return &source;
    return nullptr;
}

uint16_t KoAcceleratorCommand(int tableId, const win::Msg& msg) {
    if (msg.message != win::WM_KEYDOWN && msg.message != win::WM_SYSKEYDOWN) return 0;
    const KoAccelTable* table = KoFindAccelerators(tableId);
    if (!table) return 0;
    // A negative key state (its high bit set) means the key is held now, whatever it was when the
    // message was queued.
    const bool shift = win::GetKeyState(win::VK_SHIFT) < 0;
    const bool control = win::GetKeyState(win::VK_CONTROL) < 0;
    const bool alt = win::GetKeyState(win::VK_MENU) < 0;
    for (const KoAccel& accel : *table) {
        if (!(accel.fVirt & kAccelVirtKey) || accel.key != msg.wParam) continue;
        // Modifiers must match exactly both ways: with this table, Ctrl+Shift+A gives 0, not
        // select-all, and Delete held with Ctrl gives 0.
        if (((accel.fVirt & kAccelShift) != 0) == shift && ((accel.fVirt & kAccelControl) != 0) == control &&
            ((accel.fVirt & kAccelAlt) != 0) == alt)
            return accel.cmd;
    }
    return 0;
}
