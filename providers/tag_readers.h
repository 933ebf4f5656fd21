// Tag readers: what a provider calls before it makes decoders for a file, to get the
// file's tags. Readers never fail: a file that cannot be opened or understood gives an
// empty tag, and whatever was read before a failure is kept. A path may be a cue track
// path; the file read is then the one behind it.
//
// Pictures come only with CoverArtOptions: embedded ones in modes 1, 3 and 4, picture
// files beside the source in modes 2, 3 and 4 (searched before the tags are read in
// modes 2 and 4, after them in mode 3). 8-bit text without a declared encoding (RIFF
// INFO and DISP, ID3v1) is UTF-8 where it is valid UTF-8 and Windows-1252 otherwise
// (platform::DecodeUndeclared).
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "providers/cover_art.h"
#include "providers/cue_sheet.h"
#include "providers/tag.h"

using KoTrackEntries = std::list<KoSharedTagPtr>;

// APE tags (and an ID3v1 record) of any file, one entry per track of an embedded cue sheet.
KoTrackEntries ReadApeTags(const std::wstring& path, const CoverArtOptions* options);
// ID3v1 and ID3v2 tags; `searchPictureFiles` false leaves picture files to the caller. Read
// through TagLib, handed each ID3v2 tag without what TagLib 1.x loses frames behind (an
// extended header, frames of size zero).
KoTagPtr ReadId3Tag(const std::wstring& path, const CoverArtOptions* options, bool searchPictureFiles);
// LIST/INFO and DISP chunks of a RIFF WAVE file.
KoTagPtr ReadWavTag(const std::wstring& path, const CoverArtOptions* options);
// File-level attributes of a Windows Media (ASF) file.
KoTagPtr ReadWmaAttributes(const std::wstring& path, const CoverArtOptions* options);

// Adds the picture files beside the source that the options name.
void FindCoverArtFile(const std::wstring& path, IKoTag& tag, const CoverArtOptions& options);
inline constexpr uint64_t kMaxPictureFileBytes = 4 * 1024 * 1024;
// The whole file, when it is at most kMaxPictureFileBytes long.
bool ReadPictureFile(const std::wstring& path, KoByteString& bytes);

// One entry per track of the sheet (only track `wanted` when it is not 0), named with
// its cue track path and given its range; the sheet's sourcePath must be set.
void CueSheetToSharedTags(KoTrackEntries& entries, const CueSheet& sheet, const IKoTagPtr& album, int wanted);

// The sub-chunks of one LIST chunk's contents (after its list type).
void ReadRiffInfoTags(IKoTag& tag, const uint8_t* bytes, size_t count);

// Shared steps of the readers.
void SearchPicturesBefore(const std::wstring& path, IKoTag& tag, const CoverArtOptions* options);
void SearchPicturesAfter(const std::wstring& path, IKoTag& tag, const CoverArtOptions* options);
// The track number of a cue track path, 0 for any other path.
int CueTrackNumberOf(const std::wstring& path);
// Text without a declared encoding, cut at its first 0 byte (platform::DecodeUndeclared).
std::wstring UndeclaredFieldText(const uint8_t* bytes, size_t count);
