// The pieces of Vorbis comment metadata that come as bytes from a file: a comment block
// (vendor, count, KEY=value comments in UTF-8), one comment, a FLAC picture block in
// base64 ("METADATA_BLOCK_PICTURE") and base64 itself. They read outside input and
// check every length against the bytes they were given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "providers/cover_art.h"
#include "providers/tag.h"

// A comment block: vendor length and string, comment count, then the comments.
void ParseVorbisCommentBlock(IKoTag& tag, const uint8_t* bytes, size_t length,
                             const CoverArtOptions* options);
// One KEY=value comment; keys the tag model does not know are dropped.
void ApplyVorbisComment(IKoTag& tag, const uint8_t* bytes, size_t length, const CoverArtOptions* options);
// Decodes a base64 FLAC picture block: its picture type (0 for types above 20) and image.
bool ParsePictureBlock(int32_t& type, KoByteString& bytes, const char* text, size_t length);
bool DecodeBase64(KoByteString& out, const char* text, size_t length);
