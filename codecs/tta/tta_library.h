// The True Audio (TTA1) decoding library: turns a TTA stream into little-endian PCM.
// It never touches files itself: the owner hands it read, seek and size callbacks.
// It reads the header and the seek table once, then decodes whole frames (about a
// second each): a frame is checked against its CRC before any of its samples is handed
// out, so a damaged frame comes out as silence, alone, and is listed for the owner.
// With a valid seek table decoding goes on at the next frame's recorded position; a
// stream without one cannot be resynchronised, and a damaged frame there fails.
//
// Failures are thrown as tta::tta_exception with a code (TtaError). Not thread-safe:
// the owner serialises every call.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

namespace tta {

inline constexpr char kTtaLibraryVersion[] = "libtta-cpp 2.3";

struct TtaIoCallbacks {
    // Reads up to `count` bytes at the current position; the count read, 0 at the end of
    // the input or on failure.
    int32_t (*read)(void* owner, uint8_t* buffer, int32_t count) = nullptr;
    // Moves to an absolute position; 0 on success, negative on failure.
    int32_t (*seek)(void* owner, int64_t position) = nullptr;
    // The input's size in bytes; negative when unknown.
    int64_t (*size)(void* owner) = nullptr;
    void* owner = nullptr;
};

struct TtaInfo {
    uint16_t format = 0;  // 1 plain PCM (0 read as 1), 2 password-protected
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    uint32_t sampleRate = 0;
    uint32_t samples = 0;  // per channel
};

enum TtaError : int {
    kTtaFormatError = 2,  // no TTA1 stream, or header values it cannot carry
    kTtaHeaderCrcError = 3,
    kTtaReadError = 4,   // the input ended (or failed) where the stream needs more bytes
    kTtaFrameError = 5,  // a damaged frame in a stream without a valid seek table
    kTtaSeekError = 6,   // no valid seek table, a position out of range, or the seek failed
    kTtaMemoryError = 7,
    kTtaPasswordError = 8,  // the stream needs a password, which cannot be given
};

class tta_exception : public std::exception {
public:
    explicit tta_exception(int code) : code_(code) {}
    int code() const { return code_; }
    const char* what() const noexcept override;

private:
    int code_;
};

// Sample rates the library accepts: the frame buffer grows with the rate.
inline constexpr uint32_t kTtaMaxSampleRate = 1u << 20;
inline constexpr uint16_t kTtaMaxChannels = 6;

class tta_decoder {
public:
    explicit tta_decoder(const TtaIoCallbacks& io);
    tta_decoder(const tta_decoder&) = delete;
    tta_decoder& operator=(const tta_decoder&) = delete;

    // Reads and checks the header (after an ID3v2 tag, when there is one) and the seek
    // table from the start of the input, and prepares the first frame. A password-
    // protected stream throws kTtaPasswordError after `info` has been filled.
    void ReadHeader(TtaInfo& info);

    // Writes up to `bytes` bytes of whole samples (one value of every channel, each
    // 2 bytes for 16 bits, 3 for 17 to 24) and returns the number of samples written;
    // 0 at the end of the stream.
    uint32_t DecodeBlock(uint8_t* output, uint32_t bytes);

    // Positions at the frame holding that second; `startSecond` gets the second the frame
    // starts in (truncated). kTtaSeekError when it is past the end or seeking is not allowed.
    void SeekSeconds(uint32_t seconds, uint32_t& startSecond);
    // Positions exactly at a sample (per channel); the stream's length is allowed (the end).
    void SeekSample(uint64_t sample);

    // True when the seek table passed its check.
    bool SeekAllowed() const { return seekAllowed_; }
    // The sample the next DecodeBlock starts with.
    uint64_t Position() const;
    uint32_t StandardFrameLength() const { return standardLength_; }
    // The first samples of the frames delivered as silence since the last call.
    std::vector<uint64_t> TakeDamagedFrames();

private:
    // The bit stream of frames: bytes fetched through the read callback 5120 at a time,
    // each counted and run through the CRC; values are read least significant bit first.
    class BitReader {
    public:
        explicit BitReader(const TtaIoCallbacks& io) : io_(io) {}
        // Drops the buffer; the next byte comes from `position` of the input.
        void Restart(int64_t position);
        // Starts a new CRC and byte count, the bit cache emptied; `limit` bytes may follow.
        void Reset(uint64_t limit);
        uint32_t Bits(uint32_t count);
        // The number of 1 bits before the next 0 bit, which is consumed.
        uint64_t Unary();
        // Drops the bits left in the cache and reads a 32-bit little-endian word.
        uint32_t Word();
        uint32_t Crc() const { return crc_ ^ 0xFFFFFFFFu; }
        uint64_t Consumed() const { return count_; }
        int64_t Position() const { return base_ + static_cast<int64_t>(pos_); }

    private:
        uint8_t Byte();

        const TtaIoCallbacks& io_;
        uint8_t buffer_[5120];
        uint32_t pos_ = 0;
        uint32_t end_ = 0;
        int64_t base_ = 0;  // input position of buffer_[0]
        uint64_t cache_ = 0;
        uint32_t cacheBits_ = 0;
        uint32_t crc_ = 0xFFFFFFFFu;
        uint64_t count_ = 0;
        uint64_t limit_ = 0;
    };

    struct ChannelState {
        int32_t error = 0;  // the last residual the filter saw
        int32_t round = 0;
        int32_t shift = 0;
        int32_t coefficients[8] = {};
        int32_t steps[8] = {};
        int32_t history[8] = {};
        uint32_t k0 = 10, k1 = 10, sum0 = 16384, sum1 = 16384;
        int32_t previous = 0;
    };

    uint64_t FrameLength(uint64_t frame) const;
    void LoadSeekTable();
    // Decodes the current frame into frame_ and checks it; silence when it is damaged
    // and the stream can go on past it.
    void DecodeFrame();
    void DecodeFrameValues(uint64_t length);
    int32_t DecodeValue(ChannelState& state);

    TtaIoCallbacks io_;
    BitReader reader_;
    bool seekAllowed_ = false;
    bool headerRead_ = false;
    ChannelState channels_[kTtaMaxChannels];
    uint8_t key_[8] = {};  // no password can be set: always zero
    uint16_t channelCount_ = 0;
    uint16_t format_ = 0;
    uint32_t depth_ = 0;  // bytes per value
    uint32_t standardLength_ = 0;
    uint64_t samples_ = 0;
    uint64_t frames_ = 0;
    int64_t fileSize_ = -1;
    int64_t dataOffset_ = 0;           // ID3v2 tag and header
    uint64_t streamEnd_ = 0;           // where the seek table says the last frame ends
    std::vector<uint64_t> seekTable_;  // each frame's input position
    uint64_t frame_ = 0;               // the current frame
    bool frameReady_ = false;          // frameValues_ holds the current frame
    uint64_t frameLength_ = 0;
    uint64_t inFrame_ = 0;  // samples of the current frame handed out
    uint64_t skip_ = 0;     // samples of the next decoded frame to drop (a seek)
    std::vector<int32_t> frameValues_;
    std::vector<uint64_t> damaged_;
    int pendingError_ = 0;  // a failure met after samples that went out before it
};

}  // namespace tta
