#include "codecs/mp3/mp3_stated_length.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/mp3/mp3_frame.h"
#include "codecs/mp3/mp3_tags.h"

namespace {

// The places of a stream's bytes whose frames are looked at, spread evenly over all of it: the
// frames of a variable bit rate are as large as the music is busy, so that seconds of silence or
// of quiet take a few percent of the bytes of as many seconds of loud music. A place counts the
// frames that begin in its bytes (a share of the stream's frames that the sizes of the frames
// around it do not bend); as many places as a fortieth of the stream's bytes takes (at least 24,
// at most 128), a few of its largest frames each. Where two places next to each other find frames
// of sizes twice apart or more, the stretch between them is halved, a place at a time (up to half
// as many places again, the stretch where most frames are at stake first, while a hundredth of
// them is), so that a stretch of silence a place fell into counts for the bytes it takes, not for
// the place's share. Every other place is looked at first, the last among them: where all their
// frames are of one bit rate, the stream is of a constant one, and its frames are all of a size.
// A stream under 256 KB is walked frame by frame, read once. (Streams of lame, FFmpeg and
// GStreamer at several qualities of tones, noise and silence, 8 s to 5 min: within 2 %; made-up
// ones that change between loud music and seconds of silence, ten times smaller frames: within
// 5 % where places fall into the silences, a silence between two places missed. A folder of
// 3-minute files without an Info frame is listed reading 2.8 % of its bytes, bench/list_library.sh.)
constexpr int kPlaces = 24;
constexpr int kMostPlaces = 128;
constexpr int64_t kBytesAPlace = 40;  // the stream's bytes for each place, at the least
constexpr double kSizesApart = 2;
constexpr int64_t kWalkedWhole = 256 * 1024;
constexpr int64_t kLargestFramesAPlace = 2;
constexpr int64_t kLargestFramesAProbe = 3;
constexpr int64_t kLeastPiece = 2048;
// The looks that find where the audio ends, or where a stream of another rate begins, before
// they settle for a piece's precision.
constexpr int kMostProbes = 24;
// How far a damaged Info frame's count may be from what the frames make of the bytes and be
// believed: further than the estimate errs, nearer than a damaged count's high bits put it.
constexpr double kCountAgrees = 0.1;

// The frames found in a piece of the window.
struct Sample {
    int64_t place = 0;              // where the piece begins
    uint32_t kind = 0;              // their Mp3FrameKindKey; 0 for none found
    int64_t frames = 0, bytes = 0;  // the whole frames of their chain, and its bytes
    int64_t starts = 0;  // the frames that begin in the piece (the 4 bytes of a header after it aside)
    int64_t span = 0;    // and the bytes they begin in: the piece's, less those past the audio's end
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
    bool nextHeader = false;  // a header of its kind follows its last frame
    bool toTheEnd = false;    // its next frame reaches the bytes' end
    bool constant = true;     // its frames are all of the first one's bit rate
    MpegFrameHeader first;
};

// The first chain from `from` on: a header followed by `least` - 1 more where the lengths put
// them (the last may be one whose frame the bytes cut), or fewer where zeros, a tag or (`atEnd`:
// the bytes end where the audio does) the bytes' end follow them; then followed as far as it goes.
Chain FirstChain(const uint8_t* p, int64_t n, int64_t from, int64_t freeBytes, bool atEnd, int least) {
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
        c.nextHeader = q + 4 <= n && ParseMp3Frame(p + q, freeBytes, frame) && Mp3FrameKindKey(frame) == kind;
        c.toTheEnd = q + 4 > n || c.nextHeader;
        const bool ended =
            (atEnd && q == n) ||
            (q + 4 <= n && (StartsMp3TagAfterAudio(p + q) || std::memcmp(p + q, "ID3", 3) == 0)) ||
            (q < n && std::all_of(p + q, p + n, [](uint8_t b) { return b == 0; }));
        if (c.frames == 0 || (c.frames + (c.nextHeader ? 1 : 0) < least && !ended)) continue;
        c.begin = o;
        c.end = q;
        return c;
    }
    return {};
}

// The frames of the first chain in the `size` bytes at `at` (the last 4 bytes of them for the
// header of a frame that begins before them); `end`: where the audio ends.
Sample SampleAt(Mp3Pieces& pieces, int64_t at, int64_t size, int64_t end, int64_t freeBytes, int least) {
    Sample s;
    s.place = at;
    size_t have = 0;
    const uint8_t* p = pieces.At(at, static_cast<size_t>(size), have);
    const auto n = static_cast<int64_t>(have);
    const bool atEnd = at + n >= end;
    const Chain c = FirstChain(p, n, 0, freeBytes, atEnd, least);
    if (c.begin < 0) return s;
    s.kind = Mp3FrameKindKey(c.first);
    s.frames = c.frames;
    s.span = atEnd ? std::min(n, end - at) : n - 4;
    s.starts = c.frames + (c.nextHeader && c.end < s.span ? 1 : 0);
    s.bytes = c.end - c.begin;
    s.firstFrame = at + c.begin;
    s.chainEnd = at + c.end;
    s.samples = static_cast<int>(c.first.samples);
    s.rate = static_cast<int>(c.first.rate);
    s.constant = c.constant;
    s.bitrateBits = static_cast<uint8_t>(p[c.begin + 2] >> 4);
    s.bitrate = c.first.bitrate;
    // Where no chain follows, the audio ends there.
    s.broken = !c.toTheEnd && FirstChain(p, n, c.end, freeBytes, atEnd, least).begin < 0;
    return s;
}

// Where the audio ends after `last` (the end of a chain of frames), before `end` (where
// tags at the window's end begin): bytes without frames after it (zeros, a tag whose end
// tells nothing of it) are halved until a piece is left.
int64_t AudioEnd(Mp3Pieces& pieces, int64_t last, int64_t end, int64_t piece, int64_t freeBytes) {
    const auto sample = [&](int64_t at, int64_t size) {
        return SampleAt(pieces, at, size, end, freeBytes, kLargestFramesAProbe);
    };
    for (int probe = 0; probe < kMostProbes && end - last > piece; ++probe) {
        const int64_t mid = last + (end - last) / 2;
        const Sample s = sample(mid, piece);
        if (s.kind == 0)
            end = mid;
        else if (s.broken)
            return s.chainEnd;
        else
            last = s.chainEnd;
    }
    // The last frames, from the end of the last chain found (they go on after a tag between them).
    for (int probe = 0; probe < kMostProbes && last < end; ++probe) {
        const Sample s = sample(last, std::min(piece, end - last));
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
        const Sample s = SampleAt(pieces, mid, piece, end, freeBytes, kLargestFramesAProbe);
        if (s.kind == before.kind)
            low = s.chainEnd;
        else
            high = s.kind == after.kind ? s.firstFrame : mid;
    }
    return low + (high - low) / 2;
}

// Bytes enough for `frames` of the largest frames of the kind of the frame at `p`, and the header
// after them: wherever a piece begins, it holds a chain of frames.
int64_t PieceBytes(const uint8_t* p, int64_t freeBytes, int64_t frames) {
    MpegFrameHeader frame;
    if (freeBytes > 0)
        frame.length = static_cast<uint32_t>(freeBytes + 4);
    else if (!LongestMp3Frame(p, frame))
        return kLeastPiece;
    return std::max<int64_t>(frames * frame.length + 4, kLeastPiece);
}

// The samples of a short stream's frames between `start` and `end`, at the rate of the first,
// counted one after another (past bytes that are no frame, to the next chain of frames).
int64_t CountedSamples(const Mp3Window& window, int64_t start, int64_t end, int64_t freeBytes) {
    Mp3Pieces pieces(window, static_cast<size_t>(end - start));
    size_t have = 0;
    const uint8_t* p = pieces.At(start, static_cast<size_t>(end - start), have);
    const auto n = static_cast<int64_t>(have);
    double total = 0;
    int rate = 0;
    for (int64_t at = 0; at + 4 <= n;) {
        MpegFrameHeader frame;
        if (!ParseMp3Frame(p + at, freeBytes, frame) || at + frame.length > n) {
            const Chain c = FirstChain(p, n, at + 1, freeBytes, true, kLargestFramesAProbe);
            if (c.begin < 0) break;
            at = c.begin;
            continue;
        }
        if (rate == 0) rate = static_cast<int>(frame.rate);
        total += static_cast<double>(frame.samples) * rate / frame.rate;
        at += frame.length;
    }
    return rate == 0 ? -1 : std::llround(total);
}

// The frames per byte a place found.
double Density(const Sample& s) {
    return s.span > 0 ? static_cast<double>(s.starts) / static_cast<double>(s.span) : 0;
}

// The frames that begin in a stretch of bytes [begin, end), by the places in it (sorted by
// place): each place's frames for each byte, over the bytes nearer to it than to the others.
double FramesBetween(const std::vector<const Sample*>& places, int64_t begin, int64_t end) {
    double frames = 0;
    for (size_t i = 0; i < places.size(); ++i) {
        const int64_t from = i == 0 ? begin : (places[i - 1]->place + places[i]->place) / 2;
        const int64_t to = i + 1 == places.size() ? end : (places[i]->place + places[i + 1]->place) / 2;
        if (to > from) frames += Density(*places[i]) * static_cast<double>(to - from);
    }
    return frames;
}

// The samples of the frames between `start` and `end` (window offsets), at the rate of the
// first frames, by the frames found at a few places; -1 for no frames.
int64_t EstimatedSamples(const Mp3Window& window, int64_t start, int64_t end, int64_t freeBytes) {
    uint8_t first[4] = {};
    if (end - start < 4 || window.Read(start, first, sizeof(first)) != sizeof(first)) return -1;
    const int64_t audio = end - start;
    if (audio <= kWalkedWhole) return CountedSamples(window, start, end, freeBytes);
    const int64_t probe = std::min(PieceBytes(first, freeBytes, kLargestFramesAProbe), audio);
    const int64_t piece = std::min(PieceBytes(first, freeBytes, kLargestFramesAPlace), audio);
    const int places =
        static_cast<int>(std::clamp<int64_t>(audio / kBytesAPlace / piece, kPlaces, kMostPlaces));
    // A place reads its piece, the looks for where the audio ends or changes its kind larger ones.
    Mp3Pieces placePieces(window, static_cast<size_t>(piece)), pieces(window, static_cast<size_t>(probe));
    std::vector<Sample> samples;
    bool constant = true;  // every frame looked at is of the first one's bit rate and kind
    const auto look = [&](int64_t at) {
        const Sample s = SampleAt(placePieces, at, piece, end, freeBytes, kLargestFramesAPlace);
        if (s.kind == 0) return;
        constant = constant && s.constant &&
                   (samples.empty() ||
                    (s.kind == samples.front().kind && s.bitrateBits == samples.front().bitrateBits));
        samples.push_back(s);
    };
    const auto placeAt = [&](int i) { return start + (audio - piece) * i / (places - 1); };
    for (int i = 0; i < places; i += 2) look(placeAt(i));
    if (places % 2 == 0) look(placeAt(places - 1));
    if (samples.empty() || samples.front().firstFrame != start)
        return -1;  // the stream begins with its first frame
    if (!constant)
        for (int i = 1; i < places - 1; i += 2) look(placeAt(i));
    const auto byPlace = [&samples] {
        std::sort(samples.begin(), samples.end(),
                  [](const Sample& a, const Sample& b) { return a.place < b.place; });
    };
    byPlace();
    // Where the last frames end, when no frames are found near the end.
    const Sample& last = samples.back();
    if (last.broken)
        end = last.chainEnd;
    else if (last.chainEnd < end)
        end = AudioEnd(pieces, last.chainEnd, end, probe, freeBytes);
    // Stretches of frames of sizes twice apart halved, where most frames are at stake first, as
    // long as a hundredth of them is.
    std::vector<const Sample*> all;
    for (const Sample& s : samples) all.push_back(&s);
    const double least = FramesBetween(all, start, end) / 100;
    for (int more = constant ? 0 : places / 2; more > 0; --more) {
        double most = least;
        int64_t at = -1;
        for (size_t i = 0; i + 1 < samples.size(); ++i) {
            const Sample &a = samples[i], &b = samples[i + 1];
            const double da = Density(a), db = Density(b);
            const double stake = std::abs(da - db) * static_cast<double>(b.place - a.place);
            if (a.kind == b.kind && b.place - a.place > 2 * piece && b.place < end &&
                std::max(da, db) >= kSizesApart * std::min(da, db) && stake > most) {
                most = stake;
                at = a.place + (b.place - a.place) / 2;
            }
        }
        if (at < 0) break;
        look(at);
        byPlace();
    }
    // Stretches of one kind each: files of other rates or channels joined without Info frames.
    struct Stretch {
        int64_t begin = 0, end = 0;
        std::vector<const Sample*> places;
    };
    std::vector<Stretch> stretches{{start, end, {}}};
    for (size_t i = 0; i < samples.size() && samples[i].place < end; ++i) {
        if (i > 0 && samples[i].kind != samples[i - 1].kind) {
            const int64_t change = KindChange(pieces, samples[i - 1], samples[i], probe, end, freeBytes);
            stretches.back().end = change;
            stretches.push_back({change, end, {}});
        }
        stretches.back().places.push_back(&samples[i]);
    }
    const double rate = samples.front().rate;
    double total = 0;
    for (const Stretch& s : stretches) {
        if (s.end <= s.begin || s.places.empty()) continue;
        const Sample& kind = *s.places.front();
        // A constant bit rate's frames hold its samples' share of the rate, padding bytes and all
        // (free-format frames as many bytes as those looked at).
        double frames = 0;
        if (constant) {
            int64_t bytes = 0, seen = 0;
            for (const Sample* p : s.places) bytes += p->bytes, seen += p->frames;
            const double frameBytes = freeBytes == 0
                                          ? static_cast<double>(kind.samples) / 8 * kind.bitrate / kind.rate
                                          : static_cast<double>(bytes) / static_cast<double>(seen);
            frames = std::round(static_cast<double>(s.end - s.begin) / frameBytes);
        } else {
            frames = FramesBetween(s.places, s.begin, s.end);
        }
        total += frames * kind.samples * rate / kind.rate;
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
