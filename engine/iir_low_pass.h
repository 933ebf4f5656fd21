// A second-order Butterworth low-pass (bilinear transform) on float blocks, one filter state per
// channel carried from block to block. It filters the blocks it pulls in place.
#pragma once

#include <array>
#include <cstdint>

#include "engine/dsp_kit.h"
#include "providers/effect_base.h"

class IirLowPass : public KoEffectBase {
public:
    IirLowPass();
    ~IirLowPass() override;

    // Any float record of a valid shape, at 6000 Hz or more (filters may run above the highest
    // file rate), in a container of 4 to 32 bits.
    bool IsFormatValid(const WAVEFORMATEXTENSIBLE& format) override;
    // Float formats only.
    bool SetOutputFormat(const WAVEFORMATEXTENSIBLE& format) override;
    KoSoundDataPtr Read(int32_t frames) override;
    // A float output format and a cutoff above 0 Hz.
    bool IsReady() override;
    // Designs the filter and restarts every channel's state from silence.
    void Reconfigure() override;
    virtual void FilterChannel(int channel, KoSoundData& block);

    // Stores a new cutoff (hertz; -1 = not set) and, when asked, redesigns at once.
    void SetCutoff(int32_t hertz, bool reconfigure);
    int32_t GetCutoff() const { return cutoff_; }
    // The section of a channel, for inspection; null while the channel's state is free.
    const DspBiquad* State(int channel) const;

    // The coefficients {b0, b1, b2, a0, a1, a2} for a cutoff at a sample rate, in single precision.
    // A cutoff at or above half the rate gives the identity (nothing to remove).
    static std::array<float, 6> Design(int32_t cutoff, uint32_t rate);

private:
    struct Channel {
        DspBiquad biquad;
        bool inUse = false;
    };
    std::array<Channel, 8> channels_;
    int32_t cutoff_ = -1;
};
