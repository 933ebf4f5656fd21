// What the MP3 reader looks at in a file before it decodes: the frame headers walked over from
// a stream's first frame (in large pieces, as they come every few hundred bytes), the parts
// of a file that holds several streams one after another (files joined end to end: an
// audiobook's chapters, a mix), and what the headers alone state of a stream's length.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "codecs/mp3/mp3_info_frame.h"

// The bytes [begin, end) of a file (tags in front of the audio and after it included), and
// the file's identity, by which what was found of them is kept.
struct Mp3Window {
    int fd = -1;
    struct stat st {};
    int64_t begin = 0;
    int64_t end = 0;

    int64_t Bytes() const { return end - begin; }
    // Reads up to `count` bytes `offset` bytes into the window; how many it read (fewer at its
    // end or on an error).
    size_t Read(int64_t offset, uint8_t* to, size_t count) const;
};

// Whether the four bytes at `p` begin a tag that may follow the audio and end it: ID3v1,
// APEv2, Lyrics3.
bool StartsMp3TagAfterAudio(const uint8_t* p);

// How the frames from the first one follow each other to the window's end.
enum class FrameWalkEnd {
    kWhole,       // to the end, or to a tag there (or to the next part): the stream holds no damage
    kCutInFrame,  // the last frame's header gives a size that reaches past the end
    kBroken,      // bytes that are no frame of the stream where a frame should begin
};

struct FrameWalk {
    FrameWalkEnd end = FrameWalkEnd::kBroken;
    int64_t frames = 0;  // the whole frames walked over
    int64_t next = -1;   // where the next part begins, when the walk ended there
};

// Walks the frame headers from `first` (an offset into the window), each of the first frame's
// version, layer, rate and channel mode (a stereo stream's frames may change between stereo
// and joint stereo). A free-format stream (its frame sizes are not in the headers) is broken
// at once. With `findParts`, the walk ends where another stream begins right after a whole
// frame: an Info frame, a run of frames of another kind, or tags (ID3v1, APEv2, ID3v2) with
// a frame after them.
FrameWalk WalkMp3Frames(const Mp3Window& window, int64_t first, bool findParts);

// A stream's Info frame and the walk over its frames after it.
struct Mp3Look {
    Mp3InfoFrame header;
    FrameWalk walk;
    bool walked = false;  // the walk was made (else it is empty)
};

// The look at the stream in a window. A file is opened again and again (to list it, to
// convert it, to play it): while it is unchanged (the same file, size and times), what an
// earlier look found holds. `walk` false: the Info frame alone (the walk is left empty),
// unless a whole look is kept.
Mp3Look LookAtMp3Stream(const Mp3Window& window, bool walk);

// The parts of a file, one after another, each window ending where the next begins (the tags
// after a part's audio are its own, those in front of the next part's the next part's). A
// file of one stream is one part; none when the file holds no MPEG audio. The whole look at
// each part is kept.
std::vector<Mp3Window> FindMp3Parts(int fd, const struct stat& st);

// The parts as the headers state them, read from each part's first bytes: a part whose Info
// frame states the bytes of its stream ends after them (and the tags there); the last part
// ends at the file's end.
std::vector<Mp3Window> StateMp3Parts(int fd, const struct stat& st);

// The decoder delay of Layer III, which a LAME header's padding covers at the stream's end.
inline constexpr int64_t kMp3DecoderDelay = 529;

// The samples of the stream in `window` as its headers state them: its Info frame's count
// less the delay and the padding, or without a count (or with a damaged one), its frames (as many as fit in its
// bytes at the bit rate of its first frames) whole; -1 when not even that is known.
int64_t StatedMp3Samples(const Mp3Window& window, const Mp3InfoFrame& header);
