// The playlist manager's state between runs: "playlists.bin" in the local
// application-data folder, one serialised playlist.PlaylistManagerData message.
// Saving writes a temporary file and renames it into place, so a failed write keeps
// the previous state; temporary files that a killed run left behind are removed then.
// Files of the older archive form of the 32-bit builds are read as well
// (playlist/legacy_playlists.h) and replaced by the current form at the next save. A store that cannot be used is never written over: it is kept as
// playlists.bin.corrupt. Both troubles are reported to the user once.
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

// True when both the current and the playing index designate loaded playlists, as those
// of a store that is used must, in either form.
bool StoreIndicesDesignatePlaylists(const PlaylistStoreData& data);

// True when the file parsed and both indices designate loaded playlists; otherwise
// `out` is left empty with both indices -1.
bool LoadPlaylistStore(const std::wstring& path, PlaylistStoreData& out);
// The same for the file's bytes, in either form.
bool ParsePlaylistStore(const std::string& bytes, PlaylistStoreData& out);
// The serialised message (every optional field set, as the store writes it).
bool SerializePlaylistStore(const PlaylistStoreData& data, std::string& bytes);
// Reports a failure (platform/store_report.h).
bool SavePlaylistStore(const std::wstring& path, const PlaylistStoreData& data);

enum class PlaylistStoreLoad {
    kLoaded,
    kMissing,    // no file: a first run
    kSetAside,   // the file could not be used and was moved to <path>.corrupt
    kLeftAlone,  // the file could not be used nor moved aside: it must not be saved over
};
// LoadPlaylistStore, with a file that is there but cannot be used moved aside and
// reported.
PlaylistStoreLoad LoadOrSetAsidePlaylistStore(const std::wstring& path, PlaylistStoreData& out);
