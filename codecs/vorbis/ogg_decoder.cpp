#include "codecs/vorbis/ogg_decoder.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/utilities.h"
#include "providers/byte_order.h"
#include "providers/conversion_join.h"
#include "providers/damage_texts.h"
#include "providers/ogg_page_reader.h"
#include "providers/ogg_stated_length.h"
#include "providers/read_once_bytes.h"

namespace {

std::wstring Kbps(long bitsPerSecond) {
    return FormatNumber(static_cast<double>(bitsPerSecond) / 1000) + L" kbps";
}

// A link the halving finds whose stream is of a codec known here other than Vorbis (Opus,
// Speex, FLAC): the FFmpeg reader, which takes every link of such a chain in turn, reads it.
bool HasLinkOfAnotherCodec(const OggPageReader& pages, const std::vector<OggLinkSpan>& spans) {
    for (const OggLinkSpan& span : spans)
        if (OggCodecHead head; pages.CodecHead(span.first, head) && head.codec != OggCodec::kVorbis)
            return true;
    return false;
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
    joined_.Restart();
    links_.clear();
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

OggPageReader OggDecoder::Pages() const {
    return OggPageReader([this](uint64_t at, void* to, size_t n) { return file_.ReadAt(at, to, n); },
                         static_cast<uint64_t>(std::max<int64_t>(file_.Size(), 0)));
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
    joined_.Restart();
    return KO_OK;
}

KoResult OggDecoder::OpenLinks(const OggPageReader& pages) {
    // The links the file's pages show when it is halved, each read as a file of its own (its
    // first pages and its last ones at the open); the first one's format is the track's. Links
    // that the halving does not tell apart are found as the reading reaches them.
    const std::vector<OggLinkSpan> spans = pages.LinksBisected();
    if (HasLinkOfAnotherCodec(pages, spans)) return KO_E_INVALID_ARG;
    std::vector<uint64_t> starts;
    for (const OggLinkSpan& span : spans) starts.push_back(span.start);
    if (starts.empty()) starts.push_back(0);
    for (size_t i = 0; i < starts.size(); ++i) {
        const uint64_t end = i + 1 < starts.size() ? starts[i + 1] : pages.Size();
        if (!AddLinks(pages, starts[i], end, links_.size())) break;
    }
    if (links_.empty()) return KO_E_INVALID_ARG;
    Restate();
    // What the track tells of its stream comes from its first link, open at its start.
    OggVorbis_File* file = links_.front().reader->Vorbis();
    const vorbis_comment* comment = ov_comment(file, -1);
    const vorbis_info* current = ov_info(file, -1);
    Identity id;
    if (current)
        id = {static_cast<uint32_t>(current->rate), current->channels,
              static_cast<int32_t>(current->bitrate_upper), static_cast<int32_t>(current->bitrate_nominal),
              static_cast<int32_t>(current->bitrate_lower)};
    Describe(static_cast<int64_t>(pages.Size()), totalFrames_, id,
             comment && comment->vendor ? comment->vendor : nullptr,
             static_cast<uint32_t>(ov_serialnumber(file, -1)));
    return KO_OK;
}

bool OggDecoder::AddLinks(const OggPageReader& pages, uint64_t from, uint64_t to, size_t at) {
    while (from < to) {
        const int64_t start = at == 0 ? 0 : links_[at - 1].start + links_[at - 1].frames;
        const int id = ++ids_;
        auto reader = std::make_shared<VorbisLink>(file_, from, to - from, LinkTeller(id));
        if (!reader->Open()) {
            if (links_.empty()) return false;
            // A whole first page of another codec ends the track there: its format is none the
            // track can hold. A Vorbis link whose headers are damaged is a hole of a length
            // nothing tells; the next link begins where the pages show it.
            OggPage first;
            Identity identity;
            if (pages.Whole(from, &first) && first.BeginsStream() && !ReadIdentity(pages, from, identity)) {
                NoteIncompleteSource(kDamageOggOtherCodec.Format({TimeText(start)}));
                links_.resize(at);
                return false;
            }
            NoteSkipped(LostText(kDamageHole.Format({TimeText(start)}), -1));
            const std::vector<uint64_t> inside = pages.Part(from, to - from).LinkStarts();
            from = inside.size() > 1 ? from + inside[1] : to;
            continue;
        }
        const WAVEFORMATEXTENSIBLE format = reader->GetOutputFormat();
        if (links_.empty()) {
            SetDecoderFormat(format);
            joined_.SetTrackFormat(format);
        }
        Link& link = *links_.insert(links_.begin() + static_cast<std::ptrdiff_t>(at), Link{});
        link.reader = reader;
        link.offset = from;
        link.bytes = reader->NextLink() != 0 ? reader->NextLink() : to - from;
        link.start = start;
        link.id = id;
        joined_.Describe(link, format);
        reader->Measure();
        // Another rate or channel count: the track takes the link through the program's
        // conversion, at the first link's rate. A link it cannot take (more than two channels
        // into another count) ends the track: that is no damage of the file, but what the
        // track's format cannot hold, and it is said so.
        if (!joined_.Measure(link, reader, reader->Frames())) {
            NoteIncompleteSource(
                kDamageVorbisChange.Format({format.channels, TimeText(start), outputFormat_.channels}));
            links_.resize(at);
            return false;
        }
        if (at > 0) reader->Close();
        from += link.bytes;
        ++at;
    }
    return true;
}

VorbisLink::Teller OggDecoder::LinkTeller(int id) {
    return {[this, id](int64_t frame) { return TimeText(joined_.TrackFrame(IndexOf(id), frame)); },
            [this, id](const std::wstring& what, int64_t lost) {
                NoteSkipped(LostText(what, joined_.AtTrackRate(IndexOf(id), lost)));
            },
            [this](const std::wstring& where) { NoteCutEnd(where); }};
}

size_t OggDecoder::IndexOf(int id) const {
    for (size_t i = 0; i < links_.size(); ++i)
        if (links_[i].id == id) return i;
    return 0;
}

void OggDecoder::Restate() {
    const int64_t frames = joined_.Restate();
    if (frames == totalFrames_) return;
    // A range that reached the end of the track reaches its new end.
    const bool toTheEnd = totalFrames_ < 0 || rangeStart_ + rangeLength_ == totalFrames_;
    totalFrames_ = frames;
    if (!toTheEnd) return;
    rangeLength_ = std::max<int64_t>(frames - rangeStart_, 0);
    duration_ = outputFormat_.samplesPerSec
                    ? static_cast<float>(static_cast<double>(rangeLength_) / outputFormat_.samplesPerSec)
                    : -1;
}

KoResult OggDecoder::OpenStatedLinks(const OggPageReader& pages) {
    // The links' first pages (their identification headers: rates and channels) and last
    // granule positions, the first link's format the track's; the files' bytes are not
    // walked. A link that is no Vorbis stream adds nothing.
    const std::vector<OggLinkSpan> spans = pages.LinksBisected();
    Identity first;
    if (spans.empty() || HasLinkOfAnotherCodec(pages, spans) ||
        !ReadIdentity(pages, spans.front().first.at, first))
        return KO_E_INVALID_ARG;
    const WAVEFORMATEXTENSIBLE format =
        MakeWaveFormat(first.rate, static_cast<uint16_t>(first.channels), 32, false);
    if (first.channels < 1 || first.channels > kMaxChannels || !IsValidWaveFormat(format))
        return KO_E_INVALID_ARG;
    SetDecoderFormat(format);
    int64_t frames = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        const OggLinkSpan& span = spans[i];
        Identity id;
        if (!ReadIdentity(pages, span.first.at, id) || id.rate == 0) continue;
        // A link the track's conversion cannot take (more than two channels into another
        // count, as OpenLinks finds it) ends the track there.
        if (id.channels != first.channels && (id.channels > 2 || first.channels > 2)) break;
        // At the first link's rate; no more than any stream holds, so that the sum cannot
        // overflow.
        const uint64_t end = i + 1 < spans.size() ? spans[i + 1].start : pages.Size();
        const double own = static_cast<double>(OggReckonedSamples(pages, span, end)) * first.rate / id.rate;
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
    stated_ = false;
    file_.Close();
    if (ReopenKeepingRange([this] { return OpenFile(path_, false) == KO_OK; })) return true;
    links_.clear();
    return false;
}

std::shared_ptr<KoEffectBase> OggDecoder::StartPart(const JoinedParts::Start& start, std::wstring& why) {
    const std::shared_ptr<VorbisLink>& reader = links_[start.index].reader;
    reader->SetFollowed(start.index + 1 < links_.size());
    if (reader->StartAt(start.from, start.inOrder)) return reader;
    why = reader->Fatal();
    return {};
}

void OggDecoder::LeavePart(size_t index) {
    links_[index].reader->Close();
}

void OggDecoder::PartEnded(size_t index, int64_t frames) {
    // Read to its end, the link's length is what it handed out; another link may begin among
    // its bytes, which the reading found.
    Link& link = links_[index];
    link.frames = std::max<int64_t>(frames, 0);
    const uint64_t next = link.reader->NextLink();
    if (next != 0 && next < link.bytes) {
        const uint64_t from = link.offset + next, to = link.offset + link.bytes;
        link.bytes = next;
        Restate();
        AddLinks(Pages(), from, to, index + 1);
    }
    Restate();
}

std::wstring OggDecoder::PartFailure(size_t index, bool conversion) {
    const std::wstring& why = links_[index].reader->Fatal();
    return conversion || why.empty() ? kDamageCannotConvert.Load() : why;
}

KoSoundDataPtr OggDecoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    if (!Prepare()) return FailBlock(nullptr, kDamageNotOpen.Load());
    // The base block carries the pending seek's outcome and the discontinuity, no samples.
    KoSoundDataPtr base = KoDecoderBase::Read(0);
    if (!base->valid) return base;
    if (links_.empty()) return FailBlock(base, kDamageNotOpen.Load());

    // A range to the end of the track reads its links to their ends: their lengths are what
    // they hand out, which the pages stated at the open, or more.
    const bool toTheEnd = rangeStart_ + rangeLength_ >= totalFrames_;
    const int64_t remaining = GetRemainingFrames();
    const int32_t wanted = toTheEnd || remaining < 0
                               ? std::max(frames, 0)
                               : static_cast<int32_t>(std::clamp<int64_t>(remaining, 0, frames));
    std::wstring why;
    KoSoundDataPtr block = joined_.Take(wanted, why);
    return HandOut(std::move(base), std::move(block), why);
}

KoResult OggDecoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    if (!Prepare() || links_.empty() || frame < 0 || frame > totalFrames_) return KO_E_CODEC;
    return joined_.Seek(frame) ? KO_OK : KO_E_CODEC;
}
