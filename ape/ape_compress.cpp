/*
 * Encodes PCM into a file of the newest version. ApePacker collects input in a buffer one frame
 * long and hands each full frame to ApeFileWriter. ApeFileWriter records the frame's file offset
 * in the seek table and calls ApeFrameEncoder, which splits the PCM into channel values, runs them
 * through the predictors and passes the residuals to RangeBitWriter. RangeBitWriter range-codes
 * them into 32-bit words, streams out full buffers and hashes every byte it writes into MD5. Begin
 * writes the headers with a zeroed seek table, any number of frame writes follow, and End writes
 * out the last word, appends the terminating data, then seeks back to rewrite the descriptor,
 * header and seek table with final counts and the digest.
 */
#include "ape/ape_compress.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uint32_t kRangeTop = 0x80000000u;
constexpr uint32_t kRangeBottom = 0x800000u;  // normalise while the range is at most this
constexpr uint32_t kInitialKSum = 16384;

}  // namespace

RangeBitWriter::RangeBitWriter(IApeStream* stream) : stream_(stream), words_(kWords + 2, 0) {}

// ORs the byte in at the bit index, so that spot must still be zero, which WriteOut ensures by
// clearing words after it writes. Bytes fill each word from its most significant end: at bit 8 the
// shift is 16.
void RangeBitWriter::Put(uint32_t byte) {
    // Runs of carry-pending bytes are unbounded: the buffer is written out when full.
    if ((bitIndex_ >> 5) >= kWords) {
        const ApeError e = WriteOut(false);
        // Only the first error is kept; PutValue and FlushRange report it and clear it.
        if (error_ == ApeError::Success) error_ = e;
    }
    words_[bitIndex_ >> 5] |= (byte & 0xFF) << (24 - (bitIndex_ & 31));
    bitIndex_ += 8;
}

// low_ is kept to 31 bits, and its top byte (low_ >> 23) is the next output byte. held_ waits for
// a possible carry, and pending_ counts the 0xFF bytes that a carry would turn into 0x00.
void RangeBitWriter::Normalize() {
    while (range_ <= kRangeBottom) {
        // The top byte is at most 0xFE, so no carry can reach the held byte: it and any pending
        // 0xFF bytes are final.
        if (low_ < 0x7F800000u) {
            Put(held_);
            for (; pending_; --pending_) Put(0xFF);
            held_ = low_ >> 23;
        } else if (low_ & 0x80000000u) {
            Put(held_ + 1);
            for (; pending_; --pending_) Put(0x00);
            held_ = low_ >> 23;
        } else {
            ++pending_;
        }
        // The mask drops the carry bit, which has already been spent.
        low_ = (low_ << 8) & 0x7FFFFFFFu;
        range_ <<= 8;
    }
}

// The model totals are out of 65536, hence range_ >> 16. The interval narrows to the symbol's
// share and low_ moves to its start; the reader's DecodeSymbol undoes exactly this step.
void RangeBitWriter::EncodeSymbol(uint32_t s) {
    Normalize();
    const uint32_t r = range_ >> 16;
    range_ = r * (kApeModelB[s + 1] - kApeModelB[s]);
    low_ += r * kApeModelB[s];
}

// A uniform 16-bit value; it must be below 65536.
void RangeBitWriter::EncodeDirect16(uint32_t value) {
    Normalize();
    range_ >>= 16;
    low_ += range_ * value;
}

ApeError RangeBitWriter::PutValue(int32_t residual, uint32_t* ksum) {
    // Writes out early when fewer than 1024 bits remain in the buffer; Put still writes out by
    // itself if a run of carry bytes fills it.
    if (bitIndex_ > kBufferBytes * 8 - 1024) {
        const ApeError e = WriteOut(false);
        if (e != ApeError::Success) return e;
    }
    const uint32_t r = static_cast<uint32_t>(residual);
    // Folds the sign into the low bit: 3 becomes 5, -3 becomes 6, 0 stays 0. The reader's
    // SignedForm maps these back.
    const uint32_t v = residual > 0 ? 2 * r - 1 : 0u - 2 * r;
    const uint32_t k = *ksum;
    // The pivot comes from the sum before this value: a sum of 16384 gives 512.
    const uint32_t pivot = k > 63 ? k / 32 : 1;
    *ksum = k + ((v >> 1) + (v & 1)) - ((k + 16) >> 5);
    // For example, v 1300 with pivot 512 gives overflow 2 and base 276.
    const uint32_t overflow = v / pivot;
    const uint32_t base = v % pivot;
    // Symbol 63 is the escape: the overflow then follows as two 16-bit halves, high half first.
    if (overflow < 63) {
        EncodeSymbol(overflow);
    } else {
        EncodeSymbol(63);
        EncodeDirect16((overflow >> 16) & 0xFFFF);
        EncodeDirect16(overflow & 0xFFFF);
    }
    // The base is coded uniformly over the pivot.
    if (pivot < 65536) {
        Normalize();
        range_ /= pivot;
        low_ += base * range_;
    } else {
        // A pivot of 65536 or more is coded in two steps. Pivot 100000 has bit width 17, so split
        // is 2: the range is divided by 50001 first and then by 2, and the reader rebuilds the
        // base as a * split + c.
        const int bits = std::bit_width(pivot);
        const uint32_t split = 1u << (bits - 16);
        Normalize();
        range_ /= pivot / split + 1;
        low_ += (base / split) * range_;
        Normalize();
        range_ /= split;
        low_ += (base % split) * range_;
    }
    // Hands back, and clears, any error that Put met while coding this value.
    const ApeError e = error_;
    error_ = ApeError::Success;
    return e;
}

// Writes 32 raw bits at any bit position, across two words when unaligned. At bit 40 the shift is
// 8: the top 24 bits go into word 1 and the low 8 bits into the top of word 2.
ApeError RangeBitWriter::PutRaw32(uint32_t value) {
    if (bitIndex_ + 32 > kBufferBytes * 8) {
        const ApeError e = WriteOut(false);
        if (e != ApeError::Success) return e;
    }
    const uint32_t shift = bitIndex_ & 31;
    words_[bitIndex_ >> 5] |= value >> shift;
    if (shift) words_[(bitIndex_ >> 5) + 1] |= value << (32 - shift);
    bitIndex_ += 32;
    return ApeError::Success;
}

// Each frame's coder starts byte-aligned with a full range and no held or pending bytes.
void RangeBitWriter::ResetRange() {
    AlignToByte();
    low_ = 0;
    range_ = kRangeTop;
    held_ = 0;
    pending_ = 0;
}

// Settles the held and pending bytes with the carry decided, then writes one above low_'s top
// byte, followed by three zero bytes.
ApeError RangeBitWriter::FlushRange() {
    Normalize();
    const uint32_t last = (low_ >> 23) + 1;
    if (low_ >= 0x7F800000u) {
        Put(held_ + 1);
        for (; pending_; --pending_) Put(0x00);
    } else {
        Put(held_);
        for (; pending_; --pending_) Put(0xFF);
    }
    Put(last);
    for (int i = 0; i < 3; ++i) Put(0);
    const ApeError e = error_;
    error_ = ApeError::Success;
    return e;
}

// A final write also sends the partial last word. Otherwise only whole words go out and the
// partial word moves to the front: at bit 100, three words are written, word 3 becomes word 0 and
// the bit index becomes 4.
ApeError RangeBitWriter::WriteOut(bool final) {
    const uint32_t whole = bitIndex_ >> 5;
    const uint32_t count = final ? whole + 1 : whole;
    if (count == 0) return ApeError::Success;
    std::vector<uint8_t> bytes(size_t{count} * 4);
    // Written little-endian so that MD5 sees exactly the bytes that reach the file.
    for (uint32_t w = 0; w < count; ++w) ApePutLe32(&bytes[4 * w], words_[w]);
    md5_.Update(bytes.data(), bytes.size());
    bytesWritten_ += static_cast<int64_t>(bytes.size());
    size_t written = 0;
    const ApeError e = stream_->Write(bytes.data(), bytes.size(), &written);
    // After a final write the buffer is empty and the next write starts at word 0.
    if (final) {
        std::fill(words_.begin(), words_.end(), 0u);
        bitIndex_ = 0;
    } else {
        words_[0] = words_[whole];
        std::fill(words_.begin() + 1, words_.end(), 0u);
        bitIndex_ &= 31;
    }
    return e == ApeError::Success ? ApeError::Success : ApeError::WriteFailed;
}

// --- Frame encoder -------------------------------------------------------------------

ApeFrameEncoder::ApeFrameEncoder(IApeStream* stream, const ApeWaveFormat& format, int64_t blocksPerFrame,
                                 std::unique_ptr<IApePredictor> x, std::unique_ptr<IApePredictor> y)
    : writer_(stream),
      format_(format),
      predictorX_(std::move(x)),
      predictorY_(std::move(y)),
      x_(static_cast<size_t>(blocksPerFrame)),
      y_(static_cast<size_t>(blocksPerFrame)) {}

std::unique_ptr<ApeFrameEncoder> ApeFrameEncoder::Create(IApeStream* stream, const ApeWaveFormat& format,
                                                         int64_t blocksPerFrame, int32_t level, bool narrowStage) {
    const bool wide = !narrowStage && ApeUsesWidePrediction(level, format.bitsPerSample, format.channels);
    auto x = CreateApeEncodePredictor(level, wide);
    auto y = CreateApeEncodePredictor(level, wide);
    if (!x || !y) return nullptr;
    return std::unique_ptr<ApeFrameEncoder>(
        new ApeFrameEncoder(stream, format, blocksPerFrame, std::move(x), std::move(y)));
}

void ApeFrameEncoder::PrepareBlocks(const uint8_t* raw, int64_t blocks, const ApeWaveFormat& format, int32_t* x,
                                    int32_t* y, uint32_t* crcWord, uint32_t* codes) {
    const int channels = format.channels;
    const int bytes = format.bitsPerSample / 8;
    const int64_t total = blocks * format.blockAlign;
    // The CRC covers the frame's raw PCM bytes. The stored word is the finished CRC shifted right
    // by one, with its top bit set when a codes word follows.
    const uint32_t crc = ApeCrc32Update(0xFFFFFFFFu, raw, static_cast<size_t>(total));
    // 8-bit samples are unsigned with an offset of 128. 24-bit samples are sign-extended: 0xFFFFFF
    // becomes 0x7FFFFF - 0x800000 = -1.
    auto sample = [&](const uint8_t* p) -> int32_t {
        if (bytes == 1) return int32_t{p[0]} - 128;
        if (bytes == 2) return static_cast<int16_t>(p[0] | (p[1] << 8));
        const int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
        return (v ^ 0x800000) - 0x800000;
    };
    uint32_t c = 0;
    if (channels == 2) {
        bool firstZero = true, secondZero = true, sideZero = true;
        for (int64_t i = 0; i < blocks; ++i) {
            const uint8_t* p = raw + i * 2 * bytes;
            const int32_t f = sample(p);
            const int32_t s = sample(p + bytes);
            // Stereo turns into a difference and a midpoint: with f 10 and s 3, y is -7 and x is
            // 10 + (-3) = 7, since the division truncates toward zero.
            y[i] = s - f;
            x[i] = f + y[i] / 2;
            firstZero &= f == 0;
            secondZero &= s == 0;
            sideZero &= y[i] == 0;
        }
        // Zero-channel codes are set only for 16-bit input.
        if (bytes == 2) c = (secondZero ? kApeSecondChannelZero : 0) | (firstZero ? kApeFirstChannelZero : 0) |
                            (sideZero ? kApeSideZero : 0);
    } else {
        bool zero = true;
        for (int64_t i = 0; i < blocks; ++i) {
            x[i] = sample(raw + i * bytes);
            zero &= x[i] == 0;
        }
        // A silent mono frame is marked with the second-channel-zero code.
        if (bytes == 2 && zero) c = kApeSecondChannelZero;
    }
    *codes = c;
    *crcWord = (c ? 0x80000000u : 0u) | (~crc >> 1);
}

ApeError ApeFrameEncoder::EncodeFrame(const uint8_t* data, int64_t bytes) {
    if (!data) return ApeError::BadParameter;
    // Each frame starts on a byte boundary of the shared buffer.
    writer_.AlignToByte();
    // The block count is capped at the frame buffers' size.
    const int64_t blocks = std::min<int64_t>(bytes / format_.blockAlign, static_cast<int64_t>(x_.size()));
    uint32_t crcWord = 0, codes = 0;
    PrepareBlocks(data, blocks, format_, x_.data(), y_.data(), &crcWord, &codes);
    // The CRC word always comes first; the codes word follows only when it is non-zero, which the
    // CRC word's top bit tells the reader.
    ApeError e = writer_.PutRaw32(crcWord);
    if (e == ApeError::Success && codes) e = writer_.PutRaw32(codes);
    if (e != ApeError::Success) return e;

    predictorX_->Flush();
    predictorY_->Flush();
    // The running sums restart at 16384 for each frame, the same value as the reader's
    // ApeAdaptiveState default.
    uint32_t ksumX = kInitialKSum, ksumY = kInitialKSum;
    writer_.ResetRange();
    if (format_.channels == 2) {
        if ((codes & 3) == 3) {
            // Both channels silent: nothing is coded.
        } else if (codes & kApeSideZero) {
            // With the side channel zero, only x is coded.
            for (int64_t i = 0; i < blocks && e == ApeError::Success; ++i)
                e = writer_.PutValue(predictorX_->Process(x_[i], 0), &ksumX);
        } else {
            // Within each block Y is coded before X: Y's predictor receives the previous block's x
            // and X's predictor the current y. The reader's pair decoding must take them in this
            // same order.
            int32_t lastX = 0;
            for (int64_t i = 0; i < blocks && e == ApeError::Success; ++i) {
                e = writer_.PutValue(predictorY_->Process(y_[i], lastX), &ksumY);
                if (e == ApeError::Success) e = writer_.PutValue(predictorX_->Process(x_[i], y_[i]), &ksumX);
                lastX = x_[i];
            }
        }
    } else if (!(codes & kApeSecondChannelZero)) {
        for (int64_t i = 0; i < blocks && e == ApeError::Success; ++i)
            e = writer_.PutValue(predictorX_->Process(x_[i], 0), &ksumX);
    }
    if (e != ApeError::Success) return e;
    // Closes this frame's range coding; the bytes stay in the writer's buffer, and the next frame
    // continues after them.
    return writer_.FlushRange();
}

// --- File writer -----------------------------------------------------------------------

int64_t ApeBlocksPerFrame(int32_t level) {
    // Blocks per frame for each compression level; any other level gives 0.
    switch (level) {
        case 1000:
        case 2000:
        case 3000: return 73728;
        case 4000: return 294912;
        case 5000: return 1179648;
        default: return 0;
    }
}

ApeError ApeFileWriter::Begin(IApeStream* stream, const ApeWaveFormat& format, int64_t maxAudioBytes,
                              int32_t level, const void* headerData, int64_t headerBytes, bool narrowStage) {
    if (!stream) return ApeError::BadParameter;
    if (format.channels != 1 && format.channels != 2) return ApeError::UnsupportedChannels;
    if (format.bitsPerSample != 8 && format.bitsPerSample != 16 && format.bitsPerSample != 24)
        return ApeError::UnsupportedBits;
    if (format.sampleRate == 0 || format.blockAlign != format.channels * (format.bitsPerSample / 8))
        return ApeError::BadParameter;
    // The format records at most what a WAV header can describe; refuse more before
    // writing anything, so that a long source never fails halfway.
    if (maxAudioBytes > kApeMaxWavDataBytes) return ApeError::BadParameter;
    if (headerBytes > 0 && !headerData) return ApeError::BadParameter;
    if (headerBytes > 0xFFFFFF) return ApeError::BadParameter;
    // Begin writes the headers at offset 0 and End seeks back to 0 to rewrite them, so the stream
    // must start there.
    if (stream->Position() != 0) return ApeError::BadParameter;
    blocksPerFrame_ = ApeBlocksPerFrame(level);
    encoder_ = ApeFrameEncoder::Create(stream, format, blocksPerFrame_, level, narrowStage);
    if (!encoder_) return ApeError::BadParameter;
    stream_ = stream;
    format_ = format;
    // With the size unknown, the seek table is sized for the largest allowed data. For example,
    // 1,000,000 bytes at blockAlign 4 and level 2000 is 250000 blocks, which needs 4 entries of
    // 73728 blocks.
    const int64_t bytes = maxAudioBytes < 0 ? kApeMaxWavDataBytes : maxAudioBytes;
    const int64_t blocks = bytes / format.blockAlign;
    seekTable_.assign(static_cast<size_t>((blocks + blocksPerFrame_ - 1) / blocksPerFrame_), 0);
    framesWritten_ = 0;
    // Starting full lets the first frame be a short one.
    lastFrameBlocks_ = blocksPerFrame_;

    descriptor_ = ApeDescriptor{};
    descriptor_.version = kApeNewestVersion;
    descriptor_.descriptorBytes = ApeDescriptor::kSize;
    descriptor_.headerBytes = ApeHeader::kSize;
    descriptor_.seekTableBytes = static_cast<uint32_t>(seekTable_.size() * 4);
    descriptor_.wavHeaderBytes = headerBytes > 0 ? static_cast<uint32_t>(headerBytes) : 0;
    header_ = ApeHeader{};
    header_.compressionLevel = static_cast<uint16_t>(level);
    // A negative header size stores no header; the flag tells the decoder to build one.
    header_.formatFlags = headerBytes < 0 ? kApeFlagCreateWavHeader : 0;
    header_.blocksPerFrame = static_cast<uint32_t>(blocksPerFrame_);
    header_.bitsPerSample = format.bitsPerSample;
    header_.channels = format.channels;
    header_.sampleRate = format.sampleRate;
    return WriteStartHeaders(headerData, headerBytes);
}

ApeError ApeFileWriter::WriteStartHeaders(const void* headerData, int64_t headerBytes) {
    std::vector<uint8_t> out;
    const auto d = descriptor_.Serialise();
    const auto h = header_.Serialise();
    out.insert(out.end(), d.begin(), d.end());
    out.insert(out.end(), h.begin(), h.end());
    // A zeroed seek table holds its place until End writes the real one.
    out.resize(out.size() + seekTable_.size() * 4, 0);
    if (headerData && headerBytes > 0) {
        const auto* p = static_cast<const uint8_t*>(headerData);
        out.insert(out.end(), p, p + headerBytes);
        // The stored WAV header is the first thing that MD5 sees.
        encoder_->Writer().Md5().Update(p, static_cast<size_t>(headerBytes));
    }
    size_t written = 0;
    return stream_->Write(out.data(), out.size(), &written) == ApeError::Success ? ApeError::Success
                                                                                 : ApeError::WriteFailed;
}

ApeError ApeFileWriter::EncodeFrame(const uint8_t* data, int64_t bytes) {
    if (!encoder_) return ApeError::OutOfMemory;
    const int64_t blocks = bytes / format_.blockAlign;
    if (blocks < 1 || blocks > blocksPerFrame_) return ApeError::BadParameter;
    // A short frame may not follow another short frame.
    if (blocks < blocksPerFrame_ && lastFrameBlocks_ < blocksPerFrame_) return ApeError::Undefined;
    RangeBitWriter& writer = encoder_->Writer();
    // Aligned first, so that the offset is the frame's first byte.
    writer.AlignToByte();
    if (framesWritten_ >= static_cast<int64_t>(seekTable_.size())) return ApeError::SeekTableFull;
    // Seek entries are 32-bit offsets from the start of the file.
    const int64_t entry = stream_->Position() + writer.BitIndex() / 8;
    // The entry is the bytes already in the stream plus the bytes still in the writer's buffer.
    if (entry < 0 || entry > int64_t{0xFFFFFFFF}) return ApeError::SeekTableFull;
    seekTable_[static_cast<size_t>(framesWritten_)] = static_cast<uint32_t>(entry);
    const ApeError e = encoder_->EncodeFrame(data, blocks * format_.blockAlign);
    if (e != ApeError::Success) return e;
    ++framesWritten_;
    // Read by End for the final frame's size and by the short-frame check above.
    lastFrameBlocks_ = blocks;
    return ApeError::Success;
}

ApeError ApeFileWriter::End(const void* terminatingData, int64_t terminatingBytes, int64_t wavTerminatingBytes) {
    if (!encoder_) return ApeError::OutOfMemory;
    if (terminatingBytes < 0 || wavTerminatingBytes < 0 || wavTerminatingBytes > terminatingBytes ||
        (terminatingBytes > 0 && !terminatingData) || terminatingBytes > 0xFFFFFFFF)
        return ApeError::BadParameter;
    RangeBitWriter& writer = encoder_->Writer();
    // The last frame's bytes, through the word they end in; a file without frames has none.
    ApeError e = framesWritten_ > 0 ? writer.WriteOut(true) : ApeError::Success;
    if (e != ApeError::Success) return e;
    // The frame data ends here; the terminating bytes come after it.
    const int64_t end = stream_->Position();
    if (terminatingBytes > 0) {
        const auto* p = static_cast<const uint8_t*>(terminatingData);
        // All terminating bytes are written, but only their WAV part is hashed.
        writer.Md5().Update(p, static_cast<size_t>(wavTerminatingBytes));
        size_t written = 0;
        if (stream_->Write(p, static_cast<size_t>(terminatingBytes), &written) != ApeError::Success)
            return ApeError::WriteFailed;
    }
    header_.finalFrameBlocks = static_cast<uint32_t>(framesWritten_ ? lastFrameBlocks_ : 0);
    header_.totalFrames = static_cast<uint32_t>(framesWritten_);
    descriptor_.terminatingBytes = static_cast<uint32_t>(wavTerminatingBytes);
    // The frame data's size is the end position less the parts before it, stored as low and high
    // 32-bit halves.
    const int64_t frameData = end - descriptor_.descriptorBytes - descriptor_.headerBytes -
                              descriptor_.seekTableBytes - descriptor_.wavHeaderBytes;
    descriptor_.frameDataBytes = static_cast<uint32_t>(frameData);
    descriptor_.frameDataBytesHigh = static_cast<uint32_t>(frameData >> 32);

    const auto h = header_.Serialise();
    std::vector<uint8_t> table(seekTable_.size() * 4);
    for (size_t i = 0; i < seekTable_.size(); ++i) ApePutLe32(&table[4 * i], seekTable_[i]);
    // The header and seek table are hashed last, after the audio; the descriptor, which carries
    // the digest, is not hashed.
    writer.Md5().Update(h.data(), h.size());
    writer.Md5().Update(table.data(), table.size());
    descriptor_.md5 = writer.Md5().Final();
    const auto d = descriptor_.Serialise();

    std::vector<uint8_t> out(d.begin(), d.end());
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), table.begin(), table.end());
    size_t written = 0;
    // Rewrites the start of the file in place; the seek table's size was fixed at Begin, so the
    // stored WAV header that follows it stays in place.
    if (stream_->Seek(0, ApeSeekOrigin::Begin) != ApeError::Success ||
        stream_->Write(out.data(), out.size(), &written) != ApeError::Success)
        return ApeError::WriteFailed;
    // Goes back to the end, so that later writes append.
    e = stream_->Seek(0, ApeSeekOrigin::End);
    // Without an encoder, any further call returns OutOfMemory.
    encoder_.reset();
    return e == ApeError::Success ? ApeError::Success : ApeError::WriteFailed;
}

// --- Packer ----------------------------------------------------------------------------

ApePacker::~ApePacker() = default;

ApeError ApePacker::BeginFile(const std::wstring& path, const ApeWaveFormat& format, int64_t maxAudioBytes,
                              int32_t level, const void* headerData, int64_t headerBytes) {
    auto file = std::make_unique<ApeFileStream>();
    if (file->Create(path) != ApeError::Success) return ApeError::CannotCreateOutput;
    const ApeError e = BeginStream(file.get(), format, maxAudioBytes, level, headerData, headerBytes);
    if (e != ApeError::Success) {
        file->Delete();  // nothing half-made is left behind
        return e;
    }
    // The stream is kept only after a successful start, and EndFile closes it.
    ownedStream_ = std::move(file);
    return ApeError::Success;
}

ApeError ApePacker::BeginStream(IApeStream* stream, const ApeWaveFormat& format, int64_t maxAudioBytes,
                                int32_t level, const void* headerData, int64_t headerBytes) {
    // Any earlier writer is dropped first, so a failed start leaves the packer without one.
    writer_.reset();
    buffer_.clear();
    auto writer = std::make_unique<ApeFileWriter>();
    const ApeError e = writer->Begin(stream, format, maxAudioBytes, level, headerData, headerBytes, narrowStage_);
    if (e != ApeError::Success) return e;
    blockAlign_ = format.blockAlign;
    // The buffer holds exactly one frame.
    buffer_.assign(static_cast<size_t>(writer->BlocksPerFrame() * blockAlign_), 0);
    consumed_ = filled_ = dropped_ = 0;
    acquired_ = false;
    writer_ = std::move(writer);
    return ApeError::Success;
}

ApeError ApePacker::PutBytes(const void* data, int64_t bytes) {
    if (!writer_) return ApeError::OutOfMemory;
    if (bytes < 0 || (bytes > 0 && !data)) return ApeError::BadParameter;
    const auto* in = static_cast<const uint8_t*>(data);
    int64_t taken = 0;
    // Copies in chunks through Acquire and Release, so that each frame is encoded as soon as it
    // fills.
    while (taken < bytes) {
        int64_t room = 0;
        uint8_t* at = AcquireBuffer(&room);
        // Without room, the acquisition is undone and the call fails.
        if (!at || room <= 0) {
            if (at) acquired_ = false;
            return ApeError::Undefined;
        }
        const int64_t n = std::min(room, bytes - taken);
        std::memcpy(at, in + taken, static_cast<size_t>(n));
        taken += n;
        const ApeError e = ReleaseBuffer(n, true);
        if (e != ApeError::Success) return e;
    }
    return ApeError::Success;
}

int64_t ApePacker::FreeBufferBytes() {
    return static_cast<int64_t>(buffer_.size()) - filled_;
}

uint8_t* ApePacker::AcquireBuffer(int64_t* bytesAvailable) {
    if (bytesAvailable) *bytesAvailable = 0;
    // Only one acquisition may be open: while one is, the result is null.
    if (!writer_ || acquired_) return nullptr;
    acquired_ = true;
    if (bytesAvailable) *bytesAvailable = FreeBufferBytes();
    return buffer_.data() + filled_;
}

ApeError ApePacker::ReleaseBuffer(int64_t bytesAdded, bool process) {
    if (!acquired_) return ApeError::Undefined;
    acquired_ = false;
    // The acquisition closes even when the count is refused.
    if (bytesAdded < 0 || bytesAdded > FreeBufferBytes()) return ApeError::BadParameter;
    filled_ += bytesAdded;
    return process ? ProcessBuffer(false) : ApeError::Success;
}

ApeError ApePacker::PullFromSource(IApeUnpacker* source, int64_t maxBytes, int64_t* bytesAdded) {
    if (!source) return ApeError::BadParameter;
    if (bytesAdded) *bytesAdded = 0;
    int64_t room = 0;
    uint8_t* at = AcquireBuffer(&room);
    if (!at || room <= 0) {
        if (at) acquired_ = false;
        return ApeError::OutOfMemory;
    }
    int64_t added = 0;
    const int64_t toFill = static_cast<int64_t>(buffer_.size()) - (filled_ - consumed_);
    if (toFill >= 1) {
        int64_t n = (maxBytes > 0 && maxBytes < room) ? maxBytes : room;
        // Rounded down to whole blocks: 10 bytes at blockAlign 4 give 8 bytes, that is 2 blocks.
        n = std::min(n, toFill) / blockAlign_ * blockAlign_;
        int64_t blocks = 0;
        if (n > 0 && source->ReadBlocks(at, n / blockAlign_, &blocks) != ApeError::Success) {
            acquired_ = false;
            return ApeError::ReadFailed;
        }
        // Counts the blocks actually read, which are fewer at the source's end.
        added = blocks * blockAlign_;
    }
    if (bytesAdded) *bytesAdded = added;
    // Even with nothing added, this releases the acquisition.
    return ReleaseBuffer(added, true);
}

ApeError ApePacker::ProcessBuffer(bool final) {
    if (!writer_ || buffer_.empty()) return ApeError::Undefined;
    const int64_t frameBytes = static_cast<int64_t>(buffer_.size());
    // A final pass also encodes a last, partial frame; otherwise only full frames are encoded.
    const int64_t threshold = final ? 0 : frameBytes;
    while (filled_ - consumed_ >= threshold) {
        // Whole blocks only: a partial block at the very end has no samples to code.
        const int64_t c = std::min(frameBytes, filled_ - consumed_) / blockAlign_ * blockAlign_;
        // With threshold 0 the loop condition always holds, so this break is what ends a final
        // pass.
        if (c == 0) break;
        const ApeError e = writer_->EncodeFrame(buffer_.data() + consumed_, c);
        if (e != ApeError::Success) return e;
        consumed_ += c;
    }
    if (final) {
        // Bytes of an incomplete block at the end are never coded; dropped_ counts them.
        dropped_ = filled_ - consumed_;
        consumed_ = filled_;
    }
    // Leftover bytes move to the front, so that filled_ counts from zero again.
    std::memmove(buffer_.data(), buffer_.data() + consumed_, static_cast<size_t>(filled_ - consumed_));
    filled_ -= consumed_;
    consumed_ = 0;
    return ApeError::Success;
}

ApeError ApePacker::EndFile(const void* terminatingData, int64_t terminatingBytes, int64_t wavTerminatingBytes) {
    if (!writer_) return ApeError::OutOfMemory;
    ApeError e = ProcessBuffer(true);
    if (e == ApeError::Success) e = writer_->End(terminatingData, terminatingBytes, wavTerminatingBytes);
    // The owned stream is closed only on success; the writer is dropped in every case, so another
    // Begin is needed.
    if (e == ApeError::Success && ownedStream_) ownedStream_->Close();
    writer_.reset();
    return e;
}

std::unique_ptr<IApePacker> CreateApePacker(ApeError* error) {
    if (error) *error = ApeError::Success;
    // Always succeeds; the format is chosen later by BeginFile or BeginStream.
    return std::make_unique<ApePacker>();
}
