#include "codecs/ffmpeg/ffmpeg_stamp_clock.h"

#include <algorithm>
#include <cstdlib>

#include "codecs/ffmpeg/ffmpeg_api.h"

int64_t FfStampClock::GapBefore(int64_t pts, int frameSamples, int64_t decoded, int timeBaseNum,
                                int timeBaseDen, int rate, int64_t maxGap) {
    const FfmpegApi& api = Ffmpeg();
    const AVRational timeBase{timeBaseNum, timeBaseDen};
    const AVRational samples{1, rate};
    auto startHere = [&] {
        origin_ = pts - FfCall(api.avutil, api.avutil.av_rescale_q, 0, decoded, samples, timeBase);
    };
    if (origin_ == kUnknown) {
        startHere();
        if (expected_ != kUnknown) {
            const int64_t late =
                FfCall(api.avutil, api.avutil.av_rescale_q, 0, origin_ - expected_, timeBase, samples);
            if (late > frameSamples && late <= maxGap) origin_ = expected_;
        }
    }
    const int64_t gap =
        FfCall(api.avutil, api.avutil.av_rescale_q, 0, pts - origin_, timeBase, samples) - decoded;
    if (gap >= std::max(frameSamples / 2, rate / 500) && gap <= maxGap) return gap;
    if (std::abs(gap) > maxGap) startHere();
    return 0;
}

FfStampClock::Packet FfStampClock::TakePacket(int64_t pts, int64_t duration, int64_t maxBehind) {
    if (duration <= 0) return Packet::kInOrder;
    const int64_t end = pts + duration;
    if (packetEnd_ != kUnknown && end <= packetEnd_ && packetEnd_ - pts <= maxBehind)
        return end <= packetStart_ ? Packet::kBeforeStart : Packet::kBehind;
    if (packetEnd_ == kUnknown || packetEnd_ - pts > maxBehind) {
        packetStart_ = pts;
        packetEnd_ = end;
    }
    packetEnd_ = std::max(packetEnd_, end);
    return Packet::kInOrder;
}
