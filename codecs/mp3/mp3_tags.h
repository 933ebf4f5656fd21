// Tags in an MPEG audio file, told apart from its frames: ID3v2 in front of the audio (and in
// front of each file joined on, or every few seconds where an HLS segmenter or a stream
// recorder saved the stream), ID3v1, APEv2 and Lyrics3 after it.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/mp3/mp3_window.h"

// The ID3v2 tag header of 10 bytes at `p`: the tag's length without a footer, and in
// `footerFlag` whether its flags announce one; 0 for bytes that are no such header.
int64_t Id3v2TagBody(const uint8_t* p, bool* footerFlag);

// Whether the three bytes at `p` begin an ID3v2 footer. Some writers set the footer flag
// without writing one: the footer is counted only where it is there.
bool IsId3v2Footer(const uint8_t* p);

// The 32 bytes at `p` as an APEv2 tag's header: the tag's length (the header, its items and its
// footer); 0 for bytes that are no such header (a footer among them).
int64_t ApeTagFromHeader(const uint8_t* p);

// Whether the four bytes at `p` begin a tag that may follow the audio and end it: ID3v1,
// APEv2, Lyrics3.
bool StartsMp3TagAfterAudio(const uint8_t* p);

// Tags one after another, read forward.
struct Mp3TagRun {
    int64_t end = 0;          // where they end (where they began, for none)
    int64_t firstId3v2 = -1;  // where the first ID3v2 tag among them begins; -1 for none
    // The ID3v2 tags among them whose flags announce a footer they do not have.
    std::vector<int64_t> footerless;
};

// The tags from `at` on (ID3v1, APEv2 with or without its header, ID3v2), up to the window's
// end. The pieces are at least 256 bytes.
Mp3TagRun SkipMp3Tags(Mp3Pieces& pieces, int64_t at);

// The bytes that tags at the end of a window take (ID3v1, APEv2 with or without its header,
// Lyrics3 v2, ID3v2 with its footer), read backwards from its end.
int64_t TrailingMp3TagBytes(const Mp3Window& window);
