/*
 * Decodes frames of file versions up to 3920. A bit reader reads Rice-coded residuals under one of
 * two adaptive schemes chosen by version, and an unpacker turns each frame into interleaved PCM.
 * On the first Read or Seek the unpacker builds its bit reader (Rice below 3900, range coding from
 * 3900) and its unpredictor. For each frame it positions the reader from the seek tables, reads
 * the frame's check value, decodes and unpredicts each channel, writes PCM and compares a CRC or
 * absolute-sum checksum. A frame that fails is replaced by silence and reported once, as
 * FrameCrcMismatch, when its blocks are delivered from the one-frame buffer Read drains.
 */
#include "ape/ape_legacy.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ape/ape_checksum.h"
#include "ape/ape_info.h"

namespace {

// Odd values map to positives and even values to zero or below: 0, 1, 2, 3, 4 become 0, 1, -1, 2,
// -2.
int32_t SignedForm(uint32_t v) {
    return (v & 1) ? static_cast<int32_t>((v >> 1) + 1) : -static_cast<int32_t>(v >> 1);
}

// Bounds of the old adaptive Rice scheme (below version 3860).
uint32_t OldMinimum(uint32_t k) {
    // k of 4 gives 1024; k of 0 or above 25 gives 0, so the decrement loop in DecodeOldScheme
    // never goes below zero.
    return (k >= 1 && k <= 25) ? (1u << (k + 6)) : 0;
}
uint32_t OldMaximum(uint32_t k) {
    // k of 4 gives 2048, so with k fixed the window sum stays in [1024, 2048). Past 24 it gives 0,
    // which every sum reaches, so the caller's k >= 24 check is what ends its loop.
    return k <= 24 ? (1u << (k + 7)) : 0;
}
// The upper bounds of the k-sum Rice scheme (3860 to 3890); the lower ones are ApeKSumBound.
uint32_t RiceMaximum(uint32_t k) {
    // Past 26 this gives 0; DecodeKSumScheme stops raising k at 26 instead.
    return k <= 26 ? (1u << (k + 5)) : 0;
}

// Only the low 24 bits are written, least significant first; higher bits are dropped.
void Put24(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

}  // namespace

// --- Rice reader -------------------------------------------------------------------------

uint32_t ApeLegacyBitReader::BufferBytes(int32_t version, int64_t blocksPerFrame) {
    // Versions above 3890 use 262144 bytes and 3881 to 3890 use 65536. Older ones double from
    // 262144 until a frame fits at 50 bits a block, up to 1 GiB: 73728 blocks need 460800 bytes,
    // which gives 524288.
    if (version > 3880) return version > 3890 ? 262144 : 65536;
    // Room for a whole frame at 50 bits a block.
    uint32_t bytes = 262144;
    while (bytes < blocksPerFrame * 50 / 8 && bytes < (1u << 30)) bytes *= 2;
    return bytes;
}

// DecodeKSumScheme refills once the bit index passes threshold_, leaving a margin of 512 or 131072
// bits before totalBits_.
ApeLegacyBitReader::ApeLegacyBitReader(IApeStream* stream, int32_t version, int64_t dataEnd, int64_t blocksPerFrame)
    : ApeBitReader(stream, version, dataEnd, BufferBytes(version, blocksPerFrame)),
      threshold_(totalBits_ - (version > 3880 ? 512 : 131072)) {}

// Counts the zero bits before the next one bit and also consumes that one bit. Example: at bit
// index 37, bit is 5; if the word shifted left by 5 is 0x04000000, five zeros are counted and the
// index moves by 6.
uint32_t ApeLegacyBitReader::CountZeros() {
    uint32_t count = 0;
    for (;;) {
        // Refilling within 32 bits of the buffer's end keeps a whole word readable below.
        if (bitIndex_ + 32 >= totalBits_) Refill();
        if (bitIndex_ >= ValidBits()) {
            // Only zero padding is left: the data ends inside this count.
            damaged_ = true;
            return count;
        }
        const uint32_t bit = bitIndex_ & 31;
        const uint32_t word = words_[bitIndex_ >> 5] << bit;
        if (word == 0) {
            count += 32 - bit;
            bitIndex_ += 32 - bit;
            continue;
        }
        const uint32_t zeros = static_cast<uint32_t>(std::countl_zero(word));
        count += zeros;
        bitIndex_ += zeros + 1;
        return count;
    }
}

// The value is the zero count shifted up by k, joined to k raw bits: with k of 3, two zeros and
// bits 101 give 21. k is capped at 31 because a 32-bit shift is not defined.
uint32_t ApeLegacyBitReader::ReadRice(uint32_t k) {
    const uint32_t zeros = CountZeros();
    if (k > 31) {
        damaged_ = true;
        k = 31;
    }
    return k == 0 ? zeros : (zeros << k) | ReadBits(static_cast<int>(k));
}

// Versions from 3891 leave `values` untouched here.
void ApeLegacyBitReader::DecodeBlock(int32_t* values, int64_t count, int64_t bytesRequired) {
    if (version_ < 3860)
        DecodeOldScheme(values, count, bytesRequired);
    else if (version_ <= 3890)
        DecodeKSumScheme(values, count);
}

// It first refills enough bits for the whole frame plus 4 bytes when its size is known, else 50
// bits a value. The first five values use k = 10, and the next ones take k from half the running
// mean: a sum of 500 over five values gives bit_width(50) = 6. From value 64 on, k tracks a
// sliding window of the last 64 raw values.
void ApeLegacyBitReader::DecodeOldScheme(int32_t* values, int64_t count, int64_t bytesRequired) {
    const int64_t need = bytesRequired > 0 ? (bytesRequired + 4) * 8 : count * 50;
    if (BitsLeft() < need) Refill();
    // Raw unsigned values are stored in place in the caller's array; each is converted to signed
    // form only once it is no longer needed in the window sum.
    auto* v = reinterpret_cast<uint32_t*>(values);
    const int64_t first = std::min<int64_t>(count, 5);
    for (int64_t i = 0; i < first; ++i) v[i] = ReadRice(10);
    if (count <= 5) {
        for (int64_t i = 0; i < count; ++i) values[i] = SignedForm(v[i]);
        return;
    }
    uint32_t sum = v[0] + v[1] + v[2] + v[3] + v[4];
    uint32_t k = static_cast<uint32_t>(std::bit_width(sum / 10));
    const int64_t early = std::min<int64_t>(count, 64);
    for (int64_t i = 5; i < early; ++i) {
        v[i] = ReadRice(k);
        sum += v[i];
        k = static_cast<uint32_t>(std::bit_width(sum / static_cast<uint32_t>(i + 1) / 2));
    }
    if (count <= 64) {
        for (int64_t i = 0; i < count; ++i) values[i] = SignedForm(v[i]);
        return;
    }
    // sum >> 7 is half the mean of the 64 values in the window.
    k = static_cast<uint32_t>(std::bit_width(sum >> 7));
    for (int64_t i = 64; i < count; ++i) {
        v[i] = ReadRice(k);
        sum += v[i] - v[i - 64];
        // Value i - 64 leaves the window here, so it can now be turned into its signed form.
        values[i - 64] = SignedForm(v[i - 64]);
        if (sum < OldMinimum(k)) {
            while (k > 0 && sum < OldMinimum(k)) --k;
        } else {
            while (sum >= OldMaximum(k)) {
                if (k >= 24) {  // past the table: no k fits the sum
                    damaged_ = true;
                    break;
                }
                ++k;
            }
        }
        if (damaged_) {
            // The rest of the frame cannot be read; its check fails.
            std::fill(values + i - 63, values + count, 0);
            return;
        }
    }
    // The last 64 values were still raw because they stayed in the window.
    for (int64_t i = count - 64; i < count; ++i) values[i] = SignedForm(v[i]);
}

// ksum is a running average: each value adds v and removes ksum/16, rounded. It settles near 16
// times the mean, so from 16384 a value of 1000 gives 16384 + 1000 - 1024 = 16360. k moves by at
// most one per value to keep ksum within its bounds. From 3881 on, each 16 leading zeros raise k
// by 4: 35 zeros add 8 to k and leave 3.
void ApeLegacyBitReader::DecodeKSumScheme(int32_t* values, int64_t count) {
    uint32_t k = 10, ksum = 16384;
    for (int64_t i = 0; i < count; ++i) {
        if (bitIndex_ > threshold_) Refill();
        uint32_t zeros = CountZeros();
        if (version_ >= 3881 && zeros >= 16) {
            k += zeros / 16 * 4;
            zeros %= 16;
        }
        if (k > 31) {
            damaged_ = true;
            k = 31;
        }
        const uint32_t v = k == 0 ? zeros : (zeros << k) | ReadBits(static_cast<int>(k));
        ksum += v - ((ksum + 8) >> 4);
        if (ksum < ApeKSumBound(k)) {
            --k;
        } else if (ksum >= RiceMaximum(k)) {
            if (k < 26)
                ++k;
            else
                damaged_ = true;
        }
        values[i] = SignedForm(v);
        if (damaged_) {
            // Value i has already been written, so only it and the values after it are zeroed.
            std::fill(values + i, values + count, 0);
            return;
        }
    }
}

// Rebuilds the two channels as Unprepare does (x - y/2 and that plus y), then sums absolute values
// modulo 2^32: x = 10 and y = 4 give 8 + 12 = 20. Any other channel count gives 0. Negating
// through unsigned gives INT32_MIN an absolute value.
uint32_t ApeAbsoluteSumChecksum(const int32_t* x, const int32_t* y, int channels, int64_t blocks) {
    auto abs32 = [](int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); };
    uint32_t sum = 0;
    if (channels == 2) {
        for (int64_t i = 0; i < blocks; ++i) {
            const int32_t first = ApeSub(x[i], y[i] / 2);
            sum += abs32(first) + abs32(ApeAdd(first, y[i]));
        }
    } else if (channels == 1) {
        for (int64_t i = 0; i < blocks; ++i) sum += abs32(x[i]);
    }
    return sum;
}

// --- Decoder ---------------------------------------------------------------------------

ApeLegacyUnpacker::ApeLegacyUnpacker(ApeError* error, std::unique_ptr<ApeStreamInfo> info, int64_t start,
                                     int64_t finish)
    : info_(std::move(info)) {
    *error = ApeError::Success;
    // On this early return the other members keep their defaults, and the caller has only `error`
    // to go by.
    if (!info_ || info_->QueryInfo(ApeInfoId::FileVersion) > 3920) {
        *error = ApeError::Undefined;
        return;
    }
    const ApeStreamRecord& r = info_->Record();
    format_ = info_->WaveFormat();
    blockAlign_ = r.blockAlign;
    version_ = r.fileVersion;
    level_ = r.compressionLevel;
    flags_ = r.formatFlags;
    blocksPerFrame_ = r.blocksPerFrame;
    range_ = ApeBlockRange::Clamp(start, finish, r.totalBlocks);
}

ApeLegacyUnpacker::~ApeLegacyUnpacker() = default;

// Builds everything on first use. started_ must be set before Seek(0), because Seek calls this
// function again. If the level and version have no unpredictor, BadInputFile is returned and
// started_ stays false.
ApeError ApeLegacyUnpacker::EnsureStarted() {
    if (started_) return ApeError::Success;
    const int64_t dataEnd = ApeDataEnd(*info_);
    if (version_ < 3900) {
        riceReader_ = std::make_unique<ApeLegacyBitReader>(info_->Stream(), version_, dataEnd, blocksPerFrame_);
        reader_ = riceReader_.get();
    } else {
        rangeReader_ = std::make_unique<ApeRangeReader>(info_->Stream(), version_, dataEnd);
        reader_ = rangeReader_.get();
    }
    unpredict_ = CreateLegacyUnpredictor(level_, version_);
    if (!unpredict_) return ApeError::BadInputFile;
    // Each channel array has 16 spare values past a full frame; frameBuffer_ holds one frame of
    // PCM.
    const auto values = static_cast<size_t>(blocksPerFrame_ + 16);
    x_.assign(values, 0);
    y_.assign(values, 0);
    scratch_.assign(values, 0);
    frameBuffer_.assign(static_cast<size_t>(blocksPerFrame_ * blockAlign_), 0);
    buffered_ = 0;
    lastFrame_ = -1;
    started_ = true;
    return Seek(0);
}

// A frame that follows the last one decoded just continues after byte alignment. After version
// 3800 the reader restarts at a 4-byte step counted from frame 0 and skips the rest as bits. With
// frame 0 at 100 and this frame at 1234, it restarts at 1232 and skips 16 bits. The double modulo
// keeps the remainder non-negative.
void ApeLegacyUnpacker::SeekToFrame(int64_t frame) {
    const bool follows = lastFrame_ >= 0 && frame == lastFrame_ + 1;
    if (version_ > 3800) {
        if (follows) return reader_->AlignToByte();
        const int64_t p = info_->QueryInfo(ApeInfoId::SeekByte, frame);
        const int64_t r = ((p - info_->QueryInfo(ApeInfoId::SeekByte, 0)) % 4 + 4) % 4;
        reader_->RefillAt(p - r, static_cast<uint32_t>(r * 8));
    } else if (!follows) {
        // Up to version 3800 frames start at any bit: the seek bit table says which.
        reader_->RefillAt(info_->QueryInfo(ApeInfoId::SeekByte, frame),
                          static_cast<uint32_t>(info_->QueryInfo(ApeInfoId::SeekBit, frame)));
    }
}

// The level picks the prediction path. The frame's byte size lets the Rice reader refill enough
// for the whole frame.
void ApeLegacyUnpacker::DecodeChannel(int32_t* out, int64_t n, int64_t frame) {
    const int64_t frameBytes = info_->QueryInfo(ApeInfoId::FrameBytes, frame);
    auto residuals = [&](int32_t* values) {
        if (riceReader_)
            riceReader_->DecodeBlock(values, n, frameBytes);
        else
            rangeReader_->DecodeBlock(values, n);
    };
    int32_t* s = scratch_.data();
    switch (level_) {
        case 1000:
            if (version_ < 3320) {
                residuals(s);
                unpredict_->Unpredict(s, out, n);
            } else {
                residuals(out);
                LegacyFastFrom3320(out, n);
            }
            break;
        case 2000:
        case 3000:
            residuals(s);
            unpredict_->Unpredict(s, out, n);
            break;
        case 4000:
            if (version_ < 3800) {
                // The filter count fits in 4 or 3 bits, so at most 16 coefficient pairs are read,
                // which A and B can hold.
                const int count = static_cast<int>(reader_->ReadBits(version_ < 3320 ? 4 : 3));
                const int width = (version_ >= 3320 && version_ < 3600) ? 5 : 6;
                int32_t A[16], B[16];
                for (int z = 0; z <= count; ++z) {
                    A[z] = static_cast<int32_t>(reader_->ReadBits(width));
                    B[z] = static_cast<int32_t>(reader_->ReadBits(width));
                }
                residuals(s);
                LegacyExtraHighBelow3800(s, out, n, version_, count, A, B);
            } else {
                residuals(s);
                LegacyUnpredictExtraHigh(s, out, n, version_);
            }
            break;
        // Other levels leave `out` as DecodeFrame zeroed it.
        default: break;
    }
}

// Writes n interleaved little-endian blocks and returns the CRC-32 of exactly those bytes, with
// the usual start value and final inversion. The 8-bit stereo second byte is built from the first
// byte plus y.
uint32_t ApeLegacyUnpacker::Unprepare(int64_t n, uint8_t* out) {
    const int bits = format_.bitsPerSample;
    const bool offset8 = version_ >= 3831;  // 8-bit samples carry their 128 offset from 3831
    uint8_t* p = out;
    for (int64_t i = 0; i < n; ++i) {
        if (format_.channels == 2) {
            const int32_t first = ApeSub(x_[i], y_[i] / 2);
            const int32_t second = ApeAdd(first, y_[i]);
            if (bits == 16) {
                ApePutLe16(p, static_cast<uint32_t>(first));
                ApePutLe16(p + 2, static_cast<uint32_t>(second));
                p += 4;
            } else if (bits == 8) {
                const auto a = static_cast<uint8_t>(offset8 ? ApeSub(first, 128) : first);
                p[0] = a;
                p[1] = static_cast<uint8_t>(ApeAdd(a, y_[i]));
                p += 2;
            } else {
                Put24(p, first);
                Put24(p + 3, second);
                p += 6;
            }
        } else if (bits == 8) {
            *p++ = static_cast<uint8_t>(offset8 ? ApeSub(x_[i], 128) : x_[i]);
        } else if (bits == 24) {
            Put24(p, x_[i]);
            p += 3;
        } else {
            ApePutLe16(p, static_cast<uint32_t>(x_[i]));
            p += 2;
        }
    }
    return ~ApeCrc32Update(0xFFFFFFFFu, out, static_cast<size_t>(p - out));
}

// Returns the frame's block count, 0 past the last frame, or -1 for a frame that fails its check,
// after filling it with silence.
int64_t ApeLegacyUnpacker::DecodeFrame(uint8_t* out, int64_t frame) {
    if (frame < 0 || frame >= info_->Record().totalFrames) return 0;
    const int64_t blocks = info_->QueryInfo(ApeInfoId::FrameBlocks, frame);
    if (blocks <= 0 || blocks > blocksPerFrame_) return -1;
    SeekToFrame(frame);
    reader_->ClearDamage();
    uint32_t stored, codes = 0;
    if (flags_ & kApeFlagCrc) {
        stored = reader_->ReadBits(32);
        // From 3821 the CRC's top bit marks a following 32-bit word of codes, and the CRC itself
        // is compared on 31 bits, which is why crc is shifted below.
        if (version_ > 3820 && (stored & 0x80000000u)) {
            codes = reader_->ReadBits(32);
            stored &= 0x7FFFFFFFu;
        }
    } else {
        // Without a CRC: the sum of the absolute samples, as a Rice value with k = 30;
        // 0 marks a silent frame.
        uint32_t zeros = 0;
        // The unary part is capped at 64 zeros; then 30 raw bits follow, as a Rice value with k =
        // 30.
        for (; zeros < 64 && reader_->ReadBits(1) == 0 && !reader_->Damaged(); ++zeros) {
        }
        stored = (zeros << 30) | reader_->ReadBits(30);
        if (zeros >= 64) reader_->NoteDamage();
        if (stored == 0) codes = 3;
    }
    const bool stereo = format_.channels == 2;
    // Zeroing first means a channel the codes skip comes out as silence.
    std::fill(x_.begin(), x_.begin() + blocks, 0);
    std::fill(y_.begin(), y_.begin() + blocks, 0);
    if (stereo) {
        if ((codes & 3) != 3) {
            DecodeChannel(x_.data(), blocks, frame);
            if (!(codes & 4)) DecodeChannel(y_.data(), blocks, frame);
        }
    } else if (!(codes & 1)) {
        DecodeChannel(x_.data(), blocks, frame);
    }
    uint32_t crc = Unprepare(blocks, out);
    if (version_ > 3820) crc >>= 1;
    const uint32_t check = (flags_ & kApeFlagCrc) ? crc : ApeAbsoluteSumChecksum(x_.data(), y_.data(), format_.channels, blocks);
    if (check != stored || reader_->Damaged()) {
        // Silence in place of the frame; the next frame is found by its seek entry.
        std::memset(out, format_.bitsPerSample == 8 ? 128 : 0, static_cast<size_t>(blocks * blockAlign_));
        // Clearing lastFrame_ makes the next frame re-seek from the seek table instead of trusting
        // the bit position.
        lastFrame_ = -1;
        return -1;
    }
    lastFrame_ = frame;
    return blocks;
}

// Allocations in EnsureStarted and DecodeFrame may throw; these wrappers turn that into
// OutOfMemory.
ApeError ApeLegacyUnpacker::ReadBlocks(void* buffer, int64_t blocks, int64_t* blocksRead) {
    try {
        return Read(buffer, blocks, blocksRead);
    } catch (const std::bad_alloc&) {
        return ApeError::OutOfMemory;
    }
}

// Copies blocks from the buffered frame and decodes the next one whenever the buffer empties,
// stopping at the range end or at the last frame. A damaged frame returns FrameCrcMismatch, and
// its span is added to reported_ the first time its blocks are delivered.
ApeError ApeLegacyUnpacker::Read(void* buffer, int64_t blocks, int64_t* blocksRead) {
    if (blocksRead) *blocksRead = 0;
    if (!buffer || blocks < 0) return ApeError::BadParameter;
    const ApeError e = EnsureStarted();
    if (e != ApeError::Success) return e;
    const int64_t wanted = std::min(blocks, range_.finish - current_) * blockAlign_;
    auto* out = static_cast<uint8_t*>(buffer);
    ApeError result = ApeError::Success;
    int64_t delivered = 0;
    // reported_ lists only the damaged spans delivered by this call.
    reported_.clear();
    while (true) {
        const int64_t move = std::min(wanted - delivered, buffered_);
        if (move > 0) {
            std::memcpy(out + delivered, frameBuffer_.data() + bufferedAt_, static_cast<size_t>(move));
            bufferedAt_ += move;
            buffered_ -= move;
            delivered += move;
            if (bufferedDamage_) {
                result = ApeError::FrameCrcMismatch;  // once, with the silence's first block
                bufferedDamage_ = false;
                reported_.push_back(damagedSpan_);
            }
        }
        if (delivered >= wanted) break;
        const int64_t frame = nextFrame_++;
        int64_t got = DecodeFrame(frameBuffer_.data(), frame);
        if (got < 0) {
            // The frame's blocks are silence now; they count, and the damage is reported.
            got = std::max<int64_t>(info_->QueryInfo(ApeInfoId::FrameBlocks, frame), 0);
            bufferedDamage_ = got > 0;
            // The span is in blocks relative to the range, with its start clipped at 0. With 73728
            // blocks per frame, frame 2 and a range start of 100000, it is 47456 to 121184.
            damagedSpan_ = {std::max<int64_t>(frame * blocksPerFrame_ - range_.start, 0),
                            frame * blocksPerFrame_ - range_.start + got};
            // A damaged frame with no known blocks still makes the call fail, but adds no span.
            if (got == 0) result = ApeError::FrameCrcMismatch;
        }
        // Zero blocks means past the last frame, so the call returns what it has.
        if (got == 0) break;
        bufferedAt_ = 0;
        buffered_ = got * blockAlign_;
    }
    const int64_t count = delivered / blockAlign_;
    current_ += count;
    if (blocksRead) *blocksRead = count;
    return result;
}

ApeError ApeLegacyUnpacker::SeekToBlock(int64_t block) {
    try {
        return Seek(block);
    } catch (const std::bad_alloc&) {
        return ApeError::OutOfMemory;
    }
}

// Clamps the target into the range, decodes its frame at once and skips into it. With 73728 blocks
// per frame, block 100000 is frame 1 with 26272 blocks skipped. nextFrame_ then points past that
// frame for Read.
ApeError ApeLegacyUnpacker::Seek(int64_t block) {
    const ApeError e = EnsureStarted();
    if (e != ApeError::Success) return e;
    int64_t target = range_.start + std::max<int64_t>(block, 0);
    if (target >= range_.finish) target = range_.finish - 1;
    if (target < range_.start) target = range_.start;
    buffered_ = 0;
    bufferedDamage_ = false;
    const int64_t frame = target / blocksPerFrame_;
    const int64_t skip = target % blocksPerFrame_;
    nextFrame_ = frame + 1;
    int64_t blocks = DecodeFrame(frameBuffer_.data(), frame);
    if (blocks < 0) {
        blocks = std::max<int64_t>(info_->QueryInfo(ApeInfoId::FrameBlocks, frame), 0);
        // Damage is flagged only when some of the silent frame is still left to deliver.
        bufferedDamage_ = blocks > skip;
    }
    if (blocks > skip) {
        bufferedAt_ = skip * blockAlign_;
        buffered_ = (blocks - skip) * blockAlign_;
    }
    current_ = target;
    return ApeError::Success;
}

// Range-specific ids are answered first from this decoder's position; anything else goes to the
// file's own QueryInfo.
int64_t ApeLegacyUnpacker::QueryInfo(ApeInfoId id, int64_t value, void* buffer) {
    int64_t answer = -1;
    if (ApeRangeQuery(*info_, range_, current_, nextFrame_, id, value, buffer, &answer)) return answer;
    return info_->QueryInfo(id, value, buffer);
}
