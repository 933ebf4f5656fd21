#include "codecs/wavpack/wv_decoder.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <vector>

#include "codecs/wavpack/wv_settings.h"
#include "core/utilities.h"
#include "providers/byte_order.h"
#include "providers/conversion_join.h"
#include "providers/damage_texts.h"
#include "providers/pcm_layout.h"
#include "providers/sample_queues.h"

namespace {

// No WavPack block holds more samples per byte of the file than this (a long block of
// silence).
constexpr int64_t kMostSamplesPerByte = 65536;

// A block's sub-block ids (the file format's ID_UNIQUE, ID_LARGE, ID_CONFIG_BLOCK) and the
// encoder's setting that it wrote a correction file (CONFIG_CREATE_WVC).
constexpr uint8_t kWvIdUnique = 0x3F;
constexpr uint8_t kWvIdLarge = 0x80;
constexpr uint8_t kWvIdConfigBlock = 0x25;
constexpr uint32_t kWvConfigCreateCorrection = 0x80000;
// No block of a file is larger (libwavpack's own limit is far below).
constexpr uint32_t kMostBlockBytes = 16 << 20;
// A block header's flag of the first block of its samples (INITIAL_BLOCK).
constexpr uint32_t kWvInitialBlock = 0x800;

using Stream = WvDecoder::Stream;

int32_t StreamRead(void* id, void* data, int32_t count) {
    auto& s = *static_cast<Stream*>(id);
    const int64_t got = s.ReadAt(s.offset, data, static_cast<size_t>(std::max(count, 0)));
    if (got <= 0) return 0;
    s.offset += static_cast<uint64_t>(got);
    return static_cast<int32_t>(got);
}

int32_t StreamWrite(void*, void*, int32_t) {
    return 0;
}

int64_t StreamGetPos(void* id) {
    return static_cast<int64_t>(static_cast<Stream*>(id)->offset);
}

int StreamSetPosAbs(void* id, int64_t position) {
    if (position < 0) return -1;
    static_cast<Stream*>(id)->offset = static_cast<uint64_t>(position);
    return 0;
}

int StreamSetPosRel(void* id, int64_t delta, int mode) {
    auto& s = *static_cast<Stream*>(id);
    const int64_t base = mode == SEEK_SET ? 0 : mode == SEEK_CUR ? static_cast<int64_t>(s.offset) : s.Size();
    const int64_t to = base + delta;
    if (base < 0 || to < 0) return -1;
    s.offset = static_cast<uint64_t>(to);
    return 0;
}

// The library pushes back the byte it has just read.
int StreamPushBack(void* id, int c) {
    auto& s = *static_cast<Stream*>(id);
    if (s.offset == 0) return EOF;
    --s.offset;
    return c;
}

int64_t StreamGetLength(void* id) {
    return std::max<int64_t>(static_cast<Stream*>(id)->Size(), 0);
}

int StreamCanSeek(void*) {
    return 1;
}

int StreamTruncate(void*) {
    return -1;
}

int StreamClose(void*) {
    return 0;
}

WavpackStreamReader64 kReader{StreamRead,      StreamWrite,    StreamGetPos,    StreamSetPosAbs,
                              StreamSetPosRel, StreamPushBack, StreamGetLength, StreamCanSeek,
                              StreamTruncate,  StreamClose};

bool IsWvPath(const std::wstring& path) {
    const std::wstring extension = PathExtension(path);
    return extension.size() == 2 && std::towlower(extension[0]) == L'w' &&
           std::towlower(extension[1]) == L'v';
}

// What a walk over block headers found.
struct BlockWalk {
    std::vector<uint64_t> starts;  // of blocks, whole and passing their check, that begin a file
    int64_t firstIndex = -1;       // the first sample of the first block that begins a frame
    int64_t end = -1;              // the sample after the last block with samples
    int64_t stated = -1;           // that block's stated length of its file (-1: not known)
};

// Walks the block headers from `from` (or the first header after it) to the end, or to the
// first frame's block when `firstOnly`. A file's samples begin at a block that begins a frame
// (the first block of its samples) with sample 0. Bytes that are no block (a tag, damage) are
// searched through.
BlockWalk WalkBlocks(const Stream& s, int64_t from, bool firstOnly) {
    BlockWalk walk;
    const int64_t size = s.Size();
    std::vector<uint8_t> buffer(16 * 1024);
    for (int64_t at = from; at + 32 <= size;) {
        uint8_t h[32];
        if (!s.ReadExactAt(static_cast<uint64_t>(at), h, sizeof(h))) break;
        if (std::memcmp(h, "wvpk", 4) != 0) {
            // The next block header in what follows.
            const int64_t got = s.ReadAt(static_cast<uint64_t>(at), buffer.data(), buffer.size());
            if (got < 32) break;
            const auto* found = static_cast<const uint8_t*>(memmem(buffer.data() + 1, got - 1, "wvpk", 4));
            at = found ? at + (found - buffer.data()) : at + got - 3;
            continue;
        }
        const uint32_t blockSize = Get32(h + 4);
        const int64_t first = (int64_t{h[10]} << 32) | Get32(h + 16);
        const uint32_t samples = Get32(h + 20);
        const bool initial = (Get32(h + 24) & kWvInitialBlock) != 0;
        const int64_t next = blockSize >= 24 ? at + 8 + int64_t{blockSize} : at + 1;
        if (samples > 0 && initial && first == 0 && walk.firstIndex >= 0 && blockSize >= 24 && next <= size &&
            blockSize <= kMostBlockBytes) {
            std::vector<uint8_t> block(static_cast<size_t>(next - at));
            if (s.ReadExactAt(static_cast<uint64_t>(at), block.data(), block.size()) &&
                WavpackVerifySingleBlock(block.data(), 1) != 0)
                walk.starts.push_back(static_cast<uint64_t>(at));
        }
        if (samples > 0 && initial && walk.firstIndex < 0) {
            walk.firstIndex = first;
            if (firstOnly) break;
        }
        if (samples > 0) {
            walk.end = first + samples;
            walk.stated = Get32(h + 12) == 0xFFFFFFFFu ? -1 : (int64_t{h[11]} << 32) | Get32(h + 12);
        }
        at = next;
    }
    return walk;
}

// Where the parts of a file joined end to end begin: the first at 0, then each block that
// begins a file after samples have begun.
std::vector<uint64_t> PartStarts(const Stream& s) {
    std::vector<uint64_t> starts{0};
    const BlockWalk walk = WalkBlocks(s, 0, false);
    starts.insert(starts.end(), walk.starts.begin(), walk.starts.end());
    return starts;
}

// The last block with samples and what follows it, searched for from the end backwards.
BlockWalk LastBlock(const Stream& s) {
    constexpr int64_t kSearched = 8 << 20;  // more than the largest block
    const int64_t size = s.Size();
    std::vector<uint8_t> buffer(16 * 1024);
    for (int64_t end = size; end > 0 && size - end < kSearched;) {
        const int64_t begin = std::max<int64_t>(end - static_cast<int64_t>(buffer.size()), 0);
        const int64_t got =
            s.ReadAt(static_cast<uint64_t>(begin), buffer.data(), static_cast<size_t>(end - begin));
        if (got < end - begin) break;
        for (int64_t i = got - 4; i >= 0; --i) {
            if (std::memcmp(buffer.data() + i, "wvpk", 4) != 0) continue;
            const BlockWalk walk = WalkBlocks(s, begin + i, false);
            if (walk.end >= 0) return walk;
        }
        if (begin == 0) break;
        end = begin + 3;  // a header across the chunks' edge
    }
    return {};
}

// Whether the file may hold more than one file joined end to end, from a few reads: its last
// block (where a single file's samples end at the length its first block states, `stated`),
// and blocks at eighths of it (whose sample numbers rise, below the stated length). A file that
// fails either, or a small one, has every block header walked.
bool MayBeJoined(const Stream& s, int64_t stated) {
    constexpr int64_t kWalkedWhole = 1 << 20;
    const int64_t size = s.Size();
    if (size <= kWalkedWhole) return true;
    const BlockWalk tail = LastBlock(s);
    if (stated >= 0 && (tail.end != stated || tail.stated != stated)) return true;
    int64_t previous = -1;
    for (int k = 1; k < 8; ++k) {
        const int64_t index = WalkBlocks(s, size / 8 * k, true).firstIndex;
        if (index < 0) continue;
        if (index <= previous || (stated >= 0 && index >= stated)) return true;
        previous = index;
    }
    return false;
}

}  // namespace

int64_t WvDecoder::Stream::Size() const {
    const int64_t size = file.Size();
    if (size < 0) return size;
    const int64_t to = end < 0 ? size : std::min(end, size);
    return std::max<int64_t>(to - static_cast<int64_t>(base), 0);
}

int64_t WvDecoder::Stream::ReadAt(uint64_t at, void* to, size_t count) const {
    const int64_t size = Size();
    if (size < 0 || at >= static_cast<uint64_t>(size)) return 0;
    count = static_cast<size_t>(std::min<uint64_t>(count, static_cast<uint64_t>(size) - at));
    return file.ReadAt(base + at, to, count);
}

bool WvDecoder::Stream::ReadExactAt(uint64_t at, void* to, size_t count) const {
    return ReadAt(at, to, count) == static_cast<int64_t>(count);
}

void WvDecoder::ContextCloser::operator()(WavpackContext* context) const {
    WavpackCloseFile(context);
}

WvDecoder::WvDecoder() : KoDecoderBase("WvDecoder") {}

WvDecoder::~WvDecoder() {
    std::lock_guard guard(lock_);
    context_.reset();
}

KoResult WvDecoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    if (context_ || !parts_.empty() || !main_.file.OpenRead(path)) return KO_E_INVALID_ARG;
    main_.offset = 0;
    const std::vector<uint64_t> starts =
        MayBeJoined(main_, StatedLength()) ? PartStarts(main_) : std::vector<uint64_t>{0};
    if (starts.size() > 1) return OpenParts(path, starts);
    // The correction file of a lossless hybrid file lies beside it.
    return OpenStreams(path, IsWvPath(path) && correction_.file.OpenRead(path + L"c"));
}

KoResult WvDecoder::OpenStreams(const std::wstring& path, bool correction) {
    char error[80] = {};
    WavpackContext* opened = WavpackOpenFileInputEx64(&kReader, &main_, correction ? &correction_ : nullptr,
                                                      error, OPEN_WVC | OPEN_NORMALIZE, 0);
    if (!opened && correction) {
        // A correction file the library cannot read with the file (cut short, or another's):
        // the file alone, which says what it lacks below.
        main_.offset = 0;
        opened = WavpackOpenFileInputEx64(&kReader, &main_, nullptr, error, OPEN_WVC | OPEN_NORMALIZE, 0);
    }
    if (!opened) return KO_E_INVALID_ARG;
    std::unique_ptr<WavpackContext, ContextCloser> context(opened);

    const int mode = WavpackGetMode(opened);
    const int bits = WavpackGetBitsPerSample(opened);
    const int bytes = WavpackGetBytesPerSample(opened);
    const int channels = WavpackGetNumChannels(opened);
    const bool floating = (mode & kWvModeFloat) != 0;
    // Integer samples travel in containers of the file's own byte width.
    WAVEFORMATEXTENSIBLE format =
        floating ? MakeWaveFormat(WavpackGetSampleRate(opened), static_cast<uint16_t>(channels), 32, false)
                 : MakeWaveFormat(WavpackGetSampleRate(opened), static_cast<uint16_t>(channels),
                                  static_cast<uint16_t>(bytes * 8), true);
    // The file's channels in their order, named by the speakers the file names.
    format.channelMask = SpeakerMaskFor(channels, static_cast<uint32_t>(WavpackGetChannelMask(opened)));
    if (!floating) {
        format.validBitsPerSample = static_cast<uint16_t>(bits);
        if (bits < 1 || bits > bytes * 8 || bytes > 4) return KO_E_INVALID_ARG;
    } else if (bytes != 4) {
        return KO_E_INVALID_ARG;
    }
    const int64_t samples = WavpackGetNumSamples64(opened);
    if (!IsValidWaveFormat(format) || samples < 0) return KO_E_INVALID_ARG;
    // The first block states the length the file was written with, where libwavpack may
    // take it from the last block it finds: a file that holds less was cut short, and the
    // read fails where it ends. A count no file of its size could hold is a damaged header.
    const int64_t stated = StatedLength();
    if (stated > samples && stated / kMostSamplesPerByte > main_.Size()) return KO_E_INVALID_ARG;
    // The library begins with the first block that passes its check, counting its samples from
    // there; the blocks it passed over at the start (an error already) are silence.
    blocks_.clear();
    leading_ = 0;
    if (WavpackGetNumErrors(opened) > 0) {
        ScanBlocks();
        for (const Block& b : blocks_) {
            if (!BlockVerifies(b.offset)) continue;
            leading_ = std::max<int64_t>(b.first - blocks_.front().first, 0);
            break;
        }
    }
    silentFrom_ = -1;
    leadingNoted_ = false;
    // The library reads a correction file only where it can, and says so in the mode.
    withCorrection_ = (mode & kWvModeCorrection) != 0;
    correctionBlocks_.clear();
    correctionSaid_.clear();

    context_ = std::move(context);
    SetDecoderFormat(format);
    compressionKind_ =
        (mode & (kWvModeCorrection | kWvModeLossless)) ? kCompressionLossless : kCompressionLossy;
    // The bitrate of a lossy file is its settings' second word, in kbit/s as the settings
    // hold it.
    const double average = WavpackGetAverageBitrate(opened, 0);
    const uint32_t kbps = (mode & kWvModeHybrid) ? static_cast<uint32_t>(average / 1000 + 0.5) : 0;
    SetSourceSettings(kCodecWavPack, SerializeWvSettings(WvSettings{static_cast<uint32_t>(mode), kbps}));
    SetTotalFrames(std::max(samples, stated));
    bitrate_ = static_cast<float>(average / 1000);
    dataSize_ = WavpackGetFileSize64(opened);
    SetInfoText(BuildInfoText(mode));
    errors_ = WavpackGetNumErrors(opened);
    // The open has read the first block's correction block: the first read looks at it.
    recheckCorrection_ = withCorrection_ && errors_ > 0;
    if ((mode & kWvModeHybrid) && !withCorrection_ && MadeWithCorrectionFile())
        NoteIncompleteSource((correction ? kDamageWvCorrectionUnreadable : kDamageWvNoCorrection)
                                 .Format({PathFileName(path) + L"c"}));
    return KO_OK;
}

KoResult WvDecoder::OpenParts(const std::wstring& path, const std::vector<uint64_t>& starts) {
    // A correction file joined alike gives each part its own; any other goes with none of them.
    Stream correction;
    std::vector<uint64_t> corrections;
    if (IsWvPath(path) && correction.file.OpenRead(path + L"c")) corrections = PartStarts(correction);
    const bool paired = corrections.size() == starts.size();
    path_ = path;
    int64_t frames = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        Part part;
        part.base = starts[i];
        part.end = i + 1 < starts.size() ? static_cast<int64_t>(starts[i + 1]) : -1;
        part.corrected = paired;
        part.correctionBase = paired ? corrections[i] : 0;
        part.correctionEnd = paired && i + 1 < starts.size() ? static_cast<int64_t>(corrections[i + 1]) : -1;
        part.start = frames;
        const std::shared_ptr<WvDecoder> reader = OpenPart(part);
        if (!reader) {
            if (i == 0) {
                parts_.clear();
                return KO_E_INVALID_ARG;
            }
            // A part whose headers are damaged: what it holds is lost.
            NoteSkipped(LostText(kDamageHole.Format({TimeText(frames)}), -1));
            continue;
        }
        if (!AddPart(std::move(part), reader)) break;
        frames += parts_.back().frames;
    }
    SetTotalFrames(frames);
    dataSize_ = main_.Size();
    if (frames > 0 && dataSize_ > 0)
        bitrate_ = static_cast<float>(static_cast<double>(dataSize_) * 8 * outputFormat_.samplesPerSec /
                                      static_cast<double>(frames) / 1000);
    joined_.Restart();
    return KO_OK;
}

bool WvDecoder::AddPart(Part part, const std::shared_ptr<WvDecoder>& reader) {
    const WAVEFORMATEXTENSIBLE format = reader->GetOutputFormat();
    const bool first = parts_.empty();
    if (first) {
        SetDecoderFormat(format);
        joined_.SetTrackFormat(format);
        codecId_ = reader->codecId_;
        settings_ = reader->settings_;
        infoText_ = reader->infoText_;
    }
    // A part of another rate or channel count goes through the program's conversion; one that
    // cannot be converted ends the track there.
    joined_.Describe(part, format);
    if (!joined_.Measure(part, reader, reader->GetTotalFrames())) {
        NoteSkipped(LostText(kDamageFormatChange.Format({TimeText(part.start)}), -1));
        return false;
    }
    if (first) compressionKind_ = reader->compressionKind_;
    if (reader->compressionKind_ == kCompressionLossy) compressionKind_ = kCompressionLossy;
    if (!reader->damage_.notice.empty() && damage_.notice.empty())
        NoteIncompleteSource(reader->damage_.notice);
    if (first) part.reader = reader;
    parts_.push_back(std::move(part));
    return true;
}

std::shared_ptr<WvDecoder> WvDecoder::OpenPart(const Part& part) {
    auto reader = std::make_shared<WvDecoder>();
    reader->main_.base = part.base;
    reader->main_.end = part.end;
    reader->correction_.base = part.correctionBase;
    reader->correction_.end = part.correctionEnd;
    const bool corrected = part.corrected && reader->correction_.file.OpenRead(path_ + L"c");
    if (!reader->main_.file.OpenRead(path_) || reader->OpenStreams(path_, corrected) != KO_OK) return {};
    // Its notes name places in the track.
    const uint32_t rate = reader->outputFormat_.samplesPerSec;
    if (outputFormat_.samplesPerSec > 0)
        reader->placeOffset_ = part.start * rate / outputFormat_.samplesPerSec;
    return reader;
}

std::shared_ptr<KoEffectBase> WvDecoder::StartPart(const JoinedParts::Start& start, std::wstring& why) {
    Part& part = parts_[start.index];
    if (!part.reader) {
        part.reader = OpenPart(part);
        part.told = {};
        if (!part.reader) {
            why = kDamageCannotSeekTrack.Format({TimeText(start.trackFrame)});
            return {};
        }
    }
    WvDecoder& reader = *part.reader;
    if (reader.SeekSample(start.from) != KO_OK) {
        TellPartDamage(start.index);
        why = kDamageCannotSeekTrack.Format({TimeText(start.trackFrame)});
        return {};
    }
    std::lock_guard readerGuard(reader.lock_);
    reader.position_ = start.from;
    return part.reader;
}

void WvDecoder::LeavePart(size_t index) {
    parts_[index].reader.reset();
}

void WvDecoder::TellPartDamage(size_t index) {
    Part& part = parts_[index];
    const KoDecodeDamage now = part.reader->GetDamage();
    // The track's first note is the first of its parts'; the others count.
    for (int64_t i = part.told.skipped; i < now.skipped; ++i) NoteSkipped(now.firstSkipped);
    if (!now.notice.empty() && damage_.notice.empty()) NoteIncompleteSource(now.notice);
    if (!now.cutEnd.empty()) NoteCutEnd(now.cutEnd);
    part.told = now;
}

std::wstring WvDecoder::PartFailure(size_t index, bool conversion) {
    const std::wstring why = conversion ? std::wstring() : parts_[index].reader->GetDamage().fatal;
    return why.empty() ? kDamageCannotConvert.Load() : why;
}

KoSoundDataPtr WvDecoder::ReadParts(KoSoundDataPtr base, int32_t frames) {
    const int64_t remaining = GetRemainingFrames();
    std::wstring why;
    KoSoundDataPtr block =
        joined_.Take(static_cast<int32_t>(std::clamp<int64_t>(remaining, 0, std::max(frames, 0))), why);
    return HandOut(std::move(base), std::move(block), why);
}

std::wstring WvDecoder::BuildInfoText(int mode) {
    const auto m = static_cast<uint32_t>(mode);
    std::wstring text = L"Encoded with library major version " +
                        std::to_wstring(WavpackGetVersion(context_.get())) + L"\nCompression: " +
                        FormatNumber(WavpackGetRatio(context_.get()) * 100) + L"%\nEncoding: ";
    if (m & kWvModeCorrection)
        text += L"lossless using WVC file\n";
    else if (m & kWvModeLossless)
        text += L"lossless\n";
    else if (m & kWvModeHybrid)
        text += std::wstring(L"lossy") +
                ((m & kWvModeNoiseShaping) ? L" (with the dynamic noise shaping)" : L"") + L"\n";
    text += L"Original BPS: " +
            ((m & kWvModeFloat) ? std::wstring(L"32 bit float")
                                : std::to_wstring(WavpackGetBitsPerSample(context_.get())) + L" bit integer");
    text += L"\nCompression mode: ";
    if (m & kWvModeHigh)
        text += (m & kWvModeVeryHigh) ? L"very high" : L"high";
    else if (m & kWvModeFast)
        text += L"fast";
    else if (!(m & kWvModeExtra))
        text += L"normal";
    else if (ExtraLevel(m) != 0)
        text += L"extra (level " + std::to_wstring(ExtraLevel(m)) + L")";
    else
        text += L"extra";
    if (m & kWvModeSelfExtracting) text += L"\nCreated as a \"self-extracting\" executable";
    text +=
        L"\nTags: " + std::wstring((m & kWvModeTag) ? ((m & kWvModeApeTag) ? L"APEv2" : L"ID3v1/2") : L"no");
    text += L"\nMD5: " + std::wstring((m & kWvModeMd5) ? L"yes" : L"no");
    return text + L"\nused libwavpack " + Utf8ToWide(WavpackGetLibraryVersionString());
}

KoSoundDataPtr WvDecoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    // The base only seeks and carries the flags: the samples go straight into a block of their own.
    KoSoundDataPtr base = KoDecoderBase::Read(0);
    if (!base->valid) return base;
    if (!parts_.empty()) return ReadParts(std::move(base), frames);
    if (!context_ || broken_) return FailBlock(base, kDamageNotOpen.Load());

    const WAVEFORMATEXTENSIBLE& format = outputFormat_;
    const int channels = format.channels;
    const int64_t remaining = GetRemainingFrames();
    const int64_t most = std::min<int64_t>(std::max(frames, 0), (int64_t{1} << 27) / channels);
    const auto wanted = static_cast<uint32_t>(std::clamp<int64_t>(remaining, 0, most));
    if (wanted == 0) return base;
    const size_t room = static_cast<size_t>(wanted) * static_cast<size_t>(channels);
    if (unpacked_.size() < room) unpacked_.resize(room);
    const int64_t at = rangeStart_ + position_;
    uint32_t got = 0;
    const bool silent = at < leading_ || (silentFrom_ >= 0 && at >= silentFrom_);
    if (silent) {
        // Where damaged blocks at the file's edges were.
        const int64_t end = at < leading_ ? leading_ : totalFrames_;
        got = static_cast<uint32_t>(std::min<int64_t>(wanted, end - at));
        std::fill_n(unpacked_.begin(), static_cast<size_t>(got) * channels, 0);
        if (at < leading_ && !leadingNoted_) {
            NoteSkipped(LostText(kDamageWvBlock.Format({Place(0)}), leading_));
            leadingNoted_ = true;
        }
    } else {
        got = WavpackUnpackSamples(context_.get(), unpacked_.data(), wanted);
    }
    const int errors = WavpackGetNumErrors(context_.get());
    // A damaged block of the correction file leaves its block lossy, not muted: the library
    // counts it where it reads that block, on starting its block (in the open for the first,
    // in a seek for the one sought into). The blocks this read decoded are looked at.
    bool correctionSaid = false;
    if (withCorrection_ && (errors > errors_ || recheckCorrection_) && !silent && got > 0) {
        correctionSaid = SayDamagedCorrectionBlocks(at, got);
        recheckCorrection_ = false;
    }
    if (errors > errors_) {
        // The library mutes a damaged block whole, and counts it when it meets the damage:
        // on starting the block (its check sum) or on finishing it (the decoded audio's).
        const auto [block, muted] = DamagedBlock(at, got, unpacked_.data(), static_cast<size_t>(channels));
        if (!muted && withCorrection_ && block.count > 0 && BlockVerifies(block.offset)) {
            // Its correction block passed its check, but not the audio it decoded to.
            if (!correctionSaid && SayCorrectionBlock(block)) correctionSaid = true;
        } else {
            NoteSkipped(LostText(kDamageWvBlock.Format({Place(block.first)}), block.count));
        }
        errors_ = errors;
    }
    if (got == 0) {
        // Short of the stated length: the file has been cut, unless it holds whole blocks from
        // here to its end, which the library passed over as damaged. (A part of a joined file
        // cut short where the next part begins leaves a hole in the track.)
        if (!HoldsBlocksFrom(at)) {
            const std::wstring why = EndsEarlyText(at + placeOffset_, totalFrames_ + placeOffset_);
            return main_.end >= 0 && main_.end < main_.file.Size() ? FailBlock(base, why) : EndCut(base, why);
        }
        SilenceFrom(at);
        got = static_cast<uint32_t>(std::min<int64_t>(wanted, totalFrames_ - at));
        std::fill_n(unpacked_.begin(), static_cast<size_t>(got) * channels, 0);
    }

    // Float files come as normalised floats, their bits copied as they are.
    const int width = format.bitsPerSample / 8;
    KoSoundDataPtr block = CreateSampleBufferForOverwrite(static_cast<int32_t>(got), channels, width);
    if (!block) return FailBlock(base, kDamageOutOfMemory.Load());
    uint8_t* planes[kMaxChannels] = {};
    for (int c = 0; c < channels; ++c) planes[c] = block->planes[c].get();
    if (!Int32ToPlanes(unpacked_.data(), channels, planes, got, width))
        return FailBlock(base, kDamageCannotDeliver.Load());
    block->frameCount = static_cast<int32_t>(got);
    MergeSoundDataFlags(*block, *base);
    AdvancePosition(block->frameCount);
    return block;
}

namespace {

// The total sample count a block header states, its top bits at byte 11; all ones: not known.
int64_t StatedIn(const uint8_t* h) {
    if (Get32(h + 12) == 0xFFFFFFFFu) return -1;
    return (int64_t{h[11]} << 32) | Get32(h + 12);
}

}  // namespace

int64_t WvDecoder::StatedLength() {
    // The first block header: at the start, as a file begins, or else within the first 64 KiB
    // (after a tag).
    uint8_t first[32];
    if (main_.ReadExactAt(0, first, sizeof(first)) && std::memcmp(first, "wvpk", 4) == 0)
        return StatedIn(first);
    std::vector<uint8_t> head(64 * 1024);
    const int64_t got = main_.ReadAt(0, head.data(), head.size());
    for (int64_t at = 0; at + 32 <= got; ++at) {
        const uint8_t* h = head.data() + at;
        if (std::memcmp(h, "wvpk", 4) == 0) return StatedIn(h);
    }
    return -1;
}

bool WvDecoder::MadeWithCorrectionFile() {
    std::vector<uint8_t> head(64 * 1024);
    const int64_t got = std::max<int64_t>(main_.ReadAt(0, head.data(), head.size()), 0);
    for (int64_t at = 0; at + 32 <= got; ++at) {
        const uint8_t* h = head.data() + at;
        if (std::memcmp(h, "wvpk", 4) != 0) continue;
        // The block's sub-blocks: an id byte, then the size in 16-bit words (three bytes of it
        // with the large flag). The encoder's settings: flags from bit 8 on, three bytes.
        const int64_t end = std::min<int64_t>(got, at + 8 + int64_t{Get32(h + 4)});
        for (int64_t p = at + 32; p + 2 <= end;) {
            const uint8_t id = head[p];
            const bool large = (id & kWvIdLarge) != 0;
            if (large && p + 4 > end) break;
            const int64_t words = large ? head[p + 1] | head[p + 2] << 8 | head[p + 3] << 16 : head[p + 1];
            const int64_t data = p + (large ? 4 : 2);
            if ((id & kWvIdUnique) == kWvIdConfigBlock && words * 2 >= 3 && data + 3 <= end)
                return (head[data + 1] << 16 & kWvConfigCreateCorrection) != 0;
            p = data + words * 2;
        }
        return false;
    }
    return false;
}

namespace {

// Calls `each(offset, header)` for every block header of `s`, in order: "wvpk", its size, then its
// first sample and sample count (the first sample's top bits at byte 10). Bytes that are no block
// (a damaged header, a tag) are searched through.
template <class Each>
void ForEachBlockHeader(const Stream& s, Each each) {
    const int64_t size = s.Size();
    uint8_t h[32];
    for (int64_t at = 0; at + 32 <= size;) {
        if (!s.ReadExactAt(static_cast<uint64_t>(at), h, sizeof(h))) break;
        if (std::memcmp(h, "wvpk", 4) != 0) {
            ++at;
            continue;
        }
        each(at, h);
        const uint32_t blockSize = Get32(h + 4);
        at += blockSize >= 24 ? 8 + int64_t{blockSize} : 1;
    }
}

}  // namespace

void WvDecoder::ScanBlocks() {
    if (!blocks_.empty()) return;
    // The blocks of a file of more than two channels share their samples.
    const int64_t size = main_.Size();
    ForEachBlockHeader(main_, [this, size](int64_t at, const uint8_t* h) {
        const int64_t first = (int64_t{h[10]} << 32) | Get32(h + 16);
        const uint32_t samples = Get32(h + 20);
        const bool whole = at + 8 + int64_t{Get32(h + 4)} <= size;
        if (samples > 0 && !blocks_.empty() && blocks_.back().first == first)
            blocks_.back().whole = blocks_.back().whole && whole;
        else if (samples > 0)
            blocks_.push_back({first, samples, at, whole});
    });
}

std::pair<WvDecoder::Block, bool> WvDecoder::DamagedBlock(int64_t from, int64_t count, const int32_t* samples,
                                                          size_t channels) {
    ScanBlocks();
    // Of the blocks this read touched, the one it found muted; else the one it finished.
    for (const Block& b : blocks_) {
        const int64_t a = std::max(b.first, from), e = std::min(b.first + b.count, from + count);
        if (a >= e) continue;
        const int32_t* begin = samples + (a - from) * static_cast<int64_t>(channels);
        const int32_t* end = samples + (e - from) * static_cast<int64_t>(channels);
        if (std::all_of(begin, end, [](int32_t v) { return v == 0; })) return {b, true};
    }
    for (const Block& b : blocks_)
        if (b.first + b.count > from && b.first + b.count <= from + count) return {b, false};
    return {Block{from, -1}, false};
}

namespace {

// Whether the block at `offset` of `s` passes its own check.
bool VerifiesAt(const Stream& s, int64_t offset) {
    uint8_t h[8];
    // The library reads a whole header of 32 bytes from what it is given.
    if (!s.ReadExactAt(static_cast<uint64_t>(offset), h, sizeof(h)) || Get32(h + 4) < 24 ||
        Get32(h + 4) > kMostBlockBytes || offset + 8 + int64_t{Get32(h + 4)} > s.Size())
        return false;
    std::vector<uint8_t> block(8 + size_t{Get32(h + 4)});
    return s.ReadExactAt(static_cast<uint64_t>(offset), block.data(), block.size()) &&
           WavpackVerifySingleBlock(block.data(), 1) != 0;
}

}  // namespace

bool WvDecoder::BlockVerifies(int64_t offset) {
    return VerifiesAt(main_, offset);
}

bool WvDecoder::CorrectionVerifies(const Block& block) {
    if (correctionBlocks_.empty()) {
        // Every block of the correction file with samples: its first sample, where it is.
        ForEachBlockHeader(correction_, [this](int64_t at, const uint8_t* h) {
            if (Get32(h + 20) > 0) correctionBlocks_.emplace_back((int64_t{h[10]} << 32) | Get32(h + 16), at);
        });
        // None at all is as good as a file of damage.
        if (correctionBlocks_.empty()) correctionBlocks_.emplace_back(-1, -1);
    }
    // Each of its blocks (one a channel pair) there and passing its check.
    bool found = false;
    for (const auto& [first, offset] : correctionBlocks_) {
        if (first != block.first) continue;
        if (!VerifiesAt(correction_, offset)) return false;
        found = true;
    }
    return found;
}

bool WvDecoder::SayCorrectionBlock(const Block& block) {
    if (std::find(correctionSaid_.begin(), correctionSaid_.end(), block.first) != correctionSaid_.end())
        return false;
    correctionSaid_.push_back(block.first);
    NoteSkipped(kDamageWvCorrectionBlock.Format({Place(block.first), block.count}));
    return true;
}

bool WvDecoder::SayDamagedCorrectionBlocks(int64_t from, int64_t count) {
    ScanBlocks();
    bool said = false;
    for (const Block& b : blocks_)
        if (b.first < from + count && b.first + b.count > from && !CorrectionVerifies(b))
            said = SayCorrectionBlock(b) || said;
    return said;
}

bool WvDecoder::HoldsBlocksFrom(int64_t at) {
    ScanBlocks();
    int64_t reach = at;
    for (const Block& b : blocks_) {
        if (b.first + b.count <= at) continue;
        if (!b.whole || b.first > reach) return false;
        reach = std::max(reach, b.first + b.count);
    }
    return reach > at && reach >= totalFrames_;
}

bool WvDecoder::DamagedFrom(int64_t at) {
    if (!HoldsBlocksFrom(at)) return false;
    for (const Block& b : blocks_)
        if (b.first + b.count > at && BlockVerifies(b.offset)) return false;
    return true;
}

void WvDecoder::SilenceFrom(int64_t at) {
    silentFrom_ = at;
    for (const Block& b : blocks_)
        if (b.first + b.count > at)
            NoteSkipped(LostText(kDamageWvBlock.Format({Place(std::max(b.first, at))}),
                                 std::min(b.first + b.count, totalFrames_) - std::max(b.first, at)));
}

KoResult WvDecoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    if (!parts_.empty())
        return frame >= 0 && frame <= totalFrames_ && joined_.Seek(frame) ? KO_OK : KO_E_CODEC;
    if (!context_ || broken_ || frame < 0) return KO_E_CODEC;
    // The silent blocks at the end are the decoder's own.
    if (silentFrom_ >= 0 && frame >= silentFrom_) return KO_OK;
    const int64_t sample = std::max<int64_t>(frame - leading_, 0);
    if (WavpackSeekSample64(context_.get(), sample)) return KO_OK;
    // The library finds no place in damaged blocks at the file's end, nor any place once it
    // has read to the end of a file whose first block it passed over; read afresh, it finds
    // the latter.
    if (Reopen()) {
        if (DamagedFrom(frame)) {
            SilenceFrom(frame);
            return KO_OK;
        }
        if (WavpackSeekSample64(context_.get(), sample)) return KO_OK;
    }
    broken_ = true;
    return KO_E_CODEC;
}

bool WvDecoder::Reopen() {
    main_.offset = 0;
    correction_.offset = 0;
    char error[80] = {};
    WavpackContext* opened = WavpackOpenFileInputEx64(
        &kReader, &main_, withCorrection_ ? &correction_ : nullptr, error, OPEN_WVC | OPEN_NORMALIZE, 0);
    if (!opened) return false;
    context_.reset(opened);
    errors_ = WavpackGetNumErrors(opened);
    recheckCorrection_ = withCorrection_ && errors_ > 0;
    return true;
}

std::shared_ptr<KoDecoderBase> NewWvDecoder() {
    return std::make_shared<WvDecoder>();
}
