#include "providers/audio_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/utilities.h"
#include "platform/fs.h"
#include "providers/byte_order.h"
#include "providers/listing_bytes.h"

namespace {

// Where a free-format MPEG audio stream's second frame header is looked for.
constexpr size_t kFirstBytes = 4096;
// The bytes that tell a format at first (a RIFF WAVE header, "OggS", ASF's header, the
// identifiers of FLAC, Monkey's Audio, WavPack, TTA and Musepack): each format reads on only
// as far as its header needs (an Ogg file's first pages, an MPEG stream's first frame), for a
// list reads each file again when its provider opens it.
constexpr size_t kMagicBytes = 12;
constexpr size_t kId3v2HeaderBytes = 10;
// ID3v2 tags in a row that are skipped before the audio's own header.
constexpr int kMaxId3Tags = 4;

uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The bytes of the source from one offset on, read on demand up to a limit.
class Window {
public:
    Window(const AudioHeaderReader& read, uint64_t offset) : read_(read), offset_(offset) {}

    // The first `count` bytes (fewer when the source ends first).
    const uint8_t* Bytes(size_t count, size_t& available) {
        count = std::min(count, kAudioHeaderWindow);
        if (count > bytes_.size() && !ended_) {
            const size_t had = bytes_.size();
            bytes_.resize(count);
            const size_t got = read_(offset_ + had, bytes_.data() + had, count - had);
            bytes_.resize(had + std::min(got, count - had));
            if (bytes_.size() < count) ended_ = true;
        }
        available = std::min(count, bytes_.size());
        return bytes_.data();
    }

    bool Has(size_t count) {
        size_t available = 0;
        Bytes(count, available);
        return available >= count;
    }

private:
    const AudioHeaderReader& read_;
    uint64_t offset_;
    std::vector<uint8_t> bytes_;
    bool ended_ = false;
};

// The size of an ID3v2 tag at p (header, body and footer), 0 when there is none.
uint64_t Id3v2Size(const uint8_t* p, size_t available) {
    if (available < 10 || std::memcmp(p, "ID3", 3) != 0 || p[3] < 2 || p[3] > 4 || p[4] == 0xFF) return 0;
    uint64_t body = 0;
    for (int i = 6; i < 10; ++i) {
        if (p[i] & 0x80) return 0;
        body = body << 7 | p[i];
    }
    return 10 + body + ((p[5] & 0x10) ? 10 : 0);
}

// Two frames in a row, the second where the first says; of free format (a bit rate index of
// 0: the length is not in the header), a second header of the same kind within the first bytes.
bool IsMpegAudio(Window& window) {
    size_t available = 0;
    const uint8_t* p = window.Bytes(4, available);
    MpegFrameHeader first, second;
    if (available < 4) return false;
    constexpr uint32_t kFreeFormatBits = 0xFFFEFC00u;  // sync, version, layer, bit rate, rate
    const uint8_t lowest[4] = {p[0], p[1], static_cast<uint8_t>((p[2] & 0x0F) | 0x10), p[3]};
    if ((Be32(p) & 0xF000u) == 0 && ParseMpegFrameHeader(lowest, first)) {
        p = window.Bytes(kFirstBytes, available);
        for (size_t next = 4; next + 4 <= available; ++next)
            if ((Be32(p + next) & kFreeFormatBits) == (Be32(p) & kFreeFormatBits)) return true;
        return false;
    }
    if (!ParseMpegFrameHeader(p, first)) return false;
    if (!window.Has(first.length + 4)) return false;
    p = window.Bytes(first.length + 4, available);
    return ParseMpegFrameHeader(p + first.length, second) && second.key == first.key;
}

// Every stream an Ogg file starts (its first pages, each beginning a stream) is one of
// the audio codecs read by the program's own providers.
AudioHeaderFormat OggFormat(Window& window) {
    AudioHeaderFormat format = AudioHeaderFormat::None;
    size_t at = 0;
    for (;;) {
        if (!window.Has(at + 27)) return AudioHeaderFormat::None;
        size_t available = 0;
        const uint8_t* p = window.Bytes(at + 27, available) + at;
        if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) return AudioHeaderFormat::None;
        const bool beginsStream = (p[5] & 0x02) != 0;
        if (!beginsStream) return format;
        const size_t segments = p[26];
        if (!window.Has(at + 27 + segments)) return AudioHeaderFormat::None;
        p = window.Bytes(at + 27 + segments, available) + at;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += p[27 + i];
        const size_t bodyAt = at + 27 + segments;
        if (body < 8 || !window.Has(bodyAt + 8)) return AudioHeaderFormat::None;
        const uint8_t* packet = window.Bytes(bodyAt + 8, available) + bodyAt;
        AudioHeaderFormat stream;
        if (std::memcmp(packet, "\x01vorbis", 7) == 0)
            stream = AudioHeaderFormat::OggVorbis;
        else if (std::memcmp(packet, "Speex   ", 8) == 0)
            stream = AudioHeaderFormat::OggSpeex;
        else if (std::memcmp(packet,
                             "\x7F"
                             "FLAC",
                             5) == 0)
            stream = AudioHeaderFormat::OggFlac;
        else if (std::memcmp(packet, "OpusHead", 8) == 0)
            stream = AudioHeaderFormat::OggOpus;
        else
            return AudioHeaderFormat::None;
        if (format == AudioHeaderFormat::None) format = stream;
        at = bodyAt + body;
    }
}

// Every stream an ASF header declares (a Stream Properties object, at the top or
// inside an extended stream's properties) is WMA audio.
bool IsWmaAudio(Window& window) {
    static constexpr uint8_t kHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static constexpr uint8_t kStreamProperties[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                                      0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    static constexpr uint8_t kAudioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                                0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
    // Object header (24), stream type and error correction type (32), time offset (8),
    // the two data lengths (8), flags (2) and a reserved word (4): then the format record.
    constexpr size_t kFormatTagAt = 78;
    size_t available = 0;
    const uint8_t* p = window.Bytes(30, available);
    if (available < 30 || std::memcmp(p, kHeader, 16) != 0) return false;
    const uint64_t size = Get64(p + 16);
    if (size < 30 || size > kAudioHeaderWindow || !window.Has(static_cast<size_t>(size))) return false;
    p = window.Bytes(static_cast<size_t>(size), available);
    int streams = 0;
    for (size_t i = 30; i + 16 <= available; ++i) {
        if (std::memcmp(p + i, kStreamProperties, 16) != 0) continue;
        if (i + kFormatTagAt + 2 > available || Get64(p + i + 16) < kFormatTagAt + 2) return false;
        if (std::memcmp(p + i + 24, kAudioMedia, 16) != 0) return false;
        const uint16_t tag = static_cast<uint16_t>(p[i + kFormatTagAt] | p[i + kFormatTagAt + 1] << 8);
        if (tag != 0x0160 && tag != 0x0161) return false;
        ++streams;
    }
    return streams > 0;
}

// The formats that may follow ID3v2 tags.
AudioHeaderFormat TaggedFormat(Window& window) {
    size_t available = 0;
    const uint8_t* p = window.Bytes(kMagicBytes, available);
    if (available < 4) return AudioHeaderFormat::None;
    if (std::memcmp(p, "fLaC", 4) == 0) return AudioHeaderFormat::Flac;
    if (std::memcmp(p, "MAC ", 4) == 0) return AudioHeaderFormat::Ape;
    if (std::memcmp(p, "wvpk", 4) == 0) return AudioHeaderFormat::WavPack;
    if (std::memcmp(p, "TTA1", 4) == 0) return AudioHeaderFormat::Tta;
    if (std::memcmp(p, "MPCK", 4) == 0 || (std::memcmp(p, "MP+", 3) == 0 && (p[3] & 0x0F) == 7))
        return AudioHeaderFormat::Musepack;
    if (IsMpegAudio(window)) return AudioHeaderFormat::Mpeg;
    return AudioHeaderFormat::None;
}

}  // namespace

bool ParseMpegFrameHeader(const uint8_t* p, MpegFrameHeader& frame) {
    static constexpr uint16_t kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 layers II, III
    };
    static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
    const uint32_t h = Be32(p);
    if ((h & 0xFFE00000u) != 0xFFE00000u) return false;
    const uint32_t version = (h >> 19) & 3;    // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    const uint32_t layerBits = (h >> 17) & 3;  // 1 III, 2 II, 3 I
    const uint32_t bitrateIndex = (h >> 12) & 15;
    const uint32_t rateIndex = (h >> 10) & 3;
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;
    const bool mpeg1 = version == 3;
    const int layer = 4 - static_cast<int>(layerBits);
    const uint32_t rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int table = mpeg1 ? layer - 1 : layer == 1 ? 3 : 4;
    const uint32_t bitrate = kBitrates[table][bitrateIndex] * 1000u;
    const uint32_t padding = (h >> 9) & 1;
    if (layer == 1)
        frame.length = (12 * bitrate / rate + padding) * 4;
    else if (layer == 3 && !mpeg1)
        frame.length = 72 * bitrate / rate + padding;
    else
        frame.length = 144 * bitrate / rate + padding;
    frame.samples = layer == 1 ? 384 : layer == 3 && !mpeg1 ? 576 : 1152;
    frame.rate = rate;
    frame.bitrate = bitrate;
    frame.version = static_cast<int>(version);
    frame.layer = layer;
    frame.mono = ((h >> 6) & 3) == 3;
    frame.key = h & 0xFFFE0C00u;
    return frame.length >= 4;
}

AudioHeaderFormat RecogniseAudioHeader(const AudioHeaderReader& read) {
    if (!read) return AudioHeaderFormat::None;
    Window start(read, 0);
    size_t available = 0;
    const uint8_t* p = start.Bytes(kMagicBytes, available);
    if (available >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WAVE", 4) == 0)
        return AudioHeaderFormat::Wave;
    if (available >= 4 && std::memcmp(p, "OggS", 4) == 0) return OggFormat(start);
    if (IsWmaAudio(start)) return AudioHeaderFormat::WmaAudio;
    p = start.Bytes(kId3v2HeaderBytes, available);
    uint64_t offset = Id3v2Size(p, available);
    if (offset == 0) return TaggedFormat(start);
    for (int tags = 1; tags <= kMaxId3Tags; ++tags) {
        Window window(read, offset);
        p = window.Bytes(kId3v2HeaderBytes, available);
        const uint64_t tag = Id3v2Size(p, available);
        if (tag == 0) return TaggedFormat(window);
        offset += tag;
    }
    return AudioHeaderFormat::None;
}

AudioHeaderFormat RecogniseAudioHeader(const uint8_t* data, size_t size) {
    return RecogniseAudioHeader([data, size](uint64_t offset, uint8_t* buffer, size_t count) -> size_t {
        if (!data || offset >= size) return 0;
        const size_t n = std::min<uint64_t>(count, size - offset);
        std::memcpy(buffer, data + offset, n);
        return n;
    });
}

AudioHeaderFormat RecogniseAudioHeaderOfFile(const std::wstring& path) {
    // Non-blocking, so that a FIFO cannot stall the open; it is no regular file anyway.
    platform::UniqueFd file(::open(WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!file.Valid() || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return AudioHeaderFormat::None;
    const int fd = file.Get();
    const ListedFileId id = ListedFileId::Of(st);
    return RecogniseAudioHeader([fd, id](uint64_t offset, uint8_t* buffer, size_t count) -> size_t {
        if (const std::optional<int64_t> listed = ReadListedBytes(id, offset, buffer, count))
            return static_cast<size_t>(std::max<int64_t>(*listed, 0));
        size_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    });
}
