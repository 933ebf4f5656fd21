/*
 * Decodes an MP3 file that may consist of several parts. Each part is a window of the file, opened
 * as its own Mp3Stream, and joined_ joins the parts into one track in the first part's format. An
 * opening either probes every part fully or, when stated, opens only the first and takes the
 * others' formats and lengths from their headers; Prepare turns a stated opening into a full one
 * before the first read or seek. At most one stream_ is live: StartPart opens it when needed, and
 * LeavePart keeps its damage and drops it. Every public call holds lock_.
 */
#include "codecs/mp3/mp3_decoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "codecs/mp3/mp3_headers.h"
#include "codecs/mp3/mp3_parts.h"
#include "codecs/mp3/mp3_stated_length.h"
#include "codecs/mp3/mp3_stream.h"
#include "core/utilities.h"
#include "providers/damage_texts.h"

Mp3Decoder::Mp3Decoder() = default;

Mp3Decoder::~Mp3Decoder() {
    std::lock_guard guard(lock_);
    // The streams read the file: they go first.
    joined_.Restart();
    stream_.reset();
}

KoResult Mp3Decoder::Open(const std::wstring& path) {
    return OpenFile(path, false);
}

KoResult Mp3Decoder::OpenStated(const std::wstring& path) {
    return OpenFile(path, true);
}

KoResult Mp3Decoder::OpenFile(const std::wstring& path, bool stated) {
    // A path that cannot be opened, or is not a regular file, returns KO_E_INVALID_ARG and leaves
    // the decoder as it was; once the path passes, the old streams are dropped before file_ is
    // replaced.
    std::lock_guard guard(lock_);
    // Non-blocking, so that a FIFO named like a file cannot stall the open; regular
    // files ignore the flag.
    platform::UniqueFd file(::open(WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!file.Valid() || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return KO_E_INVALID_ARG;
    joined_.Restart();
    stream_.reset();
    file_ = std::move(file);
    st_ = st;
    return OpenParts(stated);
}

KoResult Mp3Decoder::OpenParts(bool stated) {
    std::vector<Mp3Window> windows =
        stated ? StateMp3Parts(file_.Get(), st_) : FindMp3Parts(file_.Get(), st_);
    // No window found means no MP3 data.
    if (windows.empty()) return KO_E_INVALID_ARG;
    std::vector<Part> parts;
    std::shared_ptr<Mp3Stream> first;
    // On failure, parts_ and the track's format keep their earlier values.
    if (const KoResult opened = OpenWindows(windows, stated, parts, first); opened != KO_OK) return opened;
    // The bytes the headers were read from are let go.
    for (Part& part : parts) part.window.held.reset();
    parts_ = std::move(parts);
    stated_ = stated;
    // PlaceParts runs before DescribeFile, whose mean bit rate uses the total length and format
    // that PlaceParts sets.
    PlaceParts();
    DescribeFile(*first);
    position_ = 0;
    joined_.Restart();
    // A stated opening keeps no stream; Prepare opens the parts fully on first use.
    stream_ = stated ? nullptr : first;
    if (stream_) stream_->SetFilePlace(0, totalFrames_);
    return KO_OK;
}

KoResult Mp3Decoder::OpenWindows(std::vector<Mp3Window>& windows, bool stated, std::vector<Part>& parts,
                                 std::shared_ptr<Mp3Stream>& first) {
    // i advances only past a window that opened. A failed window is merged with a neighbour and
    // the merged window is opened again at the returned index, dropping the parts already built
    // from that index on. With windows A, B, C: if B fails, B takes C's end and is reopened as one
    // part; if C fails, B takes C's end and B's part is rebuilt.
    for (size_t i = 0; i < windows.size();) {
        // Stated: windows after the first are never opened, only their headers read.
        if (i > 0 && stated) {
            parts.push_back(StatedPart(windows[i]));
            ++i;
            continue;
        }
        Part part;
        part.window = windows[i];
        auto stream = std::make_shared<Mp3Stream>();
        const KoResult opened = stream->Open(part.window, stated);
        // A codec failure ends the whole opening; other failures only merge windows, unless the
        // window is the only one.
        if (opened == KO_E_CODEC) return opened;
        if (opened != KO_OK) {
            if (windows.size() == 1) return opened;
            i = JoinToNeighbour(windows, i);
            parts.resize(i);
            // When the first window is merged, first must come from the reopened window.
            if (i == 0) first.reset();
            continue;
        }
        part.format = stream->GetOutputFormat();
        part.frames = stream->GetTotalFrames();
        if (i == 0) first = stream;
        parts.push_back(part);
        ++i;
    }
    return KO_OK;
}

Mp3Decoder::Part Mp3Decoder::StatedPart(const Mp3Window& window) {
    Part part;
    part.window = window;
    // A stated part is taken as 16-bit samples at its header's rate and channel count, with its
    // length from StatedMp3Samples.
    const Mp3InfoFrame header = ReadMp3Headers(part.window, false).info;
    part.format =
        MakeWaveFormat(static_cast<uint32_t>(header.rate), static_cast<uint16_t>(header.channels), 16, true);
    part.frames = StatedMp3Samples(part.window, header);
    return part;
}

size_t Mp3Decoder::JoinToNeighbour(std::vector<Mp3Window>& windows, size_t index) {
    // Bytes that are no stream of their own belong to the one before or after them.
    const size_t into = index + 1 < windows.size() ? index : index - 1;
    windows[into].end = windows[into + 1].end;
    windows.erase(windows.begin() + static_cast<std::ptrdiff_t>(into) + 1);
    return into;
}

void Mp3Decoder::PlaceParts() {
    // The track is in the first part's format; the others are converted to it.
    const WAVEFORMATEXTENSIBLE format = parts_.front().format;
    SetDecoderFormat(format);
    joined_.SetTrackFormat(format);
    for (size_t i = 0; i < parts_.size(); ++i) {
        joined_.Describe(parts_[i], parts_[i].format);
        // Lengths are restated at the track's rate, so parts at other rates add up in track
        // frames.
        parts_[i].frames = joined_.AtTrackRate(i, parts_[i].frames);
    }
    SetTotalFrames(joined_.Restate());
}

void Mp3Decoder::DescribeFile(Mp3Stream& first) {
    dataSize_ = st_.st_size;
    const KoProviderFormatPtr settings = first.GetSettings();
    SetSourceSettings(settings->codecId, settings->settings);
    SetInfoText(first.GetInfoText());
    bitrate_ = first.GetBitrate();
    // Parts of several bit rates: the mean over the whole file.
    if (parts_.size() > 1 && totalFrames_ > 0)
        bitrate_ = static_cast<float>(static_cast<double>(st_.st_size) * 8 / 1000 *
                                      outputFormat_.samplesPerSec / static_cast<double>(totalFrames_));
}

bool Mp3Decoder::Prepare() {
    // Nothing to do after a full opening. After a stated one, every part is opened fully through
    // ReopenKeepingRange; false when that fails.
    if (!stated_) return true;
    joined_.Restart();
    stream_.reset();
    return ReopenKeepingRange([this] { return OpenParts(false) == KO_OK; });
}

std::shared_ptr<KoEffectBase> Mp3Decoder::StartPart(const JoinedParts::Start& start, std::wstring& why) {
    // A stream is made only when none is live. Its place and the file's total are converted to the
    // part's own rate.
    if (!stream_) {
        auto stream = std::make_shared<Mp3Stream>();
        if (stream->Open(parts_[start.index].window, false) != KO_OK) {
            why = kDamageNotOpen.Load();
            return {};
        }
        // Its notes name places of the whole file.
        stream->SetFilePlace(joined_.AtPartRate(start.index, parts_[start.index].start),
                             joined_.AtPartRate(start.index, totalFrames_));
        stream_ = stream;
    }
    // A part entered in order goes on from where it stands; otherwise it is sought to start.from,
    // and a failure names the track time.
    if (!start.inOrder && stream_->SeekTo(start.from) != KO_OK) {
        why = kDamageCannotSeekTrack.Format({TimeText(start.trackFrame)});
        return {};
    }
    return stream_;
}

void Mp3Decoder::LeavePart(size_t index) {
    if (stream_) {
        // What the part met so far stays counted once, when it is read again.
        KoDecodeDamage& kept = parts_[index].damage;
        const KoDecodeDamage now = stream_->GetDamage();
        // The record with more skipped frames wins, so reading a part again does not count its
        // damage twice.
        if (now.skipped > kept.skipped) kept = now;
        if (kept.cutEnd.empty()) kept.cutEnd = now.cutEnd;
    }
    stream_.reset();
}

std::wstring Mp3Decoder::PartFailure(size_t index, bool conversion) {
    if (conversion) return kDamageSampleFormatChange.Format({TimeText(parts_[index].start)});
    const std::wstring why = stream_ ? stream_->GetDamage().fatal : std::wstring();
    return why.empty() ? kDamageDecodedDoNotFit.Load() : why;
}

KoSoundDataPtr Mp3Decoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    if (!Prepare()) return FailBlock(nullptr, kDamageNotOpen.Load());
    // The base block carries the pending seek's outcome and the discontinuity, no samples: the
    // samples come in the part's own block.
    KoSoundDataPtr base = KoDecoderBase::Read(0);
    if (!base->valid) return base;
    const int64_t remaining = GetRemainingFrames();
    // A negative remaining count means the end is unknown, so the request passes as asked;
    // otherwise it is cut to what is left, so 300 frames left and 1024 asked give 300.
    const int32_t wanted =
        remaining < 0 ? frames : static_cast<int32_t>(std::clamp<int64_t>(remaining, 0, frames));
    std::wstring why;
    KoSoundDataPtr block = joined_.Take(wanted, why);
    return HandOut(std::move(base), std::move(block), why);
}

KoResult Mp3Decoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    if (!Prepare()) return KO_E_CODEC;
    frame = std::max<int64_t>(frame, 0);
    // Clamped to 0..totalFrames_ only when the length is known.
    if (totalFrames_ >= 0) frame = std::min(frame, totalFrames_);
    if (!joined_.Seek(frame)) return KO_E_CODEC;
    // Reads go on from there, also after a seek asked here directly.
    position_ = std::max<int64_t>(frame - rangeStart_, 0);
    return KO_OK;
}

KoDecodeDamage Mp3Decoder::GetDamage() {
    std::lock_guard guard(lock_);
    KoDecodeDamage all = KoDecoderBase::GetDamage();
    for (size_t i = 0; i < parts_.size(); ++i) {
        KoDecodeDamage part = parts_[i].damage;
        // The live stream's damage counts only for the current part and is merged as in LeavePart.
        // Skipped counts add up over the parts, while the first skip, fatal and cut-end texts come
        // from the earliest source that has one, the decoder's own first.
        if (i == joined_.Current() && stream_) {
            const KoDecodeDamage now = stream_->GetDamage();
            if (now.skipped > part.skipped) part = now;
            if (part.fatal.empty()) part.fatal = now.fatal;
            if (part.cutEnd.empty()) part.cutEnd = now.cutEnd;
        }
        if (part.skipped > 0 && all.firstSkipped.empty()) all.firstSkipped = part.firstSkipped;
        all.skipped += part.skipped;
        if (all.fatal.empty()) all.fatal = part.fatal;
        if (all.cutEnd.empty()) all.cutEnd = part.cutEnd;
    }
    return all;
}
