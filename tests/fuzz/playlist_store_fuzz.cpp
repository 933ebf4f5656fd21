// playlists.bin: the playlist manager's store with its index checks. Whatever loads
// must name loaded playlists by both indices and survive being written and read again.
#include <cstdint>
#include <string>

#include "playlist/playlist_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PlaylistStoreData loaded;
    if (!ParsePlaylistStore(std::string(reinterpret_cast<const char*>(data), size), loaded)) {
        if (!loaded.playlists.empty() || loaded.currentIndex != -1) __builtin_trap();
        return 0;
    }
    const auto count = static_cast<int32_t>(loaded.playlists.size());
    if (loaded.currentIndex < 0 || loaded.currentIndex >= count || loaded.playingIndex < 0 ||
        loaded.playingIndex >= count)
        __builtin_trap();
    std::string bytes;
    PlaylistStoreData again;
    if (!SerializePlaylistStore(loaded, bytes) || !ParsePlaylistStore(bytes, again) ||
        again.playlists.size() != loaded.playlists.size())
        __builtin_trap();
    return 0;
}
