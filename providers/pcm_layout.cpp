/*
 * Converts PCM between interleaved frames and per-channel planes. DeinterleavePcm drains whole
 * frames from a byte queue into a block's planes, and gathers first any frame split across queued
 * chunks. The pack functions go the other way; PackedPcmSize, or the size they return, tells how
 * many bytes the interleaved copy takes. Int32ToPlanes narrows 32-bit integer samples into planes.
 * Each direction picks its routine from compile-time tables, indexed by the format's sample width
 * and then by channel count less one, so every routine has both fixed. A 24-in-32 record packs to
 * three bytes a sample, and ExpandPcm24To32 widens it back in place.
 */
#include "providers/pcm_layout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One loop per (sample width, channel count): both are template constants, so the
// inner loop is plain fixed-size copies with no per-sample decisions.
template <int Bytes, int Channels>
void DeinterleaveRun(const uint8_t* src, uint8_t* const* planes, size_t first, size_t frames) {
    // Each plane's write cursor starts at frame `first`, so a block can be filled piecewise;
    // DeinterleavePcm passes the frames it has already done.
    uint8_t* dst[Channels];
    for (int c = 0; c < Channels; ++c) dst[c] = planes[c] + first * Bytes;
#if defined(__SSE2__)
    // Stereo of 2 or 4 bytes, eight frames at a time in vector registers (the commonest streams).
    if constexpr (Channels == 2 && (Bytes == 2 || Bytes == 4)) {
        size_t i = 0;
        // Each pass reads 8 stereo frames (16 samples, 32 or 64 bytes) and writes 8 samples to
        // each plane; i ends at the frames covered, e.g. 21 frames leave i = 16 and 5 for the
        // scalar loop.
        for (; i + 8 <= frames; i += 8, src += 16 * Bytes, dst[0] += 8 * Bytes, dst[1] += 8 * Bytes) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
            if constexpr (Bytes == 2) {
                // Left in the low halves of the 32-bit frames, right in the high ones.
                const __m128i left = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                                                     _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
                // Shifting left then arithmetically right by 16 sign-extends each half, so the
                // saturating pack returns it unchanged rather than clamping it.
                const __m128i right = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[0]), left);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[1]), right);
            } else {
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
                const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
                // The float casts and shuffles only move bits, so integer samples pass through
                // intact; (2,0,2,0) takes the even lanes (left) of two vectors and (3,1,3,1) the
                // odd ones (right).
                const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b), fc = _mm_castsi128_ps(c),
                             fd = _mm_castsi128_ps(d);
                _mm_storeu_ps(reinterpret_cast<float*>(dst[0]),
                              _mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
                _mm_storeu_ps(reinterpret_cast<float*>(dst[0] + 16),
                              _mm_shuffle_ps(fc, fd, _MM_SHUFFLE(2, 0, 2, 0)));
                _mm_storeu_ps(reinterpret_cast<float*>(dst[1]),
                              _mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
                _mm_storeu_ps(reinterpret_cast<float*>(dst[1] + 16),
                              _mm_shuffle_ps(fc, fd, _MM_SHUFFLE(3, 1, 3, 1)));
            }
        }
        // The vector loop has already advanced src and dst, so only the leftover frames reach the
        // scalar loop.
        frames -= i;
    }
#endif
    // Channels lie in a frame in plane order: sample c of each frame goes to plane c.
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < Channels; ++c) {
            std::memcpy(dst[c], src, Bytes);
            dst[c] += Bytes;
            src += Bytes;
        }
    }
}

// Copies the low OutBytes of each InBytes sample (little-endian: the first bytes).
template <int InBytes, int OutBytes, int Channels>
void PackRun(const uint8_t* const* planes, uint8_t* dst, size_t frames) {
    // Every plane is read from its start; unlike DeinterleaveRun there is no frame offset.
    const uint8_t* src[Channels];
    for (int c = 0; c < Channels; ++c) src[c] = planes[c];
#if defined(__SSE2__)
    // Stereo of 2 or 4 bytes, eight frames at a time in vector registers (the commonest streams).
    if constexpr (Channels == 2 && InBytes == OutBytes && (InBytes == 2 || InBytes == 4)) {
        size_t i = 0;
        for (; i + 8 <= frames; i += 8, src[0] += 8 * InBytes, src[1] += 8 * InBytes, dst += 16 * InBytes) {
            const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[0]));
            const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[1]));
            if constexpr (InBytes == 2) {
                // unpacklo of 16-bit lanes gives L0 R0 L1 R1 L2 R2 L3 R3 and unpackhi the next
                // four frames; for 4-byte samples each plane needs two vectors and yields four
                // outputs.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(l0, r0));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi16(l0, r0));
            } else {
                const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[0] + 16));
                const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[1] + 16));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi32(l0, r0));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi32(l0, r0));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_unpacklo_epi32(l1, r1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48), _mm_unpackhi_epi32(l1, r1));
            }
        }
        frames -= i;
    }
#endif
    // Where OutBytes is smaller than InBytes only the first OutBytes of each sample are copied
    // while the source still steps by InBytes: 11 22 33 44 in memory leaves 11 22 33.
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < Channels; ++c) {
            std::memcpy(dst, src[c], OutBytes);
            src[c] += InBytes;
            dst += OutBytes;
        }
    }
}

// The low 16 bits of each 32-bit lane, sign-extended, so that a saturating pack keeps them as they are.
#if defined(__SSE2__)
inline __m128i Low16(__m128i x) {
    return _mm_srai_epi32(_mm_slli_epi32(x, 16), 16);
}
#endif

// 32-bit integer samples, Channels to a frame, into planes of Bytes per sample.
template <int Bytes, int Channels>
void Int32Run(const int32_t* src, uint8_t* const* planes, size_t frames) {
    // i is shared by the vector and scalar loops, so the scalar one resumes where the vector one
    // stopped, or starts at 0 without SSE2 or for other widths and channel counts.
    size_t i = 0;
#if defined(__SSE2__)
    if constexpr (Bytes == 4) {
        // The whole sample: its bytes as they lie (x86 is little-endian).
        DeinterleaveRun<4, Channels>(reinterpret_cast<const uint8_t*>(src), planes, 0, frames);
        return;
    }
    if constexpr (Bytes == 2 && Channels <= 2) {
        // Eight frames at a time, each sample cut to its low 16 bits.
        for (; i + 8 <= frames; i += 8) {
            // p points at frame i's first sample; 8 frames are 8 int32 for mono (2 vectors) and 16
            // for stereo (4 vectors).
            const auto* p = reinterpret_cast<const __m128i*>(src + i * Channels);
            if constexpr (Channels == 1) {
                const __m128i v = _mm_packs_epi32(Low16(_mm_loadu_si128(p)), Low16(_mm_loadu_si128(p + 1)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[0] + 2 * i), v);
            } else {
                // Frames 0-3 and 4-7 as 16-bit left-right pairs, then the pairs taken apart.
                const __m128i v0 = _mm_packs_epi32(Low16(_mm_loadu_si128(p)), Low16(_mm_loadu_si128(p + 1)));
                const __m128i v1 =
                    _mm_packs_epi32(Low16(_mm_loadu_si128(p + 2)), Low16(_mm_loadu_si128(p + 3)));
                // Seen as 32-bit lanes, v0 and v1 each hold one frame per lane, left in the low
                // half and right in the high, so Low16 picks the lefts and a shift by 16 the
                // rights.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[0] + 2 * i),
                                 _mm_packs_epi32(Low16(v0), Low16(v1)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[1] + 2 * i),
                                 _mm_packs_epi32(_mm_srai_epi32(v0, 16), _mm_srai_epi32(v1, 16)));
            }
        }
    }
#endif
    for (; i < frames; ++i) {
        for (int c = 0; c < Channels; ++c) {
            // Unsigned, so the shifts below bring in zeros; the bytes written are the sample's
            // lowest, little-endian: 0x00123456 into 3 bytes is 56 34 12.
            const auto v = static_cast<uint32_t>(src[i * Channels + c]);
            uint8_t* out = planes[c] + i * Bytes;
            if constexpr (Bytes == 1) {
                // 8-bit output is offset by 128: -1 (low byte 0xFF) becomes 0x7F and 0 becomes
                // 0x80.
                out[0] = static_cast<uint8_t>(v + 128);
            } else {
                for (int b = 0; b < Bytes; ++b) out[b] = static_cast<uint8_t>(v >> (8 * b));
            }
        }
    }
}

using Int32Fn = void (*)(const int32_t*, uint8_t* const*, size_t);

template <int Bytes, size_t... I>
constexpr std::array<Int32Fn, kMaxChannels> Int32Family(std::index_sequence<I...>) {
    // Entry k is the routine for k + 1 channels, so a lookup with `channels - 1` selects it.
    return {&Int32Run<Bytes, static_cast<int>(I) + 1>...};
}

using DeinterleaveFn = void (*)(const uint8_t*, uint8_t* const*, size_t, size_t);
using PackFn = void (*)(const uint8_t* const*, uint8_t*, size_t);

template <int Bytes, size_t... I>
constexpr std::array<DeinterleaveFn, kMaxChannels> DeinterleaveFamily(std::index_sequence<I...>) {
    return {&DeinterleaveRun<Bytes, static_cast<int>(I) + 1>...};
}

template <int InBytes, int OutBytes, size_t... I>
constexpr std::array<PackFn, kMaxChannels> PackFamily(std::index_sequence<I...>) {
    return {&PackRun<InBytes, OutBytes, static_cast<int>(I) + 1>...};
}

// The tables are built at compile time, one per width pair in use, each holding kMaxChannels
// routines.
constexpr auto kChannelSeq = std::make_index_sequence<kMaxChannels>{};
constexpr auto kDeinterleave1 = DeinterleaveFamily<1>(kChannelSeq);
constexpr auto kDeinterleave2 = DeinterleaveFamily<2>(kChannelSeq);
constexpr auto kDeinterleave3 = DeinterleaveFamily<3>(kChannelSeq);
constexpr auto kDeinterleave4 = DeinterleaveFamily<4>(kChannelSeq);
constexpr auto kDeinterleave8 = DeinterleaveFamily<8>(kChannelSeq);
constexpr auto kPack1 = PackFamily<1, 1>(kChannelSeq);
constexpr auto kPack2 = PackFamily<2, 2>(kChannelSeq);
constexpr auto kPack3 = PackFamily<3, 3>(kChannelSeq);
constexpr auto kPack4To3 = PackFamily<4, 3>(kChannelSeq);
constexpr auto kPack4 = PackFamily<4, 4>(kChannelSeq);
constexpr auto kPack8 = PackFamily<8, 8>(kChannelSeq);
constexpr auto kInt32To1 = Int32Family<1>(kChannelSeq);
constexpr auto kInt32To2 = Int32Family<2>(kChannelSeq);
constexpr auto kInt32To3 = Int32Family<3>(kChannelSeq);
constexpr auto kInt32To4 = Int32Family<4>(kChannelSeq);

// Bytes per sample of the interleaved stream and its family, or 0 for no row.
int DeinterleaveWidth(const WAVEFORMATEXTENSIBLE& f,
                      const std::array<DeinterleaveFn, kMaxChannels>** family) {
    // Only the container counts here: 32-bit PCM takes the 4-byte row whatever its valid bits, and
    // 32-bit float shares it, since the bytes move unchanged.
    const uint32_t word = SubFormatWord(f);
    if (word == kSubFormatWordPcm) {
        switch (f.bitsPerSample) {
            case 8:
                *family = &kDeinterleave1;
                return 1;
            case 16:
                *family = &kDeinterleave2;
                return 2;
            case 24:
                *family = &kDeinterleave3;
                return 3;
            case 32:
                *family = &kDeinterleave4;
                return 4;
        }
    } else if (word == kSubFormatWordFloat) {
        switch (f.bitsPerSample) {
            case 32:
                *family = &kDeinterleave4;
                return 4;
            case 64:
                *family = &kDeinterleave8;
                return 8;
        }
    }
    return 0;
}

// A row reads inBytes per sample from the planes and writes outBytes per sample; a null family
// means the format has no packing.
struct PackRow {
    int inBytes = 0;
    int outBytes = 0;
    const std::array<PackFn, kMaxChannels>* family = nullptr;
};

PackRow FindPackRow(const WAVEFORMATEXTENSIBLE& f) {
    const uint32_t word = SubFormatWord(f);
    const int valid = f.validBitsPerSample;
    if (word == kSubFormatWordPcm) {
        switch (f.bitsPerSample) {
            case 8:
                return {1, 1, &kPack1};
            case 16:
                return {2, 2, &kPack2};
            case 24:
                return {3, 3, &kPack3};
            case 32:
                // A 32-bit container with 17 to 24 valid bits packs to 3 bytes a sample; valid
                // bits outside 17 to 32 leave no row, so PackPlan fails.
                if (valid >= 17 && valid <= 24) return {4, 3, &kPack4To3};
                if (valid >= 25 && valid <= 32) return {4, 4, &kPack4};
                break;
        }
    } else if (word == kSubFormatWordFloat) {
        switch (f.bitsPerSample) {
            case 32:
                return {4, 4, &kPack4};
            case 64:
                return {8, 8, &kPack8};
        }
    }
    return {};
}

// The pack routine for the block's frames in the format and their interleaved size; false for a layout
// with no packing or a block that does not hold the frames it claims.
bool PackPlan(const KoSoundData& block, const WAVEFORMATEXTENSIBLE& format, PackFn* fn, size_t* bytes) {
    const PackRow row = FindPackRow(format);
    const int channels = format.channels;
    if (!row.family || channels < 1 || channels > kMaxChannels) return false;
    // Each plane must hold frameCount samples of inBytes: 100 frames of 4 bytes need planeBytes of
    // at least 400; the product is taken in 64 bits.
    if (block.frameCount < 0 || static_cast<int64_t>(block.frameCount) * row.inBytes > block.planeBytes)
        return false;
    for (int c = 0; c < channels; ++c)
        if (!block.planes[c]) return false;
    // Sized by the width actually written, so that a record whose valid bits are narrower than its
    // container cannot make the copy overrun it.
    *bytes = static_cast<size_t>(block.frameCount) * channels * row.outBytes;
    *fn = (*row.family)[channels - 1];
    return true;
}

void RunPack(PackFn fn, const KoSoundData& block, uint8_t* out, int channels) {
    // Zeroed beyond `channels`; the routine for that count reads only the first ones.
    const uint8_t* planes[kMaxChannels] = {};
    for (int c = 0; c < channels; ++c) planes[c] = block.planes[c].get();
    fn(planes, out, static_cast<size_t>(block.frameCount));
}

}  // namespace

bool PackInterleavedPcm(const KoSoundData& block, PcmArray& out, const WAVEFORMATEXTENSIBLE& format,
                        size_t* bytes) {
    // Cleared first, so a failed call leaves no buffer and a size of 0; `bytes` may be null.
    out.reset();
    if (bytes) *bytes = 0;
    PackFn fn = nullptr;
    size_t size = 0;
    if (!PackPlan(block, format, &fn, &size)) return false;
    // Allocated without zeroing; the pack routine writes all `size` bytes, frames × channels ×
    // outBytes (1000 stereo frames of 24 valid bits in 32: 6000).
    out = std::make_shared_for_overwrite<uint8_t[]>(size);
    RunPack(fn, block, out.get(), format.channels);
    if (bytes) *bytes = size;
    return true;
}

// Reports the packed size without packing; `bytes` must not be null and stays 0 on failure.
bool PackedPcmSize(const KoSoundData& block, const WAVEFORMATEXTENSIBLE& format, size_t* bytes) {
    PackFn fn = nullptr;
    *bytes = 0;
    return PackPlan(block, format, &fn, bytes);
}

// The caller's buffer must hold the size PackedPcmSize reports for the same block and format; only
// a null `out` is rejected.
bool PackInterleavedPcmInto(const KoSoundData& block, uint8_t* out, const WAVEFORMATEXTENSIBLE& format) {
    PackFn fn = nullptr;
    size_t size = 0;
    if (!out || !PackPlan(block, format, &fn, &size)) return false;
    RunPack(fn, block, out, format.channels);
    return true;
}

// Widens packed 3-byte samples, as the 4-to-3 row writes them, to 4 bytes in place; the buffer
// must hold frames × channels × 4 bytes, and other formats are left untouched.
void ExpandPcm24To32(uint8_t* data, int64_t frames, const WAVEFORMATEXTENSIBLE& format) {
    if (SubFormatWord(format) != kSubFormatWordPcm || format.bitsPerSample != 32 ||
        format.validBitsPerSample != 24)
        return;
    if (!data || frames <= 0) return;
    // Backwards, so that each widened sample lands on bytes already read.
    for (int64_t k = frames * format.channels - 1; k >= 0; --k) {
        const uint8_t b0 = data[3 * k], b1 = data[3 * k + 1], b2 = data[3 * k + 2];
        data[4 * k] = b0;
        data[4 * k + 1] = b1;
        data[4 * k + 2] = b2;
        // The fourth byte sign-extends from bit 7 of the top one: 00 00 80 becomes 00 00 80 FF.
        data[4 * k + 3] = (b2 & 0x80) ? 0xFF : 0x00;
    }
}

KoSoundDataPtr DeinterleavePcm(PcmByteQueue& queue, const KoSoundDataPtr& block,
                               const WAVEFORMATEXTENSIBLE& format) {
    if (!block) return block;
    const size_t align = format.blockAlign;
    if (align == 0) {
        block->valid = false;
        return block;
    }
    // A negative capacity counts as 0; only whole queued frames are taken, e.g. 10 bytes at an
    // align of 4 give 2.
    size_t frames = std::min<uint64_t>(std::max(block->frameCapacity, 0), queue.Size() / align);
    if (frames == 0) {
        // With no frame to take only frameCount changes; the bytes stay queued and `valid` is left
        // as it is.
        block->frameCount = 0;
        return block;
    }
    const std::array<DeinterleaveFn, kMaxChannels>* family = nullptr;
    const int width = DeinterleaveWidth(format, &family);
    if (width == 0) {
        block->valid = false;
        return block;
    }
    const int channels = format.channels;
    if (channels < 1 || channels > kMaxChannels) return block;
    // A block align other than a whole frame would read past the queued bytes.
    if (align != static_cast<size_t>(channels) * width) {
        block->valid = false;
        return block;
    }
    uint8_t* planes[kMaxChannels] = {};
    for (int c = 0; c < channels; ++c) {
        if (!block->planes[c]) {
            block->valid = false;
            return block;
        }
        planes[c] = block->planes[c].get();
    }
    // Also capped by what each plane can hold: planeBytes / width samples.
    frames = std::min(frames, static_cast<size_t>(std::max(block->planeBytes, 0)) / width);

    const DeinterleaveFn run = (*family)[channels - 1];
    size_t done = 0;
    // Frames lying wholly in the front chunk are copied in one run; with align 4, two 10-byte
    // chunks and 5 frames: 2 frames, one gathered across the boundary, then 2 more.
    while (done < frames) {
        const uint8_t* data = nullptr;
        const size_t available = queue.Front(&data);
        const size_t whole = std::min(available / align, frames - done);
        if (whole > 0) {
            run(data, planes, done, whole);
            queue.Consume(whole * align);
            done += whole;
            continue;
        }
        // A frame that straddles chunks is gathered first.
        uint8_t frame[kMaxChannels * 8];
        size_t have = 0;
        // The queue holds at least `align` more bytes, since frames was capped by Size() / align,
        // so this ends; `frame` fits one frame of at most kMaxChannels samples of 8 bytes.
        while (have < align) {
            const size_t n = std::min(queue.Front(&data), align - have);
            std::memcpy(frame + have, data, n);
            queue.Consume(n);
            have += n;
        }
        run(frame, planes, done, 1);
        ++done;
    }
    // Set only after every frame is written; the bytes consumed are gone from the queue.
    block->frameCount = static_cast<int32_t>(frames);
    return block;
}

KoSoundDataPtr DeinterleaveBuffer(const PcmArray& data, size_t count, const KoSoundDataPtr& block,
                                  const WAVEFORMATEXTENSIBLE& format) {
    // The queue is local, so bytes not taken as whole frames within the block's capacity are
    // dropped with it.
    PcmByteQueue queue;
    queue.Append(data, count);
    return DeinterleavePcm(queue, block, format);
}

bool Int32ToPlanes(const int32_t* samples, int channels, uint8_t* const* planes, size_t frames,
                   int bytesPerSample) {
    if (channels < 1 || channels > kMaxChannels) return false;
    const std::array<Int32Fn, kMaxChannels>* family = nullptr;
    switch (bytesPerSample) {
        case 1:
            family = &kInt32To1;
            break;
        case 2:
            family = &kInt32To2;
            break;
        case 3:
            family = &kInt32To3;
            break;
        case 4:
            family = &kInt32To4;
            break;
        default:
            return false;
    }
    // Channel count and width are checked before frames, so a bad one fails even for 0 frames.
    if (frames > 0) (*family)[channels - 1](samples, planes, frames);
    return true;
}

KoSoundDataPtr BlockFromInterleaved(const void* samples, int32_t frames, const WAVEFORMATEXTENSIBLE& format) {
    // bitsPerSample / 8 gives the bytes per sample (24 bits give 3), the same width
    // DeinterleavePcm derives from the format.
    KoSoundDataPtr block = CreateSampleBufferForOverwrite(frames, format.channels, format.bitsPerSample / 8);
    if (!block) return nullptr;
    // Borrowed for the call, not shared: the queue that reads it ends with the call.
    const PcmArray borrowed(PcmArray(), static_cast<uint8_t*>(const_cast<void*>(samples)));
    // The byte count is frames × blockAlign; a blockAlign other than channels × width makes
    // DeinterleavePcm mark the block invalid.
    return DeinterleaveBuffer(borrowed, static_cast<size_t>(frames) * format.blockAlign, block, format);
}
