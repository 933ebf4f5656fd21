#include "codecs/vorbis/ogg_decoder.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>

#include "core/utilities.h"
#include "providers/byte_order.h"
#include "providers/conversion_join.h"
#include "providers/damage_texts.h"
#include "providers/ogg_page_reader.h"
#include "providers/ogg_stated_length.h"
#include "providers/read_once_bytes.h"

namespace {

// How many of a converted link's frames before a sample sought decoding starts, so that the
// converter's filter reaches the sample as it does decoding from the link's start.
constexpr int64_t kSettleFrames = 8192;

std::wstring Kbps(long bitsPerSecond) {
    return FormatNumber(static_cast<double>(bitsPerSecond) / 1000) + L" kbps";
}

// One of the streams that begin the first link is Vorbis: the first page lies at the file's
// start, or after a little of something else (a tag), as vorbisfile finds it.
bool BeginsVorbis(const OggPageReader& pages) {
    OggPage page;
    for (bool found = pages.NextWhole(0, kOggFirstPageWithin, page); found && page.BeginsStream();
         found = pages.Head(page.End(), page))
        if (OggDecoder::Identity id; OggDecoder::ReadIdentity(pages, page.at, id)) return true;
    return false;
}

}  // namespace

bool OggDecoder::ReadIdentity(const OggPageReader& pages, uint64_t at, Identity& id) {
    // Its capture pattern is not looked at: a link whose first page lost it is still Vorbis.
    constexpr size_t kIdentityBytes = 7 + 4 + 1 + 4 + 3 * 4;
    uint8_t segments = 0;
    uint8_t packet[kIdentityBytes];
    if (!pages.ReadExact(at + 26, &segments, 1) ||
        !pages.ReadExact(at + kOggHeaderBytes + segments, packet, kIdentityBytes) ||
        std::memcmp(packet, "\x01vorbis", 7) != 0)
        return false;
    id.channels = packet[11];
    id.rate = Get32(packet + 12);
    id.upper = static_cast<int32_t>(Get32(packet + 16));
    id.nominal = static_cast<int32_t>(Get32(packet + 20));
    id.lower = static_cast<int32_t>(Get32(packet + 24));
    return true;
}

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
    return OpenFile(path, false);
}

KoResult OggDecoder::OpenStated(const std::wstring& path) {
    std::lock_guard guard(lock_);
    // Where the pages do not tell, the whole file is looked at.
    return OpenFile(path, true) == KO_OK ? KO_OK : OpenFile(path, false);
}

KoResult OggDecoder::OpenFile(const std::wstring& path, bool stated) {
    if (!links_.empty() || stated_ || !file_.OpenRead(path)) return KO_E_INVALID_ARG;
    const int64_t size = file_.Size();
    if (size < 0) return KO_E_INVALID_ARG;
    // Files of other codecs are refused before their pages are walked. A list entry's look
    // reads each byte once: the pages it looks at again come from what it read.
    ReadOnceBytes once([this](uint64_t at, void* to, size_t n) { return file_.ReadAt(at, to, n); },
                       stated ? kListingBytesKept : 0);
    const OggPageReader pages([&once](uint64_t at, void* to, size_t n) { return once.Read(at, to, n); },
                              static_cast<uint64_t>(size));
    if (!BeginsVorbis(pages)) return KO_E_INVALID_ARG;
    path_ = path;
    const KoResult opened = stated ? OpenStatedLinks(pages) : OpenLinks(pages);
    if (opened != KO_OK) return opened;
    current_ = 0;
    stage_.reset();
    drop_ = 0;
    fifo_.Clear();
    fatal_.clear();
    return KO_OK;
}

KoResult OggDecoder::OpenLinks(const OggPageReader& pages) {
    // The links, each read as a file of its own; the first one's format is the track's.
    const std::vector<uint64_t> starts = pages.LinkStarts();
    const auto size = static_cast<int64_t>(pages.Size());
    int64_t frames = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        const uint64_t end = i + 1 < starts.size() ? starts[i + 1] : pages.Size();
        const size_t index = links_.size();
        VorbisLink::Teller teller{
            [this, index](int64_t frame) { return TimeText(TrackFrame(index, frame)); },
            [this, index](const std::wstring& what, int64_t lost) {
                NoteSkipped(LostText(what, lost > 0 ? TrackFrame(index, lost) - links_[index].start : lost));
            }};
        auto reader = std::make_shared<VorbisLink>(file_, starts[i], end - starts[i], std::move(teller));
        if (!reader->Open()) {
            if (i == 0) {
                links_.clear();
                return KO_E_INVALID_ARG;
            }
            // Another codec's link, or one whose headers are damaged: what it holds is lost.
            Identity id;
            const KoText& what = ReadIdentity(pages, starts[i], id) ? kDamageHole : kDamageFormatChange;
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
    const vorbis_comment* comment = ov_comment(file, -1);
    const vorbis_info* current = ov_info(file, -1);
    Identity id;
    if (current)
        id = {static_cast<uint32_t>(current->rate), current->channels,
              static_cast<int32_t>(current->bitrate_upper), static_cast<int32_t>(current->bitrate_nominal),
              static_cast<int32_t>(current->bitrate_lower)};
    Describe(size, frames, id, comment && comment->vendor ? comment->vendor : nullptr,
             static_cast<uint32_t>(ov_serialnumber(file, -1)));
    return KO_OK;
}

KoResult OggDecoder::OpenStatedLinks(const OggPageReader& pages) {
    // The links' first pages (their identification headers: rates and channels) and last
    // granule positions, the first link's format the track's; the files' bytes are not
    // walked. A link that is no Vorbis stream adds nothing.
    const std::vector<OggLinkSpan> spans = pages.LinksBisected();
    Identity first;
    if (spans.empty() || !ReadIdentity(pages, spans.front().first.at, first)) return KO_E_INVALID_ARG;
    const WAVEFORMATEXTENSIBLE format =
        MakeWaveFormat(first.rate, static_cast<uint16_t>(first.channels), 32, false);
    if (first.channels < 1 || first.channels > kMaxChannels || !IsValidWaveFormat(format))
        return KO_E_INVALID_ARG;
    SetDecoderFormat(format);
    int64_t frames = 0;
    for (const OggLinkSpan& span : spans) {
        Identity id;
        if (!ReadIdentity(pages, span.first.at, id) || id.rate == 0) continue;
        // A link the track's conversion cannot take (more than two channels into another
        // count, as OpenLinks finds it) ends the track there.
        if (id.channels != first.channels && (id.channels > 2 || first.channels > 2)) break;
        // At the first link's rate; no more than any stream holds, so that the sum cannot
        // overflow.
        const double own = static_cast<double>(OggStatedSamples(pages, span)) * first.rate / id.rate;
        frames = std::min<int64_t>(frames + std::llround(std::min(own, static_cast<double>(kOggMostGranule))),
                                   kOggMostGranule);
    }
    // A length no file of the size could hold is no Vorbis stream's.
    if (frames / VorbisLink::kMostFramesPerByte > static_cast<int64_t>(pages.Size())) return KO_E_INVALID_ARG;
    Describe(static_cast<int64_t>(pages.Size()), frames, first, nullptr, spans.front().first.serial);
    stated_ = true;
    return KO_OK;
}

void OggDecoder::Describe(int64_t size, int64_t frames, const Identity& id, const char* vendor,
                          uint32_t serial) {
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
    if (vendor) add(L"Encoded with " + Utf8ToWide(vendor));
    if (id.nominal > 0) add(L"Nominal bitrate: " + Kbps(id.nominal));
    if (id.upper > 0) add(L"Upper bitrate: " + Kbps(id.upper));
    if (id.lower > 0) add(L"Lower bitrate: " + Kbps(id.lower));
    wchar_t hex[16];
    std::swprintf(hex, std::size(hex), L"%lx", static_cast<unsigned long>(serial));
    add(L"Serial: " + std::to_wstring(serial) + L" (0x" + hex + L")\n");
    info += L"Encoding: lossy\nused " + Utf8ToWide(vorbis_version_string()) + L" + libogg";
    SetInfoText(info);
}

bool OggDecoder::Prepare() {
    if (!stated_) return true;
    // A list entry's decoder looks at the whole file when it is first read.
    const int64_t stated = totalFrames_, range = rangeLength_;
    stated_ = false;
    file_.Close();
    if (OpenFile(path_, false) != KO_OK) {
        links_.clear();
        fatal_ = kDamageNotOpen.Load();
        return false;
    }
    // A range set on the length the headers stated keeps its length where the file has it.
    if (range != stated && totalFrames_ >= 0)
        rangeLength_ = std::clamp<int64_t>(range, 0, totalFrames_ - rangeStart_);
    return true;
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
    if (!Prepare()) return FailBlock(nullptr, fatal_);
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
    if (!Prepare() || links_.empty() || frame < 0 || frame > totalFrames_) return KO_E_CODEC;
    fifo_.Clear();
    fatal_.clear();
    size_t index = 0;
    while (index + 1 < links_.size() && frame >= links_[index + 1].start) ++index;
    return StartLink(index, frame - links_[index].start, false) ? KO_OK : KO_E_CODEC;
}
