#include "codecs/mp3/mp3_stream.h"

#include <fcntl.h>
#include <mpg123.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <list>
#include <locale>
#include <mutex>
#include <sstream>
#include <vector>

#include "codecs/mp3/mp3_frame_walk.h"
#include "codecs/mp3/mp3_info_frame.h"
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

// The key of a place at the stream's end among the places searched through (file offsets).
constexpr int64_t kEndOfStream = std::numeric_limits<int64_t>::max();

Mp3FrameKind KindOf(const mpg123_frameinfo& info) {
    return {static_cast<int>(info.version), info.layer, info.rate, info.mode == MPG123_M_MONO ? 1 : 2};
}

}  // namespace

// A read buffer in front of the file: the library reads a frame header, then the rest
// of the frame, a few hundred bytes at a time, and a system call each time costs more
// than decoding the frame. Seeks within the buffer move in it.
class Mp3Stream::FileReader {
public:
    // `bytes` of buffer: a few frames' worth where only the stream's start is looked at.
    FileReader(const Mp3Window& window, size_t bytes)
        : window_(window), bytes_(bytes), buffer_(std::make_unique_for_overwrite<uint8_t[]>(bytes)) {}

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

KoResult Mp3Stream::Open(const Mp3Window& window, bool stateOnly) {
    std::lock_guard guard(lock_);
    const int64_t fileBytes = window.Bytes();
    // Where only the start is read, the reader's buffer holds a few frames.
    std::unique_ptr<FileReader, FileReaderDeleter> reader(
        new FileReader(window, stateOnly ? 4096 : 64 * 1024));
    int error = MPG123_OK;
    Handle handle(mpg123_new(nullptr, &error));
    if (!handle) return KO_E_CODEC;
    mpg123_handle* h = handle.get();
    // The tags are read elsewhere: the library passes over them without reading them.
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_SKIP_ID3V2, 0);
    if (mpg123_replace_reader_handle(h, &FileReader::Read, &FileReader::Seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(h, reader.get()) != MPG123_OK)
        return KO_E_INVALID_ARG;

    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK) return KO_E_INVALID_ARG;
    // A count beyond what the file holds is a file cut short (or a count gone wrong): it
    // is this reader's all the same, and its read fails where its audio ends.
    const Mp3Look look = LookAtMp3Stream(window, !stateOnly);
    Mp3InfoFrame header = look.header;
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
    // Damage shows in the frame headers alone: a stream whose frames follow each other
    // from the first to the end holds no place the library searches through, and only
    // a stream where they do not is decoded at the open to find those places.
    const int64_t streamStart = header.firstFrame < 0 ? -1 : header.firstFrame + header.infoBytes;
    const FrameWalk& walk = look.walk;
    // The library does not hand out frames its trimming takes whole: where it trims, the
    // first frame it gives need not be the first after the Info frame.
    const bool libraryTookInfo = libraryDelay >= 0 || libraryTrims;
    // The exact length needs every frame seen once. Where the walk went from the first frame
    // after the Info frame (which the library took for what it is) to the end, it saw them
    // all; otherwise the library scans the stream itself.
    const bool walked = walk.end == FrameWalkEnd::kWhole &&
                        (header.infoBytes == 0 || (header.frames > 0 && libraryTookInfo && !header.damaged));
    if (!walked && !stateOnly && mpg123_scan(h) != MPG123_OK) return KO_E_INVALID_ARG;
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
    const int spf = mpg123_spf(h);
    // A counted stream that the library trims has the length the library states before it
    // scans; one without a count holds its frames' samples, none trimmed.
    const int64_t found = walked ? walk.frames : mpg123_framelength(h);
    int64_t frames = walked && header.frames < 0 ? walk.frames * spf : mpg123_length(h);
    // A damaged Info frame's count may be damaged as well: where the frames follow each
    // other to the file's end, they are all there.
    if (header.damaged && (header.frames > 0 || header.delay >= 0) && walk.end == FrameWalkEnd::kWhole)
        header.frames = walk.frames;
    const int64_t stated = header.frames > 0 ? statedLength() : -1;

    // Only what the headers state: the stream is not read.
    if (stateOnly) frames = StatedMp3Samples(window, header);

    // Everything is known: the decoder takes over what it opened.
    handle_.reset();
    window_ = window;
    reader_ = std::move(reader);
    handle_ = std::move(handle);
    buffer_ = std::move(buffer);
    bufferBytes_ = bufferBytes;
    queue_.Clear();
    silenceLeft_ = 0;
    held_.clear();
    infoAt_ = header.infoBytes > 0 ? header.firstFrame : -1;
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
    beyondCount_ = 0;
    beyondTold_ = false;
    beyondPlaced_ = walk.end == FrameWalkEnd::kBroken;
    // The frames of a constant-bit-rate stream are all of a size (give or take a padding
    // byte): bytes searched through held as many frames as fit in them. Without a header
    // the library takes every stream for one of the first frame's rate: the file's mean
    // frame size tells.
    if (!stateOnly && header.frames < 0 && walk.end == FrameWalkEnd::kBroken && info.vbr == MPG123_CBR &&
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
    if (!stateOnly && header.frames < 0 && walk.end == FrameWalkEnd::kCutInFrame && frames >= 0 && spf > 0) {
        cutFrameAt_ = frames;
        frames += spf;
    }
    if (!stateOnly && stated >= 0 && found >= 0 && spf > 0 &&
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
        // what is missing was cut off the end (or taken out whole, which the frames do not
        // tell apart). Frames beyond the count (given twice, or another stream's) are kept.
        int64_t beyond = 0;
        const int64_t unexplained = walk.end == FrameWalkEnd::kBroken
                                        ? ShareMissingFrames(header.frames, fileBytes, &beyond)
                                        : std::max<int64_t>(header.frames - walk.frames, 0);
        if (walk.end != FrameWalkEnd::kBroken) beyond = std::max<int64_t>(walk.frames - header.frames, 0);
        if (mpg123_seek(h, 0, SEEK_SET) < 0) return KO_E_INVALID_ARG;
        beyondCount_ = beyond * spf;
        // LAME and FFmpeg count the frames of audio exactly: a stream short of the count by
        // as little as a frame was cut, and the read fails where it ends. Other writers may
        // count the Info frame too: one frame short is their whole stream.
        const bool countsInfoFrame =
            unexplained == 1 && !header.CountIsExact() && walk.end != FrameWalkEnd::kCutInFrame;
        frames = (countsInfoFrame ? stated - spf : stated) + beyondCount_;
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

KoSoundDataPtr Mp3Stream::Read(int32_t frames) {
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
        NoteSkipped(PlaceText(kDamageNoMpegBytes.Format({leadingBytes_, TimeText(0)}), counted_ ? 0 : -1));
    if (infoDamaged_ && noted_.insert(infoAt_).second)
        NoteSkipped(LostText(kDamageInfoHeader.Format({TimeText(0)}), -1));
    // Frames beyond the count in a stream whose frames follow each other: no place tells
    // where they are.
    if (beyondCount_ > 0 && !beyondPlaced_ && !beyondTold_) {
        beyondTold_ = true;
        NoteSkipped(kDamageMpegFramesBeyondCount.Format({beyondCount_}));
    }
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

std::map<int64_t, int64_t> Mp3Stream::FindGaps(double* meanFrameBytes, int64_t* streamFrames,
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

int64_t Mp3Stream::ShareMissingFrames(int64_t counted, int64_t fileBytes, int64_t* beyond) {
    double meanBytes = 0;
    int64_t found = 0, streamEnd = -1;
    std::map<int64_t, int64_t> gaps = FindGaps(&meanBytes, &found, &streamEnd);
    const int64_t missing = std::max<int64_t>(counted - found, 0);
    *beyond = std::max<int64_t>(found - counted, 0);
    if (missing == 0) return 0;
    // Bytes after the stream's last frame that are no tag are a place at its end as well:
    // the file's end came before the library found another frame in them.
    if (!gaps.count(kEndOfStream) && streamEnd >= 0 && streamEnd < fileBytes) {
        uint8_t after[4] = {};
        window_.Read(streamEnd, after, sizeof(after));
        if (!StartsMp3TagAfterAudio(after)) gaps[kEndOfStream] = endOfStreamBytes_ = fileBytes - streamEnd;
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
        lostBefore_[at] = (upTo - given) * samplesPerFrame_;
        given = upTo;
    }
    return missing - shared;
}

int64_t Mp3Stream::FillConstantRateGaps(int64_t frameBytes) {
    double meanBytes = 0;
    int64_t lost = 0;
    for (const auto& [at, bytes] : FindGaps(&meanBytes, nullptr)) {
        lostBefore_[at] = (bytes + frameBytes / 2) / frameBytes * samplesPerFrame_;
        lost += lostBefore_[at];
    }
    return lost;
}

bool Mp3Stream::AcceptFrame(int64_t decoded) {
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
            NoteSkipped(PlaceText(kDamageNoMpegBytes.Format({bytes, TimeText(decoded)}), shown));
        if (lost > 0) QueueSilence(lost);
    }
    nextFrameOffset_ = at + info.framesize;
    streamSamples_ += samplesPerFrame_;
    return true;
}

std::wstring Mp3Stream::PlaceText(const std::wstring& what, int64_t lost) {
    if (beyondCount_ <= 0) return LostText(what, lost);
    // The frames beyond the count may have made up for frames lost at any place.
    if (beyondTold_) return LostText(what, -1);
    beyondTold_ = true;
    return kDamageMpegBeyondCount.Format({what, beyondCount_});
}

bool Mp3Stream::NoteEndOfStreamDamage() {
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
            PlaceText(it == lostBefore_.end()
                          ? kDamageOtherFormatFrame.Format({TimeText(falseFrameAt_)})
                          : kDamageNoMpegBytes.Format({endOfStreamBytes_, TimeText(rangeStart_ + decoded)}),
                      lost));
    }
    if (lost > 0) QueueSilence(lost);
    return lost > 0;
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
