// The encoder's parts: the adaptive range coder that writes residuals into a bit stream
// of 32-bit little-endian words (and keeps the MD5 of every byte it writes), the frame
// encoder (mid/side split, frame CRC and silence codes, prediction, coding), the file
// writer (headers, seek table, frames) and the packer that buffers PCM into frames.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ape/ape_checksum.h"
#include "ape/ape_codec.h"
#include "ape/ape_info.h"
#include "ape/ape_predictor.h"
#include "ape/ape_range_model.h"

class RangeBitWriter {
public:
    static constexpr uint32_t kBufferBytes = 16384;
    explicit RangeBitWriter(IApeStream* stream);

    void AlignToByte() { bitIndex_ = (bitIndex_ + 7) & ~7u; }
    uint32_t BitIndex() const { return bitIndex_; }
    // 32 bits, most significant first.
    ApeError PutRaw32(uint32_t value);
    // One residual with the channel's adaptive k-sum, which it updates.
    ApeError PutValue(int32_t residual, uint32_t* ksum);
    void ResetRange();
    ApeError FlushRange();
    // Writes the whole words before the bit index (final: through the current word).
    ApeError WriteOut(bool final);

    Md5State& Md5() { return md5_; }
    int64_t BytesWritten() const { return bytesWritten_; }

private:
    static constexpr uint32_t kWords = kBufferBytes / 4;
    void Put(uint32_t byte);
    void Normalize();
    void EncodeSymbol(uint32_t symbol);
    void EncodeDirect16(uint32_t value);

    IApeStream* stream_;
    std::vector<uint32_t> words_;
    uint32_t bitIndex_ = 0;
    uint32_t low_ = 0;
    uint32_t range_ = 0;
    uint32_t held_ = 0;
    uint32_t pending_ = 0;
    ApeError error_ = ApeError::Success;  // the first failed write of a buffer overflow
    Md5State md5_;
    int64_t bytesWritten_ = 0;
};

// Frame codes: which channels of a frame are silent.
inline constexpr uint32_t kApeSecondChannelZero = 1;  // mono: the only channel
inline constexpr uint32_t kApeFirstChannelZero = 2;
inline constexpr uint32_t kApeSideZero = 4;  // both channels equal

class ApeFrameEncoder {
public:
    // Null for a level without a predictor.
    // `narrowStage`: 32-bit stage arithmetic even where this encoder uses 64 (as other
    // encoders of version 3990 did; tests make such files with it).
    static std::unique_ptr<ApeFrameEncoder> Create(IApeStream* stream, const ApeWaveFormat& format,
                                                   int64_t blocksPerFrame, int32_t level, bool narrowStage = false);
    ApeError EncodeFrame(const uint8_t* data, int64_t bytes);
    RangeBitWriter& Writer() { return writer_; }

    // Mid (X) and side (Y) of the frame's blocks, the frame's CRC word and its codes.
    static void PrepareBlocks(const uint8_t* raw, int64_t blocks, const ApeWaveFormat& format, int32_t* x,
                              int32_t* y, uint32_t* crcWord, uint32_t* codes);

private:
    ApeFrameEncoder(IApeStream* stream, const ApeWaveFormat& format, int64_t blocksPerFrame,
                    std::unique_ptr<IApePredictor> x, std::unique_ptr<IApePredictor> y);

    RangeBitWriter writer_;
    ApeWaveFormat format_;
    std::unique_ptr<IApePredictor> predictorX_;
    std::unique_ptr<IApePredictor> predictorY_;
    std::vector<int32_t> x_;
    std::vector<int32_t> y_;
};

// Blocks per frame the encoder uses at a level.
int64_t ApeBlocksPerFrame(int32_t level);

class ApeFileWriter {
public:
    ApeError Begin(IApeStream* stream, const ApeWaveFormat& format, int64_t maxAudioBytes, int32_t level,
                   const void* headerData, int64_t headerBytes, bool narrowStage = false);
    // One frame; only the last frame may be short.
    ApeError EncodeFrame(const uint8_t* data, int64_t bytes);
    ApeError End(const void* terminatingData, int64_t terminatingBytes, int64_t wavTerminatingBytes);
    int64_t BlocksPerFrame() const { return blocksPerFrame_; }

private:
    ApeError WriteStartHeaders(const void* headerData, int64_t headerBytes);

    IApeStream* stream_ = nullptr;
    std::unique_ptr<ApeFrameEncoder> encoder_;
    ApeWaveFormat format_;
    int64_t blocksPerFrame_ = 0;
    std::vector<uint32_t> seekTable_;
    int64_t framesWritten_ = 0;
    int64_t lastFrameBlocks_ = 0;
    ApeDescriptor descriptor_;
    ApeHeader header_;
};

class ApePacker final : public IApePacker {
public:
    ApePacker() = default;
    ~ApePacker() override;

    ApeError BeginFile(const std::wstring& path, const ApeWaveFormat& format, int64_t maxAudioBytes,
                       int32_t level, const void* headerData, int64_t headerBytes) override;
    ApeError BeginStream(IApeStream* stream, const ApeWaveFormat& format, int64_t maxAudioBytes, int32_t level,
                         const void* headerData, int64_t headerBytes) override;
    ApeError PutBytes(const void* data, int64_t bytes) override;
    int64_t FreeBufferBytes() override;
    uint8_t* AcquireBuffer(int64_t* bytesAvailable) override;
    ApeError ReleaseBuffer(int64_t bytesAdded, bool process) override;
    ApeError PullFromSource(IApeUnpacker* source, int64_t maxBytes, int64_t* bytesAdded) override;
    ApeError EndFile(const void* terminatingData, int64_t terminatingBytes, int64_t wavTerminatingBytes) override;
    ApeError Abort() override { return ApeError::Success; }

    // Bytes of a partial block the last EndFile dropped.
    int64_t DroppedBytes() const { return dropped_; }
    // For the files a begin makes from now on: see ApeFrameEncoder::Create.
    void UseNarrowStage(bool narrow) { narrowStage_ = narrow; }

private:
    ApeError ProcessBuffer(bool final);

    std::unique_ptr<ApeFileWriter> writer_;
    std::unique_ptr<IApeStream> ownedStream_;
    std::vector<uint8_t> buffer_;
    int64_t consumed_ = 0;
    int64_t filled_ = 0;
    bool acquired_ = false;
    int32_t blockAlign_ = 0;
    int64_t dropped_ = 0;
    bool narrowStage_ = false;
};
