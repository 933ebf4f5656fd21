#include "codecs/ffmpeg/ffmpeg_stamp_clock.h"

#include <algorithm>
#include <cstdlib>

#include "codecs/ffmpeg/ffmpeg_api.h"

namespace {

// Time stamps come from the file (an Ogg page's granule position may say anything up to
// INT64_MAX): sums and differences of them that do not fit are held at the ends of the range,
// where they lie beyond any gap a clock bridges, so that the clock starts anew there as it does
// after any jump too long to be a loss. INT64_MIN stays kUnknown's.
int64_t Held(bool overflowed, int64_t value, bool upwards) {
    if (!overflowed && value != INT64_MIN) return value;
    return upwards ? INT64_MAX : INT64_MIN + 1;
}

int64_t Minus(int64_t a, int64_t b) {
    int64_t d = 0;
    const bool overflowed = __builtin_sub_overflow(a, b, &d);
    return Held(overflowed, d, a > b);
}

int64_t Plus(int64_t a, int64_t b) {
    int64_t s = 0;
    const bool overflowed = __builtin_add_overflow(a, b, &s);
    return Held(overflowed, s, b > 0);
}

// A time from one unit to another; av_rescale_q answers INT64_MIN for one that does not fit.
int64_t Rescale(int64_t value, AVRational from, AVRational to) {
    const FfmpegApi& api = Ffmpeg();
    const int64_t r = FfCall(api.avutil, api.avutil.av_rescale_q, int64_t{0}, value, from, to);
    return Held(false, r, value > 0);
}

}  // namespace

int64_t FfStampClock::GapBefore(int64_t pts, int frameSamples, int64_t decoded, int timeBaseNum,
                                int timeBaseDen, int rate, int64_t maxGap) {
    const AVRational timeBase{timeBaseNum, timeBaseDen};
    const AVRational samples{1, rate};
    auto startHere = [&] { origin_ = Minus(pts, Rescale(decoded, samples, timeBase)); };
    if (origin_ == kUnknown) {
        startHere();
        if (expected_ != kUnknown) {
            const int64_t late = Rescale(Minus(origin_, expected_), timeBase, samples);
            if (late > frameSamples && late <= maxGap) origin_ = expected_;
        }
    }
    const int64_t gap = Minus(Rescale(Minus(pts, origin_), timeBase, samples), decoded);
    if (gap >= std::max(frameSamples / 2, rate / 500) && gap <= maxGap) return gap;
    if (std::abs(gap) > maxGap) startHere();
    return 0;
}

FfStampClock::Packet FfStampClock::TakePacket(int64_t pts, int64_t duration, int64_t maxBehind) {
    if (duration <= 0) return Packet::kInOrder;
    const int64_t end = Plus(pts, duration);
    if (packetEnd_ != kUnknown && end <= packetEnd_ && Minus(packetEnd_, pts) <= maxBehind)
        return end <= packetStart_ ? Packet::kBeforeStart : Packet::kBehind;
    if (packetEnd_ == kUnknown || Minus(packetEnd_, pts) > maxBehind) {
        packetStart_ = pts;
        packetEnd_ = end;
    }
    packetEnd_ = std::max(packetEnd_, end);
    return Packet::kInOrder;
}
