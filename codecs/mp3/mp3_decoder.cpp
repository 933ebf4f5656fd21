#include "codecs/mp3/mp3_decoder.h"

#include <fcntl.h>
#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <locale>
#include <sstream>
#include <vector>

#include "codecs/mp3/mp3_settings.h"
#include "core/utilities.h"
#include "providers/audio_header.h"
#include "providers/damage_texts.h"
#include "providers/pcm_layout.h"

namespace {

// What the source reports as its library version, kept as the program has always shown it.
constexpr wchar_t kLibraryLine[] = L"used mpg123 MPEG Decoder library 1.22.3";

std::wstring InfoText(const mpg123_frameinfo* info, double secondsPerFrame, int64_t fileBytes, int64_t frames,
                      long rate) {
    std::wostringstream s;
    s.imbue(std::locale::classic());
    if (info) {
        switch (info->version) {
            case MPG123_1_0:
                s << L"Level 1";
                break;
            case MPG123_2_0:
                s << L"Level 2";
                break;
            case MPG123_2_5:
                s << L"Level 2.5";
                break;
            default:
                break;
        }
        if (info->layer >= 1 && info->layer <= 3) s << L" Layer " << info->layer << L"\n";
        s << L"CRC:" << ((info->flags & MPG123_CRC) ? L" yes" : L" no") << L"\n";
        s << L"Bits: copyright(" << ((info->flags & MPG123_COPYRIGHT) ? L"yes)," : L"no),");
        s << L" private(" << ((info->flags & MPG123_PRIVATE) ? L"yes)," : L"no),");
        s << L" original(" << ((info->flags & MPG123_ORIGINAL) ? L"yes)" : L"no)") << L"\n";
        s << L"Audio Mode:";
        switch (info->mode) {
            case MPG123_M_STEREO:
                s << L" Standard Stereo";
                break;
            case MPG123_M_JOINT:
                s << L" Joint Stereo";
                break;
            case MPG123_M_DUAL:
                s << L" Dual Channel";
                break;
            case MPG123_M_MONO:
                s << L" Single Channel";
                break;
            default:
                s << L" Unknown";
                break;
        }
        s << L"\n";
        if (secondsPerFrame > 0) s << L"Time per frame: " << secondsPerFrame * 1000 << L" ms\n";
        switch (info->vbr) {
            case MPG123_CBR:
                s << L"Constant Bitrate";
                break;
            case MPG123_VBR:
                s << L"Variable Bitrate";
                break;
            case MPG123_ABR: {
                s << L"Average Bitrate";
                const double duration = rate > 0 && frames > 0 ? static_cast<double>(frames) / rate : 0;
                if (duration > 0 && fileBytes >= 0) {
                    const float actual = static_cast<float>(fileBytes / duration / 1000 * 8);
                    s << L" (by profile: " << info->abr_rate << L" kbps, actual: " << actual << L" kbps)";
                }
                break;
            }
            default:
                s << L"Unknown";
                break;
        }
        s << L"\n";
    }
    s << L"Encoding: lossy\n" << kLibraryLine;
    return s.str();
}

// The check sum of LAME's Info header: CRC-16 with the polynomial 0x8005, bits reflected.
uint16_t InfoCrc(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Where the stream's first frame begins, and what the Xing or LAME ("Info") frame there
// says, read straight from the file: the library gives what it read of it, but not
// whether one was there, and it passes over an Info frame whose next frame is damaged.
struct StreamHeader {
    int64_t firstFrame = -1;  // where the first frame (the Info frame, if any) begins; -1 without
    int64_t infoBytes = 0;    // the Info frame's length; 0 without one
    int64_t frames = -1;      // the frames it counts; -1 without a count
    // LAME's part of it: the encoder's delay and the padding at the end, in samples; -1 without.
    int64_t delay = -1;
    int64_t padding = -1;
    int samples = 0;  // per frame
    // Its frame header or its name is damaged, or its check sum fails: what it says may be wrong.
    bool damaged = false;
    // Where the audio begins after the tags in front of it, and the bytes from there to the
    // first frame when they hold more than zeros (which pad); 0 without such bytes.
    int64_t audioStart = 0;
    int64_t leadingBytes = 0;
};

StreamHeader ReadStreamHeader(int fd, int64_t fileBytes) {
    StreamHeader header;
    auto readAt = [fd, fileBytes](int64_t at, uint8_t* to, size_t n) {
        if (at < 0 || at >= fileBytes) return false;
        n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), fileBytes - at));
        size_t done = 0;
        while (done < n) {
            const ssize_t got =
                ::pread(fd, to + done, n - done, static_cast<off_t>(at) + static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += static_cast<size_t>(got);
        }
        return true;
    };
    // ID3v2 tags in front of the audio, as many as there are.
    int64_t at = 0;
    uint8_t tag[10];
    while (readAt(at, tag, sizeof(tag)) && at + 10 <= fileBytes && std::memcmp(tag, "ID3", 3) == 0) {
        // A tag whose size is damaged: its bytes are no more than bytes in front of the audio.
        if ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80) {
            at += 10;
            break;
        }
        const int64_t size =
            (int64_t{tag[6]} << 21) | (int64_t{tag[7]} << 14) | (int64_t{tag[8]} << 7) | tag[9];
        at += 10 + size + ((tag[5] & 0x10) ? 10 : 0);
    }
    // The first frame: a few bytes of padding may come before it.
    uint8_t bytes[4096];
    const size_t n = static_cast<size_t>(std::clamp<int64_t>(fileBytes - at, 0, sizeof(bytes)));
    if (n < 4 || !readAt(at, bytes, n)) return header;
    header.audioStart = at;
    auto leading = [&](size_t frameAt) {
        return std::all_of(bytes, bytes + frameAt, [](uint8_t b) { return b == 0; })
                   ? 0
                   : static_cast<int64_t>(frameAt);
    };
    // An Info frame keeps its name after its header and side information, and LAME's part
    // 120 bytes on begins with the name of its writer (LAME's or FFmpeg's).
    auto has = [&](size_t p, std::initializer_list<const char*> names) {
        return p + 4 <= n && std::any_of(names.begin(), names.end(), [&](const char* name) {
                   return std::memcmp(bytes + p, name, 4) == 0;
               });
    };
    auto named = [&](size_t frameAt, size_t side) { return has(frameAt + 4 + side, {"Xing", "Info"}); };
    auto signed_ = [&](size_t frameAt, size_t side) {
        return has(frameAt + 4 + side + 120, {"LAME", "Lavc", "Lavf"});
    };
    auto sideBytes = [](const MpegFrameHeader& f) -> size_t {
        return f.version == 3 ? (f.mono ? 17 : 32) : (f.mono ? 9 : 17);
    };
    // The side information's length by which the frame at `frameAt` is an Info frame (its
    // own first, then those of other channel modes and versions, where its header is
    // damaged); 0 for none. A frame that holds audio never has side information of nothing
    // but zeros (the first two bytes may be a check sum); an Info frame does, whatever is left
    // of its name (Fraunhofer's VBRI frame is another matter). Without a frame header, zeros
    // are no more than padding.
    auto infoSide = [&](size_t frameAt, size_t own, bool headed) -> size_t {
        for (const size_t side : {own, size_t{9}, size_t{17}, size_t{32}})
            if (named(frameAt, side) || signed_(frameAt, side)) return side;
        const bool blank =
            headed && frameAt + 4 + own <= n &&
            std::all_of(bytes + frameAt + 6, bytes + frameAt + 4 + own, [](uint8_t b) { return b == 0; });
        return blank && !has(frameAt + 4 + 32, {"VBRI"}) ? own : 0;
    };
    // The first frame: a few bytes of padding may come before it. Where the first frame
    // header found is not followed by a frame of its kind, it may be one found in damaged
    // bytes, and the Info frame is looked for from the first frame that is followed by one.
    size_t first = 0;
    MpegFrameHeader frame;
    for (;; ++first) {
        if (first + 4 > n) return header;
        if (bytes[first] != 0xFF || !ParseMpegFrameHeader(bytes + first, frame)) continue;
        if (header.firstFrame < 0) header.firstFrame = at + static_cast<int64_t>(first);
        const size_t following = first + frame.length;
        MpegFrameHeader next;
        if (following + 4 > n || (ParseMpegFrameHeader(bytes + following, next) && next.key == frame.key))
            break;
        if (frame.layer == 3 && infoSide(first, sideBytes(frame), true) != 0) break;
    }
    header.samples = static_cast<int>(frame.samples);
    header.leadingBytes = leading(first);
    if (frame.layer != 3) return header;
    const size_t sideInfo = sideBytes(frame);
    // The Info frame is the first frame, or, where its header is damaged, the bytes from
    // the audio's start to the first frame, if they are a frame's length and are an Info
    // frame by what they hold.
    size_t info = first;
    size_t infoBytes = frame.length;
    size_t side = 0;
    bool damaged = false;
    if (first > 0 && infoSide(0, sideInfo, false) != 0) {
        for (uint32_t index = 1; index < 15 && side == 0; ++index)
            for (uint32_t padding = 0; padding < 2 && side == 0; ++padding) {
                // The frame found, at another bit rate and padding.
                const uint8_t other[4] = {
                    bytes[first], bytes[first + 1],
                    static_cast<uint8_t>((bytes[first + 2] & 0x0D) | (index << 4) | (padding << 1)),
                    bytes[first + 3]};
                MpegFrameHeader candidate;
                if (ParseMpegFrameHeader(other, candidate) && candidate.length == first) {
                    info = 0;
                    infoBytes = first;
                    side = infoSide(0, sideInfo, false);
                    damaged = true;
                }
            }
    }
    if (side == 0) side = infoSide(first, sideInfo, true);
    if (side == 0) return header;
    if (info + infoBytes > n) return header;
    const size_t tagAt = info + 4 + side;
    damaged = damaged || side != sideInfo || !named(info, side);
    header.firstFrame = at + static_cast<int64_t>(info);
    header.infoBytes = static_cast<int64_t>(infoBytes);
    header.leadingBytes = leading(info);
    auto be32 = [&](size_t p) {
        return (uint32_t{bytes[p]} << 24) | (uint32_t{bytes[p + 1]} << 16) | (uint32_t{bytes[p + 2]} << 8) |
               bytes[p + 3];
    };
    const uint32_t flags = be32(tagAt + 4);
    if (flags > 15) damaged = true;  // flags that no writer sets
    size_t p = tagAt + 8;
    if (flags & 1) {
        header.frames = be32(p);
        p += 4;
    }
    p += ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
    // LAME's part begins where its writer's name stands, or, without that, where the flags
    // say. It is 36 bytes, as the library reads it, the last two a check sum over the frame
    // up to them (FFmpeg's writer sums the frame's first 190 bytes, zeros past its end and in
    // the check sum's place).
    if (signed_(info, side)) p = tagAt + 120;
    const size_t end = info + infoBytes;
    if (p + 36 <= end && bytes[p] != 0) {
        header.delay = (int64_t{bytes[p + 21]} << 4) | (bytes[p + 22] >> 4);
        header.padding = (int64_t{bytes[p + 22] & 15} << 8) | bytes[p + 23];
        const uint16_t stored = static_cast<uint16_t>((bytes[p + 34] << 8) | bytes[p + 35]);
        bool summed = InfoCrc(bytes + info, p + 34 - info) == stored;
        if (!summed) {
            uint8_t copy[190] = {};
            std::memcpy(copy, bytes + info, std::min(sizeof(copy), infoBytes));
            if (p + 36 - info <= sizeof(copy)) copy[p + 34 - info] = copy[p + 35 - info] = 0;
            summed = InfoCrc(copy, sizeof(copy)) == stored;
        }
        damaged = damaged || !summed;
    }
    header.damaged = damaged;
    return header;
}

// Whether the four bytes at `p` begin a tag that may follow the audio and end it: ID3v1,
// APEv2, Lyrics3.
bool StartsTagAfterAudio(const uint8_t* p) {
    return std::memcmp(p, "TAG", 3) == 0 || std::memcmp(p, "APET", 4) == 0 || std::memcmp(p, "LYRI", 4) == 0;
}

// How the frames from the first one follow each other to the file's end.
enum class FrameWalkEnd {
    kWhole,       // to the file's end, or to a tag there: the stream holds no damage
    kCutInFrame,  // the last frame's header gives a size that reaches past the file's end
    kBroken,      // bytes that are no frame of the stream where a frame should begin
};

struct FrameWalk {
    FrameWalkEnd end = FrameWalkEnd::kBroken;
    int64_t frames = 0;  // the whole frames walked over
};

// Walks the frame headers from the first frame, each of the first frame's version, layer,
// rate and channel mode (a stereo stream's frames may change between stereo and joint
// stereo), reading them in large pieces, as they come every few hundred bytes. A
// free-format stream (its frame sizes are not in the headers) is broken at once.
FrameWalk WalkFrames(int fd, int64_t fileBytes, int64_t first) {
    FrameWalk walk;
    if (first < 0) return walk;
    std::vector<uint8_t> piece(1 << 16);
    int64_t pieceAt = 0, pieceBytes = 0;
    uint32_t kind = 0;  // the first frame's key and mono bit
    for (int64_t at = first; at < fileBytes; ++walk.frames) {
        if (at + 4 > pieceAt + pieceBytes) {
            pieceAt = at;
            pieceBytes = 0;
            const auto want = static_cast<size_t>(std::min<int64_t>(fileBytes - at, std::ssize(piece)));
            while (pieceBytes < static_cast<int64_t>(want)) {
                const ssize_t got =
                    ::pread(fd, piece.data() + pieceBytes, want - static_cast<size_t>(pieceBytes),
                            static_cast<off_t>(at + pieceBytes));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                pieceBytes += got;
            }
            if (pieceBytes < 4) return walk;
        }
        const uint8_t* h = piece.data() + (at - pieceAt);
        MpegFrameHeader frame;
        const bool parsed = ParseMpegFrameHeader(h, frame);
        const uint32_t frameKind = frame.key | (frame.mono ? 1u : 0u);
        if (kind == 0) kind = frameKind;
        if (!parsed || frameKind != kind) {
            if (StartsTagAfterAudio(h)) walk.end = FrameWalkEnd::kWhole;
            return walk;
        }
        at += frame.length;
        if (at > fileBytes) {
            walk.end = FrameWalkEnd::kCutInFrame;
            return walk;
        }
    }
    walk.end = FrameWalkEnd::kWhole;
    return walk;
}

// The key of a place at the stream's end among the places searched through (file offsets).
constexpr int64_t kEndOfStream = std::numeric_limits<int64_t>::max();

Mp3FrameKind KindOf(const mpg123_frameinfo& info) {
    return {static_cast<int>(info.version), info.layer, info.rate, info.mode == MPG123_M_MONO ? 1 : 2};
}

}  // namespace

// A read buffer in front of the file: the library reads a frame header, then the rest
// of the frame, a few hundred bytes at a time, and a system call each time costs more
// than decoding the frame. Seeks within the buffer move in it.
class Mp3Decoder::FileReader {
public:
    explicit FileReader(int fd) : fd_(fd), buffer_(std::make_unique_for_overwrite<uint8_t[]>(kBytes)) {
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        offset_ = at < 0 ? 0 : at;
    }

    static mpg123_ssize_t Read(void* self, void* to, size_t count) {
        return static_cast<FileReader*>(self)->Read(static_cast<uint8_t*>(to), count);
    }
    static off_t Seek(void* self, off_t offset, int whence) {
        return static_cast<FileReader*>(self)->Seek(offset, whence);
    }

private:
    static constexpr size_t kBytes = 64 * 1024;

    mpg123_ssize_t Read(uint8_t* to, size_t count) {
        size_t done = 0;
        while (done < count) {
            if (pos_ < length_) {
                const size_t take = std::min(count - done, length_ - pos_);
                std::memcpy(to + done, buffer_.get() + pos_, take);
                pos_ += take;
                done += take;
                continue;
            }
            // A large request goes straight to the caller's memory.
            const bool direct = count - done >= kBytes;
            const ssize_t got =
                direct ? ::read(fd_, to + done, count - done) : ::read(fd_, buffer_.get(), kBytes);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return done > 0 ? static_cast<mpg123_ssize_t>(done) : -1;
            if (got == 0) break;
            offset_ += got;
            if (direct) {
                done += static_cast<size_t>(got);
                length_ = pos_ = 0;
            } else {
                length_ = static_cast<size_t>(got);
                pos_ = 0;
            }
        }
        return static_cast<mpg123_ssize_t>(done);
    }

    off_t Seek(off_t offset, int whence) {
        // The buffer holds the file's bytes [offset_ - length_, offset_).
        const off_t bufferStart = offset_ - static_cast<off_t>(length_);
        const off_t current = bufferStart + static_cast<off_t>(pos_);
        off_t target;
        if (whence == SEEK_SET) {
            target = offset;
        } else if (whence == SEEK_CUR) {
            target = current + offset;
        } else {
            const off_t at = ::lseek(fd_, offset, whence);
            if (at < 0) return -1;
            offset_ = at;
            length_ = pos_ = 0;
            return at;
        }
        if (target >= bufferStart && target <= offset_) {
            pos_ = static_cast<size_t>(target - bufferStart);
            return target;
        }
        const off_t at = ::lseek(fd_, target, SEEK_SET);
        if (at < 0) return -1;
        offset_ = at;
        length_ = pos_ = 0;
        return at;
    }

    const int fd_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t length_ = 0;  // bytes in the buffer
    size_t pos_ = 0;     // the next byte to hand out
    off_t offset_ = 0;   // the file position after the buffer
};

void Mp3Decoder::FileReaderDeleter::operator()(FileReader* reader) const {
    delete reader;
}

void Mp3Decoder::HandleCloser::operator()(mpg123_handle_struct* handle) const {
    mpg123_close(handle);
    mpg123_delete(handle);
}

Mp3Decoder::Mp3Decoder() = default;

Mp3Decoder::~Mp3Decoder() {
    std::lock_guard guard(lock_);
    handle_.reset();
    reader_.reset();
    file_.Reset();
}

KoResult Mp3Decoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    // Non-blocking, so that a FIFO named like a file cannot stall the open; regular
    // files ignore the flag.
    platform::UniqueFd file(::open(WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!file.Valid() || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return KO_E_INVALID_ARG;
    const int64_t fileBytes = st.st_size;

    std::unique_ptr<FileReader, FileReaderDeleter> reader(new FileReader(file.Get()));
    int error = MPG123_OK;
    Handle handle(mpg123_new(nullptr, &error));
    if (!handle) return KO_E_CODEC;
    mpg123_handle* h = handle.get();
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    if (mpg123_replace_reader_handle(h, &FileReader::Read, &FileReader::Seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(h, reader.get()) != MPG123_OK)
        return KO_E_INVALID_ARG;

    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK) return KO_E_INVALID_ARG;
    // A count beyond what the file holds is a file cut short (or a count gone wrong): it
    // is this reader's all the same, and its read fails where its audio ends.
    StreamHeader header = ReadStreamHeader(file.Get(), fileBytes);
    // The length the Info frame states: its count of frames less the encoder's delay and
    // the padding. The library passes over an Info frame whose next frame is damaged (or
    // whose own bytes are), and then guesses a length from the file's size and trims
    // nothing; what the frame states holds all the same, and the decoder keeps it itself.
    long libraryDelay = -1, libraryPadding = -1, decoderDelay = -1;
    double unused = 0;
    mpg123_getstate(h, MPG123_ENC_DELAY, &libraryDelay, &unused);
    mpg123_getstate(h, MPG123_ENC_PADDING, &libraryPadding, &unused);
    mpg123_getstate(h, MPG123_DEC_DELAY, &decoderDelay, &unused);
    decoderDelay = std::max(decoderDelay, 0L);
    // The decoder's delay is trimmed at the start, so the frames hold that much less (the
    // padding at the end covers it, unless it is missing or damaged).
    const auto statedLength = [&] {
        return std::max<int64_t>(header.frames * header.samples - std::max<int64_t>(header.delay, 0) -
                                     std::max<int64_t>(header.padding, decoderDelay),
                                 0);
    };
    const bool libraryTrims = header.frames > 0 && libraryDelay == header.delay &&
                              libraryPadding == header.padding && mpg123_length(h) == statedLength();
    // The first frame was found within the library's usual search limit, so this is an
    // MPEG file; from here on the decoder searches through damage of any length rather
    // than taking it for the end of the stream. What it skips is reported by Read.
    if (mpg123_param(h, MPG123_RESYNC_LIMIT, -1, 0) != MPG123_OK) return KO_E_INVALID_ARG;
    if (mpg123_format_none(h) != MPG123_OK ||
        mpg123_format(h, rate, channels, MPG123_ENC_SIGNED_16) != MPG123_OK)
        return KO_E_INVALID_ARG;
    // The exact length needs every frame seen once.
    if (mpg123_scan(h) != MPG123_OK) return KO_E_INVALID_ARG;
    if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK) return KO_E_INVALID_ARG;
    if ((channels != 1 && channels != 2) || encoding != MPG123_ENC_SIGNED_16) return KO_E_INVALID_ARG;
    const WAVEFORMATEXTENSIBLE format =
        MakeWaveFormat(static_cast<uint32_t>(rate), static_cast<uint16_t>(channels), 16, true);
    if (!IsValidWaveFormat(format)) return KO_E_INVALID_ARG;

    const size_t bufferBytes = mpg123_outblock(h);
    if (bufferBytes == 0) return KO_E_INVALID_ARG;
    auto buffer = std::make_unique<uint8_t[]>(bufferBytes);

    mpg123_frameinfo info{};
    if (mpg123_info(h, &info) != MPG123_OK) return KO_E_INVALID_ARG;
    const int32_t value = info.vbr == MPG123_VBR ? 5 : info.vbr == MPG123_ABR ? info.abr_rate : info.bitrate;
    int64_t frames = mpg123_length(h);
    const int64_t found = mpg123_framelength(h);
    const int spf = mpg123_spf(h);
    // Damage shows in the frame headers alone: a stream whose frames follow each other
    // from the first to the end holds no place the library searches through, and only
    // a stream where they do not is decoded at the open to find those places.
    const int64_t streamStart = header.firstFrame < 0 ? -1 : header.firstFrame + header.infoBytes;
    const FrameWalk walk = WalkFrames(file.Get(), fileBytes, streamStart);
    // A damaged Info frame's count may be damaged as well: where the frames follow each
    // other to the file's end, they are all there.
    if (header.damaged && (header.frames > 0 || header.delay >= 0) && walk.end == FrameWalkEnd::kWhole)
        header.frames = walk.frames;
    const int64_t stated = header.frames > 0 ? statedLength() : -1;

    // Everything is known: the decoder takes over what it opened.
    handle_.reset();
    file_ = std::move(file);
    reader_ = std::move(reader);
    handle_ = std::move(handle);
    buffer_ = std::move(buffer);
    bufferBytes_ = bufferBytes;
    queue_.Clear();
    silenceLeft_ = 0;
    held_.clear();
    infoAt_ = header.infoBytes > 0 ? header.firstFrame : -1;
    // The library does not hand out frames its trimming takes whole: where it trims, the
    // first frame it gives need not be the first after the Info frame.
    const bool libraryTookInfo = libraryDelay >= 0 || libraryTrims;
    streamStart_ = header.infoBytes > 0 && !libraryTookInfo ? streamStart : -1;
    infoDamaged_ = header.damaged;
    audioStart_ = header.audioStart;
    leadingBytes_ = header.leadingBytes;
    streamSamples_ = 0;
    position_ = 0;
    lostBefore_.clear();
    noted_.clear();
    endOfStreamBytes_ = 0;
    endOfStreamFilled_ = false;
    falseFrameAt_ = -1;
    cutFrameAt_ = -1;
    samplesPerFrame_ = spf > 0 ? spf : 0;
    kind_ = KindOf(info);
    constantRate_ = false;
    ownTrim_ = false;
    counted_ = header.frames > 0;
    trimStart_ = dropFrames_ = 0;
    // The frames of a constant-bit-rate stream are all of a size (give or take a padding
    // byte): bytes searched through held as many frames as fit in them. Without a header
    // the library takes every stream for one of the first frame's rate: the file's mean
    // frame size tells.
    if (header.frames < 0 && walk.end == FrameWalkEnd::kBroken && info.vbr == MPG123_CBR &&
        info.bitrate > 0 && rate > 0 && spf > 0 && found > 0) {
        const int64_t frameBytes = int64_t{info.bitrate} * 1000 * spf / 8 / rate;
        const int64_t meanBytes = fileBytes / found;
        // The places searched through are found, and the stream keeps its length with
        // silence in them.
        if (std::abs(meanBytes - frameBytes) * 20 <= frameBytes) {
            constantRate_ = true;
            frames += FillConstantRateGaps(frameBytes);
            if (mpg123_seek(h, 0, SEEK_SET) < 0) return KO_E_INVALID_ARG;
        }
    }
    // A stream without a count whose last frame the file's end cuts: the frame's header
    // tells that it was there, and silence of its length takes its place at the end.
    if (header.frames < 0 && walk.end == FrameWalkEnd::kCutInFrame && frames >= 0 && spf > 0) {
        cutFrameAt_ = frames;
        frames += spf;
    }
    if (stated >= 0 && found >= 0 && spf > 0 &&
        (!libraryTrims || mpg123_length(h) != stated || walk.frames != header.frames ||
         walk.end != FrameWalkEnd::kWhole)) {
        // Frames of the count are missing (false frames found in damage may make up the
        // library's count), or the library did not take the Info frame: the library has
        // given up its trimming, or cannot trim right (it decodes every frame whole), and
        // the decoder keeps the stated length itself.
        // The library keeps trimming where false frames make up its count: it stops, so
        // that no sample is trimmed twice.
        if (mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) != MPG123_OK) return KO_E_INVALID_ARG;
        ownTrim_ = true;
        streamStart_ = header.infoBytes > 0 ? streamStart : -1;
        trimStart_ = dropFrames_ = std::max<int64_t>(header.delay, 0) + decoderDelay;
        // Where the frames follow each other to the end, nothing was searched through:
        // what is missing was cut off the end.
        const int64_t unexplained = walk.end == FrameWalkEnd::kBroken
                                        ? ShareMissingFrames(header.frames, fileBytes)
                                        : std::max<int64_t>(header.frames - walk.frames, 0);
        if (mpg123_seek(h, 0, SEEK_SET) < 0) return KO_E_INVALID_ARG;
        // One frame short without a place searched through is how some encoders count;
        // more, or a last frame cut inside, was cut off the end, and the read fails there.
        frames =
            unexplained <= 1 && walk.end != FrameWalkEnd::kCutInFrame ? stated - unexplained * spf : stated;
    }
    nextFrameOffset_ = streamStart_;
    dataSize_ = fileBytes;
    SetDecoderFormat(format);
    SetSourceSettings(kCodecMp3, SerializeMp3Settings(Mp3Settings{info.layer, 5, info.vbr, value}));
    SetTotalFrames(frames < 0 ? -1 : frames);

    if (info.vbr != MPG123_VBR) {
        bitrate_ = static_cast<float>(info.vbr == MPG123_ABR ? info.abr_rate : info.bitrate);
    } else if (frames > 0) {
        // A variable stream's average over the whole file.
        bitrate_ = static_cast<float>(static_cast<double>(fileBytes) / frames * rate / 1000 * 8);
    }
    SetInfoText(InfoText(&info, mpg123_tpf(h), fileBytes, frames, rate));
    return KO_OK;
}

KoSoundDataPtr Mp3Decoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = KoDecoderBase::Read(frames);
    if (!block->valid) return block;
    if (!handle_) return FailBlock(block, kDamageNotOpen.Load());

    const int64_t remaining = GetRemainingFrames();
    const int32_t wanted =
        remaining < 0 ? frames : static_cast<int32_t>(std::clamp<int64_t>(remaining, 0, frames));
    const uint64_t bytesWanted = static_cast<uint64_t>(wanted) * outputFormat_.blockAlign;
    // Bytes in front of the first frame, and a damaged Info frame, come before all audio.
    // In front of a stream whose Info frame counts its frames, no frame was lost; what a
    // damaged Info frame states of the length and the delay may be wrong.
    if (leadingBytes_ > 0 && noted_.insert(audioStart_).second)
        NoteSkipped(LostText(kDamageNoMpegBytes.Format({leadingBytes_, TimeText(0)}), counted_ ? 0 : -1));
    if (infoDamaged_ && noted_.insert(infoAt_).second)
        NoteSkipped(LostText(kDamageInfoHeader.Format({TimeText(0)}), -1));
    while (queue_.Size() < bytesWanted) {
        if (silenceLeft_ > 0 || !held_.empty()) {
            HandOutSilence(bytesWanted - queue_.Size());
            continue;
        }
        off_t number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int result = mpg123_decode_frame(handle_.get(), &number, &audio, &bytes);
        if (result == MPG123_DONE || result == MPG123_NEED_MORE) {
            if (NoteEndOfStreamDamage()) continue;
            break;
        }
        const int64_t decoded = position_ + static_cast<int64_t>(queue_.Size() / outputFormat_.blockAlign);
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(handle_.get(), &rate, &channels, &encoding);
            if (rate != static_cast<long>(outputFormat_.samplesPerSec) || channels != outputFormat_.channels)
                return FailBlock(block, kDamageSampleFormatChange.Format({TimeText(decoded)}));
            continue;
        }
        if (result != MPG123_OK)
            return FailBlock(block, kDamageMpegError.Format({TimeText(rangeStart_ + decoded),
                                                             Utf8ToWide(mpg123_plain_strerror(result))}));
        if (!AcceptFrame(rangeStart_ + decoded)) continue;
        if (silenceLeft_ > 0)
            held_.assign(audio, audio + bytes);  // it follows the silence for the frames lost before it
        else
            Queue(audio, bytes);
    }
    // The stream is short of the length its header states: cut off at the end.
    if (ownTrim_ && queue_.Size() < outputFormat_.blockAlign && wanted > 0)
        return FailBlock(block, EndsEarlyText(rangeStart_ + position_, totalFrames_));

    // The queue may hold more than the range has left; the block takes no more than that.
    if (wanted < block->frameCapacity) {
        KoSoundDataPtr smaller = CreateSampleBufferForFormat(wanted, outputFormat_);
        smaller->discontinuity = block->discontinuity;
        block = smaller;
    }
    DeinterleavePcm(queue_, block, outputFormat_);
    if (block->valid) AdvancePosition(block->frameCount);
    return block;
}

void Mp3Decoder::Queue(const uint8_t* bytes, size_t count) {
    const uint16_t align = outputFormat_.blockAlign;
    const size_t drop = std::min<size_t>(count / align, static_cast<size_t>(dropFrames_)) * align;
    dropFrames_ -= static_cast<int64_t>(drop / align);
    if (count > drop) queue_.PushCopy(bytes + drop, count - drop);
}

void Mp3Decoder::QueueSilence(int64_t frames) {
    silenceLeft_ += frames;
    streamSamples_ += frames;
}

void Mp3Decoder::HandOutSilence(uint64_t bytes) {
    static constexpr uint8_t kZeros[16384] = {};
    const uint16_t align = outputFormat_.blockAlign;
    // Samples still to be dropped (after a seek) take from the silence without making it.
    const int64_t dropped = std::min(dropFrames_, silenceLeft_);
    dropFrames_ -= dropped;
    silenceLeft_ -= dropped;
    int64_t frames = std::min<int64_t>(silenceLeft_, static_cast<int64_t>((bytes + align - 1) / align));
    silenceLeft_ -= frames;
    while (frames > 0) {
        const int64_t piece = std::min<int64_t>(frames, sizeof(kZeros) / align);
        queue_.PushCopy(kZeros, static_cast<size_t>(piece) * align);
        frames -= piece;
    }
    if (silenceLeft_ == 0 && !held_.empty()) {
        Queue(held_.data(), held_.size());
        held_.clear();
    }
}

std::map<int64_t, int64_t> Mp3Decoder::FindGaps(double* meanFrameBytes, int64_t* streamFrames,
                                                int64_t* streamEnd) {
    // Every frame's place as decoding meets it: the bytes between one frame's end and the
    // next frame of the stream are a place the library searched through. Reading the frames
    // without decoding them resyncs elsewhere in damage, so its places would not be the
    // ones the reads meet; a false frame found in damage (of another layer, rate or channel
    // count) belongs to the place, as Read takes it. False frames after the stream's last
    // frame are a place at its end (kEndOfStream): the library took them for the stream and
    // missed the frames among them.
    mpg123_handle* h = handle_.get();
    std::map<int64_t, int64_t> gaps;
    int64_t audioBytes = 0, frames = 0, next = streamStart_, falseEnd = -1;
    if (mpg123_seek(h, 0, SEEK_SET) >= 0) {
        for (;;) {
            off_t number = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            const int result = mpg123_decode_frame(h, &number, &audio, &bytes);
            if (result == MPG123_NEW_FORMAT) continue;
            if (result != MPG123_OK) break;
            mpg123_frameinfo info{};
            if (mpg123_info(h, &info) != MPG123_OK) break;
            const int64_t at = mpg123_framepos(h);
            if (at == infoAt_) continue;
            if (KindOf(info) != kind_) {
                falseEnd = at + info.framesize;
                continue;
            }
            if (next >= 0 && at > next) gaps[at] = at - next;
            next = at + info.framesize;
            audioBytes += info.framesize;
            ++frames;
        }
    }
    endOfStreamBytes_ = next >= 0 && falseEnd > next ? falseEnd - next : 0;
    if (endOfStreamBytes_ > 0) gaps[kEndOfStream] = endOfStreamBytes_;
    *meanFrameBytes = frames > 0 ? static_cast<double>(audioBytes) / static_cast<double>(frames) : 0;
    if (streamFrames) *streamFrames = frames;
    if (streamEnd) *streamEnd = next;
    return gaps;
}

int64_t Mp3Decoder::ShareMissingFrames(int64_t counted, int64_t fileBytes) {
    double meanBytes = 0;
    int64_t found = 0, streamEnd = -1;
    std::map<int64_t, int64_t> gaps = FindGaps(&meanBytes, &found, &streamEnd);
    const int64_t missing = std::max<int64_t>(counted - found, 0);
    if (missing == 0) return 0;
    // Bytes after the stream's last frame that are no tag are a place at its end as well:
    // the file's end came before the library found another frame in them.
    uint8_t after[4] = {};
    if (!gaps.count(kEndOfStream) && streamEnd >= 0 && streamEnd < fileBytes &&
        ::pread(file_.Get(), after, sizeof(after), static_cast<off_t>(streamEnd)) >= 0 &&
        !StartsTagAfterAudio(after))
        gaps[kEndOfStream] = endOfStreamBytes_ = fileBytes - streamEnd;
    if (gaps.empty() || meanBytes <= 0) return missing;
    // Each place held about as many frames as its bytes make at the stream's mean frame
    // size. When that accounts for most of what is missing, the missing frames are
    // shared out in proportion to the bytes; the rest is what was cut off the end.
    int64_t gapBytes = 0;
    for (const auto& gap : gaps) gapBytes += gap.second;
    const int64_t estimate = std::max<int64_t>(std::llround(static_cast<double>(gapBytes) / meanBytes),
                                               static_cast<int64_t>(gaps.size()));
    const int64_t shared = estimate * 2 >= missing ? missing : estimate;
    int64_t given = 0, bytesSoFar = 0;
    for (const auto& [at, bytes] : gaps) {
        bytesSoFar += bytes;
        const int64_t upTo = static_cast<int64_t>(
            std::llround(static_cast<double>(shared) * static_cast<double>(bytesSoFar) / gapBytes));
        lostBefore_[at] = (upTo - given) * samplesPerFrame_;
        given = upTo;
    }
    return missing - shared;
}

int64_t Mp3Decoder::FillConstantRateGaps(int64_t frameBytes) {
    double meanBytes = 0;
    int64_t lost = 0;
    for (const auto& [at, bytes] : FindGaps(&meanBytes, nullptr)) {
        lostBefore_[at] = (bytes + frameBytes / 2) / frameBytes * samplesPerFrame_;
        lost += lostBefore_[at];
    }
    return lost;
}

bool Mp3Decoder::AcceptFrame(int64_t decoded) {
    mpg123_frameinfo info{};
    if (mpg123_info(handle_.get(), &info) != MPG123_OK) return true;
    const int64_t at = mpg123_framepos(handle_.get());
    // The Info frame holds no audio; the library decodes it as audio where it did not take
    // it for what it is.
    if (at == infoAt_) return false;
    // A header of another layer, rate or channel count found inside damage is not part of
    // this stream: its samples are dropped, and its bytes belong to the place searched through,
    // which the stream's next frame (or its end) reports.
    if (KindOf(info) != kind_) {
        if (falseFrameAt_ < 0) falseFrameAt_ = decoded;
        return false;
    }
    falseFrameAt_ = -1;
    // Frames follow each other without a gap; bytes between two are damage the library
    // searched through.
    if (nextFrameOffset_ >= 0 && at > nextFrameOffset_) {
        const int64_t bytes = at - nextFrameOffset_;
        // With the header's count, what the scan found of it tells what was lost here
        // (nothing, when every frame is there); else a constant frame size tells it.
        int64_t lost = -1;
        if (counted_ || constantRate_) {
            const auto it = lostBefore_.find(at);
            lost = it == lostBefore_.end() ? 0 : it->second;
        }
        // The note counts what the output lost: not the samples that the trimming at the
        // stream's start takes.
        const int64_t shown =
            lost - std::clamp<int64_t>(trimStart_ - streamSamples_, 0, std::max<int64_t>(lost, 0));
        // After the damage the stream goes on at its time; a place met again after a seek
        // back is counted once.
        if (noted_.insert(at).second)
            NoteSkipped(LostText(kDamageNoMpegBytes.Format({bytes, TimeText(decoded)}), shown));
        if (lost > 0) QueueSilence(lost);
    }
    nextFrameOffset_ = at + info.framesize;
    streamSamples_ += samplesPerFrame_;
    return true;
}

bool Mp3Decoder::NoteEndOfStreamDamage() {
    if (endOfStreamFilled_) return false;
    endOfStreamFilled_ = true;
    if (cutFrameAt_ >= 0) {
        if (noted_.insert(kEndOfStream).second)
            NoteSkipped(LostText(kDamageEndsInsideFrame.Format({TimeText(cutFrameAt_)}), samplesPerFrame_));
        QueueSilence(samplesPerFrame_);
        return true;
    }
    // False frames after the last frame of the stream: with the frames counted, what they
    // took is known; otherwise only where they began.
    const auto it = lostBefore_.find(kEndOfStream);
    if (it == lostBefore_.end() && falseFrameAt_ < 0) return false;
    const int64_t lost = it == lostBefore_.end() ? -1 : it->second;
    if (noted_.insert(kEndOfStream).second) {
        const int64_t decoded = position_ + static_cast<int64_t>(queue_.Size() / outputFormat_.blockAlign);
        NoteSkipped(
            LostText(it == lostBefore_.end()
                         ? kDamageOtherFormatFrame.Format({TimeText(falseFrameAt_)})
                         : kDamageNoMpegBytes.Format({endOfStreamBytes_, TimeText(rangeStart_ + decoded)}),
                     lost));
    }
    if (lost > 0) QueueSilence(lost);
    return lost > 0;
}

KoResult Mp3Decoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    if (!handle_) return KO_E_CODEC;
    frame = std::max<int64_t>(frame, 0);
    if (ownTrim_ || !lostBefore_.empty()) {
        // The library's sample positions do not know the silence put in for lost frames:
        // the stream is decoded again from its start up to the frame.
        if (mpg123_seek(handle_.get(), 0, SEEK_SET) < 0) return KO_E_CODEC;
        dropFrames_ = trimStart_ + frame;
    } else if (cutFrameAt_ >= 0 && frame > cutFrameAt_) {
        // Into the silence of the frame the file's end cut.
        if (mpg123_seek(handle_.get(), static_cast<off_t>(cutFrameAt_), SEEK_SET) < 0) return KO_E_CODEC;
        dropFrames_ = frame - cutFrameAt_;
    } else if (mpg123_seek(handle_.get(), static_cast<off_t>(frame), SEEK_SET) < 0) {
        return KO_E_CODEC;
    }
    queue_.Clear();
    silenceLeft_ = 0;
    held_.clear();
    // Decoding from the stream's start meets a place searched through before its first frame.
    nextFrameOffset_ = ownTrim_ || !lostBefore_.empty() ? streamStart_ : -1;
    streamSamples_ = 0;
    endOfStreamFilled_ = false;
    falseFrameAt_ = -1;
    return KO_OK;
}
