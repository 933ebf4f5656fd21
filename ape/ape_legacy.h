// The decoder of files older than version 3930: whole frames at a time, each channel's
// residuals read as one array (Rice codes below version 3900, the range coder from 3900)
// and undone by the old prediction stages. A frame that fails its check is replaced by
// silence of its length and the call that met it returns FrameCrcMismatch, as in the
// current decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ape/ape_bit_reader.h"
#include "ape/ape_codec.h"
#include "ape/ape_legacy_stages.h"
#include "ape/ape_unpacker.h"

// The Rice-coded residuals of versions below 3900.
class ApeLegacyBitReader final : public ApeBitReader {
public:
    ApeLegacyBitReader(IApeStream* stream, int32_t version, int64_t dataEnd, int64_t blocksPerFrame);
    static uint32_t BufferBytes(int32_t version, int64_t blocksPerFrame);

    // A Rice value: the 0 bits up to the next 1 bit, then k bits. Counting stops (and the
    // damage is noted) at the end of the file's data.
    uint32_t ReadRice(uint32_t k);
    // `count` residuals of one channel; `bytesRequired` is the frame's size in bytes.
    void DecodeBlock(int32_t* values, int64_t count, int64_t bytesRequired);

private:
    uint32_t CountZeros();
    void DecodeOldScheme(int32_t* values, int64_t count, int64_t bytesRequired);
    void DecodeKSumScheme(int32_t* values, int64_t count);

    uint32_t threshold_;
};

// The frame check of frames without a CRC: the sum of the absolute sample values.
uint32_t ApeAbsoluteSumChecksum(const int32_t* x, const int32_t* y, int channels, int64_t blocks);

class ApeLegacyUnpacker final : public IApeUnpacker {
public:
    ApeLegacyUnpacker(ApeError* error, std::unique_ptr<ApeStreamInfo> info, int64_t start, int64_t finish);
    ~ApeLegacyUnpacker() override;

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
    // Decodes `frame` into `out`: its blocks; 0 past the last frame; -1 when it fails
    // its check (then `out` holds silence of its length).
    int64_t DecodeFrame(uint8_t* out, int64_t frame);
    void SeekToFrame(int64_t frame);
    void DecodeChannel(int32_t* out, int64_t n, int64_t frame);
    uint32_t Unprepare(int64_t n, uint8_t* out);

    std::unique_ptr<ApeStreamInfo> info_;
    ApeWaveFormat format_;
    int32_t blockAlign_ = 0;
    int32_t version_ = 0;
    int32_t level_ = 0;
    int32_t flags_ = 0;
    int64_t blocksPerFrame_ = 0;
    ApeBlockRange range_;
    int64_t current_ = 0;
    bool started_ = false;
    int64_t nextFrame_ = 0;
    int64_t lastFrame_ = -1;

    std::vector<uint8_t> frameBuffer_;
    int64_t bufferedAt_ = 0;  // the first byte of the frame not yet handed out
    int64_t buffered_ = 0;    // bytes from there on
    bool bufferedDamage_ = false;
    std::pair<int64_t, int64_t> damagedSpan_;            // of the buffered silence, in the range's blocks
    std::vector<std::pair<int64_t, int64_t>> reported_;  // by the last read

    std::unique_ptr<ApeRangeReader> rangeReader_;
    std::unique_ptr<ApeLegacyBitReader> riceReader_;
    ApeBitReader* reader_ = nullptr;
    std::unique_ptr<LegacyUnpredictor> unpredict_;  // the stages keep no state between channels
    std::vector<int32_t> x_, y_, scratch_;
};
