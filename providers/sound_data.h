// A block of planar samples, the unit that stages of a chain hand to each other. The
// block does not know its channel count or sample width: it is always read together
// with the format record of the stage that produced it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "providers/audio_format.h"

inline constexpr int kMaxChannels = 8;

struct KoSoundData {
    int32_t frameCapacity = 0;   // frames the planes were allocated for
    int32_t frameCount = 0;      // frames in use; the producer sets it
    bool valid = true;           // clear: an error, or a stage that was not ready
    bool discontinuity = false;  // set on the first block after a seek or a range change
    int32_t planeBytes = 0;      // bytes allocated for each plane
    // Plane c holds channel c's samples one after another, little-endian; slots at
    // and beyond the channel count stay null.
    std::array<std::unique_ptr<uint8_t[]>, kMaxChannels> planes;
};

using KoSoundDataPtr = std::shared_ptr<KoSoundData>;

// A silent block with room for `frames` frames, or an empty pointer unless channels
// are 1 to 8, frames 0 or more, bytes per sample 1, 2, 3, 4 or 8, and the plane size
// fits a signed 32-bit count. Eight-bit planes are filled with 0x80, others with 0.
KoSoundDataPtr CreateSampleBuffer(int32_t frames, int32_t channels, int32_t bytesPerSample);

// A block for a stage that writes every frame it hands on: each plane holds `frames`
// samples (not the whole interleaved block) and is left as allocated. The same limits
// as CreateSampleBuffer.
KoSoundDataPtr CreateSampleBufferForOverwrite(int32_t frames, int32_t channels, int32_t bytesPerSample);

// CreateSampleBuffer with the record's channels and container bytes.
KoSoundDataPtr CreateSampleBufferForFormat(int32_t frames, const WAVEFORMATEXTENSIBLE& format);

// A new block holding a copy of the first `frames` frames of `block` (channels and
// container of `format`) and its flags; an invalid block when none can be made.
KoSoundDataPtr CopySoundData(const KoSoundData& block, int32_t frames, const WAVEFORMATEXTENSIBLE& format);

// A block with no planes, no frames and the valid flag clear: what a stage hands on
// when it has nothing it could allocate a block for.
KoSoundDataPtr MakeInvalidSoundData();
