/*
 * Loads, parses, saves and sets aside the playlist store. Loading reads the file, parses it as a
 * PlaylistManagerData message or, when that fails, as the legacy archive form, and accepts the
 * result only when both indices fall inside the playlist list. Saving serialises the same
 * structure, writes it whole and reports an encoding or system failure.
 * LoadOrSetAsidePlaylistStore builds on loading and decides what happens to a file that exists but
 * cannot be used.
 */
#include "playlist/playlist_store.h"

#include <cerrno>
#include <cstdio>

#include "core/utilities.h"
#include "platform/fs.h"
#include "platform/store_report.h"
#include "playlist/legacy_playlists.h"
#include "playlist/playlist_proto.h"

namespace {

// Far above any real store; a larger file is not ours.
constexpr uint32_t kMaxStoreBytes = 512u * 1024u * 1024u;

}  // namespace

bool LoadPlaylistStore(const std::wstring& path, PlaylistStoreData& out) {
    out = PlaylistStoreData{};
    std::string bytes;
    // Both steps must succeed; `out` was cleared first, so a failure of either leaves it empty.
    return ReadFileToString(bytes, path, kMaxStoreBytes) && ParsePlaylistStore(bytes, out);
}

bool ParsePlaylistStore(const std::string& bytes, PlaylistStoreData& out) {
    out = PlaylistStoreData{};
    playlist::PlaylistManagerData message;
    // Bytes that are no valid message are tried as the legacy archive form instead.
    if (!message.ParseFromString(bytes)) return ReadLegacyPlaylistStore(bytes, out);

    // Built in a local and moved into `out` only after the index check, so a rejected store leaves
    // `out` empty.
    PlaylistStoreData data;
    data.currentIndex = message.current_index();
    data.playingIndex = message.playing_index();
    for (const auto& item : message.items()) {
        PlaylistPtr list =
            item.has_playlist() ? PlaylistFromProto(item.playlist()) : std::make_shared<Playlist>();
        data.playlists.emplace_back(item.id(), list);
    }
    // An empty message parses but has no playlists; with a count of 0 no index can pass, and the
    // store is rejected.
    if (!StoreIndicesDesignatePlaylists(data)) return false;
    out = std::move(data);
    return true;
}

bool StoreIndicesDesignatePlaylists(const PlaylistStoreData& data) {
    const auto count = static_cast<int32_t>(data.playlists.size());
    return data.currentIndex >= 0 && data.currentIndex < count && data.playingIndex >= 0 &&
           data.playingIndex < count;
}

bool SerializePlaylistStore(const PlaylistStoreData& data, std::string& bytes) {
    playlist::PlaylistManagerData message;
    for (const auto& [id, list] : data.playlists) {
        auto* item = message.add_items();
        item->set_id(id);
        PlaylistToProto(*list, *item->mutable_playlist());
    }
    message.set_current_index(data.currentIndex);
    message.set_playing_index(data.playingIndex);
    bytes.clear();
    return message.SerializeToString(&bytes);
}

bool SavePlaylistStore(const std::wstring& path, const PlaylistStoreData& data) {
    const std::string file = WideToUtf8(path);
    platform::RemoveStaleTempFiles(file);
    std::string bytes;
    if (!SerializePlaylistStore(data, bytes)) {
        platform::ReportStoreProblem(platform::StoreProblem::kWriteFailed, file,
                                     platform::StoreDetail(platform::StoreCause::kCannotEncode));
        return false;
    }
    if (platform::WriteWholeFile(file, bytes)) return true;
    platform::ReportStoreProblem(
        platform::StoreProblem::kWriteFailed, file,
        platform::StoreDetail(platform::StoreCause::kSystem, platform::ErrorText(errno)));
    return false;
}

PlaylistStoreLoad LoadOrSetAsidePlaylistStore(const std::wstring& path, PlaylistStoreData& out) {
    if (LoadPlaylistStore(path, out)) return PlaylistStoreLoad::kLoaded;
    const std::string file = WideToUtf8(path);
    if (!platform::PathExists(file)) return PlaylistStoreLoad::kMissing;
    return platform::SetAsideUnreadableStore(file) ? PlaylistStoreLoad::kSetAside
                                                   : PlaylistStoreLoad::kLeftAlone;
}
