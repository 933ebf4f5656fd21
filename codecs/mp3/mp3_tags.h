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

// The index mp3wrap writes in front of the files it wraps into one (after its own ID3v2 tag),
// at `p`: "WRAP", mp3wrap's version in two digits, the index's version, the count of files, a
// CRC-32 of what follows (from index version 1 on), where the first file begins (counted from the
// index's start), and each file's name (ended by a zero byte) with where it ends; zeros up to the
// first file. The index's length from its first 16 bytes, where they may begin one (-1 where they
// do not), and, with all `have` bytes of it, whether they are one.
inline constexpr size_t kMp3WrapIndexHead = 16;
int64_t Mp3WrapIndexLength(const uint8_t* p, size_t have);
bool IsMp3WrapIndex(const uint8_t* p, size_t have);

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
