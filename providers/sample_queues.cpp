/*
 * Two queues, each used by one owner. AudioFifo keeps shared planar blocks in a deque, with
 * consumed_ counting the frames already taken from the front block. MoveInto is the one path that
 * copies frames out and drops spent blocks; ReadAudioFifoFrames wraps it with a new block and pads
 * the rest with silence. PcmByteQueue keeps byte chunks, with consumed_ counting the bytes taken
 * from the front one. A reader calls Front, takes what it can, then calls Consume.
 */
#include "providers/sample_queues.h"

#include <algorithm>
#include <cstring>
#include <limits>

void MergeSoundDataFlags(KoSoundData& result, const KoSoundData& consumed) {
    result.valid = result.valid && consumed.valid;
    result.discontinuity = result.discontinuity || consumed.discontinuity;
}

void AudioFifo::Append(KoSoundDataPtr block) {
    if (block) blocks_.push_back(std::move(block));
}

bool AudioFifo::AppendSilence(int64_t frames, const WAVEFORMATEXTENSIBLE& format) {
    // Blocks are built in a local deque and moved in only once all exist, so a failure leaves the
    // queue as it was. Each block holds at most 65536 frames: 150000 frames become 65536, 65536
    // and 18928.
    std::deque<KoSoundDataPtr> silence;
    for (int64_t left = frames; left > 0;) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(left, 65536));
        KoSoundDataPtr block = CreateSampleBufferForFormat(count, format);
        if (!block) return false;
        block->frameCount = count;
        silence.push_back(std::move(block));
        left -= count;
    }
    for (auto& block : silence) blocks_.push_back(std::move(block));
    return true;
}

int32_t AudioFifo::FramesAvailable() const {
    int64_t total = 0;
    for (const auto& block : blocks_) total += block->frameCount;
    total -= consumed_;
    // The sum is taken in 64 bits and clamped, so an oversized queue reports INT32_MAX and the
    // result is never negative.
    return static_cast<int32_t>(std::clamp<int64_t>(total, 0, std::numeric_limits<int32_t>::max()));
}

KoSoundDataPtr AudioFifo::ReadAudioFifo(int32_t frames, const WAVEFORMATEXTENSIBLE& format) {
    // The sample size comes from whole bytes of bitsPerSample: 24 bits give 3.
    return ReadAudioFifoFrames(frames, format.channels, format.bitsPerSample / 8);
}

KoSoundDataPtr AudioFifo::ReadAudioFifoFrames(int32_t frames, int32_t channels, int32_t bytesPerSample) {
    // Every sample of the block is written below, copied or silence.
    KoSoundDataPtr result = CreateSampleBufferForOverwrite(frames, channels, bytesPerSample);
    if (!result) return nullptr;
    result->frameCount = MoveInto(*result, 0, frames, channels, bytesPerSample);
    // Room the queue could not fill is silence.
    const int silence = bytesPerSample == 1 ? 0x80 : 0x00;
    // With 1000 frames asked, 600 queued and 2 bytes a sample, the first 1200 bytes of each plane
    // are copied and the rest up to planeBytes is set to silence.
    const size_t filled = static_cast<size_t>(result->frameCount) * bytesPerSample;
    for (int c = 0; c < channels; ++c)
        std::memset(result->planes[c].get() + filled, silence,
                    static_cast<size_t>(result->planeBytes) - filled);
    return result;
}

KoSoundDataPtr AudioFifo::TakeWholeBlock(int32_t frames) {
    // The block is handed over only when consumed_ is 0, so no frame already read is given out
    // again.
    if (blocks_.empty() || consumed_ != 0 || frames <= 0 || blocks_.front()->frameCount != frames) return nullptr;
    KoSoundDataPtr block = std::move(blocks_.front());
    blocks_.pop_front();
    return block;
}

int32_t AudioFifo::MoveInto(KoSoundData& block, int32_t at, int32_t frames, int32_t channels,
                            int32_t bytesPerSample) {
    const int silence = bytesPerSample == 1 ? 0x80 : 0x00;
    int32_t moved = 0;
    while (!blocks_.empty() && moved < frames) {
        KoSoundData& front = *blocks_.front();
        // d is 0 for an empty block, which is still merged and dropped below; that is how flags of
        // empty blocks reach the result.
        const int32_t d = std::min(frames - moved, front.frameCount - consumed_);
        if (d > 0) {
            // Planes hold one channel each, so offsets are frames times bytes per sample, with no
            // channel factor.
            const size_t offset = static_cast<size_t>(consumed_) * bytesPerSample;
            const size_t target = static_cast<size_t>(at + moved) * bytesPerSample;
            const size_t bytes = static_cast<size_t>(d) * bytesPerSample;
            for (int c = 0; c < channels; ++c) {
                // A block of fewer channels than the owner's format contributes silence.
                if (front.planes[c])
                    std::memcpy(block.planes[c].get() + target, front.planes[c].get() + offset, bytes);
                else
                    std::memset(block.planes[c].get() + target, silence, bytes);
            }
            consumed_ += d;
            moved += d;
        }
        // The flags are merged for each block read from, even one only partly read.
        MergeSoundDataFlags(block, front);
        if (consumed_ >= front.frameCount) {
            blocks_.pop_front();
            consumed_ = 0;
        }
    }
    return moved;
}

void AudioFifo::Clear() {
    blocks_.clear();
    consumed_ = 0;
}

void PcmByteQueue::PushCopy(const void* bytes, size_t count) {
    if (count == 0) return;
    // A copy, because callers may reuse their buffer once this returns.
    PcmArray data = std::make_shared_for_overwrite<uint8_t[]>(count);
    std::memcpy(data.get(), bytes, count);
    chunks_.push_back({std::move(data), count});
}

void PcmByteQueue::Append(PcmArray data, size_t count) {
    // Empty chunks are never queued, so a reader never has to step over one.
    if (count == 0 || !data) return;
    chunks_.push_back({std::move(data), count});
}

uint64_t PcmByteQueue::Size() const {
    uint64_t total = 0;
    for (const auto& chunk : chunks_) total += chunk.size;
    return total - consumed_;
}

void PcmByteQueue::Clear() {
    chunks_.clear();
    consumed_ = 0;
}

size_t PcmByteQueue::Front(const uint8_t** data) const {
    if (chunks_.empty()) {
        *data = nullptr;
        return 0;
    }
    *data = chunks_.front().data.get() + consumed_;
    return chunks_.front().size - consumed_;
}

void PcmByteQueue::Consume(size_t count) {
    // Consume can cross chunks. With chunks of 100 and 50 bytes and consumed_ 80, Consume(40)
    // drops the first and leaves consumed_ at 20 in the second. A count beyond what is queued
    // stops when the queue is empty.
    while (count > 0 && !chunks_.empty()) {
        const size_t left = chunks_.front().size - consumed_;
        const size_t take = std::min(count, left);
        consumed_ += take;
        count -= take;
        if (consumed_ == chunks_.front().size) {
            chunks_.pop_front();
            consumed_ = 0;
        }
    }
}
