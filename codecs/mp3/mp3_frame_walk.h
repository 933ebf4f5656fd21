// The walk over a stream's frame headers from its first frame, read in large pieces (they
// come every few hundred bytes): how many whole frames there are and how the stream ends,
// tags between frames passed over, and with `findParts` where another stream joined on
// begins. Frames whose length their header does not give (free format) are read by the
// length the stream's first frames show.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/mp3/mp3_frame.h"
#include "codecs/mp3/mp3_window.h"

// The length without the padding slot of the free-format frame whose header is at `at` (the
// distance to the next header of the stream, checked by the one after); 0 where no frame of
// its kind follows.
int64_t FreeFormatBytes(Mp3Pieces& pieces, int64_t at);

// How the frames from the first one follow each other to the window's end.
enum class FrameWalkEnd {
    kWhole,  // to the end, or to a tag or zeros there (or to the next part): no damage
    // The last frame reaches past the end or into the tags there (or into the next part), or
    // into zeros that fill the rest.
    kCutInFrame,
    kBroken,  // bytes that are no frame of the stream where a frame should begin
};

// What the stream's Info frame states of it: the frames it counts, and where in the window
// they end (-1 for either where it does not state it). With `overInfoFrames`, Info frames before
// that end are frames of the stream (files joined end to end that a repair tool made one stream
// of, rewriting the first Info frame's count and bytes, as mpg123 decodes them), not other streams.
struct Mp3StatedEnd {
    int64_t frames = -1;
    int64_t end = -1;
    bool overInfoFrames = false;
};

struct FrameWalk {
    FrameWalkEnd end = FrameWalkEnd::kBroken;
    int64_t frames = 0;      // the whole frames walked over
    int64_t framesEnd = -1;  // where the last of them ends
    int64_t next = -1;       // where the next part begins, when the walk ended there
    int64_t cutFrame = -1;   // kCutInFrame: where the frame the end cuts begins
    int64_t freeBytes = 0;   // a free-format stream's frame length without its padding slot
    // ID3v2 tags between frames whose flags announce a footer they do not have (a decoder
    // that believes the flag skips 10 bytes of the frame after them).
    std::vector<int64_t> footerless;
    // The frames were not walked: the stream's Info frame states them (PresumeMp3Walk).
    bool presumed = false;
};

// Where another stream begins between `from` and `to` (offsets into the pieces' window): its
// Info frame, or its tags followed by a frame (the place is then that of its first ID3v2 tag,
// or of the frame after the tags: tags in front of a stream that are no ID3v2 belong to the
// stream before). -1 for none. Looked for inside a frame that the end of its file cut short.
int64_t Mp3StreamBeginsWithin(Mp3Pieces& pieces, int64_t from, int64_t to, int64_t freeBytes);

// Walks the frame headers from `first` (an offset into the window), each of the first frame's
// version, layer, rate and channel mode (a stereo stream's frames may change between stereo
// and joint stereo). Tags between frames are passed over where the stream goes on after them.
// With `findParts`, the walk ends where another stream begins right after a whole frame (or
// after tags there): an Info frame, a run of frames of another kind, or any frame after the
// frames that `stated` counts, where they end as it states; or where another stream's tags or
// Info frame begin inside the last frame, which the end of its file cut short.
FrameWalk WalkMp3Frames(const Mp3Window& window, int64_t first, bool findParts, Mp3StatedEnd stated = {});
