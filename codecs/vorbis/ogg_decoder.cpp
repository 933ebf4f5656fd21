#include "codecs/vorbis/ogg_decoder.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>

#include "core/utilities.h"
#include "providers/damage_texts.h"
#include "providers/ogg_end.h"

namespace {

// More missing frames than this are not made up with silence: the stream's positions
// are not to be trusted there.
constexpr int64_t kMaxHoleFrames = int64_t{1} << 22;
// A Vorbis packet is at least a byte, with a byte of lacing, and gives at most half of
// the largest block (8192 samples): no file holds more samples than this per byte.
constexpr int64_t kMostFramesPerByte = 4096;

// Plane c of the output takes Vorbis channel kVorbisToWave[channels - 1][c].
constexpr int kVorbisToWave[8][8] = {
    {0},
    {0, 1},
    {0, 2, 1},
    {0, 1, 2, 3},
    {0, 2, 1, 3, 4},
    {0, 2, 1, 5, 3, 4},
    {0, 2, 1, 6, 5, 3, 4},
    {0, 2, 1, 7, 5, 6, 3, 4},
};

size_t SourceRead(void* buffer, size_t size, size_t count, void* data) {
    auto& s = *static_cast<OggDecoder::Source*>(data);
    if (size == 0 || count == 0) return 0;
    const int64_t got = s.file.ReadAt(s.offset, buffer, size * count);
    if (got < 0) return 0;
    s.offset += static_cast<uint64_t>(got);
    return static_cast<size_t>(got) / size;
}

int SourceSeek(void* data, ogg_int64_t offset, int whence) {
    auto& s = *static_cast<OggDecoder::Source*>(data);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(s.offset) : s.size;
    const int64_t to = base + offset;
    if (to < 0) return -1;
    s.offset = static_cast<uint64_t>(to);
    return 0;
}

long SourceTell(void* data) {
    return static_cast<long>(static_cast<OggDecoder::Source*>(data)->offset);
}

std::wstring Kbps(long bitsPerSecond) {
    return FormatNumber(static_cast<double>(bitsPerSecond) / 1000) + L" kbps";
}

}  // namespace

void OggDecoder::FileCloser::operator()(OggVorbis_File* file) const {
    ov_clear(file);
    delete file;
}

OggDecoder::OggDecoder() : KoDecoderBase("OggDecoder") {}

OggDecoder::~OggDecoder() {
    std::lock_guard guard(lock_);
    vorbis_.reset();
}

KoResult OggDecoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    if (vorbis_ || !source_.file.OpenRead(path)) return KO_E_INVALID_ARG;
    source_.size = source_.file.Size();
    source_.offset = 0;
    if (source_.size < 0) return KO_E_INVALID_ARG;

    auto* file = new OggVorbis_File{};
    const ov_callbacks callbacks{SourceRead, SourceSeek, nullptr, SourceTell};
    if (ov_open_callbacks(&source_, file, nullptr, 0, callbacks) != 0) {
        delete file;
        return KO_E_INVALID_ARG;
    }
    std::unique_ptr<OggVorbis_File, FileCloser> vorbis(file);
    const vorbis_info* first = ov_info(file, 0);
    if (!first || first->channels < 1 || first->channels > kMaxChannels || first->rate <= 0) return KO_E_INVALID_ARG;
    const WAVEFORMATEXTENSIBLE format =
        MakeWaveFormat(static_cast<uint32_t>(first->rate), static_cast<uint16_t>(first->channels), 32, false);
    if (!IsValidWaveFormat(format)) return KO_E_INVALID_ARG;

    const int64_t stated = ov_pcm_total(file, -1);
    if (stated < 0 || stated / kMostFramesPerByte > source_.size) return KO_E_INVALID_ARG;
    // vorbisfile does not always leave the stream at its start after opening (a chained
    // file whose first link is about a second long starts in its second link): decoding
    // starts at the first sample only after a seek there.
    if (ov_raw_seek(file, 0) != 0) return KO_E_INVALID_ARG;
    // The links that keep the first one's format are what a track can play.
    int64_t frames = 0;
    const vorbis_info* change = nullptr;
    for (long link = 0; link < ov_streams(file) && !change; ++link) {
        const vorbis_info* info = ov_info(file, static_cast<int>(link));
        if (!info || info->channels != first->channels || info->rate != first->rate)
            change = info ? info : first;
        else
            frames += ov_pcm_total(file, static_cast<int>(link));
    }

    // A stream whose first granule position counts samples before its first page begins
    // there: cut from a longer stream, or a recording that joined a running one (a live
    // broadcast: its first page after the headers goes on with the running stream's page
    // numbers and positions), as vorbisfile takes it. Only damaged bytes after the headers
    // can tell that the stream's first pages were lost: a damaged page there numbered
    // next after the headers, or one whose header cannot be read, starts a lost start,
    // silent, taken within the hole limit and what a file of its size could have held
    // (beyond that the stream begins at its first whole page as well). A damaged page
    // numbered on from a running stream is a recording's first page, of a length no
    // position tells.
    begin_ = file->pcmlengths ? file->pcmlengths[0] : 0;
    startLost_ = 0;
    joined_ = false;
    bool firstPageLost = false;
    const OggReadAt readAt = [this](uint64_t at, void* to, size_t n) {
        return source_.file.ReadAt(at, to, n);
    };
    if (begin_ > 0 && file->dataoffsets) {
        const auto size = static_cast<uint64_t>(source_.size);
        const auto after = static_cast<uint64_t>(file->dataoffsets[0]);
        const auto serial = static_cast<uint32_t>(ov_serialnumber(file, 0));
        const int64_t headerPages = OggStreamPagesBefore(readAt, after, serial);
        OggPageHead head;
        const bool whole = OggWholePageAt(readAt, size, after, &head) && head.serial == serial;
        const bool numberedOn =
            (whole || (ReadOggPageHead(readAt, size, after, head) && head.serial == serial)) &&
            headerPages >= 0 && headerPages != int64_t{head.sequence};
        if (whole || numberedOn) {
            // vorbisfile finds a hole where the page numbers jump: none of the recording's.
            joined_ = !whole || headerPages != int64_t{head.sequence};
            firstPageLost = !whole;
        } else if (begin_ <= kMaxHoleFrames && begin_ / kMostFramesPerByte <= source_.size) {
            startLost_ = begin_;
        } else {
            joined_ = true;
        }
    }
    frames += startLost_;

    vorbis_ = std::move(vorbis);
    SetDecoderFormat(format);
    if (firstPageLost) NoteSkipped(LostText(kDamageHole.Format({TimeText(0)}), -1));
    if (change) NoteSkipped(kDamageVorbisChange.Format({change->channels, change->rate, TimeText(frames)}));
    SetSourceSettings(kCodecOggVorbis, {0x00, 0x00, 0xE0, 0x40});  // the float 7.0
    // vorbisfile's byte totals (and the average bitrate it derives from them) can stop
    // at the start of the last page, or at the first audio page of a short file: the
    // file's own size is the compressed length. A file without samples has no average.
    dataSize_ = source_.size;
    SetTotalFrames(frames);
    const double seconds = ov_time_total(file, -1);
    if (seconds > 0) bitrate_ = static_cast<float>(static_cast<double>(source_.size) * 8 / seconds / 1000);

    std::wstring info;
    auto add = [&info](const std::wstring& part) { info += (info.empty() ? L"" : L"\n") + part; };
    const vorbis_comment* comment = ov_comment(file, -1);
    if (comment && comment->vendor) add(L"Encoded with " + Utf8ToWide(comment->vendor));
    const vorbis_info* current = ov_info(file, -1);
    if (current && current->bitrate_nominal > 0) add(L"Nominal bitrate: " + Kbps(current->bitrate_nominal));
    if (current && current->bitrate_upper > 0) add(L"Upper bitrate: " + Kbps(current->bitrate_upper));
    if (current && current->bitrate_lower > 0) add(L"Lower bitrate: " + Kbps(current->bitrate_lower));
    const long serial = ov_serialnumber(file, -1);
    wchar_t hex[16];
    std::swprintf(hex, std::size(hex), L"%lx", static_cast<unsigned long>(static_cast<uint32_t>(serial)));
    add(L"Serial: " + std::to_wstring(static_cast<uint32_t>(serial)) + L" (0x" + hex + L")\n");
    info += L"Encoding: lossy\nused " + Utf8ToWide(vorbis_version_string()) + L" + libogg";
    SetInfoText(info);
    link_ = -1;
    decoded_ = 0;
    pending_.clear();
    pendingFrames_ = 0;
    silenceDue_ = 0;
    afterSilence_.clear();
    // Lost pages at the start are a hole there.
    hole_ = startLost_ > 0;
    holeAt_ = 0;
    cut_ = FindOggEnd(readAt, static_cast<uint64_t>(source_.size)) == OggEnd::kCut;
    return KO_OK;
}

bool OggDecoder::DecodeMore(int32_t frames) {
    const WAVEFORMATEXTENSIBLE& format = outputFormat_;
    float** pcm = nullptr;
    int link = 0;
    const long n = ov_read_float(vorbis_.get(), &pcm, std::max(frames, 1), &link);
    if (n == OV_HOLE) {
        // The page numbers of a joined stream jump after its headers: no loss.
        if (joined_ && decoded_ == 0) return true;
        // Counted once the samples after it show how many it took.
        if (!hole_) holeAt_ = decoded_;
        hole_ = true;
        return true;
    }
    if (n < 0) {
        fatal_ = kDamageVorbisError.Format({TimeText(decoded_), n});
        return false;
    }
    if (n == 0) {
        // The last page after a hole sets no position: the stream's length places what
        // came after the hole.
        if (hole_ && !PlaceHole(totalFrames_ - pendingFrames_)) return false;
        // The file ends before its stream does: cut short.
        if (cut_) {
            fatal_ = kDamageEndsBeforeStreamEnd.Format({TimeText(decoded_)});
            return false;
        }
        ended_ = true;
        return true;
    }
    if (link != link_) {
        // A chained link is checked before its samples are touched.
        const vorbis_info* info = ov_info(vorbis_.get(), link);
        if (!info || info->channels != format.channels || info->rate != static_cast<long>(format.samplesPerSec)) {
            // Open has reported the change; the track ends here.
            ended_ = true;
            return true;
        }
        link_ = link;
    }
    KoSoundDataPtr block = CreateSampleBufferForFormat(static_cast<int32_t>(n), format);
    if (!block) {
        fatal_ = kDamageOutOfMemory.Load();
        return false;
    }
    block->frameCount = static_cast<int32_t>(n);
    const int* map = kVorbisToWave[format.channels - 1];
    for (int c = 0; c < format.channels; ++c)
        std::copy_n(pcm[map[c]], n, reinterpret_cast<float*>(block->planes[c].get()));
    if (!hole_) {
        fifo_.Append(block);
        decoded_ += n;
        return true;
    }
    // After a hole vorbisfile counts on from where it was until the last packet of a page
    // sets its position from the page's granule position: the samples wait until then,
    // and the jump tells where they belong.
    // vorbisfile counts the first link from its first granule position on, the others from
    // the start of the stream.
    const int64_t start = ov_pcm_tell(vorbis_.get()) - n - (link == 0 ? begin_ - startLost_ : 0);
    if (pending_.empty()) pendingStart_ = start;
    if (start != pendingStart_ + pendingFrames_) {
        // The samples waiting end where these begin.
        const int64_t resumesAt = start - pendingFrames_;
        pending_.push_back(block);
        pendingFrames_ += n;
        return PlaceHole(resumesAt);
    }
    pending_.push_back(block);
    pendingFrames_ += n;
    // No page of that length: the position is not going to tell.
    if (pendingFrames_ > kMaxHoleFrames) return PlaceHole(-1);
    return true;
}

bool OggDecoder::PlaceHole(int64_t resumesAt) {
    const int64_t missing = resumesAt - holeAt_;
    hole_ = false;
    if (resumesAt >= 0 && missing < 0 && -missing <= kMaxHoleFrames) {
        // What came after the hole lies behind what has gone out (a page given twice, or
        // one that came after the pages that follow it): that much of it is dropped.
        NoteSkipped(LostText(kDamageOutOfOrder.Format({TimeText(holeAt_)}), 0));
        AudioFifo rest;
        for (KoSoundDataPtr& block : pending_) rest.Append(std::move(block));
        pending_.clear();
        pendingFrames_ = 0;
        for (int64_t drop = -missing; drop > 0 && rest.FramesAvailable() > 0;) {
            const KoSoundDataPtr dropped =
                rest.ReadAudioFifo(static_cast<int32_t>(std::min<int64_t>(drop, 65536)), outputFormat_);
            if (!dropped) {
                fatal_ = kDamageOutOfMemory.Load();
                return false;
            }
            drop -= dropped->frameCount;
        }
        if (rest.FramesAvailable() > 0) {
            KoSoundDataPtr kept = rest.ReadAudioFifo(rest.FramesAvailable(), outputFormat_);
            if (!kept) {
                fatal_ = kDamageOutOfMemory.Load();
                return false;
            }
            decoded_ += kept->frameCount;
            afterSilence_.push_back(std::move(kept));
        }
        return true;
    }
    const bool placed = resumesAt >= 0 && missing >= 0 && missing <= kMaxHoleFrames;
    NoteSkipped(LostText(kDamageHole.Format({TimeText(holeAt_)}), placed ? missing : -1));
    if (placed && missing > 0) {
        silenceDue_ += missing;
        decoded_ += missing;
    }
    for (KoSoundDataPtr& block : pending_) {
        decoded_ += block->frameCount;
        afterSilence_.push_back(std::move(block));
    }
    pending_.clear();
    pendingFrames_ = 0;
    return true;
}

bool OggDecoder::Supply(int32_t frames) {
    // The silence owed goes out as it is read, never all at once: a hole may be long.
    if (silenceDue_ > 0) {
        const int64_t n = std::min<int64_t>(silenceDue_, std::max(frames, 1));
        if (!fifo_.AppendSilence(n, outputFormat_)) {
            fatal_ = kDamageOutOfMemory.Load();
            return false;
        }
        silenceDue_ -= n;
        return true;
    }
    if (!afterSilence_.empty()) {
        for (KoSoundDataPtr& block : afterSilence_) fifo_.Append(std::move(block));
        afterSilence_.clear();
        return true;
    }
    return DecodeMore(frames);
}

KoSoundDataPtr OggDecoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr base = KoDecoderBase::Read(frames);
    if (!base->valid) return base;
    if (!vorbis_) return FailBlock(base, kDamageNotOpen.Load());

    const int64_t remaining = GetRemainingFrames();
    const int32_t wanted =
        remaining < 0 ? frames : static_cast<int32_t>(std::clamp<int64_t>(remaining, 0, frames));
    while (fifo_.FramesAvailable() < wanted && (silenceDue_ > 0 || !afterSilence_.empty() || !ended_))
        if (!Supply(wanted - fifo_.FramesAvailable())) return FailBlock(base, fatal_);
    // The end of the stream's length is the end of what the file holds of a stream cut short.
    if (cut_ && wanted == 0 && rangeStart_ + position_ >= totalFrames_)
        return FailBlock(base, kDamageEndsBeforeStreamEnd.Format({TimeText(totalFrames_)}));

    KoSoundDataPtr block = fifo_.ReadAudioFifo(std::min(wanted, fifo_.FramesAvailable()), outputFormat_);
    if (!block) return FailBlock(base, kDamageOutOfMemory.Load());
    MergeSoundDataFlags(*block, *base);
    AdvancePosition(block->frameCount);
    return block;
}

KoResult OggDecoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    if (!vorbis_ || frame < 0) return KO_E_CODEC;
    fifo_.Clear();
    // vorbisfile's positions leave out what was lost at the start.
    if (!SeekVorbis(std::max<int64_t>(frame - startLost_, 0))) return KO_E_CODEC;
    silenceDue_ = std::max<int64_t>(startLost_ - frame, 0);
    afterSilence_.clear();
    decoded_ = std::max(frame, startLost_);
    ended_ = false;
    hole_ = false;
    pending_.clear();
    pendingFrames_ = 0;
    link_ = -1;
    return KO_OK;
}

bool OggDecoder::SeekVorbis(int64_t target) {
    OggVorbis_File* file = vorbis_.get();
    // The link that holds the sample, and where it starts.
    int link = 0;
    int64_t start = 0;
    while (link + 1 < file->links && target >= start + ov_pcm_total(file, link))
        start += ov_pcm_total(file, link++);
    if (ov_pcm_seek_page(file, target) != 0) return false;
    int64_t at = ov_pcm_tell(file);
    float** pcm = nullptr;
    int decodedLink = 0;
    // At the link's first page vorbisfile may start on a page after it, a packet late when
    // one begins on the first page and ends on the next: decoding starts at the link's
    // start, as after the open. What it meets before the link's first sample (a recording's
    // jump after the headers, a lost start) the open has accounted for.
    if (at == start) {
        if (!file->offsets || ov_raw_seek(file, file->offsets[link]) != 0) return false;
        while (ov_read_float(file, &pcm, 0, &decodedLink) == OV_HOLE) {
        }
    }
    if (at < start || at > target) return ov_pcm_seek(file, target) == 0;
    while (at < target) {
        const long n =
            ov_read_float(file, &pcm, static_cast<int>(std::min<int64_t>(target - at, 4096)), &decodedLink);
        // Damage on the way: vorbisfile's own seek places what comes after it.
        if (n == OV_HOLE) return ov_pcm_seek(file, target) == 0;
        if (n <= 0) return false;
        at += n;
    }
    return true;
}
