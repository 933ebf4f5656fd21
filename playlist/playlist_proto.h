// Conversions between the playlist model and its protobuf messages, shared by the
// playlist store ("playlists.bin") and the program's own playlist files.
#pragma once

#include "playlist/playlist_model.h"
#include "protobuf/playlist.pb.h"

// Derived kinds are left out: a load rebuilds them from the value they derive from.
void PlaylistItemToProto(const PlaylistItem& item, playlist::PlaylistItem& message);
void PlaylistToProto(const Playlist& list, playlist::Playlist& message);

PlaylistItemPtr PlaylistItemFromProto(const playlist::PlaylistItem& message);
// The items get fresh item ids; the stored current index is taken as it is.
PlaylistPtr PlaylistFromProto(const playlist::Playlist& message);
