// The two first-in-first-out queues that bridge producers and consumers working in
// different amounts: AudioFifo holds planar sample blocks and hands out blocks of any
// frame count; PcmByteQueue holds interleaved PCM in chunks, read by whole frames
// through DeinterleavePcm (pcm_layout.h). Each belongs to one owner and has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "providers/audio_format.h"
#include "providers/sound_data.h"

// Result valid = both valid; result discontinuity = either discontinuity.
void MergeSoundDataFlags(KoSoundData& result, const KoSoundData& consumed);

class AudioFifo {
public:
    // Queues the block by sharing it; the caller must not change it afterwards.
    void Append(KoSoundDataPtr block);
    // Queues `frames` frames of silence of the format (decoders fill what damage took
    // with it); false, with nothing queued, when no block can be made for the format.
    bool AppendSilence(int64_t frames, const WAVEFORMATEXTENSIBLE& format);
    int32_t FramesAvailable() const;

    // A new block of min(frames, available) frames taken from the front, carrying the
    // flags of every block it read from (and of empty blocks it dropped). An empty
    // pointer, with nothing consumed, when no block can be made for the arguments.
    KoSoundDataPtr ReadAudioFifo(int32_t frames, const WAVEFORMATEXTENSIBLE& format);
    KoSoundDataPtr ReadAudioFifoFrames(int32_t frames, int32_t channels, int32_t bytesPerSample);
    // The front block itself, taken from the queue, when it holds just `frames` frames (more than
    // none) and none of them has been read; an empty pointer, with nothing consumed, otherwise.
    KoSoundDataPtr TakeWholeBlock(int32_t frames);
    // Moves up to `frames` frames from the front into `block`'s planes from frame `at` on (they
    // must have room for them; `channels` and `bytesPerSample` describe them) and merges the flags
    // of every block it read from into `block`'s. Returns the frames moved.
    int32_t MoveInto(KoSoundData& block, int32_t at, int32_t frames, int32_t channels,
                     int32_t bytesPerSample);

    // Drops everything, as a decoder does when it seeks.
    void Clear();
    bool Empty() const { return blocks_.empty(); }

private:
    std::deque<KoSoundDataPtr> blocks_;
    int32_t consumed_ = 0;  // frames already taken from the front block
};

// A shared byte array: the unit the queue holds and DeinterleaveBuffer shares.
using PcmArray = std::shared_ptr<uint8_t[]>;

struct PcmChunk {
    PcmArray data;
    size_t size = 0;
};

class PcmByteQueue {
public:
    // Copies the bytes once (libraries reuse their output buffers). Empty input adds nothing.
    void PushCopy(const void* bytes, size_t count);
    // Queues an existing array without copying. An empty count adds nothing.
    void Append(PcmArray data, size_t count);
    // Bytes not yet read.
    uint64_t Size() const;
    void Clear();

    // The unread bytes of the front chunk (0 when the queue is empty), for readers that
    // take whole frames; Consume advances past bytes taken from it.
    size_t Front(const uint8_t** data) const;
    void Consume(size_t count);

private:
    std::deque<PcmChunk> chunks_;
    size_t consumed_ = 0;  // bytes already taken from the front chunk
};
