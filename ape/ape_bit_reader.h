// The frames of a Monkey's Audio file are one bit stream stored as 32-bit little-endian
// words, bits taken from the most significant down. ApeBitReader buffers that stream and
// reads raw bits; ApeRangeReader decodes the range-coded residuals of versions 3900 and
// later. Damaged data never makes a reader divide by zero, shift out of range or read
// outside its buffer: it notes the damage (Damaged) and the decoder fails the frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ape/ape_error.h"
#include "ape/ape_stream.h"

// Adaptive coding state of one channel.
struct ApeAdaptiveState {
    uint32_t k = 10;
    uint32_t ksum = 16384;
};

// The k-sum bound of each k (0 past k 27).
uint32_t ApeKSumBound(uint32_t k);

class ApeBitReader {
public:
    // `dataEnd`: the file position past which nothing is read (0 or less: no limit).
    ApeBitReader(IApeStream* stream, int32_t version, int64_t dataEnd, uint32_t bufferBytes);
    virtual ~ApeBitReader() = default;
    ApeBitReader(const ApeBitReader&) = delete;
    ApeBitReader& operator=(const ApeBitReader&) = delete;

    // Moves the unread words to the front and fills the rest from the stream (zeros past
    // the data end). ReadFailed when the stream fails.
    ApeError Refill();
    // Starts afresh at a file position (-1: where the stream is) and bit.
    ApeError RefillAt(int64_t position, uint32_t bit);
    // The next n bits (1 to 32).
    uint32_t ReadBits(int n);
    void AlignToByte() { bitIndex_ = (bitIndex_ + 7) & ~7u; }
    void SkipBits(uint32_t n);
    // Steps back; false (and damage noted) when the bits are no longer buffered.
    bool StepBack(uint32_t n);

    bool Damaged() const { return damaged_; }
    // Whether a byte past the whole words the stream held has been taken: where the data
    // ends (a file cut short) the decoding then runs on zeros.
    bool PastData() const { return bytesValid_ < wordCount_ * 4 && bitIndex_ > (bytesValid_ & ~3u) * 8; }
    void ClearDamage() { damaged_ = false; }
    void NoteDamage() { damaged_ = true; }
    int32_t Version() const { return version_; }
    // Bits left in the buffer after the bit index.
    uint32_t BitsLeft() const { return totalBits_ > bitIndex_ ? totalBits_ - bitIndex_ : 0; }
    uint32_t BufferBits() const { return totalBits_; }
    // Bits of the buffer that hold data read from the stream.
    uint64_t ValidBits() const { return uint64_t{bytesValid_} * 8; }
    uint32_t BitIndex() const { return bitIndex_; }

protected:
    ApeError ReadWords(uint32_t first, uint32_t count);
    // The byte at the bit index (which is byte-aligned), as the range coder reads it.
    uint32_t NextByte();

    IApeStream* stream_;
    int32_t version_;
    int64_t dataEnd_;
    std::vector<uint32_t> words_;  // the buffer, then spare words that stay zero
    uint32_t wordCount_;           // words of the buffer proper
    uint32_t totalBits_;
    uint32_t bytesValid_ = 0;
    uint32_t bitIndex_ = 0;
    bool damaged_ = false;
};

// The range decoder of versions 3900 and later.
class ApeRangeReader final : public ApeBitReader {
public:
    ApeRangeReader(IApeStream* stream, int32_t version, int64_t dataEnd);

    void StartRange();
    void FinishRange();
    int32_t DecodeAdaptive(ApeAdaptiveState& state);
    // `count` values of one channel; of two channels taking turns (first, then second).
    void DecodeAdaptiveMany(ApeAdaptiveState& state, int32_t* values, int64_t count);
    void DecodeAdaptivePairs(ApeAdaptiveState& first, ApeAdaptiveState& second, int32_t* firstValues,
                             int32_t* secondValues, int64_t count);
    // `count` values with a fresh state, between a StartRange and a FinishRange (the old
    // decoder's use for versions 3900 to 3920).
    void DecodeBlock(int32_t* values, int64_t count);

private:
    // The decoding itself, on copies of the coder's registers (see the source).
    struct Run;

    uint32_t threshold_;
    const uint8_t* symbols_;
    uint32_t low_ = 0;
    uint32_t range_ = 0;
    uint32_t register_ = 0;
};
