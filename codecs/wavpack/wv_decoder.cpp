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

using Stream = WvDecoder::Stream;

int32_t StreamRead(void* id, void* data, int32_t count) {
    auto& s = *static_cast<Stream*>(id);
    const int64_t got = s.file.ReadAt(s.offset, data, static_cast<size_t>(std::max(count, 0)));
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
    const int64_t base = mode == SEEK_SET   ? 0
                         : mode == SEEK_CUR ? static_cast<int64_t>(s.offset)
                                            : s.file.Size();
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
    return std::max<int64_t>(static_cast<Stream*>(id)->file.Size(), 0);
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

}  // namespace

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
    if (context_ || !main_.file.OpenRead(path)) return KO_E_INVALID_ARG;
    main_.offset = 0;
    // The correction file of a lossless hybrid file lies beside it.
    const std::wstring extension = PathExtension(path);
    const bool wv =
        extension.size() == 2 && std::towlower(extension[0]) == L'w' && std::towlower(extension[1]) == L'v';
    const bool correction = wv && correction_.file.OpenRead(path + L"c");
    char error[80] = {};
    WavpackContext* opened = WavpackOpenFileInputEx64(&kReader, &main_, correction ? &correction_ : nullptr,
                                                      error, OPEN_WVC | OPEN_NORMALIZE, 0);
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
        if (bits < 1 || bits > bytes * 8 || bytes > 3) return KO_E_INVALID_ARG;
    } else if (bytes != 4) {
        return KO_E_INVALID_ARG;
    }
    const int64_t samples = WavpackGetNumSamples64(opened);
    if (!IsValidWaveFormat(format) || samples < 0) return KO_E_INVALID_ARG;
    // The first block states the length the file was written with, where libwavpack may
    // take it from the last block it finds: a file that holds less was cut short, and the
    // read fails where it ends. A count no file of its size could hold is a damaged header.
    const int64_t stated = StatedLength();
    if (stated > samples && stated / kMostSamplesPerByte > main_.file.Size()) return KO_E_INVALID_ARG;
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
    withCorrection_ = correction;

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
    if ((mode & kWvModeHybrid) && !correction && MadeWithCorrectionFile())
        NoteIncompleteSource(kDamageWvNoCorrection.Format({PathFileName(path) + L"c"}));
    return KO_OK;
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
    if (at < leading_ || (silentFrom_ >= 0 && at >= silentFrom_)) {
        // Where damaged blocks at the file's edges were.
        const int64_t end = at < leading_ ? leading_ : totalFrames_;
        got = static_cast<uint32_t>(std::min<int64_t>(wanted, end - at));
        std::fill_n(unpacked_.begin(), static_cast<size_t>(got) * channels, 0);
        if (at < leading_ && !leadingNoted_) {
            NoteSkipped(LostText(kDamageWvBlock.Format({TimeText(0)}), leading_));
            leadingNoted_ = true;
        }
    } else {
        got = WavpackUnpackSamples(context_.get(), unpacked_.data(), wanted);
    }
    const int errors = WavpackGetNumErrors(context_.get());
    if (errors > errors_) {
        // The library mutes a damaged block whole, and counts it when it meets the damage:
        // on starting the block (its check sum) or on finishing it (the decoded audio's). A
        // damaged block of the correction file leaves its block lossy, not muted.
        const auto [block, muted] = DamagedBlock(at, got, unpacked_.data(), static_cast<size_t>(channels));
        if (!muted && withCorrection_ && block.count > 0 && BlockVerifies(block.offset))
            NoteSkipped(kDamageWvCorrectionBlock.Format({TimeText(block.first), block.count}));
        else
            NoteSkipped(LostText(kDamageWvBlock.Format({TimeText(block.first)}), block.count));
        errors_ = errors;
    }
    if (got == 0) {
        // Short of the stated length: the file has been cut, unless it holds whole blocks from
        // here to its end, which the library passed over as damaged.
        if (!HoldsBlocksFrom(at)) return FailBlock(base, EndsEarlyText(at, totalFrames_));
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

int64_t WvDecoder::StatedLength() {
    // The first block header within the first 64 KiB (after a tag, when there is one).
    std::vector<uint8_t> head(64 * 1024);
    const int64_t got = main_.file.ReadAt(0, head.data(), head.size());
    for (int64_t at = 0; at + 32 <= got; ++at) {
        const uint8_t* h = head.data() + at;
        if (std::memcmp(h, "wvpk", 4) != 0) continue;
        // The total sample count, its top bits at byte 11; all ones: not known.
        if (Get32(h + 12) == 0xFFFFFFFFu) return -1;
        return (int64_t{h[11]} << 32) | Get32(h + 12);
    }
    return -1;
}

bool WvDecoder::MadeWithCorrectionFile() {
    std::vector<uint8_t> head(64 * 1024);
    const int64_t got = std::max<int64_t>(main_.file.ReadAt(0, head.data(), head.size()), 0);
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

void WvDecoder::ScanBlocks() {
    if (!blocks_.empty()) return;
    // Every block's header: "wvpk", its size, then its first sample and sample count (the first
    // sample's top bits at byte 10). Bytes that are no block (a damaged header, a tag) are
    // searched through. The blocks of a file of more than two channels share their samples.
    const int64_t size = main_.file.Size();
    uint8_t h[32];
    for (int64_t at = 0; at + 32 <= size;) {
        if (!main_.file.ReadExactAt(static_cast<uint64_t>(at), h, sizeof(h))) break;
        if (std::memcmp(h, "wvpk", 4) != 0) {
            ++at;
            continue;
        }
        const uint32_t blockSize = Get32(h + 4);
        const int64_t first = (int64_t{h[10]} << 32) | Get32(h + 16);
        const uint32_t samples = Get32(h + 20);
        const bool whole = at + 8 + int64_t{blockSize} <= size;
        if (samples > 0 && !blocks_.empty() && blocks_.back().first == first)
            blocks_.back().whole = blocks_.back().whole && whole;
        else if (samples > 0)
            blocks_.push_back({first, samples, at, whole});
        at += blockSize >= 24 ? 8 + int64_t{blockSize} : 1;
    }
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

bool WvDecoder::BlockVerifies(int64_t offset) {
    uint8_t h[8];
    if (!main_.file.ReadExactAt(static_cast<uint64_t>(offset), h, sizeof(h)) ||
        offset + 8 + int64_t{Get32(h + 4)} > main_.file.Size())
        return false;
    std::vector<uint8_t> block(8 + size_t{Get32(h + 4)});
    return main_.file.ReadExactAt(static_cast<uint64_t>(offset), block.data(), block.size()) &&
           WavpackVerifySingleBlock(block.data(), 1) != 0;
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
            NoteSkipped(LostText(kDamageWvBlock.Format({TimeText(std::max(b.first, at))}),
                                 std::min(b.first + b.count, totalFrames_) - std::max(b.first, at)));
}

KoResult WvDecoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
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
    return true;
}

std::shared_ptr<KoDecoderBase> NewWvDecoder() {
    return std::make_shared<WvDecoder>();
}
