// What the ID3 reader (tag_readers.h) and the ID3 tag writer (codecs/id3) share: the
// ID3v1 genre list, the ID3v2 frames that carry tag fields, and the bridge between our
// texts and TagLib's, with 8-bit ID3 text written as Windows-1252 and read as the design's
// "ANSI" code page: ID3v2's ISO-8859-1 frames as Windows-1252, ID3v1 fields, which declare
// no encoding, as UTF-8 where they are valid UTF-8 (platform::DecodeUndeclared).
#pragma once

#include <taglib/tbytevector.h>
#include <taglib/tstring.h>

#include <cstdint>
#include <string>

// The 148 names of the ID3v1 genre list with the Winamp extensions, 0 "Blues" to
// 147 "Synthpop" (141 keeps its historical trailing space: "Christian Rock ").
inline constexpr int kId3GenreCount = 148;
extern const char* const kId3Genres[kId3GenreCount];

// The genre's index in the list (exact, case-sensitive comparison), -1 when absent.
int Id3GenreIndex(const std::wstring& name);
// The genre text of a TCON frame or ID3v1 record: "(N)" with N in the list, or "(N)..."
// followed by anything, becomes the list's name; any other text stays as it is.
std::wstring Id3GenreName(const std::wstring& text);

// A tag field carried by a plain ID3v2 frame, in the order a writer sets the frames.
struct Id3FrameField {
    const char* frameId;
    int32_t field;
};
inline constexpr int kId3FrameFieldCount = 11;
extern const Id3FrameField kId3FrameFields[kId3FrameFieldCount];

// Installs, once per process, the handlers of TagLib's 8-bit ID3 text.
void UseSystemTextForId3();

std::wstring FromTagLib(const TagLib::String& text);
TagLib::String ToTagLib(const std::wstring& text);

// The decoded text of a frame's raw contents (encoding byte, then text), cut at its
// first U+0000.
std::wstring Id3RawFrameText(const TagLib::ByteVector& data);
