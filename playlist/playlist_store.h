// The playlist manager's state between runs: "playlists.bin" in the local
// application-data folder, one serialised playlist.PlaylistManagerData message.
// Saving writes a temporary file and renames it into place, so a failed write keeps
// the previous state. Files of the older 32-bit archive form are not readable here
// and count as unparseable.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "playlist/playlist_model.h"

struct PlaylistStoreData {
    std::vector<std::pair<uint32_t, PlaylistPtr>> playlists;  // (playlist id, playlist) in order
    int32_t currentIndex = -1;
    int32_t playingIndex = -1;
};

constexpr const wchar_t* kPlaylistStoreFileName = L"playlists.bin";

// True when the file parsed and both indices designate loaded playlists; otherwise
// `out` is left empty with both indices -1.
bool LoadPlaylistStore(const std::wstring& path, PlaylistStoreData& out);
// The serialised message (every optional field set, as the store writes it).
bool SerializePlaylistStore(const PlaylistStoreData& data, std::string& bytes);
bool SavePlaylistStore(const std::wstring& path, const PlaylistStoreData& data);
