#include "codecs/flac/flac_decoder.h"

#include <FLAC++/decoder.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/flac/flac_settings.h"
#include "core/utilities.h"
#include "providers/damage_texts.h"
#include "providers/pcm_layout.h"

namespace {

// The speakers FLAC gives a stream's channels by their count where no comment names others, as
// flac -d writes them into a WAVE file: five and six channels have side speakers, not back ones.
uint32_t FlacSpeakers(uint32_t channels) {
    switch (channels) {
        case 5:
            return 0x607;  // front left, right, centre; side left, right
        case 6:
            return 0x60F;  // the same and low frequency
        default:
            return ChannelMaskFor(static_cast<int>(channels));
    }
}

// A frame number this far beyond the expected one is not a gap silence could fill.
constexpr int64_t kMaxGapFrames = int64_t{1} << 22;

std::wstring ErrorName(int status) {
    switch (status) {
        case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
            return kDamageFlacLostSync.Load();
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
            return kDamageFlacBadHeader.Load();
        case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
            return kDamageFlacCrc.Load();
        case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
            return kDamageFlacUnparseable.Load();
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA:
            return kDamageFlacBadMetadata.Load();
        default:
            return kDamageFlacError.Load();
    }
}

// What a frame header says: its number (the first sample's where `variable`, else the frame's)
// and its block size.
struct RawFrameHeader {
    uint64_t number = 0;
    uint32_t blockSize = 0;
    bool variable = false;
};

uint8_t Crc8(const uint8_t* p, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

uint16_t Crc16(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int k = 0; k < 8; ++k)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// A frame header at `h` (`n` bytes on): the sync code, block size and rate, channels and sample
// size, the frame (or first sample) number in UTF-8 coding, the block size and rate where their
// codes say they follow, and a CRC-8 of it all. False unless all of it is there and right.
bool ParseFrameHeader(const uint8_t* h, size_t n, RawFrameHeader& out) {
    if (n < 6 || h[0] != 0xFF || (h[1] & 0xFE) != 0xF8) return false;
    const uint8_t sizeCode = h[2] >> 4, rateCode = h[2] & 0x0F;
    if (sizeCode == 0 || rateCode == 15 || (h[3] >> 4) > 10 || ((h[3] >> 1) & 7) == 3 || (h[3] & 1))
        return false;
    size_t ones = 0;
    while (ones < 8 && (h[4] & (0x80 >> ones))) ++ones;
    if (ones == 1 || ones > 7) return false;
    const size_t length = ones == 0 ? 1 : ones;
    if (4 + length > n) return false;
    uint64_t number = h[4] & (0xFF >> (ones + 1));
    for (size_t i = 1; i < length; ++i) {
        if ((h[4 + i] & 0xC0) != 0x80) return false;
        number = (number << 6) | (h[4 + i] & 0x3F);
    }
    // The bytes after the number that the block size code (6, 7) and the rate code (12 to 14) add.
    static constexpr uint8_t kBlockSizeBytes[16] = {0, 0, 0, 0, 0, 0, 1, 2};
    static constexpr uint8_t kRateBytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 2};
    const size_t sizeAt = 4 + length;
    const size_t crcAt = sizeAt + kBlockSizeBytes[sizeCode] + kRateBytes[rateCode];
    if (crcAt >= n || Crc8(h, crcAt) != h[crcAt]) return false;
    if (sizeCode == 1)
        out.blockSize = 192;
    else if (sizeCode <= 5)
        out.blockSize = 576u << (sizeCode - 2);
    else if (sizeCode == 6)
        out.blockSize = h[sizeAt] + 1u;
    else if (sizeCode == 7)
        out.blockSize = (uint32_t{h[sizeAt]} << 8 | h[sizeAt + 1]) + 1u;
    else
        out.blockSize = 256u << (sizeCode - 8);
    out.number = number;
    out.variable = (h[1] & 1) != 0;
    return true;
}

}  // namespace

// The library's stream decoder, reading the decoder's file at its own 64-bit offset
// and handing every callback to the decoder.
class FlacDecoder::Library final : public FLAC::Decoder::Stream {
public:
    explicit Library(FlacDecoder& owner) : owner_(owner) {}

    // Initialises the library to read the file from its start.
    bool Start() {
        offset_ = 0;
        readFailed = false;
        return init() == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    }

    bool readFailed = false;

protected:
    FLAC__StreamDecoderReadStatus read_callback(FLAC__byte buffer[], size_t* bytes) override {
        if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        const int64_t got = owner_.file_.ReadAt(offset_, buffer, *bytes);
        if (got < 0) {
            readFailed = true;
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        *bytes = static_cast<size_t>(got);
        offset_ += static_cast<uint64_t>(got);
        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    FLAC__StreamDecoderSeekStatus seek_callback(FLAC__uint64 offset) override {
        if (offset > static_cast<uint64_t>(owner_.fileBytes_)) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        offset_ = offset;
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }
    FLAC__StreamDecoderTellStatus tell_callback(FLAC__uint64* offset) override {
        *offset = offset_;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    FLAC__StreamDecoderLengthStatus length_callback(FLAC__uint64* length) override {
        *length = static_cast<uint64_t>(owner_.fileBytes_);
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    bool eof_callback() override { return offset_ >= static_cast<uint64_t>(owner_.fileBytes_); }
    FLAC__StreamDecoderWriteStatus write_callback(const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[]) override {
        return owner_.OnWrite(*frame, buffer) ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE
                                              : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    void metadata_callback(const FLAC__StreamMetadata* block) override { owner_.OnMetadata(*block); }
    void error_callback(FLAC__StreamDecoderErrorStatus status) override { owner_.OnError(status); }

private:
    FlacDecoder& owner_;
    uint64_t offset_ = 0;
};

FlacDecoder::FlacDecoder() : KoDecoderBase("FlacDecoder") {}

FlacDecoder::~FlacDecoder() {
    std::lock_guard guard(lock_);
    // The library is finished before the file it reads goes.
    library_.reset();
}

std::shared_ptr<KoDecoderBase> NewFlacDecoder() {
    return std::make_shared<FlacDecoder>();
}

void FlacDecoder::Append(const std::wstring& line) {
    if (!metadataText_.empty()) metadataText_ += L"\n";
    metadataText_ += line;
}

KoResult FlacDecoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    if (library_ || !file_.OpenRead(path)) return KO_E_INVALID_ARG;
    fileBytes_ = file_.Size();
    if (fileBytes_ < 0) return KO_E_INVALID_ARG;

    auto library = std::make_unique<Library>(*this);
    library->set_md5_checking(true);
    library->set_metadata_respond(FLAC__METADATA_TYPE_PADDING);
    library->set_metadata_respond(FLAC__METADATA_TYPE_APPLICATION);
    library->set_metadata_respond(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (!library->Start()) return KO_E_INVALID_ARG;
    library_ = std::move(library);
    const bool read = library_->process_until_end_of_metadata();
    metadataDone_ = true;
    if (!read || !haveStreamInfo_ || !fatal_.empty()) {
        library_.reset();
        return KO_E_INVALID_ARG;
    }
    // 0 is what an encoder writing to a pipe leaves: the frame that ends the file tells the length
    // (a file without frames holds no samples).
    uint64_t audioStart = 0;
    if (streamSamples_ == 0 && library_->get_decode_position(&audioStart)) {
        const int64_t total =
            audioStart >= static_cast<uint64_t>(fileBytes_) ? 0 : SamplesByLastFrame(audioStart);
        if (total >= 0) SetTotalFrames(total);
        if (total > 0) {
            streamSamples_ = total;
            bitrate_ = static_cast<float>(static_cast<double>(fileBytes_) * 8 / 1000 /
                                          static_cast<double>(total) * outputFormat_.samplesPerSec);
        }
    }
    SetSourceParameter(kCodecFlac, 5);
    SetInfoText((metadataText_.empty() ? std::wstring() : metadataText_ + L"\n") + L"Encoding: lossless\nused FLAC " +
                Utf8ToWide(FLAC__VERSION_STRING) + L" decoder (" + Utf8ToWide(FLAC__VENDOR_STRING) + L")");
    return KO_OK;
}

void FlacDecoder::OnMetadata(const FLAC__StreamMetadata& block) {
    // A restarted library reads the metadata again; what it says is known.
    if (metadataDone_) return;
    switch (block.type) {
        case FLAC__METADATA_TYPE_STREAMINFO: {
            const FLAC__StreamMetadata_StreamInfo& info = block.data.stream_info;
            WAVEFORMATEXTENSIBLE format =
                MakeWaveFormat(info.sample_rate, static_cast<uint16_t>(info.channels),
                               static_cast<uint16_t>(info.bits_per_sample), true);
            format.channelMask = FlacSpeakers(info.channels);
            if (!IsValidWaveFormat(format) || info.channels > kMaxChannels) return;
            SetDecoderFormat(format);
            haveStreamInfo_ = true;
            dataSize_ = fileBytes_;
            streamSamples_ = static_cast<int64_t>(info.total_samples);
            minBlockSize_ = info.min_blocksize;
            maxBlockSize_ = info.max_blocksize;
            numbered_ = maxBlockSize_ >= minBlockSize_ && maxBlockSize_ >= 16;
            minFrameBytes_ = info.min_framesize;
            maxFrameBytes_ = info.max_framesize;
            // 0 is what an encoder writing to a pipe leaves: the length is unknown.
            SetTotalFrames(streamSamples_ > 0 ? streamSamples_ : -1);
            if (streamSamples_ > 0) {
                bitrate_ = static_cast<float>(static_cast<double>(fileBytes_) * 8 / 1000 / streamSamples_ *
                                              info.sample_rate);
            }
            Append(L"Original BPS: " + std::to_wstring(info.bits_per_sample) + L" bit");
            if (streamSamples_ > 0)
                Append(L"Compression: " +
                       FormatNumber(static_cast<double>(fileBytes_) / streamSamples_ / format.blockAlign * 100) +
                       L"%");
            static const wchar_t kHex[] = L"0123456789ABCDEF";
            std::wstring md5 = L"MD5: ";
            for (uint8_t byte : info.md5sum) {
                md5 += kHex[byte >> 4];
                md5 += kHex[byte & 15];
            }
            Append(md5);
            break;
        }
        case FLAC__METADATA_TYPE_PADDING:
            Append(L"Padding size " + std::to_wstring(block.length) + L" bytes");
            break;
        case FLAC__METADATA_TYPE_VORBIS_COMMENT: {
            // Channels in an order other than FLAC's own for their count name their
            // speakers in a comment (flac writes it for every WAVE source with a mask).
            const FLAC__StreamMetadata_VorbisComment& comments = block.data.vorbis_comment;
            for (uint32_t i = 0; i < comments.num_comments && haveStreamInfo_; ++i) {
                const std::string entry(reinterpret_cast<const char*>(comments.comments[i].entry),
                                        comments.comments[i].length);
                const size_t equals = entry.find('=');
                if (equals == std::string::npos || !IsSpeakerMaskComment(entry.substr(0, equals))) continue;
                WAVEFORMATEXTENSIBLE format = outputFormat_;
                format.channelMask =
                    SpeakerMaskFor(format.channels, ParseSpeakerMaskComment(entry.substr(equals + 1)));
                SetDecoderFormat(format);
                break;
            }
            break;
        }
        case FLAC__METADATA_TYPE_APPLICATION: {
            std::wstring id;
            for (FLAC__byte c : block.data.application.id) id += static_cast<wchar_t>(c);
            Append(L"Application data size " + std::to_wstring(block.length) + L" bytes, ID \"" + id + L"\"");
            break;
        }
        default:
            break;
    }
}

void FlacDecoder::OnError(int status) {
    if (seeking_ || pendingError_ >= 0) return;
    // Counted only when a frame follows: bytes after the last frame (a tag) are no damage.
    pendingError_ = status;
}

bool FlacDecoder::OnWrite(const FLAC__Frame& frame, const int32_t* const channels[]) {
    const WAVEFORMATEXTENSIBLE& format = outputFormat_;
    const FLAC__FrameHeader& header = frame.header;
    if (header.channels != format.channels || header.sample_rate != format.samplesPerSec ||
        header.bits_per_sample != format.validBitsPerSample) {
        fatal_ = kDamageSampleFormatChange.Format({TimeText(nextSample_)});
        return false;
    }
    const auto count = static_cast<int32_t>(header.blocksize);
    // A STREAMINFO whose largest block is smaller than a frame (or than its smallest) makes the
    // library number the frames by block sizes they do not have: they are taken in the order they
    // come, as flac -d takes them.
    if (header.blocksize > maxBlockSize_) numbered_ = false;
    const auto start = numbered_ ? static_cast<int64_t>(header.number.sample_number) : nextSample_;
    if (start < nextSample_) {
        NoteLostSpan();
        if (pendingError_ >= 0)
            NoteSkipped(LostText(kDamageAt.Format({ErrorName(pendingError_), TimeText(start)}), 0));
        pendingError_ = -1;
        // A frame met again after damage: its samples are out already.
        NoteSkipped(kDamageFlacRepeated.Format({TimeText(start)}));
        return true;
    }
    const int64_t gap = start - nextSample_;
    if (gap > 0 && (gap > kMaxGapFrames || (streamSamples_ > 0 && start > streamSamples_))) {
        fatal_ = kDamageFlacOutOfOrder.Format({TimeText(nextSample_)});
        return false;
    }
    // One note for one damaged place, with the samples it cost: the frames missing before
    // this one, and the silent frames from here on, which the library hands out in place
    // of a frame whose check failed and of frames it lost the sync in.
    if (pendingError_ >= 0 || gap > 0) {
        NoteLostSpan();
        lostWhat_ = pendingError_ >= 0 ? ErrorName(pendingError_) : kDamageFlacMissing.Load();
        lostAt_ = nextSample_;
        lostSpan_ = gap;
        pendingError_ = -1;
    }
    // Only a frame right after a damaged place is looked at for silence.
    const auto silent = [&] {
        for (int c = 0; c < format.channels; ++c)
            if (!std::all_of(channels[c], channels[c] + count, [](int32_t v) { return v == 0; }))
                return false;
        return true;
    };
    if (lostAt_ >= 0 && lostAt_ + lostSpan_ == start && silent())
        lostSpan_ += count;
    else
        NoteLostSpan();
    // Missing frames become silence, so that what follows keeps its time.
    if (gap > 0 && !Deliver(nullptr, gap)) return false;
    if (!Deliver(channels, count)) return false;
    nextSample_ = start + count;
    FLAC__uint64 end = 0;
    if (library_->get_decode_position(&end)) frameEnd_ = end;
    return true;
}

bool FlacDecoder::Deliver(const int32_t* const channels[], int64_t count) {
    const WAVEFORMATEXTENSIBLE& format = outputFormat_;
    const int bytes = format.bitsPerSample / 8;
    // `n` frames from frame `from` of the library's into `block` from frame `at` on.
    const auto store = [&](KoSoundData& block, int64_t at, int64_t from, int64_t n) {
        for (int c = 0; c < format.channels; ++c) {
            uint8_t* const plane = block.planes[c].get() + at * bytes;
            if (!channels)
                std::memset(plane, bytes == 1 ? 0x80 : 0, static_cast<size_t>(n * bytes));
            else if (!Int32ToPlanes(channels[c] + from, 1, &plane, static_cast<size_t>(n), bytes))
                return false;
        }
        return true;
    };
    int64_t done = 0;
    // Straight into the block being read while it has room and nothing queued comes first.
    if (target_ && fifo_.Empty() && targetFilled_ < target_->frameCapacity) {
        done = std::min<int64_t>(count, target_->frameCapacity - targetFilled_);
        if (!store(*target_, targetFilled_, 0, done)) return false;
        targetFilled_ += static_cast<int32_t>(done);
    }
    // The rest waits for the next read.
    while (done < count) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(count - done, 65536));
        KoSoundDataPtr block = CreateSampleBufferForOverwrite(n, format.channels, bytes);
        if (!block || !store(*block, 0, done, n)) return false;
        block->frameCount = n;
        fifo_.Append(std::move(block));
        done += n;
    }
    return true;
}

void FlacDecoder::NoteLostSpan() {
    if (lostAt_ < 0) return;
    NoteSkipped(LostText(kDamageAt.Format({lostWhat_, TimeText(lostAt_)}), lostSpan_));
    lostAt_ = -1;
    lostSpan_ = 0;
}

void FlacDecoder::OnEndOfStream() {
    NoteLostSpan();
    if (finished_) return;
    if (streamSamples_ > 0 && nextSample_ < streamSamples_) {
        if (!HoldsDamagedLastFrame()) {
            // Cut short: the stream ends with what the file holds, its signature unchecked.
            NoteCutEnd(EndsEarlyText(nextSample_, streamSamples_));
            finished_ = true;
            library_->finish();
            return;
        }
        // Silence in place of the damaged last frame, as of one in the middle.
        const int64_t span = streamSamples_ - nextSample_;
        NoteSkipped(LostText(kDamageAt.Format({ErrorName(pendingError_), TimeText(nextSample_)}), span));
        pendingError_ = -1;
        if (!Deliver(nullptr, span)) {
            fatal_ = kDamageOutOfMemory.Load();
            return;
        }
        nextSample_ = streamSamples_;
    }
    if (pendingError_ >= 0 && nextSample_ == 0) {
        fatal_ = kDamageFlacNoFrame.Format({ErrorName(pendingError_)});
        return;
    }
    pendingError_ = -1;
    // The library compares the signature when it is finished after a whole stream.
    const bool check = wholeStream_ && GetDamage().skipped == 0;
    finished_ = true;
    if (!library_->finish() && check) NoteSkipped(kDamageFlacMd5.Load());
}

bool FlacDecoder::HoldsDamagedLastFrame() {
    if (pendingError_ < 0 || nextSample_ == 0 || streamSamples_ - nextSample_ > maxBlockSize_) return false;
    uint8_t h[16] = {};
    const int64_t got = file_.ReadAt(frameEnd_, h, sizeof h);
    RawFrameHeader header;
    if (got <= 0 || !ParseFrameHeader(h, static_cast<size_t>(got), header)) return false;
    const uint64_t first = header.variable ? header.number : header.number * minBlockSize_;
    return first == static_cast<uint64_t>(nextSample_) &&
           fileBytes_ - static_cast<int64_t>(frameEnd_) >= static_cast<int64_t>(minFrameBytes_);
}

int64_t FlacDecoder::SamplesByLastFrame(uint64_t audioStart) {
    // The frames' common block size: STREAMINFO's where it states one, else the first frame's.
    uint8_t h[16] = {};
    const int64_t firstGot = file_.ReadAt(audioStart, h, sizeof h);
    RawFrameHeader first;
    if (firstGot <= 0 || !ParseFrameHeader(h, static_cast<size_t>(firstGot), first)) return -1;
    const uint64_t fixed =
        minBlockSize_ == maxBlockSize_ && minBlockSize_ >= 16 ? minBlockSize_ : first.blockSize;
    // The frame that ends the file (or the ID3v1 tag at its end) checks by its CRC-16 to there.
    // The bytes looked at hold the largest frame STREAMINFO states (else 64 KiB, more than a frame
    // rarely is), and then the longest one a frame can be.
    const uint64_t size = static_cast<uint64_t>(fileBytes_);
    const uint64_t firstLook =
        maxFrameBytes_ > 0 ? std::min<uint64_t>(maxFrameBytes_ + 256, 64 << 10) : 64 << 10;
    for (const uint64_t look : {firstLook, uint64_t{16} << 20}) {
        const uint64_t from = std::max(audioStart, size > look ? size - look : 0);
        std::vector<uint8_t> tail(static_cast<size_t>(size - from));
        if (file_.ReadAt(from, tail.data(), tail.size()) != static_cast<int64_t>(tail.size())) return -1;
        std::vector<size_t> ends = {tail.size()};
        if (tail.size() >= 128 && std::memcmp(tail.data() + tail.size() - 128, "TAG", 3) == 0)
            ends.push_back(tail.size() - 128);
        for (size_t at = tail.size() - std::min<size_t>(tail.size(), 2); at-- > 0;) {
            RawFrameHeader last;
            if (tail[at] != 0xFF || !ParseFrameHeader(tail.data() + at, tail.size() - at, last)) continue;
            for (const size_t end : ends) {
                if (end < at + 8 ||
                    Crc16(tail.data() + at, end - 2 - at) != (tail[end - 2] << 8 | tail[end - 1]))
                    continue;
                const uint64_t start = last.variable ? last.number : last.number * fixed;
                return static_cast<int64_t>(start + last.blockSize);
            }
        }
        if (from == audioStart) break;
    }
    return -1;
}

bool FlacDecoder::Restart() {
    finished_ = false;
    return library_->Start() && library_->process_until_end_of_metadata();
}

KoSoundDataPtr FlacDecoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    // The base only seeks and carries the flags: the samples come from the queue.
    KoSoundDataPtr base = KoDecoderBase::Read(0);
    if (!base->valid) return base;
    if (!library_) return FailBlock(base, kDamageNotOpen.Load());
    if (!fatal_.empty()) return FailBlock(base, fatal_);

    const int64_t remaining = GetRemainingFrames();
    const int32_t wanted =
        remaining < 0 ? frames : static_cast<int32_t>(std::clamp<int64_t>(remaining, 0, frames));
    const WAVEFORMATEXTENSIBLE& format = outputFormat_;
    KoSoundDataPtr block = CreateSampleBufferForOverwrite(wanted, format.channels, format.bitsPerSample / 8);
    if (!block) return FailBlock(base, kDamageOutOfMemory.Load());
    // What the last frame decoded left over comes first; the library writes the frames it
    // decodes now straight into the block, and what does not fit waits in the queue.
    targetFilled_ = fifo_.MoveInto(*block, 0, wanted, format.channels, format.bitsPerSample / 8);
    target_ = block;
    while (targetFilled_ < wanted && !finished_) {
        if (library_->get_state() == FLAC__STREAM_DECODER_END_OF_STREAM) {
            OnEndOfStream();
        } else if (!library_->process_single()) {
            if (fatal_.empty())
                fatal_ = library_->readFailed
                             ? kDamageReadErrorAt.Format({TimeText(nextSample_)})
                             : kDamageFlacStopped.Format(
                                   {TimeText(nextSample_), Utf8ToWide(library_->get_state().as_cstring())});
        }
        if (!fatal_.empty()) break;
    }
    target_.reset();
    if (!fatal_.empty()) return FailBlock(base, fatal_);

    // Everything the header promised is out: the library reads on to its end once, so
    // that it can check the signature of a stream decoded from its start.
    if (remaining == 0 && wholeStream_ && !finished_) {
        while (!finished_) {
            if (library_->get_state() == FLAC__STREAM_DECODER_END_OF_STREAM)
                OnEndOfStream();
            else if (!library_->process_single())
                break;
        }
        fifo_.Clear();
        if (!fatal_.empty()) return FailBlock(base, fatal_);
    }

    block->frameCount = targetFilled_;
    MergeSoundDataFlags(*block, *base);
    AdvancePosition(block->frameCount);
    return block;
}

KoResult FlacDecoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    if (!library_ || frame < 0) return KO_E_CODEC;
    if (finished_ && !Restart()) return KO_E_CODEC;
    fifo_.Clear();
    fatal_.clear();
    NoteLostSpan();
    pendingError_ = -1;
    wholeStream_ = false;
    nextSample_ = frame;
    seeking_ = true;
    const bool ok = library_->seek_absolute(static_cast<FLAC__uint64>(frame));
    seeking_ = false;
    if (!ok) {
        // A failed seek leaves the library lost; it must be flushed before the next one.
        if (library_->get_state() == FLAC__STREAM_DECODER_SEEK_ERROR) library_->flush();
        fifo_.Clear();
        return KO_E_CODEC;
    }
    return KO_OK;
}
