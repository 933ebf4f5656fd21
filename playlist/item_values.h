// Making playlist items: from an opened decoder (tags, stream format, codec, length),
// from a path alone (file size and creation time), and the display texts of an item.
// No shared state; any thread.
#pragma once

#include <memory>
#include <string>

#include "playlist/media_probe.h"
#include "playlist/playlist_model.h"

class IKoDecoder;

PlaylistItemPtr PlaylistItemFromDecoder(const std::shared_ptr<IKoDecoder>& decoder);
// `seconds` negative: no length is known.
PlaylistItemPtr PlaylistItemFromFile(const std::wstring& path, double seconds);
// The container's duration, else the first audio stream's, else the first video stream's.
double ProbeDurationSeconds(const MediaProbeResult& probe);

// The title, else the file name (with, then without extension), else "unknown".
std::wstring GetDisplayTitle(const PlaylistItemPtr& item);
// "artist<separator>title" when the item has an artist, else the display title.
std::wstring GetDisplayArtistTitle(const PlaylistItemPtr& item, const std::wstring& separator);
