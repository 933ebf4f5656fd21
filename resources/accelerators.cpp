#include "resources/accelerators.h"

#include "platform/window/messages.h"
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
