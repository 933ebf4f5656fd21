#include "codecs/vorbis/ogg_decoder.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>

#include "core/utilities.h"
#include "providers/conversion_join.h"
#include "providers/damage_texts.h"
#include "providers/ogg_end.h"

namespace {

// How many of a converted link's frames before a sample sought decoding starts, so that the
// converter's filter reaches the sample as it does decoding from the link's start.
constexpr int64_t kSettleFrames = 8192;
// How far into a file its first page may lie.
constexpr int64_t kFirstPageWithin = 64 * 1024;

std::wstring Kbps(long bitsPerSecond) {
    return FormatNumber(static_cast<double>(bitsPerSecond) / 1000) + L" kbps";
}

// The first packet of the page at `at` begins with a Vorbis identification header.
bool BeginsVorbis(const KoBinaryFile& file, uint64_t at) {
    uint8_t segments = 0;
    char packet[7];
    return file.ReadExactAt(at + 26, &segments, 1) && file.ReadExactAt(at + 27 + segments, packet, 7) &&
           std::memcmp(packet, "\x01vorbis", 7) == 0;
}

}  // namespace

OggDecoder::OggDecoder() : KoDecoderBase("OggDecoder") {}

OggDecoder::~OggDecoder() {
    std::lock_guard guard(lock_);
    stage_.reset();
    links_.clear();
}

int64_t OggDecoder::TrackFrame(size_t index, int64_t frame) const {
    const Link& link = links_[index];
    const uint32_t rate = outputFormat_.samplesPerSec;
    if (link.rate == 0 || link.rate == rate) return link.start + frame;
    return link.start + std::llround(static_cast<double>(frame) * rate / link.rate);
}

KoResult OggDecoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    if (!links_.empty() || !file_.OpenRead(path)) return KO_E_INVALID_ARG;
    const int64_t size = file_.Size();
    if (size < 0) return KO_E_INVALID_ARG;
    // An Ogg file's first page lies at its start, or after a little of something else (a
    // tag), as vorbisfile finds it; one of the streams that begin there is Vorbis. Other
    // files are refused before their pages are walked.
    const OggReadAt readAt = [this](uint64_t at, void* to, size_t n) { return file_.ReadAt(at, to, n); };
    std::string head(static_cast<size_t>(std::min<int64_t>(size, kFirstPageWithin)), '\0');
    if (file_.ReadAt(0, head.data(), head.size()) != static_cast<int64_t>(head.size()))
        return KO_E_INVALID_ARG;
    bool vorbis = false;
    OggPageHead page;
    for (uint64_t at = head.find("OggS");
         !vorbis && at < head.size() && ReadOggPageHead(readAt, static_cast<uint64_t>(size), at, page) &&
         (page.flags & 2);
         at += page.bytes)
        vorbis = BeginsVorbis(file_, at);
    if (!vorbis) return KO_E_INVALID_ARG;

    // The links, each read as a file of its own; the first one's format is the track's.
    const std::vector<uint64_t> starts = OggLinkStarts(readAt, static_cast<uint64_t>(size));
    int64_t frames = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        const uint64_t end = i + 1 < starts.size() ? starts[i + 1] : static_cast<uint64_t>(size);
        const size_t index = links_.size();
        VorbisLink::Teller teller{
            [this, index](int64_t frame) { return TimeText(TrackFrame(index, frame)); },
            [this, index](const std::wstring& what, int64_t lost) {
                NoteSkipped(LostText(what, lost > 0 ? TrackFrame(index, lost) - links_[index].start : lost));
            }};
        auto reader = std::make_shared<VorbisLink>(file_, starts[i], end - starts[i], i + 1 == starts.size(),
                                                   std::move(teller));
        if (!reader->Open()) {
            if (i == 0) {
                links_.clear();
                return KO_E_INVALID_ARG;
            }
            // Another codec's link, or one whose headers are damaged: what it holds is lost.
            const KoText& what = BeginsVorbis(file_, starts[i]) ? kDamageHole : kDamageFormatChange;
            NoteSkipped(LostText(what.Format({TimeText(frames)}), -1));
            continue;
        }
        const WAVEFORMATEXTENSIBLE format = reader->GetOutputFormat();
        if (i == 0) SetDecoderFormat(format);
        links_.push_back(Link{reader, frames, 0, format.samplesPerSec, !(format == outputFormat_)});
        reader->Measure();
        Link& link = links_.back();
        link.frames = reader->Frames();
        // Another rate or channel count: the track takes the link through the program's
        // conversion, at the first link's rate. A link it cannot take (more than two channels
        // into another count) ends the track: that is no damage of the file, but what the
        // track's format cannot hold, and it is said so.
        if (link.converted && !KoJoinWithConversion(reader, outputFormat_, &link.frames)) {
            NoteIncompleteSource(
                kDamageVorbisChange.Format({format.channels, TimeText(frames), outputFormat_.channels}));
            links_.pop_back();
            break;
        }
        if (i > 0) reader->Close();
        frames += link.frames;
    }
    // What the track tells of its stream comes from its first link, open at its start.
    OggVorbis_File* file = links_.front().reader->Vorbis();
    SetSourceSettings(kCodecOggVorbis, {0x00, 0x00, 0xE0, 0x40});  // the float 7.0
    // vorbisfile's byte totals (and the average bitrate it derives from them) can stop
    // at the start of the last page, or at the first audio page of a short file: the
    // file's own size is the compressed length. A file without samples has no average.
    dataSize_ = size;
    SetTotalFrames(frames);
    if (frames > 0)
        bitrate_ = static_cast<float>(static_cast<double>(size) * 8 * outputFormat_.samplesPerSec /
                                      static_cast<double>(frames) / 1000);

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
    current_ = 0;
    stage_.reset();
    drop_ = 0;
    fifo_.Clear();
    fatal_.clear();
    return KO_OK;
}

bool OggDecoder::StartLink(size_t index, int64_t frame, bool inOrder) {
    if (current_ != index && current_ < links_.size()) links_[current_].reader->Close();
    current_ = index;
    stage_.reset();
    drop_ = 0;
    Link& link = links_[index];
    if (!link.converted) {
        if (!link.reader->StartAt(frame, inOrder)) {
            fatal_ = link.reader->Fatal();
            return false;
        }
        stage_ = link.reader;
        return true;
    }
    // The converter's output frame j lies at the link's frame j * M / L (L / M the ratio
    // of the rates in lowest terms), from the link's start on: decoding starts at a frame
    // on which an output frame lies, early enough for the converter's filter to reach the
    // sample as from the link's start, and what comes out before the sample is dropped.
    const int64_t common = std::gcd<int64_t>(outputFormat_.samplesPerSec, link.rate);
    const int64_t l = outputFormat_.samplesPerSec / common, m = link.rate / common;
    const int64_t from = std::max<int64_t>(frame * m / l - kSettleFrames, 0) / m * m;
    if (!link.reader->StartAt(from, inOrder)) {
        fatal_ = link.reader->Fatal();
        return false;
    }
    stage_ = KoJoinWithConversion(link.reader, outputFormat_, nullptr);
    if (!stage_) {
        fatal_ = kDamageCannotConvert.Load();
        return false;
    }
    drop_ = frame - from / m * l;
    return true;
}

void OggDecoder::Pull(int32_t frames) {
    if (!stage_ && !StartLink(current_, 0, true)) return;
    KoSoundDataPtr block = stage_->Read(std::max(frames, 1));
    if (!block || !block->valid) {
        const std::wstring& why = links_[current_].reader->Fatal();
        fatal_ = why.empty() ? kDamageCannotConvert.Load() : why;
        return;
    }
    if (block->frameCount == 0) {
        // The link has handed out its length: on to the next one.
        links_[current_].reader->Close();
        stage_.reset();
        ++current_;
        return;
    }
    fifo_.Append(std::move(block));
    if (drop_ > 0) {
        const KoSoundDataPtr dropped = fifo_.ReadAudioFifo(
            static_cast<int32_t>(std::min<int64_t>(drop_, fifo_.FramesAvailable())), outputFormat_);
        if (!dropped) {
            fatal_ = kDamageOutOfMemory.Load();
            return;
        }
        drop_ -= dropped->frameCount;
    }
}

KoSoundDataPtr OggDecoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr base = KoDecoderBase::Read(frames);
    if (!base->valid) return base;
    if (links_.empty()) return FailBlock(base, kDamageNotOpen.Load());

    const int64_t remaining = GetRemainingFrames();
    const int32_t wanted =
        remaining < 0 ? frames : static_cast<int32_t>(std::clamp<int64_t>(remaining, 0, frames));
    while (fifo_.FramesAvailable() < wanted && fatal_.empty() && current_ < links_.size())
        Pull(wanted - fifo_.FramesAvailable());
    // At the end of the file what the last link's end holds is told, or fails the read where
    // the file ends before its stream does.
    if (wanted == 0 && rangeStart_ + position_ >= totalFrames_ && fatal_.empty() && current_ < links_.size())
        Pull(0);
    // What was decoded before the damage goes out first.
    if (fifo_.FramesAvailable() == 0 && !fatal_.empty()) return FailBlock(base, fatal_);

    KoSoundDataPtr block = fifo_.ReadAudioFifo(std::min(wanted, fifo_.FramesAvailable()), outputFormat_);
    if (!block) return FailBlock(base, kDamageOutOfMemory.Load());
    MergeSoundDataFlags(*block, *base);
    AdvancePosition(block->frameCount);
    return block;
}

KoResult OggDecoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    if (links_.empty() || frame < 0 || frame > totalFrames_) return KO_E_CODEC;
    fifo_.Clear();
    fatal_.clear();
    size_t index = 0;
    while (index + 1 < links_.size() && frame >= links_[index + 1].start) ++index;
    return StartLink(index, frame - links_[index].start, false) ? KO_OK : KO_E_CODEC;
}
