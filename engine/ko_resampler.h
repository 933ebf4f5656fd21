// The format conversion chain: a stage that converts a stream from one audio format record to another
// (sample rate, mono/stereo, integer or float, bit depth and container) by building a short chain of
// single-purpose stages, and hands out blocks of exactly the size asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/frequency_resample.h"
#include "providers/effect_base.h"
#include "providers/sample_queues.h"

// A stage made of an ordered chain of inner stages: the first reads through the composite's own source,
// each later one from the one before it.
template <typename Base>
class KoCompositeEffect : public Base {
public:
    using Base::Base;

    void Append(std::shared_ptr<KoEffectBase> stage) {
        std::lock_guard guard(this->lock_);
        if (inner_.empty()) {
            // The composite outlives its inner stages, so the first one may read through it directly.
            stage->SetSource(KoSampleSource([this](int32_t frames) { return KoEffectBase::Read(frames); }));
        } else {
            stage->SetSource(inner_.back());
        }
        inner_.push_back(std::move(stage));
    }

    KoSoundDataPtr ReadChain(int32_t frames) {
        std::lock_guard guard(this->lock_);
        if (inner_.empty()) return KoEffectBase::Read(frames);
        return inner_.back()->Read(frames);
    }

    // The inner stages' names, first to last.
    std::vector<std::string> StageNames() {
        std::lock_guard guard(this->lock_);
        std::vector<std::string> names;
        for (const auto& s : inner_) names.push_back(s->GetName());
        return names;
    }

protected:
    std::vector<std::shared_ptr<KoEffectBase>> inner_;
};

class KoResampler : public KoCompositeEffect<KoResamplerBase> {
public:
    KoResampler();
    ~KoResampler() override;

    KoSoundDataPtr Read(int32_t frames) override;
    // Rebuilds the inner chain from the two formats.
    void Reconfigure() override;
    // Both formats mono or stereo, or equal channel counts; rates, depths and float/integer always convert.
    bool CanConvert(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output) override;

    // A frame count of the input mapped to the output: round(count * out / in) when the rates differ.
    int64_t ConvertPosition(int64_t count);

private:
    KoSoundDataPtr FillFifo(int32_t frames);

    AudioFifo fifo_;
    std::shared_ptr<FrequencyResample> rateStage_;
};
