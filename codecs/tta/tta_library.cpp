/*
 * Decodes TTA1 streams, read through owner-supplied callbacks, into packed little-endian PCM.
 * ReadHeader skips any ID3v2 tag, checks the 22-byte header against its CRC and loads the seek
 * table. DecodeBlock then decodes one frame at a time through DecodeFrame, which pulls bits from
 * BitReader into DecodeValue's Rice decoder and filters, and checks the frame's CRC before any
 * sample goes out. BitReader keeps the input position, a running CRC and a byte budget that each
 * checked region resets, so every io_.seek is followed by Restart at the same position. SeekSample
 * only records a target that the next DecodeBlock acts on, and DecodeBlock and the seeks throw
 * until ReadHeader has succeeded.
 */
#include "codecs/tta/tta_library.h"

#include <algorithm>
#include <array>
#include <new>

#include "providers/byte_order.h"

namespace tta {

namespace {

// The header is a 4-byte mark, then format, channels and bits (2 bytes each), then rate and sample
// count (4 each), then a CRC over those first 18 bytes.
constexpr uint32_t kHeaderBytes = 22;
// An ID3v2 tag header holds the mark "ID3", the version, the flags at byte 5 and a 28-bit syncsafe
// size in bytes 6 to 9.
constexpr uint32_t kId3HeaderBytes = 10;
// The largest Rice parameter a value can be read with: 31 bits fit the 32-bit values
// of the format, and no stream of 24-bit samples comes near it.
constexpr uint32_t kMaxRiceParameter = 31;

// Builds the reflected CRC-32 table at compile time: entry i is i run through eight rounds of the
// polynomial division.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// Starts from all ones and inverts at the end; BitReader::Byte keeps the same running value byte
// by byte, so the header and the frames are checked alike.
uint32_t Crc32(const uint8_t* bytes, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) crc = kCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// 2^k for the Rice thresholds, saturating at 2^31.
uint32_t Power2(uint32_t k) {
    // Shifting a 32-bit 1 by 32 or more is undefined, and DecodeValue asks for up to 2^(31+5), so
    // every k of 31 and above gives 2^31.
    return k >= 31 ? 0x80000000u : 1u << k;
}

// Two's complement arithmetic on 32 bits, wrapping as the format does.
int32_t Wrap(int64_t v) {
    // Keeps the low 32 bits as a signed value: 2^31 becomes -2147483648, and 2^32 + 5 becomes 5.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

}  // namespace

const char* tta_exception::what() const noexcept {
    switch (code_) {
        case kTtaFormatError:
            return "not a TTA1 stream the decoder can read";
        case kTtaHeaderCrcError:
            return "the TTA header's check sum does not match";
        case kTtaReadError:
            return "the TTA stream ends early or cannot be read";
        case kTtaFrameError:
            return "a damaged TTA frame, and no seek table to go on from";
        case kTtaSeekError:
            return "the TTA stream cannot be positioned there";
        case kTtaMemoryError:
            return "out of memory";
        case kTtaPasswordError:
            return "the TTA stream is password-protected";
        default:
            return "TTA error";
    }
}

// ---- Bit reader --------------------------------------------------------------------------

void tta_decoder::BitReader::Restart(int64_t position) {
    // Only the position is recorded and the buffer is refilled from there at the next Byte, so the
    // caller must already have moved the input there with io_.seek.
    base_ = position;
    pos_ = end_ = 0;
}

void tta_decoder::BitReader::Reset(uint64_t limit) {
    // Each checked region (the header, the table, a frame) starts with a fresh CRC and count;
    // dropping the cached bits makes each region start on a byte boundary.
    crc_ = 0xFFFFFFFFu;
    cache_ = 0;
    cacheBits_ = 0;
    count_ = 0;
    limit_ = limit;
}

uint8_t tta_decoder::BitReader::Byte() {
    // The limit is tested before reading, so a frame that needs a byte past its recorded size
    // throws kTtaFrameError, which DecodeFrame takes as damage rather than a read failure.
    if (count_ >= limit_) throw tta_exception(kTtaFrameError);
    if (pos_ == end_) {
        // base_ moves to the input position of the new buffer's first byte, so Position stays the
        // absolute offset of the next byte.
        base_ += end_;
        pos_ = end_ = 0;
        const int32_t got = io_.read(io_.owner, buffer_, static_cast<int32_t>(sizeof(buffer_)));
        // A short read is accepted; only 0 or a negative count ends the stream, as kTtaReadError.
        if (got <= 0) throw tta_exception(kTtaReadError);
        end_ = static_cast<uint32_t>(std::min<int32_t>(got, static_cast<int32_t>(sizeof(buffer_))));
    }
    const uint8_t b = buffer_[pos_++];
    crc_ = kCrcTable[(crc_ ^ b) & 0xFF] ^ (crc_ >> 8);
    ++count_;
    return b;
}

uint32_t tta_decoder::BitReader::Bits(uint32_t count) {
    // Bytes go in above the cached bits, least significant first: with 3 cached bits 101 and a
    // next byte 0xF0, Bits(5) returns 5 and leaves 0x3C in 6 bits. With count at most 32 the cache
    // never holds more than 39 bits.
    while (cacheBits_ < count) {
        cache_ |= uint64_t{Byte()} << cacheBits_;
        cacheBits_ += 8;
    }
    const uint32_t value = static_cast<uint32_t>(cache_ & ((uint64_t{1} << count) - 1));
    cache_ >>= count;
    cacheBits_ -= count;
    return value;
}

uint64_t tta_decoder::BitReader::Unary() {
    uint64_t ones = 0;
    // Whole bytes of ones are counted a byte at a time.
    while (cache_ == (uint64_t{1} << cacheBits_) - 1) {
        // The test also holds for an empty cache (0 equals 2^0 - 1), so that is where the next
        // byte is fetched.
        ones += cacheBits_;
        cache_ = Byte();
        cacheBits_ = 8;
    }
    // The first 0 bit ends the run and is dropped after the loop as its terminator.
    while (cache_ & 1) {
        ++ones;
        cache_ >>= 1;
        --cacheBits_;
    }
    cache_ >>= 1;
    --cacheBits_;
    return ones;
}

uint32_t tta_decoder::BitReader::Word() {
    // The bits left in the cache are padding of bytes already consumed and counted; the word
    // starts at the next whole byte.
    cache_ = 0;
    cacheBits_ = 0;
    uint8_t bytes[4];
    for (uint8_t& b : bytes) b = Byte();
    return Get32(bytes);
}

// ---- Decoder -----------------------------------------------------------------------------

tta_decoder::tta_decoder(const TtaIoCallbacks& io) : io_(io), reader_(io_) {}

// Every frame but the last is standardLength_ long, and the last holds the rest: at 44100 Hz a
// frame is 46080 samples, and 100000 samples make 3 frames with a last one of 100000 - 2 * 46080 =
// 7840.
uint64_t tta_decoder::FrameLength(uint64_t frame) const {
    return frame + 1 < frames_ ? standardLength_ : samples_ - (frames_ - 1) * standardLength_;
}

void tta_decoder::ReadHeader(TtaInfo& info) {
    // A missing callback fails as a read error before anything is read.
    if (!io_.read || !io_.seek || !io_.size) throw tta_exception(kTtaReadError);
    fileSize_ = io_.size(io_.owner);
    if (fileSize_ < 0 || io_.seek(io_.owner, 0) < 0) throw tta_exception(kTtaReadError);
    reader_.Restart(0);

    // An ID3v2 tag before the header is skipped.
    reader_.Reset(UINT64_MAX);
    uint8_t id3[kId3HeaderBytes];
    // The first 10 bytes are read even without a tag; the seek below goes back to the header's
    // start in either case.
    for (uint8_t& b : id3) b = static_cast<uint8_t>(reader_.Bits(8));
    int64_t skipped = 0;
    if (id3[0] == 'I' && id3[1] == 'D' && id3[2] == '3') {
        int64_t size = 0;
        // Each of bytes 6 to 9 gives 7 bits, so 00 00 02 01 gives 2 * 128 + 1 = 257.
        for (int i = 6; i < 10; ++i) size = (size << 7) | (id3[i] & 0x7F);
        // Flag bit 4 marks a 10-byte footer after the tag body.
        skipped = kId3HeaderBytes + size + ((id3[5] & 0x10) ? kId3HeaderBytes : 0);
    }
    // The whole header must lie in the file after the tag.
    if (skipped + kHeaderBytes > fileSize_) throw tta_exception(kTtaFormatError);
    if (io_.seek(io_.owner, skipped) < 0) throw tta_exception(kTtaReadError);
    reader_.Restart(skipped);

    reader_.Reset(UINT64_MAX);
    uint8_t header[kHeaderBytes];
    for (uint8_t& b : header) b = static_cast<uint8_t>(reader_.Bits(8));
    if (header[0] != 'T' || header[1] != 'T' || header[2] != 'A' || header[3] != '1')
        throw tta_exception(kTtaFormatError);
    if (Crc32(header, 18) != Get32(header + 18)) throw tta_exception(kTtaHeaderCrcError);
    info.format = static_cast<uint16_t>(header[4] | (header[5] << 8));
    info.channels = static_cast<uint16_t>(header[6] | (header[7] << 8));
    info.bitsPerSample = static_cast<uint16_t>(header[8] | (header[9] << 8));
    info.sampleRate = Get32(header + 10);
    info.samples = Get32(header + 14);
    // Format 0 passes and is read as plain PCM; depths of 16 to 24 bits map to 2 or 3 bytes below.
    if (info.format > 2 || info.bitsPerSample < 16 || info.bitsPerSample > 24 || info.channels < 1 ||
        info.channels > kTtaMaxChannels || info.sampleRate < 1 || info.sampleRate > kTtaMaxSampleRate)
        throw tta_exception(kTtaFormatError);
    format_ = info.format;
    // info is already filled, so the owner can report a protected file before the throw.
    if (format_ == 2) throw tta_exception(kTtaPasswordError);

    channelCount_ = info.channels;
    depth_ = (info.bitsPerSample + 7u) / 8u;
    dataOffset_ = skipped + kHeaderBytes;
    // A frame lasts 256/245 s.
    standardLength_ = static_cast<uint32_t>(uint64_t{info.sampleRate} * 256 / 245);
    samples_ = info.samples;
    // Rounds up so that a partial last frame counts; sampleRate is at least 1, so standardLength_
    // is at least 1 (1 * 256 / 245 = 1) and the division cannot be by zero.
    frames_ = samples_ / standardLength_ + (samples_ % standardLength_ ? 1 : 0);

    // The seek table must be in the file before it is made.
    const uint64_t tableBytes = frames_ * 4 + 4;
    // Runs before the vector is sized, so the header's sample count cannot ask for more entries
    // than the file's bytes could hold: one 4-byte size per frame plus a 4-byte CRC.
    if (static_cast<uint64_t>(fileSize_ - dataOffset_) < tableBytes) throw tta_exception(kTtaFormatError);
    try {
        seekTable_.assign(frames_, 0);
        frameValues_.clear();
    } catch (const std::bad_alloc&) {
        throw tta_exception(kTtaMemoryError);
    }
    LoadSeekTable();
    headerRead_ = true;
    // Decoding starts at the first frame, and damage noted for an earlier stream is dropped.
    frame_ = 0;
    frameReady_ = false;
    inFrame_ = skip_ = 0;
    damaged_.clear();
}

void tta_decoder::LoadSeekTable() {
    // The table follows the header directly, where the reader already stands; its CRC covers only
    // the size words.
    reader_.Reset(UINT64_MAX);
    // The first frame starts right after the table: a header at 0 with 3 frames gives 22 + 3 * 4 +
    // 4 = 38.
    uint64_t position = static_cast<uint64_t>(dataOffset_) + frames_ * 4 + 4;
    bool fits = true;
    for (uint64_t i = 0; i < frames_; ++i) {
        seekTable_[i] = position;
        const uint32_t low = reader_.Bits(16);
        // Each size is a little-endian 32-bit word, read as two 16-bit halves with the low one
        // first.
        const uint32_t size = low | (reader_.Bits(16) << 16);
        // A frame holds at least its check sum.
        if (size < 4) fits = false;
        position += size;
    }
    // streamEnd_ is where the sizes say the last frame ends, even when the table fails its check.
    streamEnd_ = position;
    // The CRC is taken before Word reads the stored value, so the stored word is not part of its
    // own check.
    const uint32_t computed = reader_.Crc();
    const uint32_t stored = reader_.Word();
    // A table that fails its check only forbids seeking and resynchronisation.
    seekAllowed_ = computed == stored && fits;
}

uint64_t tta_decoder::Position() const {
    if (frame_ >= frames_) return samples_;
    // Before the current frame is decoded, a pending seek's skip_ is the offset into it; after,
    // inFrame_ is.
    return frame_ * standardLength_ + (frameReady_ ? inFrame_ : skip_);
}

std::vector<uint64_t> tta_decoder::TakeDamagedFrames() {
    std::vector<uint64_t> out;
    // Swapping hands out the list and leaves damaged_ empty.
    out.swap(damaged_);
    return out;
}

int32_t tta_decoder::DecodeValue(ChannelState& s) {
    // Rice code with adaptive parameters.
    uint64_t unary = reader_.Unary();
    uint32_t k;
    // A unary count of 0 is a level-0 value read with k0; above 0, one is taken off and the value
    // is a level-1 value read with k1.
    bool level1 = unary > 0;
    if (level1) {
        k = s.k1;
        --unary;
    } else {
        k = s.k0;
    }
    // A run longer than 32 bits cannot be a value.
    if (unary > UINT32_MAX) throw tta_exception(kTtaFrameError);
    uint32_t value = static_cast<uint32_t>(unary);
    // The unary count is the high part and k raw bits the low part: after the level-1 decrement, 3
    // with k of 2 and bits 01 gives 3 * 4 + 1 = 13.
    if (k > 0) value = (value << k) + reader_.Bits(k);
    if (level1) {
        // sum1 is a running average over about 16 values, since each step takes off a sixteenth;
        // k1 falls while the average is below 2^(k1+4) and rises above 2^(k1+5).
        s.sum1 += value - (s.sum1 >> 4);
        if (s.k1 > 0 && s.sum1 < Power2(s.k1 + 4))
            --s.k1;
        else if (s.sum1 > Power2(s.k1 + 5))
            ++s.k1;
        // Level-1 values lie above the whole level-0 range, so 2^k0 is added.
        value += Power2(s.k0);
    }
    // k0 adapts on every value, level 1 included, using the full value.
    s.sum0 += value - (s.sum0 >> 4);
    if (s.k0 > 0 && s.sum0 < Power2(s.k0 + 4))
        --s.k0;
    else if (s.sum0 > Power2(s.k0 + 5))
        ++s.k0;
    // Bits and the shift above take k up to 31, so a larger parameter ends the frame as damaged.
    if (s.k0 > kMaxRiceParameter || s.k1 > kMaxRiceParameter) throw tta_exception(kTtaFrameError);
    // Odd values are positive and even ones are zero or negative: 0, 1, 2, 3, 4 give 0, 1, -1, 2,
    // -2.
    int32_t residual =
        (value & 1) ? static_cast<int32_t>((value >> 1) + 1) : -static_cast<int32_t>(value >> 1);

    // Adaptive hybrid filter.
    int32_t* c = s.coefficients;
    int32_t* m = s.steps;
    int32_t* h = s.history;
    // Each coefficient moves by its step in the direction of the last residual's sign; a zero
    // residual leaves all eight as they are.
    if (s.error < 0) {
        for (int i = 0; i < 8; ++i) c[i] = Wrap(int64_t{c[i]} - m[i]);
    } else if (s.error > 0) {
        for (int i = 0; i < 8; ++i) c[i] = Wrap(int64_t{c[i]} + m[i]);
    }
    // The prediction is the dot product of the coefficients and the history in wrapping unsigned
    // arithmetic, plus half the divisor so that the shift below rounds.
    uint32_t sum = static_cast<uint32_t>(s.round);
    for (int i = 0; i < 8; ++i) sum += static_cast<uint32_t>(c[i]) * static_cast<uint32_t>(h[i]);
    // The steps and the history slide down one place, and slots 4 to 7 are refilled below.
    for (int i = 0; i < 4; ++i) {
        m[i] = m[i + 1];
        h[i] = h[i + 1];
    }
    // (h >> 30) | 1 is -1 for a negative entry and 1 otherwise, so each step is that entry's sign
    // scaled by 1, 2, 2 or 4.
    m[4] = (h[4] >> 30) | 1;
    m[5] = ((h[5] >> 30) | 1) * 2;
    m[6] = ((h[6] >> 30) | 1) * 2;
    m[7] = ((h[7] >> 30) | 1) * 4;
    s.error = residual;
    // The residual is added to the scaled prediction: with shift 9, a sum of 1024 predicts 2.
    const int32_t out = Wrap(int64_t{residual} + (static_cast<int32_t>(sum) >> s.shift));
    // h[7] becomes the output and h[6] to h[4] its first three differences against the values from
    // before this sample, so the old values are kept first.
    const int32_t old5 = h[5], old6 = h[6], old7 = h[7];
    h[7] = out;
    h[6] = Wrap(int64_t{out} - old7);
    h[5] = Wrap(int64_t{h[6]} - old6);
    h[4] = Wrap(int64_t{h[5]} - old5);

    // Fixed first-order prediction.
    const int32_t value31 = Wrap(int64_t{s.previous} * 31);
    // Adds previous * 31 / 32, with the shift rounding down: a previous value of 64 and a filter
    // output of 3 give 3 + 62 = 65.
    s.previous = Wrap(int64_t{out} + (value31 >> 5));
    return s.previous;
}

void tta_decoder::DecodeFrameValues(uint64_t length) {
    const uint32_t n = channelCount_;
    for (uint32_t c = 0; c < n; ++c) {
        ChannelState& s = channels_[c];
        // Each frame starts every channel's state afresh, so a frame decodes without the one
        // before it, and decoding can resume at any frame.
        s = ChannelState{};
        // 16-bit streams shift by 9 and 24-bit ones by 10; round is half the divisor, 256 or 512.
        s.shift = depth_ == 2 ? 9 : 10;
        s.round = 1 << (s.shift - 1);
        for (int i = 0; i < 8; ++i) s.coefficients[i] = static_cast<int8_t>(key_[i]);
    }
    // Values are stored interleaved, one row of channelCount_ values per sample.
    int32_t* v = frameValues_.data();
    for (uint64_t i = 0; i < length; ++i, v += n) {
        for (uint32_t c = 0; c < n; ++c) v[c] = DecodeValue(channels_[c]);
        if (n > 1) {
            // Undo the inter-channel decorrelation.
            v[n - 1] = Wrap(int64_t{v[n - 1]} + v[n - 2] / 2);
            // The last channel gets half of the one before it added, and going down to channel 0,
            // each channel becomes the one after it minus its own stored value: stored 4 and 2
            // give channel 1 = 2 + 4 / 2 = 4 and channel 0 = 4 - 4 = 0.
            for (int c = static_cast<int>(n) - 2; c >= 0; --c) v[c] = Wrap(int64_t{v[c + 1]} - v[c]);
        }
    }
}

void tta_decoder::DecodeFrame() {
    frameLength_ = FrameLength(frame_);
    const uint64_t values = frameLength_ * channelCount_;
    // Every value takes at least one bit: a frame cannot hold more than its bytes allow,
    // which bounds the buffer by the input.
    const int64_t at = seekAllowed_ ? static_cast<int64_t>(seekTable_[frame_]) : reader_.Position();
    // Without a valid table the frame starts wherever the reader stands and may run to the file's
    // end, since its size is not known.
    const uint64_t end = seekAllowed_ ? (frame_ + 1 < frames_ ? seekTable_[frame_ + 1] : streamEnd_)
                                      : static_cast<uint64_t>(fileSize_);
    // A frame the file does not hold: it has been cut short.
    if (end > static_cast<uint64_t>(fileSize_) || static_cast<uint64_t>(at) > end)
        throw tta_exception(kTtaReadError);
    const uint64_t available = end - static_cast<uint64_t>(at);
    // Without a table this fails the read at once; with one, the same bound below marks the frame
    // damaged instead. For example, 46080 stereo samples need at least 92160 / 8 = 11520 bytes.
    if (!seekAllowed_ && values / 8 > available) throw tta_exception(kTtaReadError);
    try {
        if (frameValues_.size() < values) frameValues_.resize(values);
    } catch (const std::bad_alloc&) {
        throw tta_exception(kTtaMemoryError);
    }
    // The input moves only when the reader is not already at the frame's start, as after a frame
    // that stopped early.
    if (seekAllowed_ && reader_.Position() != at) {
        if (io_.seek(io_.owner, at) < 0) throw tta_exception(kTtaSeekError);
        reader_.Restart(at);
    }
    // With a seek table the frame may not read past its recorded size.
    reader_.Reset(seekAllowed_ ? available : UINT64_MAX);
    // A frame too small for its values is damaged without being decoded.
    bool good = values / 8 <= available;
    if (good) {
        try {
            DecodeFrameValues(frameLength_);
            const uint32_t computed = reader_.Crc();
            // With a table, the frame must also end exactly at its recorded size; without one, the
            // next frame starts where this CRC word ends.
            good = reader_.Word() == computed && (!seekAllowed_ || reader_.Consumed() == available);
        } catch (const tta_exception& e) {
            // A frame that reads past its recorded size is damaged like one whose check fails.
            if (e.code() != kTtaFrameError) throw;
            // Only kTtaFrameError, from the byte limit or an impossible parameter, becomes damage;
            // read and seek errors pass up unchanged.
            good = false;
        }
    }
    if (!good) {
        // Without a table there is no known start for the next frame, so damage ends the read.
        if (!seekAllowed_) throw tta_exception(kTtaFrameError);
        // Only this frame's values are zeroed, because frameValues_ may be longer from an earlier
        // frame.
        std::fill_n(frameValues_.begin(), values, 0);
        damaged_.push_back(frame_ * standardLength_);
    }
    frameReady_ = true;
    // A seek's skip_ counts as samples already handed out, bounded by the frame's length: seeking
    // to the stream's length inside the last frame leaves that frame with nothing to hand out.
    inFrame_ = std::min(skip_, frameLength_);
    skip_ = 0;
}

uint32_t tta_decoder::DecodeBlock(uint8_t* output, uint32_t bytes) {
    // A protected stream fails with kTtaPasswordError on every call.
    if (!headerRead_ || format_ == 2) throw tta_exception(format_ == 2 ? kTtaPasswordError : kTtaReadError);
    const uint32_t sampleBytes = depth_ * channelCount_;
    // Only whole samples are written: 1000 bytes of 24-bit stereo (6 bytes per sample) allow 166,
    // and the last 4 bytes are left untouched.
    const uint64_t wanted = bytes / sampleBytes;
    uint64_t written = 0;
    // An error held from the last call is thrown now, before any decoding, and then forgotten.
    if (pendingError_) {
        const int code = pendingError_;
        pendingError_ = 0;
        throw tta_exception(code);
    }
    while (written < wanted && frame_ < frames_) {
        if (!frameReady_) {
            try {
                DecodeFrame();
            } catch (const tta_exception& e) {
                // The samples decoded before go out first; the failure comes with the next call.
                if (written == 0) throw;
                pendingError_ = e.code();
                break;
            }
        }
        // Copies as much of the current frame as is still wanted and still left.
        const uint64_t n = std::min(wanted - written, frameLength_ - inFrame_);
        const int32_t* v = frameValues_.data() + inFrame_ * channelCount_;
        uint8_t* out = output + written * sampleBytes;
        for (uint64_t i = 0; i < n * channelCount_; ++i) {
            // Each value goes out little-endian, as its low depth_ bytes only.
            const auto u = static_cast<uint32_t>(v[i]);
            *out++ = static_cast<uint8_t>(u);
            *out++ = static_cast<uint8_t>(u >> 8);
            if (depth_ == 3) *out++ = static_cast<uint8_t>(u >> 16);
        }
        written += n;
        inFrame_ += n;
        // A finished frame moves on to the next, which is decoded on the next pass or the next
        // call.
        if (inFrame_ == frameLength_) {
            ++frame_;
            frameReady_ = false;
            inFrame_ = 0;
        }
    }
    // written is at most bytes / sampleBytes, so it fits in 32 bits.
    return static_cast<uint32_t>(written);
}

void tta_decoder::SeekSample(uint64_t sample) {
    if (!headerRead_ || !seekAllowed_ || sample > samples_) throw tta_exception(kTtaSeekError);
    // Only the target is recorded; the frame is decoded and skip_ samples are dropped at the next
    // DecodeBlock. At 44100 Hz, sample 100000 is frame 2 with a skip of 7840.
    frame_ = sample / standardLength_;
    skip_ = sample % standardLength_;
    // A held error belongs to the old position and is dropped.
    pendingError_ = 0;
    frameReady_ = false;
    inFrame_ = 0;
    // At the exact end (frame_ equal to frames_) nothing more is read, so the input is not moved.
    if (frame_ < frames_) {
        if (io_.seek(io_.owner, static_cast<int64_t>(seekTable_[frame_])) < 0)
            throw tta_exception(kTtaSeekError);
        reader_.Restart(static_cast<int64_t>(seekTable_[frame_]));
    }
}

void tta_decoder::SeekSeconds(uint32_t seconds, uint32_t& startSecond) {
    // Second s lies in frame s * 245 / 256: second 10 is in frame 9, and that frame starts in
    // second 9 * 256 / 245 = 9 (9.4 truncated).
    const uint64_t frame = uint64_t{seconds} * 245 / 256;
    if (!headerRead_ || !seekAllowed_ || frame >= frames_) throw tta_exception(kTtaSeekError);
    SeekSample(frame * standardLength_);
    startSecond = static_cast<uint32_t>(frame * 256 / 245);
}

}  // namespace tta
