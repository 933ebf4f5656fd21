#include "codecs/mp3/mp3_stream.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <mutex>
#include <sstream>
#include <vector>

#include "codecs/mp3/mp3_headers.h"
#include "codecs/mp3/mp3_info_frame.h"
#include "codecs/mp3/mp3_settings.h"
#include "codecs/mp3/mp3_stated_length.h"
#include "codecs/mp3/mp3_tags.h"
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

// The key of a place at the stream's end among the places searched through (file offsets).
constexpr int64_t kEndOfStream = std::numeric_limits<int64_t>::max();

Mp3FrameKind KindOf(const mpg123_frameinfo& info) {
    return {static_cast<int>(info.version), info.layer, info.rate, info.mode == MPG123_M_MONO ? 1 : 2};
}

// The bytes searched through between the end of a frame at `from` and the next frame at `to`
// of a window, past the tags after the frame: tags between two frames of a stream are no
// damage. 0 where tags fill them.
int64_t BytesSearchedThrough(const Mp3Window& window, int64_t from, int64_t to) {
    if (from < 0 || to <= from) return 0;
    Mp3Pieces pieces(window, 256);
    const int64_t tagsEnd = SkipMp3Tags(pieces, from).end;
    return tagsEnd == to ? 0 : to - (tagsEnd < to ? tagsEnd : from);
}

// The length an Info frame states: its count of frames less the encoder's delay and the
// padding. The decoder's delay is trimmed at the start, so the frames hold that much less
// (the padding at the end covers it, unless it is missing or damaged).
int64_t StatedLength(const Mp3InfoFrame& header, int64_t decoderDelay) {
    return std::max<int64_t>(header.frames * header.samples - std::max<int64_t>(header.delay, 0) -
                                 std::max<int64_t>(header.padding, decoderDelay),
                             0);
}

// A byte the library is to read otherwise than the file has it: `keep` of its bits, `set` added.
struct ByteFix {
    int64_t at = 0;
    uint8_t keep = 0xFF;
    uint8_t set = 0;
};

// What the library is to read otherwise than the file has it. ID3v2 tags whose flags announce
// a footer they do not have: the library takes the flag at its word and would skip 10 bytes of
// the frame after the tag, losing that frame. A tag in front whose size reaches into the audio:
// the library would skip the audio's start; its size is made to end where the audio begins.
std::vector<ByteFix> LibraryByteFixes(const Mp3Headers& headers) {
    constexpr uint8_t kFooterFlag = 0x10;
    std::vector<ByteFix> fixes;
    for (const int64_t tag : headers.walk.footerless) fixes.push_back({tag + 5, uint8_t(~kFooterFlag), 0});
    if (const int64_t tag = headers.info.tagOverrunAt; tag >= 0) {
        const int64_t size = headers.info.audioStart - tag - 10;
        fixes.push_back({tag + 5, uint8_t(~kFooterFlag), 0});
        for (int i = 0; i < 4; ++i) fixes.push_back({tag + 6 + i, 0, uint8_t((size >> (21 - 7 * i)) & 0x7F)});
    }
    return fixes;
}

}  // namespace

// A read buffer in front of the file: the library reads a frame header, then the rest
// of the frame, a few hundred bytes at a time, and a system call each time costs more
// than decoding the frame. Seeks within the buffer move in it.
class Mp3Stream::FileReader {
public:
    // `bytes` of buffer: a few frames' worth where only the stream's start is looked at. The
    // `fixes` change what the library reads.
    FileReader(const Mp3Window& window, size_t bytes, std::vector<ByteFix> fixes)
        : window_(window),
          bytes_(bytes),
          buffer_(std::make_unique_for_overwrite<uint8_t[]>(bytes)),
          fixes_(std::move(fixes)) {}

    static mpg123_ssize_t Read(void* self, void* to, size_t count) {
        return static_cast<FileReader*>(self)->Read(static_cast<uint8_t*>(to), count);
    }
    static off_t Seek(void* self, off_t offset, int whence) {
        return static_cast<FileReader*>(self)->Seek(offset, whence);
    }

private:
    // Reads at the window's offsets (never through the file's own position, which other
    // streams of the file share).
    mpg123_ssize_t Read(uint8_t* to, size_t count) {
        const off_t from = offset_ - static_cast<off_t>(length_) + static_cast<off_t>(pos_);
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
            const bool direct = count - done >= bytes_;
            const size_t got = direct ? window_.Read(offset_, to + done, count - done)
                                      : window_.Read(offset_, buffer_.get(), bytes_);
            if (got == 0) break;
            offset_ += static_cast<off_t>(got);
            if (direct) {
                done += got;
                length_ = pos_ = 0;
            } else {
                length_ = got;
                pos_ = 0;
            }
        }
        for (const ByteFix& fix : fixes_)
            if (fix.at >= from && fix.at < from + static_cast<off_t>(done))
                to[fix.at - from] = static_cast<uint8_t>((to[fix.at - from] & fix.keep) | fix.set);
        return static_cast<mpg123_ssize_t>(done);
    }

    off_t Seek(off_t offset, int whence) {
        // The buffer holds the window's bytes [offset_ - length_, offset_).
        const off_t bufferStart = offset_ - static_cast<off_t>(length_);
        const off_t current = bufferStart + static_cast<off_t>(pos_);
        const off_t target = whence == SEEK_SET   ? offset
                             : whence == SEEK_CUR ? current + offset
                             : whence == SEEK_END ? static_cast<off_t>(window_.Bytes()) + offset
                                                  : -1;
        if (target < 0) return -1;
        if (target >= bufferStart && target <= offset_) {
            pos_ = static_cast<size_t>(target - bufferStart);
            return target;
        }
        offset_ = target;
        length_ = pos_ = 0;
        return target;
    }

    const Mp3Window window_;
    const size_t bytes_;
    std::unique_ptr<uint8_t[]> buffer_;
    const std::vector<ByteFix> fixes_;
    size_t length_ = 0;  // bytes in the buffer
    size_t pos_ = 0;     // the next byte to hand out
    off_t offset_ = 0;   // the window's offset after the buffer
};

void Mp3Stream::FileReaderDeleter::operator()(FileReader* reader) const {
    delete reader;
}

void Mp3Stream::HandleCloser::operator()(mpg123_handle_struct* handle) const {
    mpg123_close(handle);
    mpg123_delete(handle);
}

Mp3Stream::Mp3Stream() = default;

Mp3Stream::~Mp3Stream() {
    std::lock_guard guard(lock_);
    handle_.reset();
    reader_.reset();
}

void Mp3Stream::SetFilePlace(int64_t origin, int64_t fileLength) {
    std::lock_guard guard(lock_);
    timeOrigin_ = origin;
    fileLength_ = fileLength;
}

std::wstring Mp3Stream::TimeText(int64_t frame) {
    return KoDecoderBase::TimeText(frame < 0 ? frame : frame + timeOrigin_);
}

std::wstring Mp3Stream::EndsEarlyText(int64_t at, int64_t length) {
    return KoDecoderBase::EndsEarlyText(at + timeOrigin_,
                                        fileLength_ >= 0 ? fileLength_ : length + timeOrigin_);
}

// ---- Opening, step by step ----

struct Mp3Stream::Opening {
    Mp3Window window;
    bool stateOnly = false;
    Mp3Headers headers;  // the Info frame and the walk over the frames after it
    std::unique_ptr<FileReader, FileReaderDeleter> reader;
    Handle handle;
    long rate = 0;  // the stream's format, as the library reads it
    int channels = 0;
    // What the library read of the LAME header, and the decoder's delay.
    long libraryDelay = -1, libraryPadding = -1, decoderDelay = 0;
    bool libraryTrims = false;     // the library trims to the length the Info frame states
    bool libraryTookInfo = false;  // the library took the Info frame for what it is
    bool walked = false;           // the walk saw every frame: the library need not scan
    WAVEFORMATEXTENSIBLE format{};
    std::unique_ptr<uint8_t[]> buffer;
    size_t bufferBytes = 0;
    mpg123_frameinfo info{};  // the first frame's
    int spf = 0;              // samples per frame
    int64_t found = -1;       // the frames found
    int64_t frames = -1;      // the stream's length
    int64_t stated = -1;      // the length the Info frame states; -1 without a count
    Layout layout;
};

KoResult Mp3Stream::Open(const Mp3Window& window, bool stateOnly) {
    std::lock_guard guard(lock_);
    Opening o;
    o.window = window;
    o.stateOnly = stateOnly;
    ReadHeaders(o);
    KoResult result = StartLibrary(o);
    if (result == KO_OK) result = ReadEveryHeader(o);
    if (result == KO_OK) result = ReadFirstFrame(o);
    if (result != KO_OK) return result;
    LayOut(o);
    if (stateOnly) {
        o.frames = StatedMp3Samples(window, o.headers.info);
    } else {
        if ((result = PlaceUncountedGaps(o)) != KO_OK) return result;
        PlaceCutFrame(o);
        if ((result = TrimByCount(o)) != KO_OK) return result;
        FillCutCountedPart(o);
        if ((result = MapLinearResumes(o)) != KO_OK) return result;
    }
    TakeOver(o);
    return KO_OK;
}

void Mp3Stream::ReadHeaders(Opening& o) {
    // The Info frame, and the walk over the frames (kept while the file is unchanged). A count
    // beyond what the file holds is a file cut short (or a count gone wrong): it is this
    // reader's all the same, and its read fails where its audio ends.
    o.headers = ReadMp3Headers(o.window, !o.stateOnly);
    Mp3InfoFrame& header = o.headers.info;
    const FrameWalk& walk = o.headers.walk;
    // An Info frame whose check sum alone fails (a tagger changed its ReplayGain bytes after
    // it, say) is believed where its count is the frames found.
    if (header.damaged && header.checkSumOnly && walk.end == FrameWalkEnd::kWhole &&
        walk.frames == header.frames)
        header.damaged = false;
}

KoResult Mp3Stream::StartLibrary(Opening& o) {
    // Where only the start is read, the reader's buffer holds a few frames. The library reads no
    // further than where a frame that the file's end cuts begins: zeros may fill the rest of
    // it, which the library would decode as the frame.
    Mp3Window readable = o.window;
    if (o.headers.walk.cutFrame >= 0) readable.end = readable.begin + o.headers.walk.cutFrame;
    o.reader.reset(new FileReader(readable, o.stateOnly ? 4096 : 64 * 1024, LibraryByteFixes(o.headers)));
    int error = MPG123_OK;
    o.handle.reset(mpg123_new(nullptr, &error));
    if (!o.handle) return KO_E_CODEC;
    mpg123_handle* h = o.handle.get();
    // The tags are read elsewhere: the library passes over them without reading them.
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_SKIP_ID3V2, 0);
    int encoding = 0;
    if (mpg123_replace_reader_handle(h, &FileReader::Read, &FileReader::Seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(h, o.reader.get()) != MPG123_OK ||
        mpg123_getformat(h, &o.rate, &o.channels, &encoding) != MPG123_OK)
        return KO_E_INVALID_ARG;
    // The library passes over an Info frame whose next frame is damaged (or whose own bytes
    // are), and then guesses a length from the file's size and trims nothing; what the frame
    // states holds all the same, and the decoder keeps it itself (TrimByCount).
    const Mp3InfoFrame& header = o.headers.info;
    double unused = 0;
    mpg123_getstate(h, MPG123_ENC_DELAY, &o.libraryDelay, &unused);
    mpg123_getstate(h, MPG123_ENC_PADDING, &o.libraryPadding, &unused);
    mpg123_getstate(h, MPG123_DEC_DELAY, &o.decoderDelay, &unused);
    o.decoderDelay = std::max(o.decoderDelay, 0L);
    o.libraryTrims = header.frames > 0 && o.libraryDelay == header.delay &&
                     o.libraryPadding == header.padding &&
                     mpg123_length(h) == StatedLength(header, o.decoderDelay);
    // The library does not hand out frames its trimming takes whole: where it trims, the
    // first frame it gives need not be the first after the Info frame.
    o.libraryTookInfo = o.libraryDelay >= 0 || o.libraryTrims;
    return KO_OK;
}

KoResult Mp3Stream::ReadEveryHeader(Opening& o) {
    mpg123_handle* h = o.handle.get();
    // The first frame was found within the library's usual search limit, so this is an
    // MPEG file; from here on the decoder searches through damage of any length rather
    // than taking it for the end of the stream. What it skips is reported by Read.
    if (mpg123_param(h, MPG123_RESYNC_LIMIT, -1, 0) != MPG123_OK || mpg123_format_none(h) != MPG123_OK ||
        mpg123_format(h, o.rate, o.channels, MPG123_ENC_SIGNED_16) != MPG123_OK)
        return KO_E_INVALID_ARG;
    // The exact length needs every frame seen once. Where the walk went from the first frame
    // after the Info frame to the end, it saw them all (and where the Info frame counts them,
    // the library took it for what it is, or its count is not what the length comes from);
    // otherwise the library scans the stream itself. Damage shows in the frame headers
    // alone: only a stream whose frames do not follow each other to the end is decoded at the
    // open to find the places searched through (PlaceUncountedGaps, TrimByCount).
    const Mp3InfoFrame& header = o.headers.info;
    o.walked = o.headers.walk.end == FrameWalkEnd::kWhole &&
               (header.infoBytes == 0 || header.frames <= 0 || (o.libraryTookInfo && !header.damaged));
    if (!o.walked && !o.stateOnly && mpg123_scan(h) != MPG123_OK) return KO_E_INVALID_ARG;
    int encoding = 0;
    if (mpg123_getformat(h, &o.rate, &o.channels, &encoding) != MPG123_OK) return KO_E_INVALID_ARG;
    if ((o.channels != 1 && o.channels != 2) || encoding != MPG123_ENC_SIGNED_16) return KO_E_INVALID_ARG;
    o.format = MakeWaveFormat(static_cast<uint32_t>(o.rate), static_cast<uint16_t>(o.channels), 16, true);
    return IsValidWaveFormat(o.format) ? KO_OK : KO_E_INVALID_ARG;
}

KoResult Mp3Stream::ReadFirstFrame(Opening& o) {
    mpg123_handle* h = o.handle.get();
    o.bufferBytes = mpg123_outblock(h);
    if (o.bufferBytes == 0) return KO_E_INVALID_ARG;
    o.buffer = std::make_unique<uint8_t[]>(o.bufferBytes);
    if (mpg123_info(h, &o.info) != MPG123_OK) return KO_E_INVALID_ARG;
    o.spf = mpg123_spf(h);
    // A counted stream that the library trims has the length the library states before it
    // scans; one without a count holds its frames' samples, none trimmed.
    Mp3InfoFrame& header = o.headers.info;
    const FrameWalk& walk = o.headers.walk;
    o.found = o.walked ? walk.frames : mpg123_framelength(h);
    o.frames = o.walked && header.frames <= 0 ? walk.frames * o.spf : mpg123_length(h);
    // A damaged Info frame's count may be damaged as well: where the frames follow each
    // other to the file's end, they are all there.
    if (header.damaged && (header.frames > 0 || header.delay >= 0) && walk.end == FrameWalkEnd::kWhole)
        header.frames = walk.frames;
    o.stated = header.frames > 0 ? StatedLength(header, o.decoderDelay) : -1;
    return KO_OK;
}

void Mp3Stream::LayOut(Opening& o) {
    const Mp3InfoFrame& header = o.headers.info;
    Layout& layout = o.layout;
    layout.infoAt = header.infoBytes > 0 ? header.firstFrame : -1;
    layout.infoDamaged = header.damaged;
    layout.streamStart = header.infoBytes > 0 && !o.libraryTookInfo ? header.StreamStart() : -1;
    layout.audioStart = header.audioStart;
    layout.leadingBytes = header.leadingBytes;
    layout.kind = KindOf(o.info);
    layout.samplesPerFrame = std::max(o.spf, 0);
    layout.counted = header.frames > 0;
    layout.beyondPlaced = o.headers.walk.end == FrameWalkEnd::kBroken;
}

KoResult Mp3Stream::PlaceUncountedGaps(Opening& o) {
    // A damaged stream without a count: its length is the frames the reads keep (the library's
    // own counts frames of another kind found in the damage, which are dropped), and the
    // places searched through are mapped for the seeks. The frames of a constant-bit-rate
    // stream are all of a size (give or take a padding byte): bytes searched through held as
    // many frames as fit in them, and silence keeps the stream's length. Without a header the
    // library takes every stream for one of the first frame's rate: the window's mean frame
    // size tells.
    const mpg123_frameinfo& info = o.info;
    if (o.headers.info.frames >= 0 || o.headers.walk.end != FrameWalkEnd::kBroken || o.rate <= 0 ||
        o.spf <= 0 || o.found <= 0)
        return KO_OK;
    const int64_t frameBytes = info.bitrate > 0 ? int64_t{info.bitrate} * 1000 * o.spf / 8 / o.rate : 0;
    const int64_t meanBytes = o.window.Bytes() / o.found;
    o.layout.constantRate =
        info.vbr == MPG123_CBR && frameBytes > 0 && std::abs(meanBytes - frameBytes) * 20 <= frameBytes;
    o.frames = MapUncountedGaps(o, o.layout.constantRate ? frameBytes : 0);
    return mpg123_seek(o.handle.get(), 0, SEEK_SET) < 0 ? KO_E_INVALID_ARG : KO_OK;
}

void Mp3Stream::PlaceCutFrame(Opening& o) {
    // A stream without a count whose last frame the end of its bytes cuts: the frame's header
    // tells that it was there, and silence of its length takes its place at the end.
    if (o.headers.info.frames < 0 && o.headers.walk.end == FrameWalkEnd::kCutInFrame && o.frames >= 0 &&
        o.spf > 0) {
        o.layout.cutFrameAt = o.frames;
        o.layout.cutSilence = o.spf;
        o.frames += o.spf;
    }
}

void Mp3Stream::FillCutCountedPart(Opening& o) {
    // A counted stream whose last frame is cut short where another part of the file begins:
    // the part keeps the length its Info frame states, silence after what its frames hold, and
    // the parts after it keep their places. (At the file's end such a stream fails where it
    // ends: nothing follows that the silence would keep in place.)
    Layout& layout = o.layout;
    if (!o.window.PartFollows() || o.headers.info.frames <= 0 ||
        o.headers.walk.end != FrameWalkEnd::kCutInFrame || !layout.ownTrim || o.spf <= 0 || o.frames < 0)
        return;
    layout.cutFrameAt = std::clamp<int64_t>(o.headers.walk.frames * o.spf - layout.trimStart, 0, o.frames);
    layout.cutSilence = o.frames - layout.cutFrameAt;
}

KoResult Mp3Stream::TrimByCount(Opening& o) {
    const Mp3InfoFrame& header = o.headers.info;
    const FrameWalk& walk = o.headers.walk;
    mpg123_handle* h = o.handle.get();
    if (o.stated < 0 || o.found < 0 || o.spf <= 0 ||
        (o.libraryTrims && mpg123_length(h) == o.stated && walk.frames == header.frames &&
         walk.end == FrameWalkEnd::kWhole))
        return KO_OK;
    // Frames of the count are missing (false frames found in damage may make up the
    // library's count), or the library did not take the Info frame: the library has given
    // up its trimming, or cannot trim right (it decodes every frame whole), and the decoder
    // keeps the stated length itself. The library keeps trimming where false frames make up
    // its count, and it cuts the frame its Info frame counts last wherever the stream goes on
    // after it: it reads the stream afresh without its trimming, so that no sample is trimmed
    // twice or in the middle.
    mpg123_close(h);
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) != MPG123_OK ||
        mpg123_open_handle(h, o.reader.get()) != MPG123_OK ||
        mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK || mpg123_format_none(h) != MPG123_OK ||
        mpg123_format(h, o.rate, o.channels, MPG123_ENC_SIGNED_16) != MPG123_OK ||
        (!o.walked && mpg123_scan(h) != MPG123_OK))
        return KO_E_INVALID_ARG;
    Layout& layout = o.layout;
    layout.ownTrim = true;
    layout.streamStart = header.infoBytes > 0 ? header.StreamStart() : -1;
    layout.trimStart = std::max<int64_t>(header.delay, 0) + o.decoderDelay;
    // Where the frames follow each other to the end, nothing was searched through: what is
    // missing was cut off the end (or taken out whole, which the frames do not tell apart).
    // Frames beyond the count (given twice, or another stream's) are kept.
    int64_t beyond = 0;
    const int64_t unexplained = walk.end == FrameWalkEnd::kBroken
                                    ? ShareMissingFrames(o, header.frames, &beyond)
                                    : std::max<int64_t>(header.frames - walk.frames, 0);
    if (walk.end != FrameWalkEnd::kBroken) beyond = std::max<int64_t>(walk.frames - header.frames, 0);
    if (mpg123_seek(h, 0, SEEK_SET) < 0) return KO_E_INVALID_ARG;
    layout.beyondCount = beyond * o.spf;
    // LAME and FFmpeg count the frames of audio exactly: a stream short of the count by as
    // little as a frame was cut, and the read fails where it ends. Other writers may count
    // the Info frame too: one frame short is their whole stream.
    const bool countsInfoFrame =
        unexplained == 1 && !header.CountIsExact() && walk.end != FrameWalkEnd::kCutInFrame;
    o.frames = (countsInfoFrame ? o.stated - o.spf : o.stated) + layout.beyondCount;
    return KO_OK;
}

KoResult Mp3Stream::MapLinearResumes(Opening& o) {
    // Where nothing was searched through, the output is the library's samples one for one,
    // unless the decoder trims (ownTrim) or drops an Info frame the library decodes as audio
    // (a damaged one, or the place kept for one that was never filled in): then the output
    // goes on from the first frame of the stream, the library's first or second.
    Layout& layout = o.layout;
    if (!layout.resumes.empty()) return KO_OK;
    mpg123_handle* h = o.handle.get();
    bool infoDecoded = false;
    if (layout.streamStart >= 0 && layout.infoAt >= 0) {
        off_t number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        int result = MPG123_NEW_FORMAT;
        if (mpg123_seek(h, 0, SEEK_SET) < 0) return KO_E_INVALID_ARG;
        while (result == MPG123_NEW_FORMAT) result = mpg123_decode_frame(h, &number, &audio, &bytes);
        infoDecoded = result == MPG123_OK && mpg123_framepos(h) == layout.infoAt;
        if (mpg123_seek(h, 0, SEEK_SET) < 0) return KO_E_INVALID_ARG;
    }
    if (!layout.ownTrim && !infoDecoded) return KO_OK;
    const int64_t first = infoDecoded ? 1 : 0;
    // The frames found, the Info frame among them where the library scanned.
    const int64_t frames = std::max<int64_t>(o.found - (o.walked ? 0 : first), 1);
    Resume resume;
    resume.libraryFrame = first;
    layout.resumes.push_back(resume);
    layout.lastLibraryFrame = first + frames - 1;
    return KO_OK;
}

std::map<int64_t, int64_t> Mp3Stream::FindGaps(Opening& o, double* meanFrameBytes, int64_t* streamFrames,
                                               int64_t* streamEnd) {
    // Every frame's place as decoding meets it: the bytes between one frame's end and the
    // next frame of the stream are a place the library searched through, unless they are
    // tags. Reading the frames without decoding them resyncs elsewhere in damage, so its
    // places would not be the ones the reads meet; a false frame found in damage (of
    // another layer, rate or channel count) belongs to the place, as Read takes it. False
    // frames after the stream's last frame are a place at its end (kEndOfStream): the
    // library took them for the stream and missed the frames among them. Each frame after
    // a place (and the first) is where the output goes on (Layout::resumes).
    mpg123_handle* h = o.handle.get();
    Layout& layout = o.layout;
    std::map<int64_t, int64_t> gaps;
    int64_t audioBytes = 0, frames = 0, next = layout.streamStart, falseEnd = -1;
    bool resumes = true;  // the next frame of the stream is one
    layout.resumes.clear();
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
            if (at == layout.infoAt || KindOf(info) != layout.kind) {
                if (at != layout.infoAt) falseEnd = at + info.framesize;
                resumes = true;
                continue;
            }
            const int64_t searched = BytesSearchedThrough(o.window, next, at);
            if (searched > 0) gaps[at] = searched;
            if (searched > 0 || resumes) {
                Resume resume;
                resume.libraryFrame = number;
                resume.gapStart = searched > 0 ? next : -1;
                resume.at = at;
                resume.streamFrames = frames;
                layout.resumes.push_back(resume);
            }
            resumes = false;
            layout.lastLibraryFrame = number;
            next = at + info.framesize;
            audioBytes += info.framesize;
            ++frames;
        }
    }
    layout.endOfStreamBytes = next >= 0 && falseEnd > next ? falseEnd - next : 0;
    if (layout.endOfStreamBytes > 0) gaps[kEndOfStream] = layout.endOfStreamBytes;
    *meanFrameBytes = frames > 0 ? static_cast<double>(audioBytes) / static_cast<double>(frames) : 0;
    if (streamFrames) *streamFrames = frames;
    if (streamEnd) *streamEnd = next;
    return gaps;
}

int64_t Mp3Stream::ShareMissingFrames(Opening& o, int64_t counted, int64_t* beyond) {
    double meanBytes = 0;
    int64_t found = 0, streamEnd = -1;
    std::map<int64_t, int64_t> gaps = FindGaps(o, &meanBytes, &found, &streamEnd);
    const int64_t missing = std::max<int64_t>(counted - found, 0);
    *beyond = std::max<int64_t>(found - counted, 0);
    if (missing == 0) return 0;
    // Bytes after the stream's last frame that are no tag are a place at its end as well:
    // the window's end came before the library found another frame in them.
    Layout& layout = o.layout;
    const int64_t windowBytes = o.window.Bytes();
    if (!gaps.count(kEndOfStream) && streamEnd >= 0 && streamEnd < windowBytes) {
        uint8_t after[4] = {};
        o.window.Read(streamEnd, after, sizeof(after));
        if (!StartsMp3TagAfterAudio(after))
            gaps[kEndOfStream] = layout.endOfStreamBytes = windowBytes - streamEnd;
    }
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
        layout.lostBefore[at] = (upTo - given) * layout.samplesPerFrame;
        given = upTo;
    }
    return missing - shared;
}

int64_t Mp3Stream::MapUncountedGaps(Opening& o, int64_t frameBytes) {
    double meanBytes = 0;
    int64_t found = 0, lost = 0;
    Layout& layout = o.layout;
    for (const auto& [at, bytes] : FindGaps(o, &meanBytes, &found)) {
        if (frameBytes <= 0) continue;
        layout.lostBefore[at] = (bytes + frameBytes / 2) / frameBytes * layout.samplesPerFrame;
        lost += layout.lostBefore[at];
    }
    return found * layout.samplesPerFrame + lost;
}

void Mp3Stream::TakeOver(Opening& o) {
    // Each resume's place in the output: the stream's frames before it, with the silence of
    // the places before it and its own, less what the trimming takes.
    Layout& layout = o.layout;
    int64_t silence = 0;
    for (Resume& r : layout.resumes) {
        const auto it = layout.lostBefore.find(r.at);
        r.silence = r.at >= 0 && it != layout.lostBefore.end() ? it->second : 0;
        silence += r.silence;
        r.output = r.streamFrames * layout.samplesPerFrame + silence - layout.trimStart;
    }
    // Everything is known: the decoder takes over what it opened.
    handle_.reset();
    window_ = o.window;
    reader_ = std::move(o.reader);
    handle_ = std::move(o.handle);
    buffer_ = std::move(o.buffer);
    bufferBytes_ = o.bufferBytes;
    layout_ = std::move(o.layout);
    ClearReading();
    noted_.clear();
    beyondTold_ = false;
    position_ = 0;
    dropFrames_ = layout_.trimStart;
    nextFrameOffset_ = layout_.streamStart;
    dataSize_ = o.window.Bytes();

    const mpg123_frameinfo& info = o.info;
    const int32_t value = info.vbr == MPG123_VBR ? 5 : info.vbr == MPG123_ABR ? info.abr_rate : info.bitrate;
    SetDecoderFormat(o.format);
    SetSourceSettings(kCodecMp3, SerializeMp3Settings(Mp3Settings{info.layer, 5, info.vbr, value}));
    SetTotalFrames(o.frames < 0 ? -1 : o.frames);
    if (info.vbr != MPG123_VBR) {
        bitrate_ = static_cast<float>(info.vbr == MPG123_ABR ? info.abr_rate : info.bitrate);
    } else if (o.frames > 0) {
        // A variable stream's average over the whole window.
        bitrate_ = static_cast<float>(static_cast<double>(dataSize_) / o.frames * o.rate / 1000 * 8);
    }
    SetInfoText(InfoText(&info, mpg123_tpf(handle_.get()), dataSize_, o.frames, o.rate));
}

// ---- Reading ----

KoSoundDataPtr Mp3Stream::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = KoDecoderBase::Read(frames);
    if (!block->valid) return block;
    if (!handle_) return FailBlock(block, kDamageNotOpen.Load());

    const int64_t remaining = GetRemainingFrames();
    const int32_t wanted =
        remaining < 0 ? frames : static_cast<int32_t>(std::clamp<int64_t>(remaining, 0, frames));
    NoteDamageBeforeAudio();
    if (const std::wstring why = FillQueue(static_cast<uint64_t>(wanted) * outputFormat_.blockAlign);
        !why.empty())
        return FailBlock(block, why);
    // The stream is short of the length its header states: cut off at the end of the file, or
    // (another part follows) a part cut short inside it.
    if (layout_.ownTrim && queue_.Size() < outputFormat_.blockAlign && wanted > 0) {
        const std::wstring why = EndsEarlyText(rangeStart_ + position_, totalFrames_);
        return window_.PartFollows() ? FailBlock(block, why) : EndCut(block, why);
    }
    return HandOut(std::move(block), wanted);
}

void Mp3Stream::NoteDamageBeforeAudio() {
    // Bytes in front of the first frame, and a damaged Info frame, come before all audio.
    // In front of a stream whose Info frame counts its frames, no frame was lost; what a
    // damaged Info frame states of the length and the delay may be wrong.
    if (layout_.leadingBytes > 0 && noted_.insert(layout_.audioStart).second)
        NoteSkipped(PlaceText(kDamageNoMpegBytes.Format({layout_.leadingBytes, TimeText(0)}),
                              layout_.counted ? 0 : -1));
    if (layout_.infoDamaged && noted_.insert(layout_.infoAt).second)
        NoteSkipped(LostText(kDamageInfoHeader.Format({TimeText(0)}), -1));
    // Frames beyond the count in a stream whose frames follow each other: no place tells
    // where they are.
    if (layout_.beyondCount > 0 && !layout_.beyondPlaced && !beyondTold_) {
        beyondTold_ = true;
        NoteSkipped(kDamageMpegFramesBeyondCount.Format({layout_.beyondCount}));
    }
}

std::wstring Mp3Stream::FillQueue(uint64_t bytes) {
    while (queue_.Size() < bytes) {
        if (silenceLeft_ > 0 || !held_.empty()) {
            HandOutSilence(bytes - queue_.Size());
            continue;
        }
        off_t number = 0;
        unsigned char* audio = nullptr;
        size_t count = 0;
        const int result = mpg123_decode_frame(handle_.get(), &number, &audio, &count);
        if (result == MPG123_DONE || result == MPG123_NEED_MORE) {
            if (NoteEndOfStreamDamage()) continue;
            break;
        }
        const int64_t decoded = position_ + static_cast<int64_t>(queue_.Size() / outputFormat_.blockAlign);
        if (result == MPG123_NEW_FORMAT) {
            if (!DecodesOpenedFormat()) return kDamageSampleFormatChange.Format({TimeText(decoded)});
            continue;
        }
        if (result != MPG123_OK)
            return kDamageMpegError.Format(
                {TimeText(rangeStart_ + decoded), Utf8ToWide(mpg123_plain_strerror(result))});
        if (!AcceptFrame(rangeStart_ + decoded)) continue;
        if (silenceLeft_ > 0)
            held_.assign(audio, audio + count);  // it follows the silence for the frames lost before it
        else
            Queue(audio, count);
    }
    return {};
}

bool Mp3Stream::DecodesOpenedFormat() {
    long rate = 0;
    int channels = 0, encoding = 0;
    mpg123_getformat(handle_.get(), &rate, &channels, &encoding);
    return rate == static_cast<long>(outputFormat_.samplesPerSec) && channels == outputFormat_.channels;
}

KoSoundDataPtr Mp3Stream::HandOut(KoSoundDataPtr block, int32_t wanted) {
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

void Mp3Stream::Queue(const uint8_t* bytes, size_t count) {
    const uint16_t align = outputFormat_.blockAlign;
    const size_t drop = std::min<size_t>(count / align, static_cast<size_t>(dropFrames_)) * align;
    dropFrames_ -= static_cast<int64_t>(drop / align);
    if (count > drop) queue_.PushCopy(bytes + drop, count - drop);
}

void Mp3Stream::QueueSilence(int64_t frames) {
    silenceLeft_ += frames;
    streamSamples_ += frames;
}

void Mp3Stream::HandOutSilence(uint64_t bytes) {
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

bool Mp3Stream::AcceptFrame(int64_t decoded) {
    mpg123_frameinfo info{};
    if (mpg123_info(handle_.get(), &info) != MPG123_OK) return true;
    const int64_t at = mpg123_framepos(handle_.get());
    // The Info frame holds no audio; the library decodes it as audio where it did not take
    // it for what it is.
    if (at == layout_.infoAt) return false;
    // A header of another layer, rate or channel count found inside damage is not part of
    // this stream: its samples are dropped, and its bytes belong to the place searched through,
    // which the stream's next frame (or its end) reports.
    if (KindOf(info) != layout_.kind) {
        if (falseFrameAt_ < 0) falseFrameAt_ = decoded;
        return false;
    }
    falseFrameAt_ = -1;
    // Frames follow each other without a gap, or with tags between them; other bytes between
    // two are damage the library searched through.
    if (const int64_t bytes = BytesSearchedThrough(window_, nextFrameOffset_, at); bytes > 0) {
        // With the header's count, what the scan found of it tells what was lost here
        // (nothing, when every frame is there); else a constant frame size tells it.
        int64_t lost = -1;
        if (layout_.counted || layout_.constantRate) {
            const auto it = layout_.lostBefore.find(at);
            lost = it == layout_.lostBefore.end() ? 0 : it->second;
        }
        // The note counts what the output lost: not the samples that the trimming at the
        // stream's start takes.
        const int64_t shown =
            lost - std::clamp<int64_t>(layout_.trimStart - streamSamples_, 0, std::max<int64_t>(lost, 0));
        // After the damage the stream goes on at its time; a place met again after a seek
        // back is counted once.
        if (noted_.insert(at).second)
            NoteSkipped(PlaceText(kDamageNoMpegBytes.Format({bytes, TimeText(decoded)}), shown));
        if (lost > 0) QueueSilence(lost);
    }
    nextFrameOffset_ = at + info.framesize;
    streamSamples_ += layout_.samplesPerFrame;
    return true;
}

std::wstring Mp3Stream::PlaceText(const std::wstring& what, int64_t lost) {
    if (layout_.beyondCount <= 0) return LostText(what, lost);
    // The frames beyond the count may have made up for frames lost at any place.
    if (beyondTold_) return LostText(what, -1);
    beyondTold_ = true;
    return kDamageMpegBeyondCount.Format({what, layout_.beyondCount});
}

bool Mp3Stream::NoteEndOfStreamDamage() {
    if (endOfStreamFilled_) return false;
    endOfStreamFilled_ = true;
    if (layout_.cutFrameAt >= 0) {
        // Inside the file, another part follows the frame cut short.
        // At the end of the file that is where the file was cut short.
        if (noted_.insert(kEndOfStream).second) {
            if (window_.PartFollows())
                NoteSkipped(LostText(kDamageMpegFrameCutShort.Format({TimeText(layout_.cutFrameAt)}),
                                     layout_.cutSilence));
            else
                NoteCutEnd(LostText(kDamageEndsInsideFrame.Format({TimeText(layout_.cutFrameAt)}),
                                    layout_.cutSilence));
        }
        QueueSilence(layout_.cutSilence);
        return true;
    }
    // False frames after the last frame of the stream: with the frames counted, what they
    // took is known; otherwise only where they began.
    const auto it = layout_.lostBefore.find(kEndOfStream);
    if (it == layout_.lostBefore.end() && falseFrameAt_ < 0) return false;
    const int64_t lost = it == layout_.lostBefore.end() ? -1 : it->second;
    if (noted_.insert(kEndOfStream).second) {
        const int64_t decoded = position_ + static_cast<int64_t>(queue_.Size() / outputFormat_.blockAlign);
        NoteSkipped(PlaceText(
            it == layout_.lostBefore.end()
                ? kDamageOtherFormatFrame.Format({TimeText(falseFrameAt_)})
                : kDamageNoMpegBytes.Format({layout_.endOfStreamBytes, TimeText(rangeStart_ + decoded)}),
            lost));
    }
    if (lost > 0) QueueSilence(lost);
    return lost > 0;
}

void Mp3Stream::ClearReading() {
    queue_.Clear();
    silenceLeft_ = 0;
    held_.clear();
    dropFrames_ = 0;
    nextFrameOffset_ = -1;
    streamSamples_ = 0;
    endOfStreamFilled_ = false;
    falseFrameAt_ = -1;
}

KoResult Mp3Stream::SeekTo(int64_t frame) {
    std::lock_guard guard(lock_);
    position_ = std::max<int64_t>(frame, 0);
    if (totalFrames_ >= 0) position_ = std::min(position_, totalFrames_);
    return SeekSample(position_);
}

KoResult Mp3Stream::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    if (!handle_) return KO_E_CODEC;
    frame = std::max<int64_t>(frame, 0);
    ClearReading();
    if (!layout_.resumes.empty()) return SeekByResumes(frame);
    // The library's sample positions are the output's.
    const int64_t cut = layout_.cutFrameAt;
    if (mpg123_seek(handle_.get(), static_cast<off_t>(cut >= 0 ? std::min(frame, cut) : frame), SEEK_SET) < 0)
        return KO_E_CODEC;
    // Into the silence of the frame the file's end cut.
    if (cut >= 0 && frame > cut) dropFrames_ = frame - cut;
    return KO_OK;
}

KoResult Mp3Stream::SeekByResumes(int64_t frame) {
    // The last resume whose silence begins at or before the frame: from there the library's
    // frames follow one another to the frame, or the frame is in that silence.
    const std::vector<Resume>& resumes = layout_.resumes;
    const auto after = std::upper_bound(resumes.begin(), resumes.end(), frame,
                                        [](int64_t f, const Resume& r) { return f < r.output - r.silence; });
    const auto it = after == resumes.begin() ? after : std::prev(after);
    const Resume& r = *it;
    const int64_t spf = layout_.samplesPerFrame;
    if (spf <= 0) return KO_E_CODEC;
    int64_t libraryFrame = r.libraryFrame, into = frame - (r.output - r.silence);
    if (frame >= r.output) {
        // Straight to the frame that holds it (the last of the stream's, for one beyond).
        int64_t frames = (frame - r.output) / spf;
        if (std::next(it) == resumes.end())
            frames = std::clamp<int64_t>(frames, 0, layout_.lastLibraryFrame - r.libraryFrame);
        libraryFrame += frames;
        into = frame - r.output - frames * spf;
        streamSamples_ = frame - into + layout_.trimStart;
    } else {
        // In the silence of the place before it, which decoding meets again (noted once).
        nextFrameOffset_ = r.gapStart;
        streamSamples_ = r.output - r.silence + layout_.trimStart;
    }
    if (mpg123_seek(handle_.get(), static_cast<off_t>(libraryFrame * spf), SEEK_SET) < 0) return KO_E_CODEC;
    dropFrames_ = into;
    return KO_OK;
}
