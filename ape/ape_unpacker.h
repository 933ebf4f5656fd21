// The decoder of files of version 3930 and later: it decodes a block range of one file
// frame by frame (range decoder, prediction stages, mid/side back to PCM) and hands out a
// frame's blocks only once the frame has passed its CRC. A frame that fails is replaced
// by silence of its length, decoding goes on at the next frame, and the call that met it
// returns FrameCrcMismatch. A frame that the seek table places past the end of the file
// is not there to fail: the file was cut short, and the blocks end before it (reads
// then hand out fewer blocks than asked, down to none).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ape/ape_bit_reader.h"
#include "ape/ape_codec.h"
#include "ape/ape_predictor.h"

// A byte FIFO that hands out contiguous room at its tail.
class ApeByteFifo {
public:
    void Create(size_t capacity);
    size_t Used() const { return tail_ - head_; }
    size_t Room() const { return buffer_.size() - Used(); }
    // `bytes` of contiguous room at the tail (moving what is stored to the front).
    uint8_t* Reserve(size_t bytes);
    void Commit(size_t bytes) { tail_ += bytes; }
    size_t Get(uint8_t* out, size_t bytes);
    void RemoveTail(size_t bytes);
    void Empty() { head_ = tail_ = 0; }

private:
    std::vector<uint8_t> buffer_;
    size_t head_ = 0;
    size_t tail_ = 0;
};

// The range answered by a decoder of a file: start and finish blocks clamped to the file.
struct ApeBlockRange {
    int64_t start = 0;
    int64_t finish = 0;
    bool ranged = false;
    static ApeBlockRange Clamp(int64_t start, int64_t finish, int64_t totalBlocks);
};

// The queries every decoder answers itself (ids 2000-2005, and the ranged ones); -1 when
// `id` is not one of them (then the file answers).
bool ApeRangeQuery(ApeStreamInfo& info, const ApeBlockRange& range, int64_t current, int64_t bitrateFrame,
                   ApeInfoId id, int64_t value, void* buffer, int64_t* answer);

class ApeUnpacker final : public IApeUnpacker {
public:
    ApeUnpacker(ApeError* error, std::unique_ptr<ApeStreamInfo> info, int64_t start, int64_t finish);
    ~ApeUnpacker() override;

    ApeError ReadBlocks(void* buffer, int64_t blocks, int64_t* blocksRead) override;
    ApeError SeekToBlock(int64_t block) override;
    int64_t QueryInfo(ApeInfoId id, int64_t value = 0, void* buffer = nullptr) override;
    ApeStreamInfo* Info() override { return info_.get(); }
    std::vector<std::pair<int64_t, int64_t>> DamagedSpans() const override { return reported_; }

private:
    // ReadBlocks and SeekToBlock, which turn a failed allocation into OutOfMemory.
    ApeError Read(void* buffer, int64_t blocks, int64_t* blocksRead);
    ApeError Seek(int64_t block);
    ApeError EnsureStarted();
    ApeError MakePredictors(bool wide);
    void FillFrameBuffer();
    void SeekToFrame(int64_t frame);
    // The file position where a frame's bytes end.
    int64_t FrameEnd(int64_t frame);
    void StartFrame();
    void DecodeBlocks(int64_t blocks);
    // Writes decoded mid/side values as PCM; false when a 16-bit sample leaves its range.
    bool Unprepare(const int32_t* x, const int32_t* y, int64_t blocks, uint8_t* out);

    std::unique_ptr<ApeStreamInfo> info_;
    ApeWaveFormat format_;
    int32_t blockAlign_ = 0;
    int32_t version_ = 0;
    int64_t blocksPerFrame_ = 0;
    ApeBlockRange range_;
    int64_t current_ = 0;
    bool started_ = false;

    int64_t frameIndex_ = 0;
    int64_t blocksDecoded_ = 0;
    int64_t blocksAvailable_ = 0;
    int64_t pendingSilence_ = 0;

    uint32_t storedCrc_ = 0;
    uint32_t runningCrc_ = 0;
    uint32_t codes_ = 0;
    bool bad_ = false;
    int32_t lastX_ = 0;
    // Stereo 24-bit level 5000 files: the adaptive stage's arithmetic in use, and whether
    // the other one may still be tried on a frame that fails.
    bool wide_ = false;
    bool wideCapable_ = false;
    bool retrying_ = false;

    std::unique_ptr<ApeRangeReader> reader_;
    ApeAdaptiveState stateX_, stateY_;
    std::unique_ptr<IApePredictor> predictorX_, predictorY_;
    ApeByteFifo fifo_;
    std::vector<int32_t> x_, y_;
    // Blocks [first, end) that are silence in place of damaged frames, not yet handed out:
    // the read that hands out the first of them reports the damage.
    std::vector<std::pair<int64_t, int64_t>> silenced_;
    std::vector<std::pair<int64_t, int64_t>> reported_;  // by the last read, in the range's blocks
    // The first frame the file no longer holds whole: decoding ends in it.
    int64_t cutFrame_ = -1;
    // Blocks of the frame decoded before its bits ran past the data the file holds, and the
    // steps the frame is decoded in.
    int64_t heldBlocks_ = 0;
    int64_t chunkBlocks_ = 0;
};

// The reader of a decoder: its data ends before the WAV terminating data and the tags.
int64_t ApeDataEnd(ApeStreamInfo& info);
