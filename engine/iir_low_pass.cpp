/*
 * A second-order low-pass filter applied in place to each channel of the blocks read from the
 * source. SetOutputFormat accepts only float extensible formats that pass IsFormatValid. Design
 * computes the coefficients from the cutoff and the output rate, and Reconfigure loads them into
 * one biquad for each channel the format uses. Only 32-bit blocks are filtered; other blocks pass
 * through as they were read.
 */
#include "engine/iir_low_pass.h"

#include <cmath>
#include <mutex>

IirLowPass::IirLowPass() : KoEffectBase("IirLowPass") {}

IirLowPass::~IirLowPass() = default;

bool IirLowPass::IsFormatValid(const WAVEFORMATEXTENSIBLE& f) {
    if (f.formatTag != kWaveFormatExtensible || f.extraSize != kWaveFormatExtraSize) return false;
    if (f.channels < 1 || f.channels > 8) return false;
    if (f.samplesPerSec < 6000) return false;
    if (f.blockAlign != f.channels * f.bitsPerSample / 8) return false;
    if (f.avgBytesPerSec != static_cast<uint32_t>(f.blockAlign) * f.samplesPerSec) return false;
    if (f.validBitsPerSample == 0 || f.validBitsPerSample > f.bitsPerSample) return false;
    return f.bitsPerSample >= 4 && f.bitsPerSample <= 32;
}

bool IirLowPass::SetOutputFormat(const WAVEFORMATEXTENSIBLE& format) {
    if (SubFormatWord(format) != kSubFormatWordFloat || !IsFormatValid(format)) return false;
    {
        std::lock_guard guard(lock_);
        // An unchanged format returns at once, so Reconfigure does not run again.
        if (format == outputFormat_) return true;
        outputFormat_ = format;
    }
    Reconfigure();
    return true;
}

bool IirLowPass::IsReady() {
    std::lock_guard guard(lock_);
    return IsFormatSet(outputFormat_) && cutoff_ > 0;
}

void IirLowPass::SetCutoff(int32_t hertz, bool reconfigure) {
    std::lock_guard guard(lock_);
    if (hertz == cutoff_) return;
    cutoff_ = hertz;
    if (reconfigure) Reconfigure();
}

const DspBiquad* IirLowPass::State(int channel) const {
    if (channel < 0 || channel >= static_cast<int>(channels_.size()) || !channels_[channel].inUse)
        return nullptr;
    return &channels_[channel].biquad;
}

std::array<float, 6> IirLowPass::Design(int32_t cutoff, uint32_t rate) {
    // A cutoff that is not positive, or that is at or above half the rate, gives coefficients that
    // pass the signal unchanged.
    if (cutoff <= 0 || static_cast<double>(cutoff) >= rate / 2.0) return {1, 0, 0, 1, 0, 0};
    // This is a Butterworth design made by the bilinear transform, with c = 1/tan(pi*fc/fs).
    // Example: fc = fs/4 gives c = 1 and n ≈ 3.414, so the coefficients are ≈0.293, 0.586, 0.293,
    // 1, 0 and 0.172.
    const float x = static_cast<float>(cutoff) * 3.1415927f / static_cast<float>(rate);
    const float t = static_cast<float>(std::tan(static_cast<double>(x)));
    const float c = 1.0f / t;
    const float k = static_cast<float>(std::sqrt(2.0));
    const float n = k * c + 1.0f + c * c;
    return {1.0f / n, 2.0f / n, 1.0f / n, 1.0f, 2.0f * (1.0f - c * c) / n, (1.0f - k * c + c * c) / n};
}

void IirLowPass::Reconfigure() {
    std::lock_guard guard(lock_);
    if (!IsReady()) return;
    const auto k = Design(cutoff_, outputFormat_.samplesPerSec);
    for (int ch = 0; ch < static_cast<int>(channels_.size()); ++ch) {
        Channel& c = channels_[ch];
        // Every slot is cleared first; slots past the format's channel count stay unused, so State
        // returns null for them and FilterChannel skips them.
        c.inUse = false;
        if (ch >= outputFormat_.channels) continue;
        c.biquad.Init(k[0], k[1], k[2], k[3], k[4], k[5]);
        c.inUse = true;
    }
}

KoSoundDataPtr IirLowPass::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = KoEffectBase::Read(frames);
    // Only valid, non-empty 32-bit blocks are filtered; other blocks are returned as they were
    // read.
    if (block && block->valid && block->frameCount > 0 && outputFormat_.bitsPerSample == 32) {
        for (int c = 0; c < outputFormat_.channels; ++c) FilterChannel(c, *block);
    }
    return block;
}

void IirLowPass::FilterChannel(int channel, KoSoundData& block) {
    Channel& c = channels_[channel];
    if (!c.inUse || !block.planes[channel]) return;
    c.biquad.Filter(reinterpret_cast<float*>(block.planes[channel].get()), block.frameCount);
}
