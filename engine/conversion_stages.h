// The sample-level conversion stages of the format conversion chain. Each takes one block from its
// source and hands on a new block in its output format, or the source block unchanged when the pair of
// formats does not call for its work (or the block is invalid). None keeps state between blocks.
//
// Layouts: 8-bit integers are unsigned (silence 128); wider integers are signed and right-justified in
// their container (24 valid bits in a 32-bit container hold the value in the low three bytes, sign
// extended); a 24-bit container is packed 3-byte samples; floats are IEEE single or double, full scale
// +-1.0. Sub-format word 1 is integer, 3 is float.
#pragma once

#include <cstdint>

#include "providers/audio_format.h"
#include "providers/effect_base.h"

// Mono to stereo (the channel copied) and stereo to mono ((left + right) / 2), at the input's sample
// format and rate.
class ChannelRecount : public KoResamplerBase {
public:
    ChannelRecount() : KoResamplerBase("ChannelRecount") {}
    KoSoundDataPtr Read(int32_t frames) override;
    bool CanConvert(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output) override;

    // Writes `frames` frames of `out` (output channels) from `in` (input channels); same container.
    static void Mix(const KoSoundData& in, KoSoundData& out, int32_t frames,
                    const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output);
};

// Integer bit depth and container width: shifts by the difference of valid bits and stores the result in
// the output's container. Fewer bits round to the nearest step (halves away from zero, no dither) and
// clip at the top of the range.
class BpsConvert : public KoResamplerBase {
public:
    BpsConvert() : KoResamplerBase("BpsConvert") {}
    KoSoundDataPtr Read(int32_t frames) override;
    bool CanConvert(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output) override;

    static void Convert(const KoSoundData& in, KoSoundData& out, int32_t frames,
                        const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output);
};

// Integer to float (full-scale integers map to +-1.0), and float of one width to the other.
class ToFloat : public KoResamplerBase {
public:
    ToFloat() : KoResamplerBase("ToFloat") {}
    KoSoundDataPtr Read(int32_t frames) override;
    bool CanConvert(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output) override;

    // False for an input layout it cannot read. An 8-bit source plane is made signed in place.
    static bool Convert(KoSoundData& in, KoSoundData& out, int32_t frames, const WAVEFORMATEXTENSIBLE& input,
                        const WAVEFORMATEXTENSIBLE& output);
};

// Float to integer: scaled by 2^(valid bits - 1), rounded to the nearest integer (halves away from zero)
// and saturated to the valid bits' range, so that samples beyond full scale never wrap around.
class FromFloat : public KoResamplerBase {
public:
    FromFloat() : KoResamplerBase("FromFloat") {}
    KoSoundDataPtr Read(int32_t frames) override;
    bool CanConvert(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output) override;

    // False for an input or output layout it cannot handle. The source plane is scaled in place.
    static bool Convert(KoSoundData& in, KoSoundData& out, int32_t frames, const WAVEFORMATEXTENSIBLE& input,
                        const WAVEFORMATEXTENSIBLE& output);
};
