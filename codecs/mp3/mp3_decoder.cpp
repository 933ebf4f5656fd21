#include "codecs/mp3/mp3_decoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>

#include "codecs/mp3/mp3_headers.h"
#include "codecs/mp3/mp3_parts.h"
#include "codecs/mp3/mp3_stated_length.h"
#include "codecs/mp3/mp3_stream.h"
#include "core/utilities.h"
#include "providers/conversion_join.h"
#include "providers/damage_texts.h"
#include "providers/sample_queues.h"

namespace {

// Frames a conversion of a part's rate may give fewer than its length at the output's rate
// (each end of the stream rounded): made up with silence.
constexpr int64_t kConversionSlack = 8;
// How many of a converted part's frames before a sample sought decoding starts, so that the
// converter's filter reaches the sample as it does decoding from the part's start.
constexpr int64_t kConverterLeadFrames = 8192;

bool SameRateAndChannels(const WAVEFORMATEXTENSIBLE& a, const WAVEFORMATEXTENSIBLE& b) {
    return a.samplesPerSec == b.samplesPerSec && a.channels == b.channels;
}

// A count of frames at rate `from` as many at rate `to`.
int64_t AtRate(int64_t frames, double from, double to) {
    return frames < 0 || from <= 0 ? frames : std::llround(static_cast<double>(frames) * to / from);
}

}  // namespace

Mp3Decoder::Mp3Decoder() = default;

Mp3Decoder::~Mp3Decoder() {
    std::lock_guard guard(lock_);
    // The streams read the file: they go first.
    source_.reset();
    stream_.reset();
}

KoResult Mp3Decoder::Open(const std::wstring& path) {
    return OpenFile(path, false);
}

KoResult Mp3Decoder::OpenStated(const std::wstring& path) {
    return OpenFile(path, true);
}

KoResult Mp3Decoder::OpenFile(const std::wstring& path, bool stated) {
    std::lock_guard guard(lock_);
    // Non-blocking, so that a FIFO named like a file cannot stall the open; regular
    // files ignore the flag.
    platform::UniqueFd file(::open(WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!file.Valid() || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return KO_E_INVALID_ARG;
    source_.reset();
    stream_.reset();
    file_ = std::move(file);
    st_ = st;
    return OpenParts(stated);
}

KoResult Mp3Decoder::OpenParts(bool stated) {
    std::vector<Mp3Window> windows =
        stated ? StateMp3Parts(file_.Get(), st_) : FindMp3Parts(file_.Get(), st_);
    if (windows.empty()) return KO_E_INVALID_ARG;
    std::vector<Part> parts;
    std::shared_ptr<Mp3Stream> first;
    for (size_t i = 0; i < windows.size();) {
        Part part;
        part.window = windows[i];
        if (i > 0 && stated) {
            // What the part's headers state, without the library.
            const Mp3InfoFrame header = ReadMp3Headers(part.window, false).info;
            part.format = MakeWaveFormat(static_cast<uint32_t>(header.rate),
                                         static_cast<uint16_t>(header.channels), 16, true);
            part.frames = StatedMp3Samples(part.window, header);
            parts.push_back(part);
            ++i;
            continue;
        }
        auto stream = std::make_shared<Mp3Stream>();
        const KoResult opened = stream->Open(part.window, stated);
        if (opened == KO_E_CODEC) return opened;
        if (opened != KO_OK) {
            if (windows.size() == 1) return opened;
            // Bytes that are no stream of their own belong to the one before or after them.
            const size_t into = i + 1 < windows.size() ? i : i - 1;
            windows[into].end = windows[into + 1].end;
            windows.erase(windows.begin() + static_cast<std::ptrdiff_t>(into) + 1);
            parts.resize(into);
            if (into == 0) first.reset();
            i = into;
            continue;
        }
        part.format = stream->GetOutputFormat();
        part.frames = stream->GetTotalFrames();
        if (i == 0) first = stream;
        parts.push_back(part);
        ++i;
    }

    // The track is in the first part's format; the others are converted to it.
    const WAVEFORMATEXTENSIBLE format = parts.front().format;
    int64_t total = 0;
    for (Part& part : parts) {
        part.frames = AtRate(part.frames, part.format.samplesPerSec, format.samplesPerSec);
        part.start = total;
        total = total < 0 || part.frames < 0 ? -1 : total + part.frames;
    }
    // The bytes the headers were read from are let go.
    for (Part& part : parts) part.window.held.reset();
    parts_ = std::move(parts);
    stated_ = stated;
    SetDecoderFormat(format);
    SetTotalFrames(total);
    dataSize_ = st_.st_size;
    const KoProviderFormatPtr settings = first->GetSettings();
    SetSourceSettings(settings->codecId, settings->settings);
    SetInfoText(first->GetInfoText());
    bitrate_ = first->GetBitrate();
    // Parts of several bit rates: the mean over the whole file.
    if (parts_.size() > 1 && total > 0)
        bitrate_ = static_cast<float>(static_cast<double>(st_.st_size) * 8 / 1000 * format.samplesPerSec /
                                      static_cast<double>(total));

    position_ = 0;
    current_ = 0;
    partRead_ = 0;
    dropFrames_ = 0;
    failure_.clear();
    stream_ = stated ? nullptr : first;
    source_ = stream_;
    if (stream_) stream_->SetFilePlace(0, total);
    return KO_OK;
}

bool Mp3Decoder::Prepare() {
    if (!stated_) return true;
    source_.reset();
    stream_.reset();
    const int64_t stated = totalFrames_, range = rangeLength_;
    if (OpenParts(false) != KO_OK) {
        failure_ = kDamageNotOpen.Load();
        return false;
    }
    // A range set on the length the headers stated keeps its length where the file has it.
    if (range != stated && totalFrames_ >= 0)
        rangeLength_ = std::clamp<int64_t>(range, 0, std::max<int64_t>(totalFrames_ - rangeStart_, 0));
    return true;
}

int64_t Mp3Decoder::InPartFrames(size_t index, int64_t frames) const {
    return AtRate(frames, outputFormat_.samplesPerSec, parts_[index].format.samplesPerSec);
}

bool Mp3Decoder::Converted(size_t index) const {
    return !SameRateAndChannels(parts_[index].format, outputFormat_);
}

bool Mp3Decoder::EnterPart(size_t index) {
    if (stream_ && current_ < parts_.size()) {
        // What the part met so far stays counted once, when it is read again.
        KoDecodeDamage& kept = parts_[current_].damage;
        const KoDecodeDamage now = stream_->GetDamage();
        if (now.skipped > kept.skipped) kept = now;
    }
    source_.reset();
    stream_.reset();
    current_ = index;
    partRead_ = 0;
    if (index >= parts_.size()) return true;
    auto stream = std::make_shared<Mp3Stream>();
    if (stream->Open(parts_[index].window, false) != KO_OK) {
        failure_ = kDamageNotOpen.Load();
        return false;
    }
    stream->SetFilePlace(InPartFrames(index, parts_[index].start), InPartFrames(index, totalFrames_));
    stream_ = stream;
    source_ = Converted(index) ? KoJoinWithConversion(stream, outputFormat_, nullptr) : stream;
    if (!source_) failure_ = kDamageSampleFormatChange.Format({TimeText(parts_[index].start)});
    return source_ != nullptr;
}

KoSoundDataPtr Mp3Decoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    if (!Prepare()) return FailBlock(nullptr, failure_);
    KoSoundDataPtr block = KoDecoderBase::Read(frames);
    if (!block->valid) return block;
    // What a converted part gives before the sample sought.
    while (dropFrames_ > 0 && source_) {
        KoSoundDataPtr dropped = source_->Read(static_cast<int32_t>(std::min<int64_t>(dropFrames_, 16384)));
        if (!dropped || !dropped->valid) {
            const std::wstring why = stream_->GetDamage().fatal;
            return FailBlock(block, why.empty() ? kDamageDecodedDoNotFit.Load() : why);
        }
        if (dropped->frameCount == 0) break;
        dropFrames_ -= dropped->frameCount;
    }
    dropFrames_ = 0;
    const int64_t remaining = GetRemainingFrames();
    const int32_t wanted =
        remaining < 0 ? frames : static_cast<int32_t>(std::clamp<int64_t>(remaining, 0, frames));
    while (wanted > 0 && current_ < parts_.size()) {
        if (!source_) return FailBlock(block, failure_);
        const Part& part = parts_[current_];
        const int64_t left = part.frames < 0 ? -1 : part.frames - partRead_;
        if (left == 0) {
            if (!EnterPart(current_ + 1)) return FailBlock(block, failure_);
            continue;
        }
        const auto ask = static_cast<int32_t>(left < 0 ? wanted : std::min<int64_t>(wanted, left));
        KoSoundDataPtr got = source_->Read(ask);
        if (!got || !got->valid) {
            const std::wstring why = stream_->GetDamage().fatal;
            return FailBlock(block, why.empty() ? kDamageDecodedDoNotFit.Load() : why);
        }
        if (got->frameCount == 0) {
            // A converted part ends within a few frames of its length at the output's rate.
            if (left > 0 && left <= kConversionSlack && Converted(current_)) {
                got = CreateSampleBufferForFormat(static_cast<int32_t>(left), outputFormat_);
                if (!got) return FailBlock(block, kDamageOutOfMemory.Load());
                got->frameCount = static_cast<int32_t>(left);
            } else {
                if (!EnterPart(current_ + 1)) return FailBlock(block, failure_);
                continue;
            }
        }
        got->frameCount = std::min(got->frameCount, ask);
        partRead_ += got->frameCount;
        MergeSoundDataFlags(*got, *block);
        AdvancePosition(got->frameCount);
        return got;
    }
    block->frameCount = 0;
    return block;
}

KoResult Mp3Decoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    if (!Prepare()) return KO_E_CODEC;
    frame = std::max<int64_t>(frame, 0);
    if (totalFrames_ >= 0) frame = std::min(frame, totalFrames_);
    size_t index = 0;
    while (index + 1 < parts_.size() && parts_[index + 1].start <= frame) ++index;
    if ((index != current_ || !stream_) && !EnterPart(index)) return KO_E_CODEC;
    const int64_t local = frame - parts_[index].start;
    dropFrames_ = 0;
    if (!Converted(index)) {
        if (stream_->SeekTo(local) != KO_OK) return KO_E_CODEC;
    } else {
        // The converter needs the part's samples before the one sought, as decoding from the
        // part's start gives them: decoding starts early, at a sample on which an output
        // frame lies (a multiple of `m` of the part's rate, `l` of the output's), and the
        // conversion's frames up to the one sought are dropped.
        const int64_t rate = parts_[index].format.samplesPerSec, outRate = outputFormat_.samplesPerSec;
        const int64_t common = std::gcd(rate, outRate), l = outRate / common, m = rate / common;
        const int64_t from = std::max<int64_t>(local * m / l - kConverterLeadFrames, 0) / m * m;
        if (stream_->SeekTo(from) != KO_OK) return KO_E_CODEC;
        source_ = KoJoinWithConversion(stream_, outputFormat_, nullptr);
        if (!source_) return KO_E_CODEC;
        dropFrames_ = local - from / m * l;
    }
    partRead_ = local;
    // Reads go on from there, also after a seek asked here directly.
    position_ = std::max<int64_t>(frame - rangeStart_, 0);
    return KO_OK;
}

KoDecodeDamage Mp3Decoder::GetDamage() {
    std::lock_guard guard(lock_);
    KoDecodeDamage all = KoDecoderBase::GetDamage();
    for (size_t i = 0; i < parts_.size(); ++i) {
        KoDecodeDamage part = parts_[i].damage;
        if (i == current_ && stream_) {
            const KoDecodeDamage now = stream_->GetDamage();
            if (now.skipped > part.skipped) part = now;
            if (part.fatal.empty()) part.fatal = now.fatal;
        }
        if (part.skipped > 0 && all.firstSkipped.empty()) all.firstSkipped = part.firstSkipped;
        all.skipped += part.skipped;
        if (all.fatal.empty()) all.fatal = part.fatal;
    }
    return all;
}
