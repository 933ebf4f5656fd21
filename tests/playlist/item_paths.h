// The paths playlist tests compare: those of a list of read items, and those of the
// items a playlist holds now, in order.
#pragma once

#include <string>
#include <vector>

#include "playlist/playlist_files.h"
#include "playlist/playlist_mgr.h"

namespace playlisttest {

inline std::vector<std::wstring> ItemPaths(const PlaylistItemList& items,
                                           MetaType which = MetaType::FilePath) {
    std::vector<std::wstring> out;
    for (const auto& item : items) {
        std::wstring path;
        item->GetMeta(which, path);
        out.push_back(path);
    }
    return out;
}

inline std::vector<std::wstring> PlaylistPaths(IKoPlaylistMgr& playlists) {
    std::vector<std::wstring> out;
    for (int32_t i = 0; i < playlists.GetItemCount(); ++i) {
        uint32_t id = 0;
        std::wstring path;
        playlists.GetItemAt(i, id)->GetMeta(MetaType::FilePath, path);
        out.push_back(path);
    }
    return out;
}

}  // namespace playlisttest
