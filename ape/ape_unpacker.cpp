#include "ape/ape_unpacker.h"

#include <algorithm>
#include <cstring>

#include "ape/ape_checksum.h"

namespace {

constexpr int64_t kChunkBlocks = 4096;  // blocks decoded between two writes to the FIFO
// Of a frame the end of the file cuts, the blocks are decoded in steps from its start, and the
// whole steps decoded before its bits ran out are kept: as many as FFmpeg's decoder, which works
// through a frame in steps of this size, gives of it.
constexpr int64_t kCutFrameSteps = 4608;
constexpr int64_t kMostChunkBlocks = std::max(kChunkBlocks, kCutFrameSteps);

void Put24(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

}  // namespace

// --- FIFO ----------------------------------------------------------------------------

void ApeByteFifo::Create(size_t capacity) {
    buffer_.assign(capacity, 0);
    head_ = tail_ = 0;
}

uint8_t* ApeByteFifo::Reserve(size_t bytes) {
    if (buffer_.size() - tail_ < bytes) {
        std::memmove(buffer_.data(), buffer_.data() + head_, Used());
        tail_ -= head_;
        head_ = 0;
    }
    return buffer_.size() - tail_ >= bytes ? buffer_.data() + tail_ : nullptr;
}

size_t ApeByteFifo::Get(uint8_t* out, size_t bytes) {
    const size_t n = std::min(bytes, Used());
    std::memcpy(out, buffer_.data() + head_, n);
    head_ += n;
    if (head_ == tail_) head_ = tail_ = 0;
    return n;
}

void ApeByteFifo::RemoveTail(size_t bytes) {
    tail_ -= std::min(bytes, Used());
}

// --- Ranges ----------------------------------------------------------------------------

ApeBlockRange ApeBlockRange::Clamp(int64_t start, int64_t finish, int64_t totalBlocks) {
    ApeBlockRange r;
    r.start = std::clamp<int64_t>(start, 0, totalBlocks);
    r.finish = finish < 0 ? totalBlocks : std::min(finish, totalBlocks);
    r.finish = std::max(r.finish, r.start);  // a finish before the start is an empty range
    r.ranged = !(r.start == 0 && r.finish == totalBlocks);
    return r;
}

bool ApeRangeQuery(ApeStreamInfo& info, const ApeBlockRange& range, int64_t current, int64_t bitrateFrame,
                   ApeInfoId id, int64_t value, void* buffer, int64_t* answer) {
    const ApeStreamRecord& r = info.Record();
    const int64_t rate = r.sampleRate;
    switch (id) {
        case ApeInfoId::CurrentBlock: *answer = current - range.start; return true;
        case ApeInfoId::CurrentMs: *answer = rate < 1 ? 0 : current * 1000 / rate; return true;
        case ApeInfoId::RangeBlocks: *answer = range.finish - range.start; return true;
        case ApeInfoId::RangeEndBlock:
            *answer = range.finish;
            return true;
        case ApeInfoId::RangeLengthMs: *answer = rate < 1 ? 0 : (range.finish - range.start) * 1000 / rate; return true;
        case ApeInfoId::CurrentBitrate: *answer = info.QueryInfo(ApeInfoId::FrameBitrate, bitrateFrame); return true;
        case ApeInfoId::RangeAverageBitrate: {
            if (!range.ranged) {
                *answer = info.QueryInfo(ApeInfoId::AverageBitrate);
                return true;
            }
            // Each frame the range overlaps counts with the share of its blocks inside it.
            const int64_t per = r.blocksPerFrame;
            double bytes = 0;
            for (int64_t f = range.start / per; f < r.totalFrames && f * per < range.finish; ++f) {
                const int64_t blocks = info.QueryInfo(ApeInfoId::FrameBlocks, f);
                const int64_t inside = std::min(range.finish, f * per + blocks) - std::max(range.start, f * per);
                if (blocks > 0 && inside > 0)
                    bytes += double(std::max<int64_t>(info.QueryInfo(ApeInfoId::FrameBytes, f), 0)) * double(inside) / double(blocks);
            }
            const int64_t ms = rate < 1 ? 0 : (range.finish - range.start) * 1000 / rate;
            *answer = ms == 0 ? 0 : int64_t(bytes * 8 / double(ms));
            return true;
        }
        default: break;
    }
    if (!range.ranged) return false;
    switch (id) {
        case ApeInfoId::WavHeaderBytes: *answer = kApeWavHeaderBytes; return true;
        case ApeInfoId::WavTerminatingBytes:
        case ApeInfoId::WavTerminatingData: *answer = 0; return true;
        case ApeInfoId::WavHeaderData:
            if (!buffer || value < static_cast<int64_t>(kApeWavHeaderBytes)) {
                *answer = -1;
            } else {
                *answer = FillPcmWaveHeader(static_cast<uint8_t*>(buffer), r.blockAlign * (range.finish - range.start),
                                            info.WaveFormat(), 0) == ApeError::Success
                              ? 0
                              : -1;
            }
            return true;
        default: return false;
    }
}

int64_t ApeDataEnd(ApeStreamInfo& info) {
    const int64_t size = info.QueryInfo(ApeInfoId::ApeTotalBytes);
    if (size <= 0) return size;
    return size - info.QueryInfo(ApeInfoId::WavTerminatingBytes) - info.TagBytes();
}

// --- Decoder ---------------------------------------------------------------------------

ApeUnpacker::ApeUnpacker(ApeError* error, std::unique_ptr<ApeStreamInfo> info, int64_t start, int64_t finish)
    : info_(std::move(info)) {
    *error = ApeError::Success;
    if (!info_ || info_->QueryInfo(ApeInfoId::FileVersion) < 3930) {
        *error = ApeError::Undefined;
        return;
    }
    const ApeStreamRecord& r = info_->Record();
    format_ = info_->WaveFormat();
    blockAlign_ = r.blockAlign;
    version_ = r.fileVersion;
    blocksPerFrame_ = r.blocksPerFrame;
    range_ = ApeBlockRange::Clamp(start, finish, r.totalBlocks);
    // Stereo 24-bit level 5000: files of version 3990 compute the stage in 64 bits, older
    // encoders in 32; a frame that fails is tried once with the other.
    wideCapable_ = ApeUsesWidePrediction(r.compressionLevel, r.bitsPerSample, r.channels);
    wide_ = wideCapable_ && version_ >= 3990;
}

ApeUnpacker::~ApeUnpacker() = default;

ApeError ApeUnpacker::MakePredictors(bool wide) {
    const int32_t level = info_->Record().compressionLevel;
    predictorX_ = CreateApeDecodePredictor(level, version_, wide);
    predictorY_ = CreateApeDecodePredictor(level, version_, wide);
    return predictorX_ && predictorY_ ? ApeError::Success : ApeError::BadInputFile;
}

ApeError ApeUnpacker::EnsureStarted() {
    if (started_) return ApeError::Success;
    fifo_.Create(static_cast<size_t>((blocksPerFrame_ + kMostChunkBlocks) * blockAlign_));
    reader_ = std::make_unique<ApeRangeReader>(info_->Stream(), version_, ApeDataEnd(*info_));
    const ApeError e = MakePredictors(wide_);
    if (e != ApeError::Success) return e;
    x_.assign(static_cast<size_t>(kMostChunkBlocks), 0);
    y_.assign(static_cast<size_t>(kMostChunkBlocks), 0);
    chunkBlocks_ = kChunkBlocks;
    started_ = true;
    return Seek(0);
}

void ApeUnpacker::SeekToFrame(int64_t frame) {
    if (frame < 0 || frame >= info_->Record().totalFrames) return;
    const int64_t p = info_->QueryInfo(ApeInfoId::SeekByte, frame);
    const int64_t first = info_->QueryInfo(ApeInfoId::SeekByte, 0);
    // Frames lie on byte boundaries of a stream of 32-bit words that starts at frame 0.
    const int64_t r = ((p - first) % 4 + 4) % 4;
    reader_->RefillAt(p - r, static_cast<uint32_t>(r * 8));
}

int64_t ApeUnpacker::FrameEnd(int64_t frame) {
    if (frame + 1 < info_->Record().totalFrames) return info_->QueryInfo(ApeInfoId::SeekByte, frame + 1);
    // The last frame ends where the frame data the descriptor counts does; an older file, which
    // counts none, holds it when it holds a byte of it.
    const std::vector<uint8_t>& bytes = info_->Record().descriptor;
    const int64_t start = info_->QueryInfo(ApeInfoId::SeekByte, frame);
    if (bytes.size() != ApeDescriptor::kSize) return start + 1;
    const ApeDescriptor d = ApeDescriptor::Parse(bytes.data());
    const int64_t data = static_cast<int64_t>((uint64_t{d.frameDataBytesHigh} << 32) | d.frameDataBytes);
    return std::max(info_->QueryInfo(ApeInfoId::SeekByte, 0) + data, start + 1);
}

void ApeUnpacker::StartFrame() {
    runningCrc_ = 0xFFFFFFFFu;
    reader_->ClearDamage();
    storedCrc_ = reader_->ReadBits(32);
    bad_ = false;
    codes_ = 0;
    if (version_ > 3820 && (storedCrc_ & 0x80000000u)) {
        codes_ = reader_->ReadBits(32);
        storedCrc_ &= 0x7FFFFFFFu;
    }
    predictorX_->Flush();
    predictorY_->Flush();
    stateX_ = ApeAdaptiveState{};
    stateY_ = ApeAdaptiveState{};
    reader_->StartRange();
    lastX_ = 0;
    heldBlocks_ = 0;
    const int64_t fileBytes = info_->QueryInfo(ApeInfoId::ApeTotalBytes);
    chunkBlocks_ = fileBytes > 0 && FrameEnd(frameIndex_) > fileBytes ? kCutFrameSteps : kChunkBlocks;
}

void ApeUnpacker::DecodeBlocks(int64_t blocks) {
    const bool stereo = format_.channels == 2;
    for (int64_t done = 0; done < blocks;) {
        const int64_t inFrame = blocksDecoded_ - frameIndex_ * blocksPerFrame_;
        const int64_t n = std::min(chunkBlocks_ - inFrame % chunkBlocks_, blocks - done);
        int32_t* x = x_.data();
        int32_t* y = y_.data();
        // The chunk's residuals first, then the prediction stages over them.
        if (stereo) {
            if ((codes_ & 3) == 3) {
                std::fill(x, x + n, 0);
                std::fill(y, y + n, 0);
            } else if (codes_ & 4) {
                reader_->DecodeAdaptiveMany(stateX_, x, n);
                predictorX_->DecodeFilters(x, n);
                predictorX_->DecodeStages(x, n);
                std::fill(y, y + n, 0);
            } else if (version_ < 3950) {
                reader_->DecodeAdaptivePairs(stateX_, stateY_, x, y, n);
                predictorX_->DecodeFilters(x, n);
                predictorY_->DecodeFilters(y, n);
                predictorX_->DecodeStages(x, n);
                predictorY_->DecodeStages(y, n);
            } else {
                reader_->DecodeAdaptivePairs(stateY_, stateX_, y, x, n);
                predictorY_->DecodeFilters(y, n);
                predictorX_->DecodeFilters(x, n);
                ApeDecodeStereoStages(*predictorY_, *predictorX_, y, x, n, &lastX_);
            }
        } else if (codes_ & 1) {
            std::fill(x, x + n, 0);
        } else {
            reader_->DecodeAdaptiveMany(stateX_, x, n);
            predictorX_->DecodeFilters(x, n);
            predictorX_->DecodeStages(x, n);
        }
        uint8_t* out = fifo_.Reserve(static_cast<size_t>(n * blockAlign_));
        if (!out) {
            bad_ = true;
            return;
        }
        const bool inRange = Unprepare(x, y, n, out);
        const int64_t written = inRange ? n : 0;
        runningCrc_ = ApeCrc32Update(runningCrc_, out, static_cast<size_t>(written * blockAlign_));
        fifo_.Commit(static_cast<size_t>(written * blockAlign_));
        blocksDecoded_ += written;
        done += n;
        // (A step decoded in two reads counts once it is whole.)
        if (!reader_->PastData() && (inFrame + written) % chunkBlocks_ == 0) heldBlocks_ = inFrame + written;
        // A sample out of range, or damage the reader met: the frame fails, no need to go on.
        if (!inRange || reader_->Damaged()) {
            bad_ = true;
            return;
        }
    }
}

bool ApeUnpacker::Unprepare(const int32_t* x, const int32_t* y, int64_t n, uint8_t* out) {
    const int bits = format_.bitsPerSample;
    if (format_.channels == 2) {
        for (int64_t i = 0; i < n; ++i) {
            const int32_t first = ApeSub(x[i], y[i] / 2);
            const int32_t second = ApeAdd(first, y[i]);
            if (bits == 16) {
                if (first < -32768 || first > 32767 || second < -32768 || second > 32767) return false;
                ApePutLe16(out, static_cast<uint32_t>(first));
                ApePutLe16(out + 2, static_cast<uint32_t>(second));
                out += 4;
            } else if (bits == 8) {
                const uint8_t a = static_cast<uint8_t>(ApeAdd(first, 128));
                out[0] = a;
                out[1] = static_cast<uint8_t>(ApeAdd(a, y[i]));
                out += 2;
            } else {
                Put24(out, first);
                Put24(out + 3, second);
                out += 6;
            }
        }
    } else {
        for (int64_t i = 0; i < n; ++i) {
            if (bits == 16) {
                ApePutLe16(out, static_cast<uint32_t>(x[i]));
                out += 2;
            } else if (bits == 8) {
                *out++ = static_cast<uint8_t>(ApeAdd(x[i], 128));
            } else {
                Put24(out, x[i]);
                out += 3;
            }
        }
    }
    return true;
}

void ApeUnpacker::FillFrameBuffer() {
    const int64_t totalFrames = info_->Record().totalFrames;
    int64_t room = static_cast<int64_t>(fifo_.Room()) / blockAlign_;
    while (room > 0) {
        if (pendingSilence_ > 0) {
            const int64_t c = std::min(pendingSilence_, room);
            uint8_t* out = fifo_.Reserve(static_cast<size_t>(c * blockAlign_));
            if (!out) return;
            // Silence: 128 for unsigned 8-bit samples, 0 otherwise.
            std::memset(out, format_.bitsPerSample == 8 ? 128 : 0, static_cast<size_t>(c * blockAlign_));
            fifo_.Commit(static_cast<size_t>(c * blockAlign_));
            pendingSilence_ -= c;
            blocksAvailable_ += c;
            blocksDecoded_ += c;
            room -= c;
            if (room < 1) return;
        }
        if (frameIndex_ == cutFrame_) return;
        // Past the last frame, or at a last frame whose length the header does not give.
        const int64_t frameBlocks = info_->QueryInfo(ApeInfoId::FrameBlocks, frameIndex_);
        if (frameBlocks <= 0) return;
        const int64_t thisFrame = frameIndex_;
        const int64_t offset = blocksDecoded_ - thisFrame * blocksPerFrame_;
        if (offset == 0) StartFrame();
        const int64_t n = std::min(frameBlocks - offset, room);
        DecodeBlocks(n);
        const bool ended = offset + n >= frameBlocks;
        if (ended) {
            frameIndex_ = thisFrame + 1;
            reader_->FinishRange();
            if ((~runningCrc_ >> 1) != storedCrc_) bad_ = true;
        }
        if (reader_->Damaged()) bad_ = true;
        if (!bad_) {
            if (ended) {
                blocksAvailable_ += frameBlocks;
                retrying_ = false;
            }
        } else {
            // A frame that reaches past the end of the file was cut off, not damaged: what was
            // decoded of it before its bits ran out is what the file holds of it.
            const int64_t fileBytes = info_->QueryInfo(ApeInfoId::ApeTotalBytes);
            const int64_t frameEnd = FrameEnd(thisFrame);
            const bool cut = fileBytes > 0 && frameEnd > fileBytes;
            const int64_t held =
                cut ? std::min(heldBlocks_, blocksDecoded_ - thisFrame * blocksPerFrame_) : 0;
            // Whatever else of the frame is in the FIFO goes; none of it was handed out.
            fifo_.RemoveTail(
                static_cast<size_t>((blocksDecoded_ - thisFrame * blocksPerFrame_ - held) * blockAlign_));
            blocksDecoded_ = thisFrame * blocksPerFrame_ + held;
            bad_ = false;
            if (cut) {
                blocksAvailable_ += held;
                retrying_ = false;
                frameIndex_ = cutFrame_ = thisFrame;
                return;
            }
            if (wideCapable_ && !retrying_) {
                // The other arithmetic of the stage, once.
                retrying_ = true;
                wide_ = !wide_;
                MakePredictors(wide_);
                frameIndex_ = thisFrame;
                SeekToFrame(thisFrame);
            } else {
                if (retrying_) {
                    wide_ = !wide_;
                    MakePredictors(wide_);
                    retrying_ = false;
                }
                frameIndex_ = thisFrame + 1;
                if (frameIndex_ < totalFrames) SeekToFrame(frameIndex_);
                pendingSilence_ += frameBlocks;
                silenced_.emplace_back(thisFrame * blocksPerFrame_, thisFrame * blocksPerFrame_ + frameBlocks);
            }
        }
        room = static_cast<int64_t>(fifo_.Room()) / blockAlign_;
    }
}

ApeError ApeUnpacker::ReadBlocks(void* buffer, int64_t blocks, int64_t* blocksRead) {
    try {
        return Read(buffer, blocks, blocksRead);
    } catch (const std::bad_alloc&) {
        return ApeError::OutOfMemory;
    }
}

ApeError ApeUnpacker::Read(void* buffer, int64_t blocks, int64_t* blocksRead) {
    if (blocksRead) *blocksRead = 0;
    if (!buffer || blocks < 0) return ApeError::BadParameter;
    const ApeError e = EnsureStarted();
    if (e != ApeError::Success) return e;
    const int64_t wanted = std::min(blocks, range_.finish - current_);
    auto* out = static_cast<uint8_t*>(buffer);
    ApeError result = ApeError::Success;
    int64_t copied = 0;
    while (copied < wanted) {
        // Decoding waits until the FIFO cannot answer: filling it after every read would
        // move all it holds to its front for the few blocks that read freed.
        if (blocksAvailable_ < wanted - copied) FillFrameBuffer();
        const int64_t c = std::min(wanted - copied, blocksAvailable_);
        if (c <= 0) break;
        fifo_.Get(out + copied * blockAlign_, static_cast<size_t>(c * blockAlign_));
        blocksAvailable_ -= c;
        copied += c;
    }
    // A damaged frame is reported once, by the read that hands out the first block of
    // the silence in its place.
    const int64_t end = current_ + copied;
    reported_.clear();
    for (auto it = silenced_.begin(); it != silenced_.end();) {
        if (it->first >= current_ && it->first < end) {
            result = ApeError::FrameCrcMismatch;
            reported_.emplace_back(it->first - range_.start, it->second - range_.start);
        }
        it = it->first < end ? silenced_.erase(it) : it + 1;
    }
    current_ = end;
    if (blocksRead) *blocksRead = copied;
    return result;
}

ApeError ApeUnpacker::SeekToBlock(int64_t block) {
    try {
        return Seek(block);
    } catch (const std::bad_alloc&) {
        return ApeError::OutOfMemory;
    }
}

ApeError ApeUnpacker::Seek(int64_t block) {
    const ApeError e = EnsureStarted();
    if (e != ApeError::Success) return e;
    int64_t target = range_.start + std::max<int64_t>(block, 0);
    if (target >= range_.finish) target = range_.finish - 1;
    if (target < range_.start) target = range_.start;
    const int64_t frame = target / blocksPerFrame_;
    int64_t skip = target % blocksPerFrame_;
    current_ = blocksDecoded_ = frame * blocksPerFrame_;
    frameIndex_ = frame;
    blocksAvailable_ = 0;
    pendingSilence_ = 0;  // silence still owed to a damaged frame belongs to the old position
    silenced_.clear();
    retrying_ = false;
    fifo_.Empty();
    SeekToFrame(frame);
    std::vector<uint8_t> scratch(static_cast<size_t>(std::min(skip, kChunkBlocks * 16) * blockAlign_));
    bool damaged = false;
    while (skip > 0) {
        int64_t got = 0;
        damaged |= Read(scratch.data(), std::min<int64_t>(skip, kChunkBlocks * 16), &got) == ApeError::FrameCrcMismatch;
        if (got <= 0) return ApeError::Undefined;
        skip -= got;
    }
    // The frame of the target is silence: the rest of it is still to be handed out, and
    // the read that hands out its first block reports the damage.
    if (damaged) silenced_.emplace_back(target, frame * blocksPerFrame_ + info_->QueryInfo(ApeInfoId::FrameBlocks, frame));
    return ApeError::Success;
}

int64_t ApeUnpacker::QueryInfo(ApeInfoId id, int64_t value, void* buffer) {
    int64_t answer = -1;
    if (ApeRangeQuery(*info_, range_, current_, frameIndex_, id, value, buffer, &answer)) return answer;
    return info_->QueryInfo(id, value, buffer);
}
