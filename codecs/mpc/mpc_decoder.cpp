#include "codecs/mpc/mpc_decoder.h"

#include <mpc/mpcdec.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "codecs/mpc/mpc_settings.h"
#include "core/utilities.h"
#include "providers/damage_texts.h"
#include "providers/pcm_layout.h"

namespace {

constexpr uint64_t kMostSamplesPerByte = 1152;

// A Musepack SV8 packet's size field: 7 bits a byte, high bit set on all but the last.
bool ReadPacketNumber(const uint8_t* bytes, size_t count, size_t& at, uint64_t& value) {
    value = 0;
    for (; at < count && at < 10; ++at) {
        value = (value << 7) | (bytes[at] & 0x7F);
        if (!(bytes[at] & 0x80)) {
            ++at;
            return true;
        }
    }
    return false;
}

// Whether an SV8 stream's seek table is where its header says. The encoder writes the table
// last: a file cut short (a failed write) lacks it, and the library's seek in such a file
// walks on past the file's end without stopping. Streams of other versions have no table.
bool HoldsItsSeekTable(const KoBinaryFile& file) {
    uint8_t head[16];
    if (!file.ReadExactAt(0, head, 4) || std::memcmp(head, "MPCK", 4) != 0) return true;
    uint64_t packet = 4;
    for (int count = 0; count < 64; ++count) {
        const int64_t got = file.ReadAt(packet, head, sizeof head);
        if (got < 3) return false;
        size_t at = 2;
        uint64_t length = 0;
        if (!ReadPacketNumber(head, static_cast<size_t>(got), at, length) || length < at) return false;
        if (std::memcmp(head, "AP", 2) == 0) return true;  // audio before any seek information
        if (std::memcmp(head, "SO", 2) == 0) {
            uint64_t offset = 0;
            uint8_t key[2];
            return ReadPacketNumber(head, static_cast<size_t>(got), at, offset) && offset > 0 &&
                   file.ReadExactAt(packet + offset, key, 2) && std::memcmp(key, "ST", 2) == 0;
        }
        packet += length;
    }
    return true;
}

// The CRC-32 of an SV8 stream header (the reflected polynomial 0xEDB88320).
uint32_t Crc32(const uint8_t* bytes, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// What an SV8 stream's packets say of its header: where its check sum lies, the sum it holds and
// the sum of its bytes, and how many audio packets the stream holds.
struct StreamHeader {
    int64_t crcAt = -1;  // none: no SV8 stream header
    uint32_t stored = 0, computed = 0;
    int64_t audioPackets = 0;
};

StreamHeader ReadStreamHeader(const KoBinaryFile& file) {
    StreamHeader header;
    uint8_t head[16];
    // After an ID3v2 tag, as the library looks.
    uint64_t start = 0;
    if (file.ReadExactAt(0, head, 10) && std::memcmp(head, "ID3", 3) == 0)
        start = 10 + ((head[5] & 0x10) ? 10 : 0) +
                (uint64_t{head[6] & 0x7Fu} << 21 | uint64_t{head[7] & 0x7Fu} << 14 |
                 uint64_t{head[8] & 0x7Fu} << 7 | uint64_t{head[9] & 0x7Fu});
    if (!file.ReadExactAt(start, head, 4) || std::memcmp(head, "MPCK", 4) != 0) return header;
    const int64_t size = file.Size();
    for (uint64_t packet = start + 4; static_cast<int64_t>(packet) < size;) {
        const int64_t got = file.ReadAt(packet, head, sizeof head);
        size_t at = 2;
        uint64_t length = 0;
        if (got < 3 || !ReadPacketNumber(head, static_cast<size_t>(got), at, length) || length < at) break;
        if (std::memcmp(head, "SH", 2) == 0 && header.crcAt < 0 && length >= at + 4 && length <= 64) {
            uint8_t bytes[64];
            if (!file.ReadExactAt(packet, bytes, length)) break;
            header.crcAt = static_cast<int64_t>(packet + at);
            header.stored = uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
                            uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
            header.computed = Crc32(bytes + at + 4, length - at - 4);
        } else if (std::memcmp(head, "AP", 2) == 0) {
            ++header.audioPackets;
        } else if (std::memcmp(head, "SE", 2) == 0) {
            break;
        }
        packet += length;
    }
    return header;
}

MpcDecoder::Source& SourceOf(mpc_reader* reader) {
    return *static_cast<MpcDecoder::Source*>(reader->data);
}

mpc_int32_t SourceRead(mpc_reader* reader, void* buffer, mpc_int32_t size) {
    auto& s = SourceOf(reader);
    if (size <= 0 || s.offset < 0) return 0;
    const int64_t got = s.file.ReadAt(static_cast<uint64_t>(s.offset), buffer, static_cast<size_t>(size));
    if (got <= 0) return 0;
    // The bytes the library is to see in place of the file's.
    for (int i = 0; i < 4 && s.patchAt >= 0; ++i)
        if (s.patchAt + i >= s.offset && s.patchAt + i < s.offset + got)
            static_cast<uint8_t*>(buffer)[s.patchAt + i - s.offset] = s.patch[i];
    s.offset += got;
    return static_cast<mpc_int32_t>(got);
}

mpc_bool_t SourceSeek(mpc_reader* reader, mpc_int32_t offset) {
    auto& s = SourceOf(reader);
    // Past the end is allowed, as with a stream: the next read returns nothing. A cut
    // file's header still points at its seek table there.
    if (offset < 0) return MPC_FALSE;
    s.offset = offset;
    return MPC_TRUE;
}

mpc_int32_t SourceTell(mpc_reader* reader) {
    return static_cast<mpc_int32_t>(SourceOf(reader).offset);
}

mpc_int32_t SourceSize(mpc_reader* reader) {
    return static_cast<mpc_int32_t>(SourceOf(reader).size);
}

mpc_bool_t SourceCanSeek(mpc_reader*) {
    return MPC_TRUE;
}

std::wstring OnOff(bool on) {
    return on ? L"on" : L"off";
}

// A replay gain of the stream information: dB, then the old reference level's value.
std::wstring GainText(uint16_t gain) {
    return FormatNumber(gain / 256.0) + L" dB / " +
           FormatNumber(gain != 0 ? MPC_OLD_GAIN_REF - (gain >> 8) : 0) + L" dB";
}

}  // namespace

void MpcDecoder::DemuxCloser::operator()(mpc_demux_t* demux) const {
    mpc_demux_exit(demux);
}

MpcDecoder::MpcDecoder() : KoDecoderBase("MpcDecoder"), reader_(std::make_unique<mpc_reader>()) {}

MpcDecoder::~MpcDecoder() {
    std::lock_guard guard(lock_);
    demux_.reset();
}

KoResult MpcDecoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    if (demux_ || !source_.file.OpenRead(path)) return KO_E_INVALID_ARG;
    source_.size = source_.file.Size();
    source_.offset = 0;
    // The library's positions are signed 32-bit.
    if (source_.size < 0 || source_.size > std::numeric_limits<mpc_int32_t>::max()) return KO_E_INVALID_ARG;
    *reader_ = mpc_reader{SourceRead, SourceSeek, SourceTell, SourceSize, SourceCanSeek, &source_};
    // An SV8 stream header whose check sum fails, which the library refuses: the library is shown
    // the sum of its bytes, which lets it read what it needs to decode the stream at all, and the
    // decoder judges the length it states.
    const StreamHeader header = ReadStreamHeader(source_.file);
    const bool damagedHeader = header.crcAt >= 0 && header.stored != header.computed;
    source_.patchAt = -1;
    if (damagedHeader) {
        source_.patchAt = header.crcAt;
        for (int i = 0; i < 4; ++i) source_.patch[i] = static_cast<uint8_t>(header.computed >> (24 - 8 * i));
    }
    std::unique_ptr<mpc_demux_t, DemuxCloser> demux(mpc_demux_init(reader_.get()));
    if (!demux) return KO_E_INVALID_ARG;
    mpc_streaminfo info{};
    mpc_demux_get_info(demux.get(), &info);
    const WAVEFORMATEXTENSIBLE format =
        MakeWaveFormat(info.sample_freq, static_cast<uint16_t>(info.channels), 32, false);
    if (!IsValidWaveFormat(format) || info.channels < 1 || info.channels > 2) return KO_E_INVALID_ARG;
    // A frame of 1152 samples takes a byte at the least: a header that counts more samples
    // than that is damaged.
    const bool lengthFits = info.samples >= info.beg_silence &&
                            info.samples / kMostSamplesPerByte <= static_cast<uint64_t>(source_.size);
    // A damaged header's length and leading silence are taken where they agree with the audio:
    // the frames the stated length needs (with the decoder's delay) fill the stream's audio
    // packets, the last one in part. Else the stream is not decoded: its length is not known.
    std::wstring headerFatal;
    if (damagedHeader) {
        const uint64_t perPacket = uint64_t{1} << info.block_pwr;
        const uint64_t frames =
            (info.samples + MPC_DECODER_SYNTH_DELAY + MPC_FRAME_LENGTH - 1) / MPC_FRAME_LENGTH;
        const auto packets = static_cast<uint64_t>(header.audioPackets);
        const bool agrees =
            lengthFits && packets > 0 && frames > (packets - 1) * perPacket && frames <= packets * perPacket;
        if (!agrees) headerFatal = kDamageMpcHeaderLength.Load();
    } else if (!lengthFits) {
        return KO_E_INVALID_ARG;
    }

    demux_ = std::move(demux);
    SetDecoderFormat(format);
    SetSourceSettings(kCodecMusepack, SerializeMpcQuality(info.profile - 5));
    dataSize_ = info.total_file_length;
    bitrate_ = static_cast<float>(info.average_bitrate / 1000);
    SetTotalFrames(headerFatal.empty() ? static_cast<int64_t>(info.samples - info.beg_silence) : 0);

    std::wstring text = L"Stream version " + std::to_wstring(info.stream_version) + L"\nEncoder: " +
                        Utf8ToWide(std::string(info.encoder, strnlen(info.encoder, sizeof(info.encoder)))) +
                        L"\nProfile: " + Utf8ToWide(info.profile_name ? info.profile_name : "") + L" (q=" +
                        FormatNumber(info.profile - 5) + L")\n";
    text += info.pns == 255 ? std::wstring(L"PNS: unknow\n") : L"PNS: " + OnOff(info.pns) + L"\n";
    text += L"Mid/side stereo: " + OnOff(info.ms) + L"\nGapless: " + OnOff(info.is_true_gapless) + L"\n";
    text += L"Track peak: " + FormatNumber(info.peak_title / 256.0) + L" dB\nTrack gain: " +
            GainText(info.gain_title);
    text += L"\nAlbum peak: " + FormatNumber(info.peak_album / 256.0) + L" dB\nAlbum gain: " +
            GainText(info.gain_album);
    text += L"\nEncoding: lossy\nused libmpcdec (from Musepack r475)";
    SetInfoText(text);
    buffer_.assign(MPC_DECODER_BUFFER_LENGTH, 0.0f);
    seekable_ = HoldsItsSeekTable(source_.file);
    decoded_ = 0;
    ended_ = false;
    // Said by the first read: the damage of the header, or why the stream is not decoded.
    fatal_ = headerFatal;
    headerNote_ = damagedHeader && headerFatal.empty() ? LostText(kDamageMpcHeaderCrc.Load(), 0) : L"";
    return KO_OK;
}

bool MpcDecoder::DecodeFrame() {
    mpc_frame_info frame{};
    frame.buffer = buffer_.data();
    const mpc_status status = mpc_demux_decode(demux_.get(), &frame);
    // The stream ends before its stated length: it has been cut, and ends where the file does. (A
    // packet the library cannot decode once it has read to the end of a file that lacks the seek
    // table its encoder writes last is one the cut broke.)
    const bool atFileEnd =
        status == MPC_STATUS_OK ? frame.bits == -1 : source_.offset >= source_.size && !seekable_;
    if (atFileEnd && decoded_ < totalFrames_) {
        NoteCutEnd(EndsEarlyText(decoded_, totalFrames_));
        ended_ = true;
        return false;
    }
    if (status != MPC_STATUS_OK) {
        fatal_ = kDamageMusepackError.Format({TimeText(decoded_)});
        return false;
    }
    if (frame.bits == -1) {
        ended_ = true;
        return true;
    }
    const WAVEFORMATEXTENSIBLE& format = outputFormat_;
    if (frame.samples > MPC_FRAME_LENGTH * 4u / format.channels) {
        fatal_ = kDamageMusepackError.Format({TimeText(decoded_)});
        return false;
    }
    if (frame.samples == 0) return true;
    KoSoundDataPtr block = BlockFromInterleaved(buffer_.data(), static_cast<int32_t>(frame.samples), format);
    if (!block || !block->valid) {
        fatal_ = kDamageOutOfMemory.Load();
        return false;
    }
    fifo_.Append(block);
    decoded_ += frame.samples;
    return true;
}

KoSoundDataPtr MpcDecoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr base = KoDecoderBase::Read(frames);
    if (!base->valid) return base;
    if (!demux_) return FailBlock(base, kDamageNotOpen.Load());
    if (!headerNote_.empty()) {
        NoteSkipped(headerNote_);
        headerNote_.clear();
    }
    if (!fatal_.empty() && totalFrames_ == 0) return FailBlock(base, fatal_);
    KoSoundDataPtr block = ReadQueued(
        base, frames, fifo_, [this] { return !ended_ && fatal_.empty() && DecodeFrame(); }, fatal_);
    // The end of the file's audio (not of a range inside it): what follows must end the stream.
    if (block->valid && block->frameCount == 0 && decoded_ >= totalFrames_ && !ended_ && fatal_.empty())
        ReadToStreamEnd();
    return block;
}

void MpcDecoder::ReadToStreamEnd() {
    // Frames past the stated length (the last frame's padding) are decoded and dropped;
    // a stream that goes on much longer than that ends here all the same.
    constexpr int kMostFramesAfterTheEnd = 64;
    for (int i = 0; i < kMostFramesAfterTheEnd && !ended_; ++i) {
        mpc_frame_info frame{};
        frame.buffer = buffer_.data();
        const mpc_status status = mpc_demux_decode(demux_.get(), &frame);
        if (status != MPC_STATUS_OK) {
            NoteSkipped(kDamagePacketAfterAudio.Format({TimeText(decoded_)}));
            ended_ = true;
        } else if (frame.bits == -1) {
            ended_ = true;
        }
    }
    ended_ = true;
}

KoResult MpcDecoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    if (!demux_ || frame < 0 || !seekable_) return KO_E_CODEC;
    fifo_.Clear();
    if (mpc_demux_seek_sample(demux_.get(), static_cast<mpc_uint64_t>(frame)) != MPC_STATUS_OK)
        return KO_E_CODEC;
    decoded_ = frame;
    ended_ = false;
    fatal_.clear();
    return KO_OK;
}

std::shared_ptr<KoDecoderBase> NewMpcDecoder() {
    return std::make_shared<MpcDecoder>();
}
