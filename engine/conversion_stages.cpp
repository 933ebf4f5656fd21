/*
 * Provides four chain stages that convert sample blocks between formats: ChannelRecount turns mono
 * into stereo and back, BpsConvert changes the bit depth of integer samples, ToFloat makes 32- or
 * 64-bit floats from integer or float samples, and FromFloat makes integers from floats. Each Read
 * holds the stage's lock, pulls a block from its source, and hands it on untouched when its two
 * formats need no work; otherwise it fills a new block from NewBlock with the stage's static
 * converter, and ToFloat and FromFloat mark that block invalid when conversion fails. Samples are
 * planar, one plane per channel; 8-bit integers are unsigned around 128, wider ones signed, and
 * 24-bit ones packed in three bytes.
 */
#include "engine/conversion_stages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "engine/dsp_kit.h"
#include "providers/sample_queues.h"

namespace {

int Bytes(const WAVEFORMATEXTENSIBLE& f) {
    // Container bytes per sample, from bitsPerSample; the valid bits may be fewer.
    return f.bitsPerSample / 8;
}
bool IsInteger(const WAVEFORMATEXTENSIBLE& f) {
    return SubFormatWord(f) == kSubFormatWordPcm;
}

int32_t Load24(const uint8_t* p) {
    // Three bytes, least significant first, fill the low 24 bits; shifting left 8 and then
    // arithmetically right 8 copies bit 23 upward. Example: bytes FF FF FF give 0x00FFFFFF,
    // shifted to 0xFFFFFF00 = -256, then to -1.
    const int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return static_cast<int32_t>(static_cast<uint32_t>(v) << 8) >> 8;
}

void Store24(uint8_t* p, int64_t v) {
    // Writes the low 24 bits, least significant first; any higher bits are dropped.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

template <typename T>
T* Plane(const KoSoundData& block, int c) {
    return reinterpret_cast<T*>(block.planes[c].get());
}

// The block a conversion fills: the output format, the source's frame count and flags. An invalid block
// when none can be allocated. Every conversion writes each of its frames, so the planes are not cleared
// first.
KoSoundDataPtr NewBlock(int32_t capacity, int32_t bytesPerSample, const WAVEFORMATEXTENSIBLE& format,
                        const KoSoundData& source) {
    // The capacity is at least the source's frame count, so every frame the conversion writes
    // fits.
    KoSoundDataPtr block =
        CreateSampleBufferForOverwrite(std::max(capacity, source.frameCount), format.channels, bytesPerSample);
    if (!block) return MakeInvalidSoundData();
    block->frameCount = source.frameCount;
    MergeSoundDataFlags(*block, source);
    return block;
}

template <typename T>
void ClampPlane(T* data, int n, int64_t lo, int64_t hi) {
    // Brings samples within lo ... hi, the valid bits' range, after a conversion to the
    // container's full width.
    for (int i = 0; i < n; ++i) data[i] = static_cast<T>(std::clamp<int64_t>(data[i], lo, hi));
}

// x / 2^s (s > 0) rounded to the nearest integer, halves away from zero, as the float conversions
// round: dropping the low bits instead would floor every sample, an offset of half a step and
// distortion that follows the signal.
int64_t RoundShiftRight(int64_t x, int s) {
    // The negative branch shifts the magnitude, so ties go away from zero on both sides. Example
    // with s = 1: 3 gives (3 + 1) >> 1 = 2 for 1.5; -3 gives -((1 + 3) >> 1) = -2 for -1.5; -1
    // gives -1 for -0.5.
    const int64_t half = int64_t{1} << (s - 1);
    return x >= 0 ? (x + half) >> s : -((half - x) >> s);
}

}  // namespace

// ---- ChannelRecount

bool ChannelRecount::CanConvert(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out) {
    // Either both counts are 1 or 2, or they are equal; everything else about the samples must
    // match, so only the channel count changes.
    const bool channels = (in.channels <= 2 && out.channels <= 2) || in.channels == out.channels;
    return channels && SubFormatWord(in) == SubFormatWord(out) &&
           in.validBitsPerSample == out.validBitsPerSample && in.samplesPerSec == out.samplesPerSec;
}

KoSoundDataPtr ChannelRecount::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = KoEffectBase::Read(frames);
    // Equal channel counts pass the block on as it is.
    if (!block || !block->valid || inputFormat_.channels == outputFormat_.channels) return block;
    KoSoundDataPtr result = NewBlock(frames, Bytes(outputFormat_), outputFormat_, *block);
    if (result->valid && block->frameCount > 0)
        Mix(*block, *result, block->frameCount, inputFormat_, outputFormat_);
    return result;
}

void ChannelRecount::Mix(const KoSoundData& in, KoSoundData& out, int32_t n,
                         const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output) {
    const int bytes = Bytes(input);
    // Mono to stereo copies the one plane into both, byte for byte, whatever the sample type.
    if (output.channels == 2 && input.channels == 1) {
        const size_t size = static_cast<size_t>(Bytes(output)) * static_cast<size_t>(n);
        std::memcpy(out.planes[0].get(), in.planes[0].get(), size);
        std::memcpy(out.planes[1].get(), in.planes[0].get(), size);
        return;
    }
    if (output.channels != 1 || input.channels != 2) return;
    // Stereo to mono by the sample layout; integer halves truncate towards zero (8-bit, unsigned, rounds
    // down), floats are summed and halved in their own precision.
    if (!IsInteger(input)) {
        if (bytes == 4) {
            const float *l = Plane<float>(in, 0), *r = Plane<float>(in, 1);
            float* o = Plane<float>(out, 0);
            for (int i = 0; i < n; ++i) {
                // Summing in place in `o` keeps the sum in float precision, so the result is the
                // float sum halved, not a double one narrowed.
                o[i] = l[i];
                o[i] += r[i];
                o[i] /= 2.0f;
            }
        } else if (bytes == 8) {
            const double *l = Plane<double>(in, 0), *r = Plane<double>(in, 1);
            double* o = Plane<double>(out, 0);
            for (int i = 0; i < n; ++i) o[i] = (l[i] + r[i]) / 2.0;
        }
        return;
    }
    switch (bytes) {
        case 1: {
            const uint8_t *l = Plane<uint8_t>(in, 0), *r = Plane<uint8_t>(in, 1);
            uint8_t* o = Plane<uint8_t>(out, 0);
            // Both bytes are unsigned, so the halved sum rounds down: 255 + 255 gives 510, halved
            // 255.
            for (int i = 0; i < n; ++i) o[i] = static_cast<uint8_t>((l[i] + r[i]) / 2);
            break;
        }
        case 2: {
            const int16_t *l = Plane<int16_t>(in, 0), *r = Plane<int16_t>(in, 1);
            int16_t* o = Plane<int16_t>(out, 0);
            // Summing in 32 bits avoids wrapping: 32767 + 32767 = 65534, halved 32767. Division
            // truncates towards zero, so a sum of -3 gives -1.
            for (int i = 0; i < n; ++i) o[i] = static_cast<int16_t>((int32_t{l[i]} + r[i]) / 2);
            break;
        }
        case 3: {
            const uint8_t *l = Plane<uint8_t>(in, 0), *r = Plane<uint8_t>(in, 1);
            uint8_t* o = Plane<uint8_t>(out, 0);
            // Two 24-bit values sum within int32, and the halved sum fits 24 bits again.
            for (int i = 0; i < n; ++i) Store24(o + 3 * i, (Load24(l + 3 * i) + Load24(r + 3 * i)) / 2);
            break;
        }
        case 4: {
            const int32_t *l = Plane<int32_t>(in, 0), *r = Plane<int32_t>(in, 1);
            int32_t* o = Plane<int32_t>(out, 0);
            // A 64-bit sum, so two 32-bit samples cannot wrap.
            for (int i = 0; i < n; ++i) o[i] = static_cast<int32_t>((int64_t{l[i]} + r[i]) / 2);
            break;
        }
        default:
            break;
    }
}

// ---- BpsConvert

bool BpsConvert::CanConvert(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out) {
    // Container size and valid bits may differ; everything else must match.
    return in.channels == out.channels && in.samplesPerSec == out.samplesPerSec &&
           SubFormatWord(in) == SubFormatWord(out);
}

KoSoundDataPtr BpsConvert::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = KoEffectBase::Read(frames);
    if (!block || !block->valid) return block;
    const bool change = inputFormat_.validBitsPerSample != outputFormat_.validBitsPerSample ||
                        inputFormat_.bitsPerSample != outputFormat_.bitsPerSample;
    // Float samples, and integer formats whose bits are unchanged, pass through.
    if (!IsInteger(inputFormat_) || !IsInteger(outputFormat_) || !change) return block;
    KoSoundDataPtr result = NewBlock(block->frameCount, Bytes(outputFormat_), outputFormat_, *block);
    if (result->valid && block->frameCount > 0)
        Convert(*block, *result, block->frameCount, inputFormat_, outputFormat_);
    return result;
}

void BpsConvert::Convert(const KoSoundData& in, KoSoundData& out, int32_t n,
                         const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output) {
    // The change in valid bits: positive widens, negative narrows.
    const int shift = output.validBitsPerSample - input.validBitsPerSample;
    const int ib = Bytes(input), ob = Bytes(output);
    // The output's signed range from its valid bits, clamped to 1 ... 32: 16 valid bits give hi
    // 32767 and lo -32768.
    const int64_t hi = (int64_t{1} << (std::clamp<int>(output.validBitsPerSample, 1, 32) - 1)) - 1,
                  lo = -hi - 1;
    for (int c = 0; c < output.channels; ++c) {
        const uint8_t* src = in.planes[c].get();
        uint8_t* dst = out.planes[c].get();
        for (int i = 0; i < n; ++i) {
            int64_t x;
            switch (ib) {
                case 1:
                    // An 8-bit sample stays unsigned when the output is 8-bit too; otherwise it is
                    // centred to -128 ... 127.
                    x = ob == 1 ? src[i] : src[i] - 128;
                    break;
                case 2:
                    x = reinterpret_cast<const int16_t*>(src)[i];
                    break;
                case 3:
                    x = Load24(src + 3 * i);
                    break;
                case 4:
                    x = reinterpret_cast<const int32_t*>(src)[i];
                    break;
                default:
                    return;
            }
            // Widening multiplies by 2^shift; narrowing rounds. Example, 24 to 16 valid bits:
            // shift is -8, and x = 8388607 gives (8388607 + 128) >> 8 = 32768, clipped below to
            // 32767.
            int64_t y = shift >= 0 ? x * (int64_t{1} << shift) : RoundShiftRight(x, -shift);
            // Rounding up from the top of the range clips there (both 8-bit: the unsigned bytes themselves).
            if (shift < 0 && !(ib == 1 && ob == 1)) y = std::clamp(y, lo, hi);
            switch (ob) {
                case 1:
                    // 8-bit output returns to unsigned by adding 128, except when the value never
                    // left its unsigned form.
                    dst[i] = static_cast<uint8_t>(ib == 1 ? y : y + 128);
                    break;
                case 2:
                    reinterpret_cast<int16_t*>(dst)[i] = static_cast<int16_t>(y);
                    break;
                case 3:
                    Store24(dst + 3 * i, y);
                    break;
                case 4:
                    reinterpret_cast<int32_t*>(dst)[i] = static_cast<int32_t>(y);
                    break;
                default:
                    return;
            }
        }
    }
}

// ---- ToFloat

bool ToFloat::CanConvert(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out) {
    // Any pair of sample types with equal channels and rate is accepted; Convert refuses the
    // widths it cannot handle.
    return in.channels == out.channels && in.samplesPerSec == out.samplesPerSec;
}

KoSoundDataPtr ToFloat::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = KoEffectBase::Read(frames);
    // Integer output is left to other stages, and a float input already of the output's width
    // needs nothing.
    if (!block || !block->valid || IsInteger(outputFormat_)) return block;
    if (!IsInteger(inputFormat_) && inputFormat_.bitsPerSample == outputFormat_.bitsPerSample) return block;
    KoSoundDataPtr result = NewBlock(frames, Bytes(outputFormat_), outputFormat_, *block);
    if (result->valid && block->frameCount > 0 &&
        !Convert(*block, *result, block->frameCount, inputFormat_, outputFormat_))
        result->valid = false;
    return result;
}

bool ToFloat::Convert(KoSoundData& in, KoSoundData& out, int32_t n, const WAVEFORMATEXTENSIBLE& input,
                      const WAVEFORMATEXTENSIBLE& output) {
    const int ib = Bytes(input), ob = Bytes(output);
    if (ob != 4 && ob != 8) return false;
    if (!IsInteger(input)) {
        if (ib != 4 && ib != 8) return false;
        for (int c = 0; c < output.channels; ++c) {
            // Float to double widens each sample exactly; double to float narrows each one.
            // Through Read, equal float widths never get here.
            if (ib == 4 && ob == 8) {
                std::copy_n(Plane<float>(in, c), n, Plane<double>(out, c));
            } else if (ib == 8 && ob == 4) {
                const double* s = Plane<double>(in, c);
                float* d = Plane<float>(out, c);
                for (int i = 0; i < n; ++i) d[i] = static_cast<float>(s[i]);
            }
        }
        return true;
    }
    if (ib < 1 || ib > 4) return false;
    // Full scale: 2^(valid bits - 1), a power of two, so the division is exact.
    const double scale =
        static_cast<double>(int64_t{1} << (std::clamp<int>(input.validBitsPerSample, 1, 32) - 1));
    // One buffer, resized to the frame count, serves every channel in turn.
    std::vector<int32_t> wide;
    for (int c = 0; c < output.channels; ++c) {
        uint8_t* src = in.planes[c].get();
        const int32_t* words = nullptr;
        if (ib == 3 || ob == 8) {
            // Packed 24-bit samples (and every width, for a double output) go through 32-bit words.
            wide.resize(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                switch (ib) {
                    case 1:
                        // An 8-bit sample is unsigned around 128, so subtracting 128 centres it on
                        // zero.
                        wide[i] = src[i] - 128;
                        break;
                    case 2:
                        wide[i] = reinterpret_cast<const int16_t*>(src)[i];
                        break;
                    case 3:
                        wide[i] = Load24(src + 3 * i);
                        break;
                    default:
                        wide[i] = reinterpret_cast<const int32_t*>(src)[i];
                        break;
                }
            }
            words = wide.data();
        }
        if (ob == 8) {
            double* d = Plane<double>(out, c);
            // Each 32-bit word fits a double exactly and the divisor is a power of two, so a
            // double output is exact.
            for (int i = 0; i < n; ++i) d[i] = words[i] / scale;
            continue;
        }
        float* d = Plane<float>(out, c);
        // The product with the reciprocal of the power of two is the quotient, exactly.
        const float reciprocal = static_cast<float>(1.0 / scale);
        switch (ib) {
            case 1:
                // Unsigned 8-bit samples become signed in place, then convert as such.
                for (int i = 0; i < n; ++i) src[i] = static_cast<uint8_t>(src[i] - 128);
                DspConvert(reinterpret_cast<const int8_t*>(src), d, n, reciprocal);
                break;
            case 2:
                DspConvert(reinterpret_cast<const int16_t*>(src), d, n, reciprocal);
                break;
            case 3:
                // Packed 24-bit samples convert from the widened words, not from the raw bytes.
                DspConvert(words, d, n, reciprocal);
                break;
            case 4:
                DspConvert(reinterpret_cast<const int32_t*>(src), d, n, reciprocal);
                break;
        }
    }
    return true;
}

// ---- FromFloat

bool FromFloat::CanConvert(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out) {
    return in.channels == out.channels && in.samplesPerSec == out.samplesPerSec;
}

KoSoundDataPtr FromFloat::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = KoEffectBase::Read(frames);
    // Only float input with integer output is converted; anything else passes through.
    if (!block || !block->valid || !IsInteger(outputFormat_) || IsInteger(inputFormat_)) return block;
    KoSoundDataPtr result = NewBlock(frames, Bytes(outputFormat_), outputFormat_, *block);
    if (result->valid && block->frameCount > 0 &&
        !Convert(*block, *result, block->frameCount, inputFormat_, outputFormat_))
        result->valid = false;
    return result;
}

namespace {

// Nearest integer of a scaled sample (halves away from zero), clipped to lo ... hi; NaN is silence.
template <typename Float>
int64_t RoundClip(Float v, int64_t lo, int64_t hi) {
    // std::round takes halves away from zero, and clipping in double before the cast keeps large
    // values and infinities at the ends of the range.
    if (std::isnan(v)) return 0;
    return static_cast<int64_t>(std::clamp<double>(std::round(static_cast<double>(v)), lo, hi));
}

// Samples are rounded to the nearest step, never truncated (truncation towards zero widens the step
// around zero and distorts quiet passages), and clipped to the valid bits' range.
template <typename Float>
bool FromFloatPlane(Float* src, uint8_t* dst, int n, int bytes, int valid) {
    // Full scale is 2^(valid - 1): 16 valid bits give 32768, so 1.0 scales to 32768 and is clipped
    // to 32767.
    const int64_t full = int64_t{1} << (valid - 1);
    if constexpr (std::is_same_v<Float, float>) {
        // Single floats of 16- and 32-bit samples are scaled as they convert, in one pass.
        if (bytes == 2) {
            // The scale goes into the conversion itself, so no separate scaling pass touches the
            // input on this path.
            DspConvert(src, reinterpret_cast<int16_t*>(dst), n, DspRound::kNearest, static_cast<float>(full));
            if (valid < 16) ClampPlane(reinterpret_cast<int16_t*>(dst), n, -full, full - 1);
            return true;
        }
        if (bytes == 4) {
            DspConvert(src, reinterpret_cast<int32_t*>(dst), n, DspRound::kNearest, static_cast<float>(full));
            if (valid < 32) ClampPlane(reinterpret_cast<int32_t*>(dst), n, -full, full - 1);
            return true;
        }
    }
    // For the other widths, and for doubles, the input plane itself is scaled, so after the call
    // the input block holds scaled samples.
    DspMulC(src, n, static_cast<Float>(full));
    switch (bytes) {
        case 1:
            // Rounded as signed values, so that halves below zero round like those above it.
            for (int i = 0; i < n; ++i)
                dst[i] = static_cast<uint8_t>(RoundClip(src[i], -full, full - 1) + 128);
            return true;
        case 2:
            DspConvert(src, reinterpret_cast<int16_t*>(dst), n, DspRound::kNearest);
            if (valid < 16) ClampPlane(reinterpret_cast<int16_t*>(dst), n, -full, full - 1);
            return true;
        case 3:
            // Rounded and clipped here, since Store24 keeps only the low 24 bits.
            for (int i = 0; i < n; ++i) Store24(dst + 3 * i, RoundClip(src[i], -full, full - 1));
            return true;
        case 4:
            // Saturate to the valid bits, not the container: 24 valid bits in 32 must stay within 24.
            DspConvert(src, reinterpret_cast<int32_t*>(dst), n, DspRound::kNearest);
            if (valid < 32) ClampPlane(reinterpret_cast<int32_t*>(dst), n, -full, full - 1);
            return true;
        default:
            return false;
    }
}

}  // namespace

bool FromFloat::Convert(KoSoundData& in, KoSoundData& out, int32_t n, const WAVEFORMATEXTENSIBLE& input,
                        const WAVEFORMATEXTENSIBLE& output) {
    const int ib = Bytes(input), ob = Bytes(output);
    const int valid = output.validBitsPerSample;
    // The input must be 4- or 8-byte float, the output at most 4 bytes, and the valid bits must
    // fit the container: 24 valid bits in a 2-byte container is refused.
    if ((ib != 4 && ib != 8) || valid < 1 || valid > 8 * ob || ob > 4) return false;
    for (int c = 0; c < output.channels; ++c) {
        const bool ok = ib == 4 ? FromFloatPlane(Plane<float>(in, c), out.planes[c].get(), n, ob, valid)
                                : FromFloatPlane(Plane<double>(in, c), out.planes[c].get(), n, ob, valid);
        // A failing plane stops the conversion, and Read then marks the block invalid.
        if (!ok) return false;
    }
    return true;
}
