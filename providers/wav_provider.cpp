/*
 * Reads and writes RIFF WAVE files for three codec ids: Wave Format Extensible, plain PCM and IEEE
 * float. WaveExtProvider checks formats and settings records, lists presets, opens decoders and
 * makes encoders. WaveExtDecoder::Open walks the chunks with ReadWaveChunks, checks the fmt chunk
 * in ParseFormat and keeps the data range, which Read and SeekSample then use under the same lock.
 * WaveExtEncoder writes a header for zero data bytes on Open, appends packed PCM with each Read,
 * and writes the final header through Finish once a block of zero frames arrives.
 */
#include "providers/wav_provider.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"
#include "providers/byte_order.h"
#include "providers/pcm_layout.h"
#include "providers/riff_reader.h"
#include "providers/tag_readers.h"

namespace {

constexpr uint64_t kMaxRiffSize = 0xFFFFFFFFull;

// The fields shared by both headers, from byte 20 on: tag, channels, rate, average
// bytes, block align, container bits.
void PutFormatFields(uint8_t* p, uint16_t tag, const WAVEFORMATEXTENSIBLE& f) {
    Put16(p, tag);
    Put16(p + 2, f.channels);
    Put32(p + 4, f.samplesPerSec);
    Put32(p + 8, f.avgBytesPerSec);
    Put16(p + 12, f.blockAlign);
    Put16(p + 14, f.bitsPerSample);
}

// Builds a 44-byte header: the RIFF id and size, WAVE, a 16-byte fmt chunk at 12, and the data id
// and size at 36, so audio starts at byte 44. The caller supplies riffSize.
void PutHeader44(uint8_t* h, uint32_t dataBytes, uint32_t riffSize, uint16_t tag,
                 const WAVEFORMATEXTENSIBLE& f) {
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, riffSize);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    PutFormatFields(h + 20, tag, f);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, dataBytes);
}

constexpr uint32_t kSpeakerFrontCentre = 0x4;

// Builds a 68-byte header with a 40-byte extensible fmt chunk. The record is copied in at 20, then
// its format tag and extra-size word are overwritten. The data chunk follows at 60, so audio
// starts at byte 68.
void PutHeader68(uint8_t* h, uint32_t dataBytes, uint32_t riffSize, const WAVEFORMATEXTENSIBLE& f) {
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, riffSize);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 40);
    const WaveFormatBytes record = WaveFormatToBytes(f);
    std::memcpy(h + 20, record.data(), record.size());
    Put16(h + 20, kWaveFormatExtensible);
    Put16(h + 36, kWaveFormatExtraSize);
    // One channel is mono: front centre, which players give to both speakers (front left, the
    // record's own mask for one channel, is the left speaker alone).
    if (f.channels == 1) Put32(h + 40, kSpeakerFrontCentre);
    std::memcpy(h + 60, "data", 4);
    Put32(h + 64, dataBytes);
}

bool IsPresetRate(uint32_t rate) {
    return std::find(std::begin(kWavPresetRates), std::end(kWavPresetRates), rate) !=
           std::end(kWavPresetRates);
}

}  // namespace

// Integer samples in a 32-bit container with 17 to 24 valid bits are laid out as packed 24-bit
// samples; every other format is returned unchanged. For 2 channels at 48000 Hz, blockAlign
// becomes 6 and avgBytesPerSec becomes 288000.
WAVEFORMATEXTENSIBLE PackedPcmLayout(const WAVEFORMATEXTENSIBLE& f) {
    WAVEFORMATEXTENSIBLE out = f;
    if (!IsFloatFormat(f) && f.bitsPerSample == 32 && f.validBitsPerSample >= 17 &&
        f.validBitsPerSample <= 24) {
        out.bitsPerSample = 24;
        out.blockAlign = static_cast<uint16_t>(f.channels * 3);
        out.avgBytesPerSec = out.blockAlign * f.samplesPerSec;
    }
    return out;
}

namespace {

// The data size of `frames` frames behind a header whose RIFF chunk holds `before`
// bytes ahead of the data.
uint32_t HeaderDataBytes(int64_t frames, const WAVEFORMATEXTENSIBLE& format, uint32_t before) {
    // The cap is the largest whole number of frames that still fits the 32-bit RIFF size. With
    // blockAlign 4 and 36 bytes ahead of the data, (4294967295 - 36) / 4 * 4 = 4294967256. A zero
    // blockAlign counts as 1.
    const uint64_t align = format.blockAlign ? format.blockAlign : 1;
    const uint64_t most = (UINT32_MAX - before) / align * align;
    // A negative frame count takes the cap, and so does a count whose byte size would pass it.
    // 1000 frames of 4 bytes give 4000.
    if (frames < 0) return static_cast<uint32_t>(most);
    const uint64_t n = static_cast<uint64_t>(frames);
    return n > most / align ? static_cast<uint32_t>(most) : static_cast<uint32_t>(n * align);
}

}  // namespace

WavHeader44 BuildWavHeader44(int64_t frames, const WAVEFORMATEXTENSIBLE& format) {
    WavHeader44 h{};
    // 36 is the header size minus the eight bytes of RIFF id and size; format tag 1 marks integer
    // PCM.
    const uint32_t dataBytes = HeaderDataBytes(frames, format, 36);
    PutHeader44(h.data(), dataBytes, dataBytes + 36, 1, format);
    return h;
}

WavHeader68 BuildWavHeader68(int64_t frames, const WAVEFORMATEXTENSIBLE& format) {
    WavHeader68 h{};
    const uint32_t dataBytes = HeaderDataBytes(frames, format, 60);
    PutHeader68(h.data(), dataBytes, dataBytes + 60, format);
    return h;
}

// ---- Provider ---------------------------------------------------------------------------

WaveExtProvider::WaveExtProvider(CodecId codec) : codec_(codec) {
    AddFormat(L"wav", L"Sound file", kFormatEncode | kFormatDecode);
}

// The three providers differ only in codec id, which decides the header, the fmt tag accepted and
// the presets.
std::list<KoProviderPtr> CreateWavExtProviders() {
    return {std::make_shared<WaveExtProvider>(kCodecWavExtensible),
            std::make_shared<WaveExtProvider>(kCodecWavPcm),
            std::make_shared<WaveExtProvider>(kCodecWavFloat)};
}

KoResult WaveExtProvider::GetVersionText(std::wstring& text) {
    switch (codec_) {
        case kCodecWavExtensible:
            text = L"Wave Format Extensible";
            return KO_OK;
        case kCodecWavPcm:
            text = L"Wave Format PCM";
            return KO_OK;
        case kCodecWavFloat:
            text = L"Wave Format IEEE Float";
            return KO_OK;
        default:
            return KO_E_UNKNOWN_CODEC;
    }
}

// The test looks at the format alone and is the same for every codec id. It needs 1 to 8 channels,
// either integer PCM of at most 24 valid bits or 32-bit float, and a rate from kWavPresetRates.
bool WaveExtProvider::IsAcceptedFormat(const WAVEFORMATEXTENSIBLE& f) {
    if (!IsValidWaveFormat(f) || f.channels < 1 || f.channels > 8) return false;
    const bool integerOk = SubFormatWord(f) == kSubFormatWordPcm && f.validBitsPerSample <= 24;
    const bool floatOk = SubFormatWord(f) == kSubFormatWordFloat && f.validBitsPerSample == 32;
    return (integerOk || floatOk) && IsPresetRate(f.samplesPerSec);
}

// Settings are four bytes for the extensible codec, with the first byte 1 for float and 0 for
// integer samples. The other codecs get a single 0 byte. DescribeSettings checks the extensible
// shape.
KoProviderFormatPtr WaveExtProvider::MakeRecord(const WAVEFORMATEXTENSIBLE& format) const {
    auto record = std::make_shared<KoProviderFormat>();
    record->codecId = codec_;
    record->format = format;
    if (codec_ == kCodecWavExtensible) {
        const uint32_t isFloat = IsFloatFormat(format) ? 1 : 0;
        record->settings = {static_cast<uint8_t>(isFloat), 0, 0, 0};
    } else {
        record->settings = {0};
    }
    return record;
}

// Succeeds with empty text. The record's codec must match this provider's, and its format must
// pass IsAcceptedFormat.
KoResult WaveExtProvider::DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) {
    if (!record || record->codecId != codec_) return KO_E_INVALID_ARG;
    if (codec_ == kCodecWavExtensible) {
        const auto& s = record->settings;
        if (s.size() != 4 || s[1] || s[2] || s[3] || s[0] > 1) return KO_E_INVALID_ARG;
    }
    if (!IsAcceptedFormat(record->format)) return KO_E_INVALID_ARG;
    text.clear();
    return KO_OK;
}

KoResult WaveExtProvider::MakeDefaultSettings(const KoProviderFormatPtr& record) {
    if (!record) return KO_E_INVALID_ARG;
    // A format tag of 0 means no format. It is filled with 44100 Hz stereo: 32-bit float for the
    // float codec and 16-bit integer otherwise. The settings are then rebuilt from the format.
    if (record->format.formatTag != 0) {
        if (!IsAcceptedFormat(record->format)) return KO_E_INVALID_ARG;
    } else {
        record->format = codec_ == kCodecWavFloat ? MakeWaveFormat(44100, 2, 32, false)
                                                  : MakeWaveFormat(44100, 2, 16, true);
    }
    const KoProviderFormatPtr made = MakeRecord(record->format);
    record->codecId = codec_;
    record->settings = made->settings;
    return KO_OK;
}

// Given a format, exactly one record is passed for it, without any check. Otherwise every preset
// rate gets, for each channel count from 1 up to the maximum, 8- and 16-bit integer records (plus
// 24-bit for extensible) and a 32-bit float record except for PCM. That makes 32 records per rate
// for extensible, 4 for PCM and 2 for float.
KoResult WaveExtProvider::EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) {
    if (!callback) return KO_E_INVALID_ARG;
    if (format) {
        callback(MakeRecord(*format));
        return KO_OK;
    }
    const uint16_t maxChannels = codec_ == kCodecWavExtensible ? 8 : 2;
    for (uint32_t rate : kWavPresetRates) {
        for (uint16_t channels = 1; channels <= maxChannels; ++channels) {
            if (codec_ != kCodecWavFloat) {
                callback(MakeRecord(MakeWaveFormat(rate, channels, 8, true)));
                callback(MakeRecord(MakeWaveFormat(rate, channels, 16, true)));
                if (codec_ == kCodecWavExtensible)
                    callback(MakeRecord(MakeWaveFormat(rate, channels, 24, true)));
            }
            if (codec_ != kCodecWavPcm) callback(MakeRecord(MakeWaveFormat(rate, channels, 32, false)));
        }
    }
    return KO_OK;
}

std::unique_ptr<KoEncoderBase> WaveExtProvider::CreateEncoder(const KoProviderFormatPtr&) {
    return std::make_unique<WaveExtEncoder>(codec_);
}

// A file the decoder cannot open gives an empty list. ReadWavTag receives only the path, not the
// decoder's open file.
KoDecoderList WaveExtProvider::OpenFile(const std::wstring& path, const CoverArtOptions* options) {
    auto decoder = std::make_shared<WaveExtDecoder>(codec_);
    if (decoder->Open(path) != KO_OK) return {};
    decoder->SetFilePath(path);
    decoder->SetTag(ReadWavTag(path, options));
    return {decoder};
}

// ---- Decoder ----------------------------------------------------------------------------

WaveExtDecoder::WaveExtDecoder(CodecId codec) : KoDecoderBase("WaveExtDecoder"), codec_(codec) {}

// Reads the 16 bytes every fmt chunk has, then applies the codec's own rules. PCM needs tag 1 and
// 1 or 2 channels; float needs tag 3 and 32 bits; extensible needs its own tag and a chunk of at
// least 40 bytes, which supplies the valid bits, speaker mask and sub-format word. The sizes must
// then match the container: 24-bit stereo at 44100 Hz needs blockAlign 6 and 264600 average bytes.
KoResult WaveExtDecoder::ParseFormat(const uint8_t* fmt, uint32_t chunkSize, bool& haveFormat) {
    const uint16_t tag = Get16(fmt);
    const uint16_t channels = Get16(fmt + 2);
    const uint32_t rate = Get32(fmt + 4);
    const uint32_t avgBytes = Get32(fmt + 8);
    const uint16_t blockAlign = Get16(fmt + 12);
    const uint16_t bits = Get16(fmt + 14);
    uint16_t validBits = bits;
    uint32_t speakers = 0;
    bool integer = true;
    if (channels > 8) return KO_E_NOT_SUPPORTED;
    if (codec_ == kCodecWavPcm) {
        if (tag != 1 || channels < 1 || channels > 2) return KO_E_NOT_SUPPORTED;
        SetSourceCodec(kCodecWavPcm);
    } else if (codec_ == kCodecWavFloat) {
        if (tag != 3 || channels < 1 || channels > 2 || bits != 32) return KO_E_NOT_SUPPORTED;
        SetSourceCodec(kCodecWavFloat);
        integer = false;
    } else {
        if (tag != kWaveFormatExtensible) return KO_E_NOT_SUPPORTED;
        if (chunkSize < 40) return KO_E_INVALID_ARG;
        validBits = Get16(fmt + 18);
        speakers = Get32(fmt + 20);
        const uint32_t subFormat = Get32(fmt + 24);
        if (subFormat == kSubFormatWordPcm) {
            // Any valid width reads as the samples of its container (24 in 32 as 32-bit).
            if (validBits == 0) validBits = bits;
            SetSourceParameter(kCodecWavExtensible, 0);
        } else if (subFormat == kSubFormatWordFloat) {
            if (bits != 32) return KO_E_INVALID_ARG;
            validBits = 32;
            integer = false;
            SetSourceParameter(kCodecWavExtensible, 1);
        }
        if (validBits > bits) return KO_E_INVALID_ARG;
    }
    // Whole bytes only: a 12-bit container would make the frame size disagree with the output.
    if (bits < 8 || bits > 32 || bits % 8 != 0 || blockAlign != bits / 8 * channels ||
        avgBytes != uint64_t{blockAlign} * rate)
        return KO_E_INVALID_ARG;
    // The file's container width becomes the output's valid width (20 in 24 reads as 24).
    WAVEFORMATEXTENSIBLE output = MakeWaveFormat(rate, channels, bits, integer);
    output.channelMask = SpeakerMaskFor(channels, speakers);
    // An output format that fails IsValidWaveFormat still returns KO_OK but leaves haveFormat
    // false, and Open rejects that.
    if (IsValidWaveFormat(output)) {
        SetDecoderFormat(output);
        // fileBlockAlign_ is the frame size in the file, which is used to count, read and seek
        // frames.
        fileBlockAlign_ = blockAlign;
        haveFormat = true;
    }
    return KO_OK;
}

// Walks the chunks of a RIFF WAVE file once. fmt and data may each appear only once, and LIST,
// DISP and ds64 are passed over. The first fact chunk of at least four bytes gives factFrames.
// Every chunk other than fmt, data, LIST, DISP and ds64 is described in otherChunks.
KoResult ReadWaveChunks(const KoBinaryFile& file, WaveChunks& chunks, size_t maxFmtBytes) {
    chunks = WaveChunks{};
    RiffReader riff(file);
    if (!riff.DescendRiff("WAVE")) return KO_E_INVALID_ARG;
    bool fmtSeen = false, dataSeen = false;
    RiffChunk chunk;
    while (riff.Next(chunk)) {
        if (chunk.Is("fmt ")) {
            if (fmtSeen) return KO_E_INVALID_ARG;
            fmtSeen = true;
            // Only what the caller needs is read, whatever size the chunk claims.
            const size_t want = std::min<size_t>(chunk.size, std::max<size_t>(maxFmtBytes, 18));
            chunks.fmt.assign(std::max<size_t>(want, 18), 0);
            if (riff.ReadData(chunk, 0, chunks.fmt.data(), want) != static_cast<int64_t>(want))
                return KO_E_INVALID_ARG;
            chunks.fmtSize = chunk.size;
            continue;
        }
        if (chunk.Is("data")) {
            if (dataSeen) return KO_E_INVALID_ARG;
            dataSeen = true;
            chunks.dataSize = chunk.size;
            chunks.dataOffset = chunk.dataOffset;
            continue;
        }
        if (chunk.Is("LIST") || chunk.Is("DISP") || chunk.Is("ds64")) continue;
        uint8_t frames[4];
        if (chunk.Is("fact") && !chunks.haveFact && chunk.size >= 4 && riff.ReadData(chunk, 0, frames, 4) == 4) {
            chunks.haveFact = true;
            chunks.factFrames = Get32(frames);
        }
        // An id with a zero byte is shown right-aligned in four characters.
        const size_t nul = std::find(chunk.id, chunk.id + 4, '\0') - chunk.id;
        std::wstring id = platform::Decode(std::string_view(chunk.id, nul), platform::Encoding::kWindows1252);
        // For example, an id of "ab" followed by two zero bytes shows as "  ab".
        if (nul < 4) id.insert(0, 4 - id.size(), L' ');
        if (!chunks.otherChunks.empty()) chunks.otherChunks += L"\n";
        chunks.otherChunks += L"Unknown chunk: \"" + id + L"\", size/offset - " + std::to_wstring(chunk.size) +
                              L"/" + std::to_wstring(chunk.dataOffset) + L" bytes";
    }
    // A walk that ran past the file is kept only when the chunk that overran is the first data
    // chunk and reaches beyond the file's end. An open-ended size is replaced by the end that
    // OpenChunkEnd finds from the data onwards. Any other size is kept as declared and marked cut.
    // Every other overrun fails.
    const RiffChunk& last = riff.OverrunChunk();
    if (riff.Overrun() && !dataSeen && last.Is("data") && last.dataOffset + last.size > riff.FileSize()) {
        dataSeen = true;
        chunks.dataOffset = last.dataOffset;
        if (IsOpenChunkSize(last.size)) {
            const RiffReader::ReadFn read = [&file](uint64_t at, void* to, size_t n) {
                return file.ReadAt(at, to, n);
            };
            chunks.dataSize = OpenChunkEnd(read, last.dataOffset, riff.End()) - last.dataOffset;
            chunks.dataOpen = true;
        } else {
            chunks.dataSize = last.size;
            chunks.dataCut = true;
        }
    } else if (riff.Overrun()) {
        return KO_E_INVALID_ARG;
    }
    if (!fmtSeen || !dataSeen) return KO_E_INVALID_ARG;
    return KO_OK;
}

KoResult WaveExtDecoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    if (!file_.OpenRead(path)) return KO_E_INVALID_ARG;
    WaveChunks chunks;
    const KoResult walked = ReadWaveChunks(file_, chunks, 40);
    if (walked != KO_OK) return walked;
    // The fmt bytes go into a zeroed 40-byte buffer, the size of an extensible fmt chunk, so
    // ParseFormat can read all 40 bytes even from a shorter chunk.
    uint8_t fmt[40] = {};
    std::memcpy(fmt, chunks.fmt.data(), std::min(chunks.fmt.size(), sizeof(fmt)));
    bool haveFormat = false;
    const KoResult r = ParseFormat(fmt, chunks.fmtSize, haveFormat);
    if (r != KO_OK) return r;
    if (!haveFormat) return KO_E_INVALID_ARG;
    dataOffset_ = chunks.dataOffset;
    readOffset_ = dataOffset_;
    dataEnd_ = dataOffset_ + chunks.dataSize;
    dataSize_ = chunks.dataSize;
    const WAVEFORMATEXTENSIBLE& f = outputFormat_;
    // The bitrate is in kbit/s from the output format: 176400 bytes per second (16-bit stereo at
    // 44100 Hz) gives 1411.2.
    bitrate_ = static_cast<float>(f.avgBytesPerSec * 8.0 / 1000.0);
    // Only whole file frames are counted, so a partial last frame is left out.
    SetTotalFrames(chunks.dataSize / fileBlockAlign_);
    std::wstring info = chunks.otherChunks;
    if (!info.empty()) info += L"\n";
    info += L"Encoding: lossless";
    SetInfoText(info);
    return KO_OK;
}

KoSoundDataPtr WaveExtDecoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = KoDecoderBase::Read(frames);
    if (!block || !block->valid) return block;
    // A block the base class returns invalid is passed on unchanged. Otherwise ReadStoredFrames
    // reads the frames from readOffset_ up to dataEnd_.
    return ReadStoredFrames(block, frames, file_, readOffset_, dataEnd_, fileBlockAlign_);
}

KoResult WaveExtDecoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    if (frame < 0 || fileBlockAlign_ == 0) return KO_E_IO;
    const uint64_t offset = dataOffset_ + static_cast<uint64_t>(frame) * fileBlockAlign_;
    // A frame equal to the total is allowed and moves the read position to the end. With 1000 data
    // bytes and 4-byte frames, frames 0 to 250 succeed and frame 251 gives KO_E_IO.
    if (static_cast<uint64_t>(frame) > (dataEnd_ - dataOffset_) / fileBlockAlign_) return KO_E_IO;
    readOffset_ = offset;
    return KO_OK;
}

// ---- Encoder ----------------------------------------------------------------------------

WaveExtEncoder::WaveExtEncoder(CodecId codec) : KoEncoderBaseInt("WaveExtEncoder"), codec_(codec) {}

WaveExtEncoder::~WaveExtEncoder() = default;

bool WaveExtEncoder::BuildHeader(uint64_t dataBytes, std::vector<uint8_t>& header) {
    const WAVEFORMATEXTENSIBLE layout = PackedPcmLayout(GetOutputFormat());
    const bool extensible = codec_ == kCodecWavExtensible;
    const size_t size = extensible ? kWavHeader68Bytes : kWavHeader44Bytes;
    // Everything after the RIFF size field, the pad byte of an odd data chunk included.
    const uint64_t riffSize = size - 8 + dataBytes + (dataBytes & 1);
    if (riffSize > kMaxRiffSize || !IsFormatSet(layout)) return false;
    header.assign(size, 0);
    if (extensible)
        PutHeader68(header.data(), static_cast<uint32_t>(dataBytes), static_cast<uint32_t>(riffSize), layout);
    else
        PutHeader44(header.data(), static_cast<uint32_t>(dataBytes), static_cast<uint32_t>(riffSize),
                    codec_ == kCodecWavFloat ? 3 : 1, layout);
    return true;
}

KoResult WaveExtEncoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    if (!file_.Create(path)) return KO_E_IO;
    dataBytes_ = 0;
    std::vector<uint8_t> header;
    // This header describes no data; Finish writes the final one once the size is known.
    if (!BuildHeader(0, header) || !file_.Write(header.data(), header.size())) return KO_E_IO;
    return KO_OK;
}

std::wstring WaveExtEncoder::GetFailureText() {
    std::lock_guard guard(lock_);
    return file_.FailureText();
}

bool WaveExtEncoder::Finish() {
    if (!file_.IsOpen()) return false;
    std::vector<uint8_t> header;
    bool ok = BuildHeader(dataBytes_, header);
    // Odd data gets its pad byte before the final header, which file_.Finish receives with offset
    // 0. When the header cannot be built or the pad cannot be written, the file is closed and the
    // call fails.
    if (ok && (dataBytes_ & 1)) {
        const uint8_t pad = 0;
        ok = file_.Write(&pad, 1);
    }
    if (!ok) {
        file_.Close();
        return false;
    }
    return file_.Finish(0, header.data(), header.size());
}

KoSoundDataPtr WaveExtEncoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = ReadCounted(frames);
    if (!block || !block->valid) return block;
    // A block of zero frames ends the stream, and its valid flag becomes the result of Finish.
    if (block->frameCount == 0) {
        block->valid = Finish();
        return block;
    }
    size_t bytes = 0;
    std::vector<uint8_t> header;
    uint8_t* room = nullptr;
    // A RIFF file cannot describe 4 GiB of data: the block fails rather than the header.
    if (!file_.IsOpen() || !PackedPcmSize(*block, outputFormat_, &bytes) ||
        !BuildHeader(dataBytes_ + bytes, header) || !(room = file_.Reserve(bytes)) ||
        !PackInterleavedPcmInto(*block, room, outputFormat_) || !file_.Commit(bytes)) {
        // The header is built for the new total before any bytes are reserved, and dataBytes_
        // grows only after Commit, so a failed block leaves dataBytes_ unchanged.
        block->valid = false;
        return block;
    }
    dataBytes_ += bytes;
    return block;
}
