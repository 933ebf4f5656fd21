#include "codecs/vorbis/vorbis_link.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>

#include "providers/binary_file.h"
#include "providers/damage_texts.h"
#include "providers/ogg_codec_headers.h"
#include "providers/provider_base.h"

namespace {

// More missing frames than this are not made up with silence: the stream's positions
// are not to be trusted there.
constexpr int64_t kMaxHoleFrames = int64_t{1} << 22;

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
    auto& s = *static_cast<VorbisLink::Source*>(data);
    if (size == 0 || count == 0 || s.offset >= static_cast<uint64_t>(s.size)) return 0;
    uint64_t n = std::min<uint64_t>(uint64_t{size} * count, static_cast<uint64_t>(s.size) - s.offset);
    if (s.granules) {
        // The pages among the bytes are looked at first; where another link begins among them,
        // the stream's bytes end.
        s.granules->Reach(s.offset, static_cast<size_t>(n), !s.opening);
        const uint64_t next = s.granules->NextLink();
        if (next != 0) n = std::min(n, next - std::min(next, s.offset));
        if (n == 0) return 0;
    }
    const int64_t got = s.window->Read(s.base + s.offset, buffer, static_cast<size_t>(n));
    if (got < 0) return 0;
    if (s.granules) s.granules->Rewrite(s.offset, static_cast<uint8_t*>(buffer), static_cast<size_t>(got));
    s.offset += static_cast<uint64_t>(got);
    return static_cast<size_t>(got) / size;
}

int SourceSeek(void* data, ogg_int64_t offset, int whence) {
    auto& s = *static_cast<VorbisLink::Source*>(data);
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<int64_t>(s.offset)
                                              : s.size;
    const int64_t to = base + offset;
    if (to < 0) return -1;
    s.offset = static_cast<uint64_t>(to);
    return 0;
}

long SourceTell(void* data) {
    return static_cast<long>(static_cast<VorbisLink::Source*>(data)->offset);
}

// The first page of the link's Vorbis stream among the streams that begin with `first` (a
// Skeleton stream's page may come before it); `first` where none is Vorbis.
OggPage VorbisStreamFirst(const OggPageReader& pages, const OggPage& first) {
    OggPage page = first;
    for (int k = 0; k < kOggMostPagesBack && page.BeginsStream(); ++k) {
        if (OggCodecHead head; pages.CodecHead(page, head) && head.codec == OggCodec::kVorbis) return page;
        if (!pages.Head(page.End(), page)) break;
    }
    return first;
}

}  // namespace

void VorbisLink::FileCloser::operator()(OggVorbis_File* file) const {
    ov_clear(file);
    delete file;
}

VorbisLink::VorbisLink(const KoBinaryFile& file, uint64_t offset, uint64_t size, Teller teller)
    : KoEffectBase("VorbisLink"),
      // A read ahead stops where the link's bytes do: the next link reads its own.
      window_([this, &file](uint64_t at, void* to, size_t n) -> int64_t {
          const uint64_t end = source_.base + static_cast<uint64_t>(size_);
          return at >= end ? 0 : file.ReadAt(at, to, static_cast<size_t>(std::min<uint64_t>(n, end - at)));
      }),
      size_(static_cast<int64_t>(size)),
      teller_(std::move(teller)) {
    source_.file = &file;
    source_.window = &window_;
    source_.base = offset;
    source_.size = size_;
}

VorbisLink::~VorbisLink() {
    std::lock_guard guard(lock_);
    vorbis_.reset();
}

bool VorbisLink::OpenVorbis() {
    vorbis_.reset();
    source_.offset = 0;
    auto* file = new OggVorbis_File{};
    const ov_callbacks callbacks{SourceRead, SourceSeek, nullptr, SourceTell};
    if (ov_open_callbacks(&source_, file, nullptr, 0, callbacks) != 0) {
        delete file;
        return false;
    }
    std::unique_ptr<OggVorbis_File, FileCloser> vorbis(file);
    // vorbisfile does not always leave the stream at its start after opening (a chained
    // file whose first link is about a second long starts in its second link): decoding
    // starts at the first sample only after a seek there.
    if (ov_raw_seek(file, 0) != 0) return false;
    vorbis_ = std::move(vorbis);
    fifo_.Clear();
    position_ = decoded_ = 0;
    pending_.clear();
    pendingFrames_ = 0;
    silenceDue_ = 0;
    afterSilence_.clear();
    // Lost pages at the start are a hole there.
    hole_ = startLost_ > 0;
    holeAt_ = 0;
    ended_ = false;
    fresh_ = true;
    return true;
}

OggPageReader VorbisLink::Pages() const {
    const Source& s = source_;
    return OggPageReader(
        [&s](uint64_t at, void* to, size_t n) -> int64_t { return s.window->Read(s.base + at, to, n); },
        static_cast<uint64_t>(s.size));
}

bool VorbisLink::Open() {
    std::lock_guard guard(lock_);
    startLost_ = endLost_ = 0;
    source_.opening = true;
    source_.granules = nullptr;
    source_.size = size_;
    OggPage first;
    if (!Pages().NextWhole(0, static_cast<uint64_t>(size_), first)) return false;
    first = VorbisStreamFirst(Pages(), first);
    // The headers and the first pages of audio, where another link may begin already.
    if (!granules_.OpenHead(Pages(), first.serial)) return false;
    if (granules_.NextLink() != 0) size_ = static_cast<int64_t>(granules_.NextLink());
    // vorbisfile reads the stream's pages alone: what follows its last page (a tag, the rest
    // of a page cut off, bytes of any kind) is none of its.
    source_.size = size_;
    const OggPageReader pages = Pages();
    ending_ = pages.StreamEnd(first.serial);
    if (ending_.how == OggEnd::kUnknown) return false;
    // The rest of its last page cut off may lie where the next link's bytes begin.
    if (ending_.how == OggEnd::kStopped) {
        const uint64_t fileSize = static_cast<uint64_t>(std::max<int64_t>(source_.file->Size(), 0));
        const OggPageReader rest(
            [&s = source_](uint64_t at, void* to, size_t n) -> int64_t {
                return s.file->ReadAt(s.base + at, to, n);
            },
            fileSize - std::min(fileSize, source_.base));
        if (rest.CutAfter(ending_.last)) ending_.how = OggEnd::kCut;
    }
    source_.size = static_cast<int64_t>(ending_.dataEnd);
    // Positions that contradict the audio (a cut stream's, a jumped one) are handed to
    // vorbisfile as the audio has them: those of the end, which its open reads, now, the rest
    // as it reads them.
    granules_.OpenTail(Pages(), ending_.last);
    source_.granules = &granules_;
    if (!OpenVorbis()) return false;
    OggVorbis_File* file = vorbis_.get();
    vorbis_info* info = ov_info(file, 0);
    const WAVEFORMATEXTENSIBLE format = info
                                            ? MakeWaveFormat(static_cast<uint32_t>(info->rate),
                                                             static_cast<uint16_t>(info->channels), 32, false)
                                            : WAVEFORMATEXTENSIBLE{};
    // The bytes hold one stream, unless damage hid where the next one began: vorbisfile's
    // first is the link's.
    frames_ = ov_pcm_total(file, 0);
    if (!info || info->channels < 1 || info->channels > kMaxChannels || info->rate <= 0 ||
        !IsValidWaveFormat(format) || frames_ < 0 || frames_ / kMostFramesPerByte > source_.size) {
        vorbis_.reset();
        return false;
    }
    outputFormat_ = format;
    return true;
}

void VorbisLink::Measure() {
    std::lock_guard guard(lock_);
    OggVorbis_File* file = vorbis_.get();
    const OggPageReader pages = Pages();
    FindStart(file, pages);
    FindEnd(file);
    TellContradictions();
    frames_ += startLost_ + std::max<int64_t>(endLost_, 0);
    hole_ = startLost_ > 0;
    source_.opening = false;
}

void VorbisLink::TellContradictions() {
    for (const VorbisGranules::Contradiction& c : granules_.TakeContradictions())
        teller_.skipped(kDamageGranuleContradicts.Format(
                            {teller_.time(std::max<int64_t>(c.begins - begin_ + startLost_, 0))}),
                        0);
}

void VorbisLink::FindStart(OggVorbis_File* file, const OggPageReader& pages) {
    // A stream whose first granule position counts samples before its first page begins
    // there: cut from a longer stream, or a recording that joined a running one (a live
    // broadcast: its first page after the headers goes on with the running stream's page
    // numbers and positions), as vorbisfile takes it. Only damaged bytes after the headers
    // can tell that the stream's first pages were lost: a damaged page there numbered
    // next after the headers, or one whose header cannot be read, starts a lost start,
    // silent, taken within the hole limit and what bytes of its size could have held
    // (beyond that the stream begins at its first whole page as well). A damaged page
    // numbered on from a running stream is a recording's first page, of a length no
    // position tells.
    begin_ = file->pcmlengths ? file->pcmlengths[0] : 0;
    joined_ = false;
    if (begin_ <= 0 || !file->dataoffsets) return;
    const auto serial = static_cast<uint32_t>(ov_serialnumber(file, 0));
    // Pages of other streams (a Skeleton's end) may come between the headers and the stream's
    // first page of audio.
    auto after = static_cast<uint64_t>(file->dataoffsets[0]);
    OggPage head;
    for (int k = 0; k < kOggMostPagesBack && pages.Head(after, head) && head.serial != serial; ++k)
        after = head.End();
    const int64_t headerPages = pages.StreamPagesBefore(after, serial);
    const bool whole = pages.Whole(after, &head) && head.serial == serial;
    const bool numberedOn = (whole || (pages.Head(after, head) && head.serial == serial)) &&
                            headerPages >= 0 && headerPages != int64_t{head.sequence};
    if (whole || numberedOn) {
        // vorbisfile finds a hole where the page numbers jump: none of the recording's.
        joined_ = !whole || headerPages != int64_t{head.sequence};
        if (!whole) teller_.skipped(kDamageHole.Format({teller_.time(0)}), -1);
    } else if (begin_ <= kMaxHoleFrames && begin_ / kMostFramesPerByte <= source_.size) {
        startLost_ = begin_;
    } else {
        joined_ = true;
    }
}

void VorbisLink::FindEnd(OggVorbis_File* file) {
    cut_ = false;
    endLost_ = 0;
    switch (ending_.how) {
        case OggEnd::kCut:
            // Cut inside a page: the stream was cut short, whatever follows it.
            cut_ = true;
            return;
        case OggEnd::kStopped:
            // A stream that stops on a whole page without its end mark (a recording) ends
            // where its audio does: its last packets untrimmed, as vorbisfile decodes them.
            frames_ = DecodedFrames();
            return;
        case OggEnd::kClosed:
            break;
        case OggEnd::kUnknown:
            return;
    }
    const OggPage& before = ending_.last;
    if (!ending_.damagedLast) {
        // A last page that states no position ends the stream where its audio does.
        if (before.granule < 0) frames_ = DecodedFrames();
        return;
    }
    // After the last whole page, the stream's last page whole but for its check sum: the
    // samples up to its granule position are lost, where that lies within what its packets
    // (and one going on from the page before) can hold.
    if (before.serial != static_cast<uint32_t>(ov_serialnumber(file, 0))) return;
    const OggPage& last = ending_.damaged;
    const int64_t most = int64_t{last.packetsEnding + 1} * vorbis_info_blocksize(ov_info(file, 0), 1) / 2;
    const int64_t took = last.granule - before.granule;
    endLost_ = before.granule >= 0 && took >= 0 && took <= most ? took : -1;
}

int64_t VorbisLink::DecodedFrames() {
    // Decoded from the page before the last one that states a position (vorbisfile counts on
    // from the position it finds there), to the end; vorbisfile then starts afresh from the
    // start. Where no page near the end states a position, the length is what reading finds.
    const OggPageReader pages = Pages();
    OggPage last = ending_.last, before;
    for (int k = 0; last.granule < 0 && k < kOggMostPagesBack && pages.LastWhole(0, last.at, before); ++k)
        last = before;
    if (last.granule < 0) return frames_;
    const uint64_t from = pages.LastWhole(0, last.at, before) ? before.at : 0;
    OggVorbis_File* file = vorbis_.get();
    int64_t end = -1;
    float** pcm = nullptr;
    int link = 0;
    if (ov_raw_seek(file, static_cast<ogg_int64_t>(from)) == 0) {
        for (long n = 1; n != 0 && link == 0;) {
            n = ov_read_float(file, &pcm, 4096, &link);
            if (n == OV_HOLE) continue;
            if (n < 0 || link != 0) break;
            end = end < 0 ? ov_pcm_tell(file) : end + n;
        }
    }
    ov_raw_seek(file, 0);
    return end < 0 ? frames_ : std::max(frames_, end);
}

bool VorbisLink::StartAt(int64_t frame, bool inOrder) {
    std::lock_guard guard(lock_);
    if (!vorbis_ && !OpenVorbis()) {
        fatal_ = kDamageVorbisError.Format({teller_.time(frame), OV_EREAD});
        return false;
    }
    if (fresh_ && frame == 0 && inOrder) return true;
    return Seek(frame);
}

void VorbisLink::Close() {
    std::lock_guard guard(lock_);
    vorbis_.reset();
    window_.Clear();
    fifo_.Clear();
    pending_.clear();
    afterSilence_.clear();
}

bool VorbisLink::DecodeMore(int32_t frames) {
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
        fatal_ = kDamageVorbisError.Format({teller_.time(decoded_), n});
        return false;
    }
    // vorbisfile found another stream after this one, whose first page was damaged: the
    // link ends.
    if (n == 0 || link != 0) return End(link != 0);
    // Every sample of its planes is written below.
    KoSoundDataPtr block = CreateSampleBufferForOverwrite(static_cast<int32_t>(n), format.channels, 4);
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
    // and the jump tells where they belong. vorbisfile counts from the first granule
    // position on.
    const int64_t start = ov_pcm_tell(vorbis_.get()) - n - (begin_ - startLost_);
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

bool VorbisLink::End(bool anotherStream) {
    // Another link begins among the bytes, found as they were read: the stream ends where its
    // audio does there, whatever the end of the bytes says.
    if (granules_.NextLink() != 0 && granules_.NextLink() < static_cast<uint64_t>(size_)) {
        if (hole_ && !PlaceHole(-1)) return false;
        ended_ = true;
        frames_ = decoded_;
        return true;
    }
    // The last page after a hole sets no position: the length places what came after the
    // hole.
    const int64_t decodedEnd = frames_ - std::max<int64_t>(endLost_, 0);
    if (hole_ && !PlaceHole(decodedEnd - pendingFrames_)) return false;
    // The bytes end before the stream does: where the track ends there, the file was cut short;
    // where another link plays after it, what the rest of the stream held is a hole.
    ended_ = true;
    if (cut_) {
        if (followed_)
            teller_.skipped(kDamageHole.Format({teller_.time(decoded_)}), -1);
        else
            teller_.cut(kDamageEndsBeforeStreamEnd.Format({teller_.time(decoded_)}));
        frames_ = decoded_;
        return true;
    }
    // Audio past the positions the pages state (positions that said less than it holds) is
    // kept: the length grows to hold it.
    frames_ = std::max(frames_, decoded_);
    // What the end took: the damaged last page's samples, or what is missing of a link
    // whose end is not there.
    const int64_t missing = frames_ - decoded_;
    if (missing <= 0 && endLost_ >= 0 && !anotherStream) return true;
    teller_.skipped(kDamageHole.Format({teller_.time(decoded_)}),
                    endLost_ < 0 || anotherStream ? -1 : missing);
    if (missing > 0) {
        silenceDue_ += missing;
        decoded_ += missing;
    }
    return true;
}

bool VorbisLink::PlaceHole(int64_t resumesAt) {
    const int64_t missing = resumesAt - holeAt_;
    hole_ = false;
    if (resumesAt >= 0 && missing < 0 && -missing <= kMaxHoleFrames) {
        // What came after the hole lies behind what has gone out (a page given twice, or
        // one that came after the pages that follow it): that much of it is dropped.
        teller_.skipped(kDamageOutOfOrder.Format({teller_.time(holeAt_)}), 0);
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
    teller_.skipped(kDamageHole.Format({teller_.time(holeAt_)}), placed ? missing : -1);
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

bool VorbisLink::Supply(int32_t frames) {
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

KoSoundDataPtr VorbisLink::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    if (!vorbis_) {
        if (fatal_.empty()) fatal_ = kDamageNotOpen.Load();
        return MakeInvalidSoundData();
    }
    fresh_ = false;
    // Everything vorbisfile decodes goes out, past the length the positions state too; the
    // end tells what it holds (or fails the read, once what was decoded before has gone out).
    const int32_t wanted = std::max(frames, 0);
    while (fatal_.empty() && fifo_.FramesAvailable() < wanted &&
           (silenceDue_ > 0 || !afterSilence_.empty() || !ended_) &&
           Supply(wanted - fifo_.FramesAvailable())) {
    }
    TellContradictions();
    if (!fatal_.empty() && fifo_.FramesAvailable() == 0) return MakeInvalidSoundData();
    KoSoundDataPtr block = fifo_.ReadAudioFifo(std::min(wanted, fifo_.FramesAvailable()), outputFormat_);
    if (!block) {
        fatal_ = kDamageOutOfMemory.Load();
        return MakeInvalidSoundData();
    }
    position_ += block->frameCount;
    return block;
}

bool VorbisLink::Seek(int64_t frame) {
    fresh_ = false;
    fifo_.Clear();
    fatal_.clear();
    // vorbisfile's positions leave out what was lost at the start, and end where the
    // damaged last page's loss begins.
    const int64_t decodedEnd = frames_ - std::max<int64_t>(endLost_, 0);
    if (!SeekVorbis(std::max<int64_t>(std::min(frame, decodedEnd) - startLost_, 0))) {
        fatal_ = kDamageCannotSeekTrack.Format({teller_.time(frame)});
        return false;
    }
    silenceDue_ = std::max<int64_t>(startLost_ - frame, 0);
    afterSilence_.clear();
    decoded_ = std::max(frame, startLost_);
    position_ = frame;
    ended_ = false;
    hole_ = false;
    pending_.clear();
    pendingFrames_ = 0;
    return true;
}

bool VorbisLink::SeekVorbis(int64_t target) {
    OggVorbis_File* file = vorbis_.get();
    // Past the last position the stream states (its last packets untrimmed) vorbisfile seeks
    // no further than that position's page.
    const int64_t stated = ov_pcm_total(file, 0);
    if (ov_pcm_seek_page(file, std::min(target, std::max<int64_t>(stated - 1, 0))) != 0) return false;
    int64_t at = ov_pcm_tell(file);
    float** pcm = nullptr;
    int decodedLink = 0;
    // At the first page vorbisfile may start on a page after it, a packet late when one
    // begins on the first page and ends on the next: decoding starts at the stream's
    // start, as after the open. What it meets before the first sample (a recording's jump
    // after the headers, a lost start) the open has accounted for.
    if (at == 0) {
        if (ov_raw_seek(file, 0) != 0) return false;
        while (ov_read_float(file, &pcm, 0, &decodedLink) == OV_HOLE) {
        }
    }
    if (at < 0 || at > target) return ov_pcm_seek(file, target) == 0;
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
