#include "codecs/mp3/mp3_frame_walk.h"

#include <algorithm>
#include <cstring>

#include "codecs/mp3/mp3_tags.h"

namespace {

// Enough of a frame to see whether it is an Info frame.
constexpr size_t kHeaderBytes = 48;
// The tags with a false footer flag kept of one stream: a writer that sets the flag sets it
// in every tag it writes; more are as rare as damage.
constexpr size_t kFooterlessKept = 256;

// Whether the `have` bytes at `p` begin a tag (ID3v1, APEv2, Lyrics3 or ID3v2).
bool StartsTag(const uint8_t* p, size_t have) {
    bool footer = false;
    return (have >= 4 && StartsMp3TagAfterAudio(p)) || (have >= 10 && Id3v2TagBody(p, &footer) > 0);
}

// Whether a run of frames of `kind` begins at `at`: three of them, or fewer up to the window's
// end or a tag there (not a header found by chance in damage).
bool RunOfFrames(Mp3Pieces& pieces, int64_t at, int64_t freeBytes, uint32_t kind) {
    const int64_t bytes = pieces.Window().Bytes();
    for (int chained = 0; chained < 3; ++chained) {
        size_t have = 0;
        const uint8_t* p = pieces.At(at, 4, have);
        if (at >= bytes || (have == 4 && StartsMp3TagAfterAudio(p))) return true;
        MpegFrameHeader frame;
        if (have < 4 || !ParseMp3Frame(p, freeBytes, frame) || Mp3FrameKindKey(frame) != kind) return false;
        at += frame.length;
    }
    return true;
}

// Whether the bytes from `at` to the window's end are all zeros.
bool ZerosToTheEnd(Mp3Pieces& pieces, int64_t at) {
    const int64_t bytes = pieces.Window().Bytes();
    while (at < bytes) {
        size_t have = 0;
        const uint8_t* p = pieces.At(at, 4096, have);
        if (have == 0 || std::any_of(p, p + have, [](uint8_t b) { return b != 0; })) return false;
        at += static_cast<int64_t>(have);
    }
    return true;
}

// The end of a walk at `at`, after the last whole frame (at `last`; -1 for none), where the
// bytes are no frame of the stream and no tag. Zeros to the end pad the stream (a copy filled
// out to its size, a recorder's file made ahead of its audio). Where they begin inside the last
// frame, the file was cut there and the rest filled with zeros: its encoder ends a frame with
// the data of the frames after it, or with stuffing that is not zeros; only zeros right after
// its own audio data (the stuffing of some encoders) leave it whole. Anything else is damage.
void EndAfterFrames(Mp3Pieces& pieces, int64_t at, int64_t last, FrameWalk& walk) {
    if (!ZerosToTheEnd(pieces, at)) {
        walk.end = FrameWalkEnd::kBroken;
        return;
    }
    walk.end = FrameWalkEnd::kWhole;
    if (last < 0) return;
    size_t have = 0;
    const uint8_t* frame = pieces.At(last, static_cast<size_t>(at - last), have);
    MpegFrameHeader header;
    if (have != static_cast<size_t>(at - last) || !ParseMp3Frame(frame, walk.freeBytes, header)) return;
    auto zeros = static_cast<int64_t>(have);  // where the zeros at the frame's end begin
    while (zeros > 0 && frame[zeros - 1] == 0) --zeros;
    const int64_t used = Mp3FrameBytesUsed(frame, have, header);
    constexpr int64_t kZeroBitsOfItsOwn = 2;  // its data may end in zero bits
    if (used >= 0 && zeros < static_cast<int64_t>(have) &&
        (zeros > used || zeros + kZeroBitsOfItsOwn < used)) {
        walk.end = FrameWalkEnd::kCutInFrame;
        walk.cutFrame = last;
        --walk.frames;
    }
}

// Where another stream begins at `at` (Mp3StreamBeginsWithin); -1 where none does.
int64_t StreamBeginsAt(Mp3Pieces& pieces, int64_t at, int64_t freeBytes) {
    size_t have = 0;
    const uint8_t* p = pieces.At(at, kHeaderBytes, have);
    MpegFrameHeader frame;
    if (have >= 4 && p[0] == 0xFF)
        return ParseMp3Frame(p, freeBytes, frame) && IsMp3InfoFrame(p, have, frame) ? at : -1;
    if (!StartsTag(p, have)) return -1;
    const Mp3TagRun tags = SkipMp3Tags(pieces, at);
    p = pieces.At(tags.end, 4, have);
    if (have < 4 || !ParseMp3Frame(p, freeBytes, frame)) return -1;
    return tags.firstId3v2 >= 0 ? tags.firstId3v2 : tags.end;
}

// The walk's end at `at`, bytes that are no frame and no tag after the last whole frame (at
// `last`): damage, the end, or (`findParts`) another stream that begins inside the last frame.
void EndOrNextPart(Mp3Pieces& pieces, int64_t at, int64_t last, bool findParts, FrameWalk& walk) {
    const int64_t next =
        findParts && last >= 0 ? Mp3StreamBeginsWithin(pieces, last + 4, at, walk.freeBytes) : -1;
    if (next < 0) {
        EndAfterFrames(pieces, at, last, walk);
        return;
    }
    walk.end = FrameWalkEnd::kCutInFrame;
    walk.cutFrame = last;
    walk.next = next;
    --walk.frames;
}

// The walk over a window's frames, a frame or a run of tags at a step.
class FrameWalker {
public:
    FrameWalker(const Mp3Window& window, bool findParts, Mp3StatedEnd stated)
        : pieces_(window),
          bytes_(window.Bytes()),
          // The tags at the window's end are no audio: a frame that reaches into them was cut short.
          audioEnd_(bytes_ - TrailingMp3TagBytes(window)),
          findParts_(findParts),
          stated_(stated) {}

    FrameWalk Walk(int64_t first) {
        walk_.end = FrameWalkEnd::kWhole;
        for (int64_t at = first; at < bytes_;)
            if (!Step(at, at == first)) return walk_;
        return walk_;
    }

private:
    // The frame or the tags at `at`, `at` moved past them; false where the walk ends.
    bool Step(int64_t& at, bool first) {
        size_t have = 0;
        const uint8_t* h = pieces_.At(at, kHeaderBytes, have);
        if (have < 4) {
            EndAfterFrames(pieces_, at, last_, walk_);
            return false;
        }
        if (kind_ == 0 && IsFreeFormatHeader(h)) {
            walk_.freeBytes = FreeFormatBytes(pieces_, at);
            h = pieces_.At(at, kHeaderBytes, have);
        }
        MpegFrameHeader frame;
        const bool parsed = ParseMp3Frame(h, walk_.freeBytes, frame);
        if (kind_ == 0) {
            if (!parsed) {
                walk_.end = FrameWalkEnd::kBroken;
                return false;
            }
            kind_ = Mp3FrameKindKey(frame);
        }
        if (findParts_ && !first && parsed && AnotherStreamAt(at, h, have, frame)) {
            walk_.end = FrameWalkEnd::kWhole;
            walk_.next = at;
            return false;
        }
        if (parsed && Mp3FrameKindKey(frame) == kind_) return PassFrame(at, frame);
        return PassTags(at);
    }

    // The frames the Info frame counts end at `at`, where it says they do.
    bool StatedEndAt(int64_t at) const {
        return walk_.frames == stated_.frames && (stated_.end < 0 || at == stated_.end);
    }

    // Whether the frame at `at` is an Info frame that begins another stream.
    bool InfoFrameOfAnotherStream(int64_t at, const uint8_t* h, size_t have,
                                  const MpegFrameHeader& frame) const {
        return !(stated_.overInfoFrames && at < stated_.end) && IsMp3InfoFrame(h, have, frame);
    }

    // Whether another stream begins with the frame at `at`: an Info frame, a run of frames of
    // another kind, or any frame after those the Info frame counts.
    bool AnotherStreamAt(int64_t at, const uint8_t* h, size_t have, const MpegFrameHeader& frame) {
        const uint32_t kind = Mp3FrameKindKey(frame);
        return StatedEndAt(at) || InfoFrameOfAnotherStream(at, h, have, frame) ||
               (kind != kind_ && RunOfFrames(pieces_, at, walk_.freeBytes, kind));
    }

    bool PassFrame(int64_t& at, const MpegFrameHeader& frame) {
        last_ = at;
        at += frame.length;
        if (at > bytes_ || (at > audioEnd_ && last_ < audioEnd_)) {
            walk_.end = FrameWalkEnd::kCutInFrame;
            walk_.cutFrame = last_;
            return false;
        }
        ++walk_.frames;
        walk_.framesEnd = at;
        return true;
    }

    // Tags: between two frames of the stream, or between two streams (each file's own tags,
    // where files were joined end to end), or at the stream's end. Where no tags are either,
    // the walk ends (EndOrNextPart).
    bool PassTags(int64_t& at) {
        const bool statedEnd = StatedEndAt(at);
        const Mp3TagRun tags = SkipMp3Tags(pieces_, at);
        if (tags.end == at) {
            EndOrNextPart(pieces_, at, last_, findParts_, walk_);
            return false;
        }
        walk_.end = FrameWalkEnd::kWhole;
        if (tags.end >= std::min(bytes_, audioEnd_)) return false;
        size_t have = 0;
        const uint8_t* p = pieces_.At(tags.end, kHeaderBytes, have);
        MpegFrameHeader after;
        if (have < 4 || !ParseMp3Frame(p, walk_.freeBytes, after)) {
            // Zeros after them pad the end; other bytes are damage, which the stream may go on after.
            EndAfterFrames(pieces_, tags.end, -1, walk_);
            return false;
        }
        if (Mp3FrameKindKey(after) != kind_ ||
            (findParts_ && (statedEnd || InfoFrameOfAnotherStream(tags.end, p, have, after)))) {
            if (findParts_) walk_.next = tags.firstId3v2 >= 0 ? tags.firstId3v2 : tags.end;
            return false;
        }
        for (const int64_t tag : tags.footerless)
            if (walk_.footerless.size() < kFooterlessKept) walk_.footerless.push_back(tag);
        at = tags.end;
        return true;
    }

    Mp3Pieces pieces_;
    const int64_t bytes_, audioEnd_;
    const bool findParts_;
    const Mp3StatedEnd stated_;
    uint32_t kind_ = 0;  // the first frame's
    int64_t last_ = -1;  // where the last whole frame begins
    FrameWalk walk_;
};

}  // namespace

int64_t FreeFormatBytes(Mp3Pieces& pieces, int64_t at) {
    size_t have = 0;
    const uint8_t* p = pieces.At(at, 2 * kLongestMp3FrameBytes + 4, have);
    return FreeFormatBytes(p, have);
}

int64_t Mp3StreamBeginsWithin(Mp3Pieces& pieces, int64_t from, int64_t to, int64_t freeBytes) {
    for (int64_t at = std::max<int64_t>(from, 0); at < to; ++at) {
        size_t have = 0;
        const uint8_t* p = pieces.At(at, 1, have);
        if (have == 0) break;
        // The first byte of a frame header or of a tag.
        if (std::memchr("\xFF"
                        "ITAL",
                        p[0], 5) == nullptr)
            continue;
        const int64_t begins = StreamBeginsAt(pieces, at, freeBytes);
        if (begins >= 0) return begins;
    }
    return -1;
}

FrameWalk WalkMp3Frames(const Mp3Window& window, int64_t first, bool findParts, Mp3StatedEnd stated) {
    if (first < 0) return {};
    return FrameWalker(window, findParts, stated).Walk(first);
}
