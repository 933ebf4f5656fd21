#include "codecs/mp3/mp3_info_frame.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "codecs/mp3/mp3_frame.h"
#include "codecs/mp3/mp3_tags.h"

namespace {

// The bytes looked at from the first frame on: an Info frame, with room to spare.
constexpr size_t kBlockBytes = 4096;
// How far past the tags in front the first frame is looked for (junk a transfer left there,
// a tag of a kind not told apart), as far as libmpg123 finds it; and the bytes read at a time.
constexpr int64_t kFirstFrameWithin = int64_t{1} << 20;
constexpr size_t kSearchBytes = 32768;
// The longest index of files mp3wrap writes: 255 names of its longest paths.
constexpr int64_t kLongestMp3WrapIndex = 255 * (512 + 4) + 16;
// How far back into an ID3v2 tag whose size is damaged the audio is looked for.
constexpr int64_t kTagOverrunWithin = 16384;
// The frames in a row that tell a stream from a header found by chance in other bytes, and
// the bytes they take at most.
constexpr int kRunOfFrames = 3;
constexpr size_t kRunBytes = kRunOfFrames * kLongestMp3FrameBytes + 4;
constexpr size_t kNone = static_cast<size_t>(-1);

// The source's bytes.
class Source {
public:
    Source(const AudioHeaderReader& read, int64_t fileBytes) : read_(read), fileBytes_(fileBytes) {}

    int64_t Bytes() const { return fileBytes_; }
    // The bytes [at, at + count) cut at the source's end; how many, 0 where they cannot all be read.
    size_t Read(int64_t at, uint8_t* to, size_t count) const {
        if (!read_ || at < 0 || at >= fileBytes_) return 0;
        count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), fileBytes_ - at));
        return read_(static_cast<uint64_t>(at), to, count) == count ? count : 0;
    }

private:
    const AudioHeaderReader& read_;
    const int64_t fileBytes_;
};

// The bytes of the source from `at` on that the Info frame is read from.
struct Block {
    int64_t at = 0;
    size_t n = 0;
    uint8_t bytes[kBlockBytes];

    bool Read(const Source& source, int64_t from) {
        at = from;
        n = source.Read(from, bytes, sizeof(bytes));
        return n >= 4;
    }
    bool Has(size_t p, std::initializer_list<const char*> names) const {
        return p + 4 <= n && std::any_of(names.begin(), names.end(), [&](const char* name) {
                   return std::memcmp(bytes + p, name, 4) == 0;
               });
    }
    bool ZerosUpTo(size_t end) const {
        return std::all_of(bytes, bytes + end, [](uint8_t b) { return b == 0; });
    }
    // Whether the bytes [from, to) are zeros (the first two bytes of side information may be a
    // check sum).
    bool Zeros(size_t from, size_t to) const {
        return to <= n && std::all_of(bytes + from, bytes + to, [](uint8_t b) { return b == 0; });
    }
};

// The check sum of LAME's Info header: CRC-16 with the polynomial 0x8005, bits reflected.
uint16_t InfoCrc(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// The mp3wrap index at `at` whose first 16 bytes are `head`: its length, 0 for none.
int64_t Mp3WrapIndexAt(const Source& source, int64_t at, const uint8_t* head, size_t have) {
    const int64_t length = Mp3WrapIndexLength(head, have);
    if (length <= 0 || length > kLongestMp3WrapIndex || at + length > source.Bytes()) return 0;
    std::vector<uint8_t> index(static_cast<size_t>(length));
    return source.Read(at, index.data(), index.size()) == index.size() &&
                   IsMp3WrapIndex(index.data(), index.size())
               ? length
               : 0;
}

// Where the audio begins after the tags in front of it: ID3v2 tags, as many as there are, and
// APEv2 tags with their header (which some taggers put first), and mp3wrap's index of the files
// it wrapped. `lastId3v2`: where the last ID3v2 tag among them begins (-1 for none).
int64_t SkipLeadingTags(const Source& source, int64_t& lastId3v2) {
    int64_t at = 0;
    lastId3v2 = -1;
    for (uint8_t tag[32];;) {
        const size_t got = source.Read(at, tag, sizeof(tag));
        bool footer = false;
        if (const int64_t index = Mp3WrapIndexAt(source, at, tag, got); index > 0) {
            at += index;
        } else if (got >= 10 && std::memcmp(tag, "ID3", 3) == 0) {
            const int64_t body = Id3v2TagBody(tag, &footer);
            // A tag whose size is damaged: its bytes are no more than bytes in front of the audio.
            if (body == 0) return at + 10;
            lastId3v2 = at;
            uint8_t after[3] = {};
            at += body + (footer && source.Read(at + body, after, 3) == 3 && IsId3v2Footer(after) ? 10 : 0);
        } else if (const int64_t ape = got == 32 ? ApeTagFromHeader(tag) : 0;
                   ape > 0 && at + ape <= source.Bytes()) {
            // (One whose size reaches past the file's end is no more than bytes in front of the audio.)
            at += ape;
        } else {
            return at;
        }
    }
}

// The side information's length by which the frame at `frameAt` of the block is an Info frame
// (its own `own` first, then those of other channel modes and versions, where its header is
// damaged); 0 for none. A frame that holds audio never has side information of nothing but
// zeros (the first two bytes may be a check sum); an Info frame does, whatever is left of its
// name (Fraunhofer's VBRI frame is another matter). Without a frame header (`headed` false),
// zeros are no more than padding. An Info frame keeps its name after its header and side
// information, and LAME's part 120 bytes on begins with the name of its writer.
size_t InfoSide(const Block& b, size_t frameAt, size_t own, bool headed) {
    for (const size_t side : {own, size_t{9}, size_t{17}, size_t{32}})
        if ((frameAt + 8 + side <= b.n && IsInfoFrameName(b.bytes + frameAt + 4 + side)) ||
            b.Has(frameAt + 4 + side + 120, {"LAME", "Lavc", "Lavf"}))
            return side;
    const bool blank = headed && frameAt + 4 + own <= b.n && b.Zeros(frameAt + 6, frameAt + 4 + own);
    return blank && !b.Has(frameAt + 4 + 32, {"VBRI"}) ? own : 0;
}

// Whether a frame of `frame`'s kind begins `at` bytes into the block, or beyond it (then read
// from the source).
bool FrameOfKindAt(const Source& source, const Block& b, size_t at, int64_t freeBytes,
                   const MpegFrameHeader& frame) {
    uint8_t beyond[4];
    const uint8_t* p = b.bytes + at;
    if (at + 4 > b.n) {
        // The source's end follows the frame: nothing tells against it.
        if (source.Read(b.at + static_cast<int64_t>(at), beyond, 4) != 4) return true;
        p = beyond;
    }
    MpegFrameHeader next;
    return ParseMp3Frame(p, freeBytes, next) && next.key == frame.key;
}

// The first frame in the block: a few bytes of padding may come before it. Where the first
// frame header found is not followed by a frame of its kind, it may be one found in damaged
// bytes, and the first frame that is followed by one is taken (or an Info frame whose next
// frame is damaged). kNone for none; `header` takes the first header found and the stream's
// free-format frame length.
size_t FirstFrameInBlock(const Source& source, const Block& b, MpegFrameHeader& frame, Mp3InfoFrame& header) {
    for (size_t first = 0; first + 4 <= b.n; ++first) {
        if (b.bytes[first] != 0xFF) continue;
        const int64_t free = FreeFormatBytes(b.bytes + first, b.n - first);
        if (!ParseMp3Frame(b.bytes + first, free, frame)) continue;
        if (header.firstFrame < 0) header.firstFrame = b.at + static_cast<int64_t>(first);
        header.freeBytes = free;
        if (FrameOfKindAt(source, b, first + frame.length, free, frame) ||
            (frame.layer == 3 && InfoSide(b, first, Mp3SideInfoBytes(frame), true) != 0))
            return first;
    }
    return kNone;
}

// Whether a run of frames of one kind begins at `p` (the `have` bytes there), or fewer up to
// the source's end (`atEnd`: the bytes end where the source does).
bool RunOfFrames(const uint8_t* p, size_t have, bool atEnd, int64_t& freeBytes) {
    freeBytes = FreeFormatBytes(p, have);
    MpegFrameHeader first, frame;
    if (!ParseMp3Frame(p, freeBytes, first)) return false;
    size_t at = 0;
    for (int chained = 0; chained < kRunOfFrames; ++chained) {
        if (at + 4 > have) return atEnd;
        if (!ParseMp3Frame(p + at, freeBytes, frame) || frame.key != first.key) return false;
        at += frame.length;
    }
    return true;
}

// The first run of frames after the first block, within kFirstFrameWithin of `from`; -1 for
// none. `zeros`: whether the bytes before it are all zeros.
int64_t FirstRunBeyond(const Source& source, int64_t from, bool& zeros) {
    std::vector<uint8_t> bytes(kSearchBytes);
    const size_t step = kSearchBytes - kRunBytes;  // a run that begins near a piece's end is read again
    const int64_t limit = std::min(source.Bytes(), from + kFirstFrameWithin);
    for (int64_t at = from; at < limit; at += static_cast<int64_t>(step)) {
        const size_t n = source.Read(at, bytes.data(), bytes.size());
        if (n < 4) return -1;
        const bool atEnd = at + static_cast<int64_t>(n) >= source.Bytes();
        const size_t scan = atEnd ? n - 3 : std::min(step, n);
        for (size_t i = 0; i < scan; ++i) {
            int64_t free = 0;
            if (bytes[i] == 0xFF && RunOfFrames(bytes.data() + i, n - i, atEnd, free))
                return at + static_cast<int64_t>(i);
            zeros = zeros && bytes[i] == 0;
        }
    }
    return -1;
}

// Where the audio begins inside the ID3v2 tag at `tagAt` whose size reaches to `audioStart`,
// where the bytes are no frame: the first place from which frames of the first frame's kind
// follow each other to it (at `first`); -1 for none.
int64_t AudioInsideTag(const Source& source, int64_t tagAt, int64_t audioStart, int64_t first,
                       const MpegFrameHeader& kind, int64_t freeBytes) {
    const int64_t from = std::max(tagAt + 10, audioStart - kTagOverrunWithin);
    std::vector<uint8_t> bytes(static_cast<size_t>(first + 4 - from));
    if (from >= audioStart || source.Read(from, bytes.data(), bytes.size()) != bytes.size()) return -1;
    for (int64_t start = from; start < audioStart; ++start) {
        if (bytes[static_cast<size_t>(start - from)] != 0xFF) continue;
        int64_t at = start;
        MpegFrameHeader frame;
        while (at < first && ParseMp3Frame(bytes.data() + (at - from), freeBytes, frame) &&
               frame.key == kind.key)
            at += frame.length;
        if (at == first) return start;
    }
    return -1;
}

// The Info frame: the first frame, or, where its header is damaged, the bytes from the block's
// start (where the audio begins) to the first frame, if they are a frame's length at another bit
// rate and padding and are an Info frame by what they hold.
struct InfoPlace {
    size_t at = 0, bytes = 0, side = 0;
    bool damaged = false;
};

InfoPlace FindInfoFrame(const Block& b, size_t first, const MpegFrameHeader& frame, bool fromAudioStart) {
    const size_t own = Mp3SideInfoBytes(frame);
    InfoPlace info{first, frame.length, 0, false};
    if (fromAudioStart && first > 0 && InfoSide(b, 0, own, false) != 0) {
        MpegFrameHeader candidate;
        for (uint32_t index = 1; index < 15; ++index)
            for (uint32_t padding = 0; padding < 2; ++padding)
                if (ParseMp3FrameAtBitrate(b.bytes + first, index, padding, candidate) &&
                    candidate.length == first)
                    return {0, first, InfoSide(b, 0, own, false), true};
    }
    info.side = InfoSide(b, first, own, true);
    return info;
}

// The Xing fields after the Info frame's name (the flags, the count, the bytes, the table of
// contents and the quality); where LAME's part begins: where its writer's name stands, or,
// without that, where the flags say.
size_t ReadXingFields(const Block& b, const InfoPlace& info, Mp3InfoFrame& header, bool& damaged) {
    const size_t tagAt = info.at + 4 + info.side;
    const uint32_t flags = Mp3Be32(b.bytes + tagAt + 4);
    if (flags > 15) damaged = true;  // flags that no writer sets
    size_t p = tagAt + 8;
    if (flags & 1) {
        header.frames = Mp3Be32(b.bytes + p);
        p += 4;
    }
    if (flags & 2) {
        header.bytes = Mp3Be32(b.bytes + p);
        p += 4;
    }
    p += ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
    return b.Has(tagAt + 120, {"LAME", "Lavc", "Lavf"}) ? tagAt + 120 : p;
}

// LAME's part at `p`: 36 bytes, as the library reads it, the last two a check sum over the
// frame up to them (FFmpeg's writer sums the frame's first 190 bytes, zeros past its end and in
// the check sum's place).
void ReadLameFields(const Block& b, const InfoPlace& info, size_t p, Mp3InfoFrame& header, bool& damaged) {
    if (p + 36 > info.at + info.bytes || b.bytes[p] == 0) return;
    header.delay = (int64_t{b.bytes[p + 21]} << 4) | (b.bytes[p + 22] >> 4);
    header.padding = (int64_t{b.bytes[p + 22] & 15} << 8) | b.bytes[p + 23];
    header.writer = b.Has(p, {"LAME"})           ? Mp3InfoWriter::kLame
                    : b.Has(p, {"Lavc", "Lavf"}) ? Mp3InfoWriter::kFfmpeg
                                                 : Mp3InfoWriter::kUnknown;
    const uint16_t stored = static_cast<uint16_t>((b.bytes[p + 34] << 8) | b.bytes[p + 35]);
    bool summed = InfoCrc(b.bytes + info.at, p + 34 - info.at) == stored;
    if (!summed) {
        uint8_t copy[190] = {};
        std::memcpy(copy, b.bytes + info.at, std::min(sizeof(copy), info.bytes));
        if (p + 36 - info.at <= sizeof(copy)) copy[p + 34 - info.at] = copy[p + 35 - info.at] = 0;
        summed = InfoCrc(copy, sizeof(copy)) == stored;
    }
    header.checkSumOnly = !damaged && !summed;
    damaged = damaged || !summed;
}

// Reads the Info frame of the first frame `first` bytes into the block (its header `frame`);
// `fromAudioStart`: the block begins where the audio does.
void ReadInfoFrame(const Block& b, size_t first, const MpegFrameHeader& frame, bool fromAudioStart,
                   Mp3InfoFrame& header) {
    if (frame.layer != 3) return;
    // The place kept for an Info frame: its header over zeros (the first two bytes may be a check sum).
    if (b.Zeros(first + 6, first + frame.length)) {
        header.firstFrame = b.at + static_cast<int64_t>(first);
        header.infoBytes = frame.length;
        return;
    }
    const InfoPlace info = FindInfoFrame(b, first, frame, fromAudioStart);
    if (info.side == 0 || info.at + info.bytes > b.n) return;
    // A writer leaves the side information zeros (the first two bytes may be a check sum):
    // where it is not, the library decodes the frame as audio.
    bool damaged = info.damaged || info.side != Mp3SideInfoBytes(frame) ||
                   !(info.at + 8 + info.side <= b.n && IsInfoFrameName(b.bytes + info.at + 4 + info.side)) ||
                   !b.Zeros(info.at + 6, info.at + 4 + info.side);
    header.firstFrame = b.at + static_cast<int64_t>(info.at);
    header.infoBytes = static_cast<int64_t>(info.bytes);
    if (fromAudioStart) header.leadingBytes = b.ZerosUpTo(info.at) ? 0 : static_cast<int64_t>(info.at);
    ReadLameFields(b, info, ReadXingFields(b, info, header, damaged), header, damaged);
    header.damaged = damaged;
}

// The first frame in the block read where the audio begins: the bytes in front of it are
// leading bytes, unless they are zeros, or (without an Info frame in front, which its writer
// puts first) fewer than a frame of the stream's kind holds at its highest bit rate: the end of
// a frame, where a capture began inside one.
void TakeFirstFrame(const Block& b, size_t first, const MpegFrameHeader& frame, Mp3InfoFrame& header) {
    header.samples = static_cast<int>(frame.samples);
    header.rate = static_cast<int>(frame.rate);
    header.channels = frame.mono ? 1 : 2;
    MpegFrameHeader longest;
    const bool partialFrame = LongestMp3Frame(b.bytes + first, longest) && first < longest.length;
    header.leadingBytes = partialFrame || b.ZerosUpTo(first) ? 0 : static_cast<int64_t>(first);
}

}  // namespace

Mp3InfoFrame ReadMp3InfoFrame(const AudioHeaderReader& read, int64_t fileBytes) {
    Mp3InfoFrame header;
    const Source source(read, fileBytes);
    int64_t lastId3v2 = -1;
    const int64_t audioStart = SkipLeadingTags(source, lastId3v2);
    auto block = std::make_unique<Block>();
    if (!block->Read(source, audioStart)) return header;
    header.audioStart = audioStart;
    MpegFrameHeader frame;
    size_t first = FirstFrameInBlock(source, *block, frame, header);
    if (first == kNone) {
        // Further on: past bytes that hold no frame.
        bool zeros = block->ZerosUpTo(block->n);
        const int64_t run = FirstRunBeyond(source, audioStart + static_cast<int64_t>(block->n) - 3, zeros);
        header.firstFrame = -1;
        if (run < 0 || !block->Read(source, run) || FirstFrameInBlock(source, *block, frame, header) != 0)
            return {};
        TakeFirstFrame(*block, 0, frame, header);
        header.leadingBytes = zeros ? 0 : run - audioStart;
        ReadInfoFrame(*block, 0, frame, false, header);
        return header;
    }
    if (first > 0 && lastId3v2 >= 0 && !block->ZerosUpTo(first)) {
        // The audio may begin inside the ID3v2 tag, whose size is damaged.
        const int64_t inside = AudioInsideTag(
            source, lastId3v2, audioStart, audioStart + static_cast<int64_t>(first), frame, header.freeBytes);
        if (inside >= 0 && block->Read(source, inside)) {
            header = {};
            header.audioStart = inside;
            header.tagOverrunAt = lastId3v2;
            first = FirstFrameInBlock(source, *block, frame, header);
            if (first == kNone) return {};
        }
    }
    TakeFirstFrame(*block, first, frame, header);
    ReadInfoFrame(*block, first, frame, true, header);
    return header;
}
