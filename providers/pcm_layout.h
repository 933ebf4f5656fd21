// Moving samples between the planar blocks used inside the program and the
// interleaved PCM of files, pipes, codec libraries and the sound device. No routine
// changes a sample value: 8-bit stays unsigned, 24-bit travels in a 32-bit container
// (value in the low three bytes, sign-extended into the top byte) and is packed back
// to three bytes only on the way out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "providers/audio_format.h"
#include "providers/sample_queues.h"
#include "providers/sound_data.h"

// Interleaves the block's frames into a new array held by `out`, `*bytes` (when given)
// set to its size. Integer 32-bit containers with 17 to 24 valid bits are written as
// three bytes, with 25 to 32 as four; every other layout is written at its container
// width. False, with `out` empty and `*bytes` 0, for a layout that has no packing
// (unknown sub-format, width or channel count, fewer than 17 valid bits in a 32-bit
// integer container) or a block that does not hold the frames it claims.
bool PackInterleavedPcm(const KoSoundData& block, PcmArray& out, const WAVEFORMATEXTENSIBLE& format,
                        size_t* bytes = nullptr);
// The size PackInterleavedPcm gives the block's frames, false where it fails; and the same packing
// into `out`, which must hold that many bytes.
bool PackedPcmSize(const KoSoundData& block, const WAVEFORMATEXTENSIBLE& format, size_t* bytes);
bool PackInterleavedPcmInto(const KoSoundData& block, uint8_t* out, const WAVEFORMATEXTENSIBLE& format);

// Widens `frames` frames of packed 3-byte samples at the start of `data` in place to
// the 24-in-32 form; `data` must have room for the widened samples. Does nothing
// unless the format is integer with a 32-bit container and exactly 24 valid bits.
void ExpandPcm24To32(uint8_t* data, int64_t frames, const WAVEFORMATEXTENSIBLE& format);

// Moves as many whole frames as the block can take from the queue into its planes
// and sets its frame count; frames may straddle chunks. With no whole frame queued the
// frame count becomes 0. An unknown sub-format or width, or a block align that does not
// match the channels, clears the block's valid flag; a channel count outside 1 to 8
// leaves the block as it was. Nothing is consumed in those cases. Returns the block.
KoSoundDataPtr DeinterleavePcm(PcmByteQueue& queue, const KoSoundDataPtr& block,
                               const WAVEFORMATEXTENSIBLE& format);

// DeinterleavePcm over one array of `count` bytes, shared rather than copied.
KoSoundDataPtr DeinterleaveBuffer(const PcmArray& data, size_t count, const KoSoundDataPtr& block,
                                  const WAVEFORMATEXTENSIBLE& format);

// Moves `frames` frames of 32-bit integer samples, as codec libraries hand them out (the value
// right-aligned, `channels` of them to a frame; 1 for one channel's own array), into `planes` at
// the container width `bytesPerSample`: 1 byte takes the sample + 128 (unsigned 8-bit), 2 and 3
// bytes its low bytes, 4 the whole sample (also the bits of a float). The values are not scaled.
// False, with nothing written, for a width or channel count it does not know.
bool Int32ToPlanes(const int32_t* samples, int channels, uint8_t* const* planes, size_t frames,
                   int bytesPerSample);

// A new block holding `frames` frames of the interleaved samples at `samples`, in the
// format's container width: the samples go straight into its planes, and the caller's
// buffer is only read. Null when no such block can be made; not valid for a layout
// DeinterleavePcm refuses.
KoSoundDataPtr BlockFromInterleaved(const void* samples, int32_t frames, const WAVEFORMATEXTENSIBLE& format);
