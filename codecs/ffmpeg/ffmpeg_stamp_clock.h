// A stream's time stamps against what was read and decoded of it. Packets lost before a
// frame (skipped by the demuxer as damaged, or dropped without a word) show as a gap
// between where its time stamp puts the frame and the samples so far; a packet given
// again, or one that comes after the packets that should follow it, lies behind the
// packets already taken.
#pragma once

#include <climits>
#include <cstdint>

class FfStampClock {
public:
    static constexpr int64_t kUnknown = INT64_MIN;
    // The time stamp of the stream's first sample; kUnknown: the next frame tells it.
    // The packets taken so far are forgotten too.
    void Restart(int64_t origin = kUnknown) {
        origin_ = origin;
        expected_ = kUnknown;
        packetStart_ = packetEnd_ = kUnknown;
    }
    // While the next frame is to tell the origin: where the stream is known to start. A
    // first frame more than a frame later, by no more than the largest gap, follows a loss
    // at the start.
    void Expect(int64_t origin) { expected_ = origin; }
    // The samples (at `rate`) missing before a frame of `frameSamples` samples stamped `pts`
    // (in units of timeBaseNum/timeBaseDen seconds), `decoded` samples into the stream; 0
    // for none. Stamps are off by their unit's rounding and by less than a frame where a
    // codec trims a frame's start; a gap beyond `maxGap` either way is a clock that starts
    // anew (a chained stream, a wrap, stamps too far apart to subtract), from which the count
    // goes on.
    int64_t GapBefore(int64_t pts, int frameSamples, int64_t decoded, int timeBaseNum, int timeBaseDen,
                      int rate, int64_t maxGap);

    enum class Packet {
        kInOrder,      // taken
        kBehind,       // wholly behind the packets taken: given again, or out of order
        kBeforeStart,  // wholly before the first packet taken: the stream did not start there
    };
    // Where a packet stamped `pts` lasting `duration` lies against the packets taken so
    // far, all in the stream's time base; taken unless it lies behind them (a packet of
    // no stated length always is). One more than `maxBehind` behind is a clock that
    // starts anew.
    Packet TakePacket(int64_t pts, int64_t duration, int64_t maxBehind);
    // The next packet starts the count of packets anew (the first of a chained stream).
    void RestartPackets() { packetStart_ = packetEnd_ = kUnknown; }

private:
    int64_t origin_ = kUnknown;
    int64_t expected_ = kUnknown;
    int64_t packetStart_ = kUnknown;  // the first packet's time stamp
    int64_t packetEnd_ = kUnknown;    // the furthest end of the packets taken
};
