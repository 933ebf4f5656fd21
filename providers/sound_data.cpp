/*
 * Allocates the planar sample blocks that stages hand along, and copies them. Both creators
 * validate and allocate through AllocateBlock; they differ only in plane size and in whether the
 * planes are filled with silence. CreateSampleBufferForFormat and CopySoundData take the channels
 * from a format record and the bytes per sample from bitsPerSample / 8. The creators report
 * failure as a null pointer, while CopySoundData reports it as an invalid block with no planes.
 */
#include "providers/sound_data.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// A block of `channels` planes of `planeBytes` each, their contents as allocated; null
// for a request out of range. The size is taken in 64 bits so that a large request is
// refused instead of wrapping to a small block.
KoSoundDataPtr AllocateBlock(int32_t frames, int32_t channels, int32_t bytesPerSample, int64_t planeBytes) {
    if (channels < 1 || channels > kMaxChannels || frames < 0) return nullptr;
    if (bytesPerSample != 1 && bytesPerSample != 2 && bytesPerSample != 3 && bytesPerSample != 4 &&
        bytesPerSample != 8)
        return nullptr;
    // Checked before anything is allocated. For example, 2^28 frames of 8 channels and 8 bytes
    // need 2^34 bytes per plane in CreateSampleBuffer, which is above INT32_MAX, so the request is
    // refused rather than truncated.
    if (planeBytes > std::numeric_limits<int32_t>::max()) return nullptr;
    auto block = std::make_shared<KoSoundData>();
    block->frameCapacity = frames;
    block->planeBytes = static_cast<int32_t>(planeBytes);
    for (int c = 0; c < channels; ++c)
        block->planes[c] = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(planeBytes));
    return block;
}

}  // namespace

KoSoundDataPtr CreateSampleBuffer(int32_t frames, int32_t channels, int32_t bytesPerSample) {
    // Each plane is sized for the whole interleaved block.
    const int64_t planeBytes = int64_t{frames} * channels * bytesPerSample;
    KoSoundDataPtr block = AllocateBlock(frames, channels, bytesPerSample, planeBytes);
    if (!block) return nullptr;
    // 0x80 is the zero level of unsigned 8-bit PCM; the wider containers are silent when every
    // byte is zero.
    const uint8_t silence = bytesPerSample == 1 ? 0x80 : 0x00;
    for (int c = 0; c < channels; ++c)
        std::memset(block->planes[c].get(), silence, static_cast<size_t>(planeBytes));
    return block;
}

KoSoundDataPtr CreateSampleBufferForOverwrite(int32_t frames, int32_t channels, int32_t bytesPerSample) {
    // Here a plane is frames * bytesPerSample long, whatever the channel count. For example, 1024
    // frames of 4 bytes give 4096 bytes per plane.
    return AllocateBlock(frames, channels, bytesPerSample, int64_t{frames} * bytesPerSample);
}

KoSoundDataPtr CreateSampleBufferForFormat(int32_t frames, const WAVEFORMATEXTENSIBLE& format) {
    return CreateSampleBuffer(frames, format.channels, format.bitsPerSample / 8);
}

KoSoundDataPtr CopySoundData(const KoSoundData& block, int32_t frames, const WAVEFORMATEXTENSIBLE& format) {
    const int32_t bytes = format.bitsPerSample / 8;
    KoSoundDataPtr copy = CreateSampleBufferForOverwrite(frames, format.channels, bytes);
    const size_t size = static_cast<size_t>(frames) * static_cast<size_t>(bytes);
    // The source must hold both the frames and the bytes: frameCapacity bounds the frame count and
    // planeBytes bounds the copy length. A negative planeBytes counts as 0, so any copy of one
    // byte or more is refused.
    if (!copy || frames > block.frameCapacity || size > static_cast<size_t>(std::max(block.planeBytes, 0)))
        return MakeInvalidSoundData();
    for (int c = 0; c < format.channels; ++c) {
        if (!block.planes[c]) return MakeInvalidSoundData();
        std::memcpy(copy->planes[c].get(), block.planes[c].get(), size);
    }
    copy->frameCount = frames;
    copy->valid = block.valid;
    copy->discontinuity = block.discontinuity;
    return copy;
}

KoSoundDataPtr MakeInvalidSoundData() {
    auto block = std::make_shared<KoSoundData>();
    block->valid = false;
    return block;
}
