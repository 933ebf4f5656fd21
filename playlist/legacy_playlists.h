// Playlists in the older archive form that the program's 32-bit builds wrote:
// playlists.bin and own playlist files (.dzrpl, .dzl). Read only; the current form
// replaces them at the next save. The classes, at the newest versions read here:
// the manager's data (version 1: the playlists as (id, playlist) pairs, then the
// current and the playing index), a playlist (version 2: name, items, current index)
// and an item (its type, then from version 5 its texts as (kind, value) pairs and from
// version 6 its technical pairs). A newer version, a short file or a value of another
// kind than its text needs fails the whole read.
#pragma once

#include <string_view>
#include <vector>

#include "core/legacy_archive.h"
#include "playlist/playlist_model.h"
#include "playlist/playlist_store.h"

// The manager's state; false (and `out` empty with both indices -1) when the bytes are
// not such an archive or an index designates no loaded playlist.
bool ReadLegacyPlaylistStore(std::string_view bytes, PlaylistStoreData& out, LegacyArchiveWidths widths = {});
// The items of an own playlist file, whose root is a pointer to the playlist (its name
// and current index are not used, and the items get no ids here). False when the
// bytes are not such an archive; a stored null pointer is an empty playlist.
bool ReadLegacyPlaylistFile(std::string_view bytes, std::vector<PlaylistItemPtr>& out,
                            LegacyArchiveWidths widths = {});
