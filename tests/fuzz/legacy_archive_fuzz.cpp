// The older archive form of the program's stores: playlists.bin and own playlist files
// (binary), active.bin (binary) and the effect queue's bytes (text), each read the way
// the program reads them.
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/effects_queue_data.h"
#include "playlist/legacy_playlists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    PlaylistStoreData store;
    ReadLegacyPlaylistStore(bytes, store);
    std::vector<PlaylistItemPtr> items;
    ReadLegacyPlaylistFile(bytes, items);
    std::vector<LegacyEffectItem> effects;
    ReadLegacyEffectItems(bytes, LegacyArchiveReader::Form::kBinary, effects);
    ReadLegacyEffectItems(bytes, LegacyArchiveReader::Form::kText, effects);
    return 0;
}
