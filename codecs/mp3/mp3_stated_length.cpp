#include "codecs/mp3/mp3_stated_length.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "codecs/mp3/mp3_frame.h"
#include "codecs/mp3/mp3_tags.h"

namespace {

// The places of a stream's bytes whose frames are looked at, spread evenly over all of it:
// the frames of a variable bit rate are as large as the music is busy, and a stream may
// begin with seconds of silence. With 16 places of three of the stream's largest frames
// each, streams of lame and FFmpeg at several qualities of tones, noise and silence (8 s to
// 5 min) were estimated within 3.5 %. Every other place is looked at first, the last among
// them: where all their frames are of one bit rate, the stream is of a constant one, and its
// frames are all of a size. (bench/list_library.sh: a folder of 3-minute files without an
// Info frame is listed reading under 5 % of its bytes, what the program reads besides
// included.)
constexpr int kPlaces = 16;
constexpr int64_t kLargestFramesAPlace = 3;
constexpr int64_t kLeastPiece = 2048;
// The looks that find where the audio ends, or where a stream of another rate begins, before
// they settle for a piece's precision.
constexpr int kMostProbes = 24;
// How far a damaged Info frame's count may be from what the frames make of the bytes and be
// believed: further than the estimate errs, nearer than a damaged count's high bits put it.
constexpr double kCountAgrees = 0.1;

// The frames found in a piece of the window.
struct Sample {
    uint32_t kind = 0;                       // their Mp3FrameKindKey; 0 for none found
    int64_t frames = 0, bytes = 0;           // the whole frames of their chain, and its bytes
    int64_t firstFrame = -1, chainEnd = -1;  // where the chain begins and ends
    bool broken = false;                     // it ends inside the piece, with no chain after it
    bool constant = true;                    // its frames are all of one bit rate
    uint8_t bitrateBits = 0;                 // its first frame's bit rate index
    int64_t bitrate = 0;                     // and bit rate, in bit/s
    int samples = 0, rate = 0;               // per frame, and the frames' rate
};

// A chain of frames of one kind in the `n` bytes at `p`, from `from` on.
struct Chain {
    int64_t begin = -1, end = -1;  // where its first frame begins and its last ends; -1 for none
    int64_t frames = 0;
    bool toTheEnd = false;  // its next frame reaches the bytes' end
    bool constant = true;   // its frames are all of the first one's bit rate
    MpegFrameHeader first;
};

// The first chain from `from` on: a header followed by two more where the lengths put them
// (the third may be one whose frame the bytes cut: a piece holds few of a stream's largest
// frames), or fewer where zeros, a tag or (`atEnd`: the bytes end where the audio does) the
// bytes' end follow them; then followed as far as it goes.
Chain FirstChain(const uint8_t* p, int64_t n, int64_t from, int64_t freeBytes, bool atEnd) {
    for (int64_t o = from; o + 4 <= n; ++o) {
        Chain c;
        if (p[o] != 0xFF || !ParseMp3Frame(p + o, freeBytes, c.first)) continue;
        const uint32_t kind = Mp3FrameKindKey(c.first);
        MpegFrameHeader frame;
        int64_t q = o;
        while (q + 4 <= n && ParseMp3Frame(p + q, freeBytes, frame) && Mp3FrameKindKey(frame) == kind &&
               q + frame.length <= n) {
            c.constant = c.constant && (p[q + 2] & 0xF0) == (p[o + 2] & 0xF0);
            ++c.frames;
            q += frame.length;
        }
        const bool nextHeader =
            q + 4 <= n && ParseMp3Frame(p + q, freeBytes, frame) && Mp3FrameKindKey(frame) == kind;
        c.toTheEnd = q + 4 > n || nextHeader;
        const bool ended =
            (atEnd && q == n) ||
            (q + 4 <= n && (StartsMp3TagAfterAudio(p + q) || std::memcmp(p + q, "ID3", 3) == 0)) ||
            (q < n && std::all_of(p + q, p + n, [](uint8_t b) { return b == 0; }));
        if (c.frames == 0 || (c.frames + (nextHeader ? 1 : 0) < 3 && !ended)) continue;
        c.begin = o;
        c.end = q;
        return c;
    }
    return {};
}

// The frames of the first chain in the `size` bytes at `at`; `end`: where the audio ends.
Sample SampleAt(Mp3Pieces& pieces, int64_t at, int64_t size, int64_t end, int64_t freeBytes) {
    Sample s;
    size_t have = 0;
    const uint8_t* p = pieces.At(at, static_cast<size_t>(size), have);
    const auto n = static_cast<int64_t>(have);
    const bool atEnd = at + n >= end;
    const Chain c = FirstChain(p, n, 0, freeBytes, atEnd);
    if (c.begin < 0) return s;
    s.kind = Mp3FrameKindKey(c.first);
    s.frames = c.frames;
    s.bytes = c.end - c.begin;
    s.firstFrame = at + c.begin;
    s.chainEnd = at + c.end;
    s.samples = static_cast<int>(c.first.samples);
    s.rate = static_cast<int>(c.first.rate);
    s.constant = c.constant;
    s.bitrateBits = static_cast<uint8_t>(p[c.begin + 2] >> 4);
    s.bitrate = c.first.bitrate;
    // Where no chain follows, the audio ends there.
    s.broken = !c.toTheEnd && FirstChain(p, n, c.end, freeBytes, atEnd).begin < 0;
    return s;
}

// A stretch of the audio bytes whose frames are of one kind, with its frames looked at.
struct Stretch {
    int64_t begin = 0, end = 0;
    Sample seen;  // the frames and bytes of all its samples, their kind and rate
};

void Add(Sample& to, const Sample& s) {
    to.kind = s.kind;
    to.frames += s.frames;
    to.bytes += s.bytes;
    to.samples = s.samples;
    to.rate = s.rate;
    to.bitrate = s.bitrate;
}

// Where the audio ends after `last` (the end of a chain of frames), before `end` (where
// tags at the window's end begin): bytes without frames after it (zeros, a tag whose end
// tells nothing of it) are halved until a piece is left.
int64_t AudioEnd(Mp3Pieces& pieces, int64_t last, int64_t end, int64_t piece, int64_t freeBytes) {
    for (int probe = 0; probe < kMostProbes && end - last > piece; ++probe) {
        const int64_t mid = last + (end - last) / 2;
        const Sample s = SampleAt(pieces, mid, piece, end, freeBytes);
        if (s.kind == 0)
            end = mid;
        else if (s.broken)
            return s.chainEnd;
        else
            last = s.chainEnd;
    }
    // The last frames, from the end of the last chain found (they go on after a tag between them).
    for (int probe = 0; probe < kMostProbes && last < end; ++probe) {
        const Sample s = SampleAt(pieces, last, std::min(piece, end - last), end, freeBytes);
        if (s.kind == 0) break;
        last = s.chainEnd;
        if (s.broken) break;
    }
    return last;
}

// Where frames of `after`'s kind take over from those of `before`'s, between the chains
// found at two places.
int64_t KindChange(Mp3Pieces& pieces, const Sample& before, const Sample& after, int64_t piece, int64_t end,
                   int64_t freeBytes) {
    int64_t low = before.chainEnd, high = after.firstFrame;
    for (int probe = 0; probe < kMostProbes && high - low > piece; ++probe) {
        const int64_t mid = low + (high - low) / 2;
        const Sample s = SampleAt(pieces, mid, piece, end, freeBytes);
        if (s.kind == before.kind)
            low = s.chainEnd;
        else
            high = s.kind == after.kind ? s.firstFrame : mid;
    }
    return low + (high - low) / 2;
}

// Bytes enough for kLargestFramesAPlace of the largest frames of the kind of the frame at `p`,
// and the header after them: wherever a piece begins, it holds a chain of frames.
int64_t PieceBytes(const uint8_t* p, int64_t freeBytes) {
    MpegFrameHeader frame;
    if (freeBytes > 0)
        frame.length = static_cast<uint32_t>(freeBytes + 4);
    else if (!LongestMp3Frame(p, frame))
        return kLeastPiece;
    return std::max<int64_t>(kLargestFramesAPlace * frame.length + 4, kLeastPiece);
}

// The samples of the frames between `start` and `end` (window offsets), at the rate of the
// first frames, by the frames found at a few places; -1 for no frames.
int64_t EstimatedSamples(const Mp3Window& window, int64_t start, int64_t end, int64_t freeBytes) {
    uint8_t first[4] = {};
    if (end - start < 4 || window.Read(start, first, sizeof(first)) != sizeof(first)) return -1;
    const int64_t audio = end - start;
    const int64_t piece = std::min(PieceBytes(first, freeBytes), audio);
    // A short stream's pieces follow one another, and are read once.
    const int places = static_cast<int>(std::clamp<int64_t>((audio + piece - 1) / piece, 2, kPlaces));
    Mp3Pieces pieces(window, static_cast<size_t>(piece));
    std::vector<Sample> samples;
    bool constant = true;  // every frame looked at is of the first one's bit rate and kind
    const auto look = [&](int i) {
        const Sample s = SampleAt(pieces, start + (audio - piece) * i / (places - 1), piece, end, freeBytes);
        if (s.kind == 0) return;
        constant = constant && s.constant &&
                   (samples.empty() ||
                    (s.kind == samples.front().kind && s.bitrateBits == samples.front().bitrateBits));
        samples.push_back(s);
    };
    for (int i = 0; i < places; i += 2) look(i);
    if (places % 2 == 0) look(places - 1);
    if (samples.empty() || samples.front().firstFrame != start)
        return -1;  // the stream begins with its first frame
    if (!constant)
        for (int i = 1; i < places - 1; i += 2) look(i);
    std::sort(samples.begin(), samples.end(),
              [](const Sample& a, const Sample& b) { return a.firstFrame < b.firstFrame; });
    // Where the last frames end, when no frames are found near the end.
    const Sample& last = samples.back();
    if (last.broken)
        end = last.chainEnd;
    else if (last.chainEnd < end)
        end = AudioEnd(pieces, last.chainEnd, end, piece, freeBytes);
    // Stretches of one kind each: files of other rates or channels joined without Info frames.
    std::vector<Stretch> stretches{{start, end, {}}};
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i > 0 && samples[i].kind != samples[i - 1].kind) {
            const int64_t change = KindChange(pieces, samples[i - 1], samples[i], piece, end, freeBytes);
            stretches.back().end = change;
            stretches.push_back({change, end, {}});
        }
        Add(stretches.back().seen, samples[i]);
    }
    const double rate = samples.front().rate;
    double total = 0;
    for (const Stretch& s : stretches) {
        if (s.end <= s.begin) continue;
        // A constant bit rate's frames hold its samples' share of the rate, padding bytes and all
        // (free-format frames as many bytes as those looked at).
        const double frameBytes =
            constant && freeBytes == 0
                ? static_cast<double>(s.seen.samples) / 8 * s.seen.bitrate / s.seen.rate
                : static_cast<double>(s.seen.bytes) / static_cast<double>(s.seen.frames);
        total += std::round(static_cast<double>(s.end - s.begin) / frameBytes) * s.seen.samples * rate /
                 s.seen.rate;
    }
    return std::llround(total);
}

}  // namespace

int64_t StatedMp3Samples(const Mp3Window& window, const Mp3InfoFrame& header) {
    if (header.firstFrame < 0 || header.samples <= 0 || header.rate <= 0) return -1;
    const int64_t counted =
        header.frames > 0
            ? std::max<int64_t>(header.frames * header.samples - std::max<int64_t>(header.delay, 0) -
                                    std::max<int64_t>(header.padding, kMp3DecoderDelay),
                                0)
            : -1;
    if (counted >= 0 && !header.damaged) return counted;
    const int64_t estimated = EstimatedSamples(
        window, header.StreamStart(), window.Bytes() - TrailingMp3TagBytes(window), header.freeBytes);
    // A count that its check sum alone calls into question (a tagger changed the ReplayGain
    // bytes after it, say) is believed where the frames bear it out.
    if (counted >= 0 && header.checkSumOnly && estimated > 0 &&
        std::abs(static_cast<double>(counted - estimated)) <= kCountAgrees * static_cast<double>(estimated))
        return counted;
    return estimated;
}
