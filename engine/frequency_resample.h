// The sample-rate stage of the format conversion chain: float blocks at one rate in, 32-bit float
// blocks at another rate out, through the exact-ratio polyphase converter (SincResampler). Output
// starts at input time 0; at the end of the source the converter's tail is flushed, so a stream of N
// frames becomes exactly round(N * out / in) frames. Equal rates, or formats that are not both float,
// make it a pass-through.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/sinc_resampler.h"
#include "providers/effect_base.h"
#include "providers/sample_queues.h"

class FrequencyResample : public KoResamplerBase {
public:
    FrequencyResample();
    ~FrequencyResample() override;

    KoSoundDataPtr Read(int32_t frames) override;
    // Builds a new converter for the two rates (none for a pass-through).
    void Reconfigure() override;
    // The channel counts are equal.
    bool CanConvert(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output) override;

    // L/M = output rate / input rate in lowest terms.
    void ChooseRatio(uint32_t outputRate, uint32_t inputRate);
    int64_t GetL() const { return l_; }
    int64_t GetM() const { return m_; }
    // The number of output frames a stream of `count` input frames becomes: round(count * L / M).
    int64_t ConvertPosition(int64_t count);

private:
    // Fills the FIFO to n frames; returns an invalid block from the source, or null.
    KoSoundDataPtr FillFifo(int32_t frames);
    // The source block converted (its flags carried over); an invalid block on failure.
    KoSoundDataPtr Resample(const KoSoundData& block);
    KoSoundDataPtr Tail();

    int64_t l_ = 0;
    int64_t m_ = 0;
    std::unique_ptr<SincResampler> converter_;
    bool ended_ = false;
    AudioFifo fifo_;
};
