// Vorbis comments (KEY=value in UTF-8) of Ogg Vorbis, Speex, FLAC and Ogg FLAC files,
// FLAC PICTURE blocks and base64 "METADATA_BLOCK_PICTURE" comments. FLAC metadata is
// read through libFLAC++, which stops at the first audio frame; Ogg comment headers
// through libogg, which stops after the second packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "providers/tag_readers.h"
#include "providers/vorbis_comment_block.h"

// The tag's texts as Vorbis comments ("TITLE=..."), the first of several values each.
std::vector<std::string> VorbisCommentTexts(IKoTag& tag);

KoTagPtr ReadOggComments(const std::wstring& path, const CoverArtOptions* options);
KoTrackEntries ReadFlacTags(const std::wstring& path, bool oggFlac, const CoverArtOptions* options);
