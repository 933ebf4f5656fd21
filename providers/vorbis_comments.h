// Vorbis comments (KEY=value in UTF-8) of Ogg Vorbis, Speex, FLAC and Ogg FLAC files,
// FLAC PICTURE blocks and base64 "METADATA_BLOCK_PICTURE" comments. FLAC metadata is
// read through libFLAC++, which stops at the first audio frame; Ogg comment headers
// through libogg, which stops after the second packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "providers/tag_readers.h"

KoTagPtr ReadOggComments(const std::wstring& path, const CoverArtOptions* options);
KoTrackEntries ReadFlacTags(const std::wstring& path, bool oggFlac, const CoverArtOptions* options);

// A comment block: vendor length and string, comment count, then the comments.
void ParseVorbisCommentBlock(IKoTag& tag, const uint8_t* bytes, size_t length,
                             const CoverArtOptions* options);
// One KEY=value comment; keys the tag model does not know are dropped.
void ApplyVorbisComment(IKoTag& tag, const uint8_t* bytes, size_t length, const CoverArtOptions* options);
// Decodes a base64 FLAC picture block: its picture type (0 for types above 20) and image.
bool ParsePictureBlock(int32_t& type, KoByteString& bytes, const char* text, size_t length);
bool DecodeBase64(KoByteString& out, const char* text, size_t length);
