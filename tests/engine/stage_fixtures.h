// Test stages and sample access for the conversion tests: a source that generates a signal in any
// sample layout, in blocks of chosen sizes, and readers of single samples of a block.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "providers/audio_format.h"
#include "providers/effect_base.h"
#include "providers/sound_data.h"

namespace stagefixtures {

// A record with an explicit container (MakeWaveFormat rounds the container up to whole bytes).
inline WAVEFORMATEXTENSIBLE Format(uint32_t rate, uint16_t channels, uint16_t valid, bool integer,
                                   uint16_t container = 0) {
    WAVEFORMATEXTENSIBLE f = MakeWaveFormat(rate, channels, valid, integer);
    if (container) {
        f.bitsPerSample = container;
        f.blockAlign = static_cast<uint16_t>(channels * container / 8);
        f.avgBytesPerSec = f.blockAlign * rate;
    }
    return f;
}

// The raw integer stored at frame i of plane c (8-bit unsigned as stored, 24-bit sign-extended).
inline int64_t RawInt(const KoSoundData& b, const WAVEFORMATEXTENSIBLE& f, int c, int64_t i) {
    const uint8_t* p = b.planes[c].get();
    switch (f.bitsPerSample) {
        case 8:
            return p[i];
        case 16:
            return reinterpret_cast<const int16_t*>(p)[i];
        case 24: {
            const int32_t v = p[3 * i] | (p[3 * i + 1] << 8) | (p[3 * i + 2] << 16);
            return static_cast<int32_t>(static_cast<uint32_t>(v) << 8) >> 8;
        }
        default:
            return reinterpret_cast<const int32_t*>(p)[i];
    }
}

inline void SetRawInt(KoSoundData& b, const WAVEFORMATEXTENSIBLE& f, int c, int64_t i, int64_t v) {
    uint8_t* p = b.planes[c].get();
    switch (f.bitsPerSample) {
        case 8:
            p[i] = static_cast<uint8_t>(v);
            break;
        case 16:
            reinterpret_cast<int16_t*>(p)[i] = static_cast<int16_t>(v);
            break;
        case 24:
            p[3 * i] = static_cast<uint8_t>(v);
            p[3 * i + 1] = static_cast<uint8_t>(v >> 8);
            p[3 * i + 2] = static_cast<uint8_t>(v >> 16);
            break;
        default:
            reinterpret_cast<int32_t*>(p)[i] = static_cast<int32_t>(v);
            break;
    }
}

// A sample as a value in -1 ... 1.
inline double Sample(const KoSoundData& b, const WAVEFORMATEXTENSIBLE& f, int c, int64_t i) {
    if (IsFloatFormat(f)) {
        return f.bitsPerSample == 64 ? reinterpret_cast<const double*>(b.planes[c].get())[i]
                                     : reinterpret_cast<const float*>(b.planes[c].get())[i];
    }
    const double full = std::ldexp(1.0, f.validBitsPerSample - 1);
    const int64_t raw = RawInt(b, f, c, i);
    return (f.bitsPerSample == 8 ? raw - 128 : raw) / full;
}

inline void SetSample(KoSoundData& b, const WAVEFORMATEXTENSIBLE& f, int c, int64_t i, double v) {
    if (IsFloatFormat(f)) {
        if (f.bitsPerSample == 64)
            reinterpret_cast<double*>(b.planes[c].get())[i] = v;
        else
            reinterpret_cast<float*>(b.planes[c].get())[i] = static_cast<float>(v);
        return;
    }
    const double full = std::ldexp(1.0, f.validBitsPerSample - 1);
    int64_t raw = std::clamp<int64_t>(std::llround(v * full), static_cast<int64_t>(-full),
                                      static_cast<int64_t>(full) - 1);
    if (f.bitsPerSample == 8) raw += 128;
    SetRawInt(b, f, c, i, raw);
}

// Generates `frames` frames of gen(channel, frame) in its format; each block is as large as asked,
// capped by the next of `blocks` (cycled) when given. Counts its reads.
class GeneratorSource : public KoEffectBase {
public:
    using Generator = std::function<double(int, int64_t)>;
    GeneratorSource(const WAVEFORMATEXTENSIBLE& format, int64_t frames, Generator gen,
                    std::vector<int> blocks = {})
        : KoEffectBase("GeneratorSource"), frames_(frames), gen_(std::move(gen)), blocks_(std::move(blocks)) {
        SetOutputFormat(format);
    }

    KoSoundDataPtr Read(int32_t n) override {
        ++reads;
        int64_t count = std::min<int64_t>(n, frames_ - pos_);
        if (!blocks_.empty()) count = std::min<int64_t>(count, blocks_[next_++ % blocks_.size()]);
        KoSoundDataPtr b = CreateSampleBufferForFormat(n, outputFormat_);
        b->frameCount = static_cast<int32_t>(count);
        for (int c = 0; c < outputFormat_.channels; ++c)
            for (int64_t i = 0; i < count; ++i) SetSample(*b, outputFormat_, c, i, gen_(c, pos_ + i));
        if (pos_ == 0 && discontinuityAtStart) b->discontinuity = true;
        pos_ += count;
        return b;
    }

    int reads = 0;
    bool discontinuityAtStart = false;

private:
    int64_t frames_;
    int64_t pos_ = 0;
    size_t next_ = 0;
    Generator gen_;
    std::vector<int> blocks_;
};

// Hands out one fixed block, once; then the end of the stream.
class BlockSource : public KoEffectBase {
public:
    BlockSource(const WAVEFORMATEXTENSIBLE& format, KoSoundDataPtr block)
        : KoEffectBase("BlockSource"), block_(block) {
        SetOutputFormat(format);
    }
    KoSoundDataPtr Read(int32_t) override {
        KoSoundDataPtr b = block_ ? block_ : CreateSampleBufferForFormat(0, outputFormat_);
        block_.reset();
        return b;
    }

private:
    KoSoundDataPtr block_;
};

}  // namespace stagefixtures
