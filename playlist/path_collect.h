// Turning paths into playlist items: one path (an audio file, a playlist file, or an
// unknown file), a whole folder tree, the test whether a file is a supported audio
// file, and the filter texts of the open and save dialogs.
#pragma once

#include <cstdint>
#include <string>

#include "playlist/playlist_files.h"

// Item mode 2 makes items through the media probe and the decoders; any other value
// adds only files, without a length.
inline constexpr int32_t kItemModeDecode = 2;

void AddPathItems(PlaylistItemList& out, IKoQueryInterface& mgr, const std::wstring& path, int32_t itemMode,
                  bool addUnknownFiles, const StopTest& stop);
// Depth first, each folder's entries in the order a file manager lists them (names
// without regard to case, numbers by their value); symbolic links to folders are not
// followed.
void ScanFolder(PlaylistItemList& out, IKoQueryInterface& mgr, const std::wstring& folder,
                const StopTest& stop);
// Whether "*.<extension>" occurs in the audio filter text, which is built on the
// first call and kept for the rest of the run.
bool IsSupportedAudioFile(IKoQueryInterface& mgr, const std::wstring& path);
void ResetSupportedAudioFilterForTesting();

// NUL-separated pairs of description and patterns, ended by one more NUL.
// `defaultIndex` (when given): 2 for "All audio files" (counted from 1), 0 without it.
std::wstring BuildAudioFileFilter(IKoQueryInterface& mgr, int32_t* defaultIndex);
std::wstring BuildPlaylistFileFilter(IKoQueryInterface& mgr, bool forSaving, std::wstring& defaultExtension);
