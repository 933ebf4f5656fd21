// Reads arbitrary bytes as the playlist store and as an own playlist file, converts
// them to the model (which parses every stored number) and writes them back.
#include <cstdint>
#include <string>

#include "playlist/playlist_proto.h"
#include "protobuf/playlist.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    playlist::PlaylistManagerData store;
    if (store.ParseFromString(bytes)) {
        for (const auto& item : store.items()) {
            const PlaylistPtr list = PlaylistFromProto(item.playlist());
            playlist::Playlist out;
            PlaylistToProto(*list, out);
            if (out.items_size() != item.playlist().items_size()) __builtin_trap();
        }
    }
    playlist::Playlist file;
    if (file.ParseFromString(bytes)) {
        const PlaylistPtr list = PlaylistFromProto(file);
        playlist::Playlist out;
        PlaylistToProto(*list, out);
        std::string again;
        if (!out.SerializeToString(&again)) __builtin_trap();
    }
    return 0;
}
