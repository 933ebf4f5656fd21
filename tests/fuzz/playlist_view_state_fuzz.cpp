// Reads arbitrary bytes as the track list's state file; whatever is accepted must hold rows
// that can be written back and read again unchanged, and a refusal must leave every slot at
// its default.
#include <cstdint>
#include <string_view>

#include "ui/playlist_view_state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    KoPlaylistViewStateData state;
    if (!ParsePlaylistViewState(bytes, state)) {
        if (!(state == KoPlaylistViewStateData{})) __builtin_trap();
        return 0;
    }
    for (const KoPlaylistViewSlot& slot : state.views) {
        if (slot.focused < -1) __builtin_trap();
        for (size_t i = 0; i < slot.selected.size(); ++i)
            if (slot.selected[i] < 0 || (i > 0 && slot.selected[i] <= slot.selected[i - 1])) __builtin_trap();
    }
    KoPlaylistViewStateData again;
    if (!ParsePlaylistViewState(SerializePlaylistViewState(state), again) || !(again == state))
        __builtin_trap();
    return 0;
}
