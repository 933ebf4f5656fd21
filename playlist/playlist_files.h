// Playlist files: the program's own (".dzrpl", also read as ".dzl": one serialised
// playlist.Playlist message, or the older archive form, which is read only) and M3U
// lists (".m3u" single-byte text, ".m3u8" UTF-8 with a byte-order mark; both written
// with CRLF line ends). Reading only appends new items to the caller's list; an own
// playlist file that cannot be read adds nothing and is reported to the user
// (platform/store_report.h). A list that names itself, directly or through other
// lists, is read once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "playlist/playlist_model.h"

class IKoQueryInterface;

using PlaylistItemList = std::vector<PlaylistItemPtr>;
// Returns true when the work is to stop (the fill worker's cancel).
using StopTest = std::function<bool()>;

void ReadPlaylistFile(PlaylistItemList& out, const std::wstring& path);
void ReadM3uPlaylist(PlaylistItemList& out, IKoQueryInterface& mgr, const std::wstring& path,
                     const StopTest& stop, bool utf8);
// Writes the playlist manager's current playlist in the form the extension selects
// ("dzrpl", "m3u", "m3u8"); false when nothing was written.
bool WritePlaylistFile(const std::wstring& path, IKoQueryInterface& mgr);
