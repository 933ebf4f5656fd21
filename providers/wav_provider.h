// The WAV provider in its three variants: extensible (format tag 0xFFFE, 1 to 8
// channels, integer or float, 68-byte header), PCM (tag 1, 44-byte header) and IEEE
// float (tag 3, 44-byte header). Each reads the files of its own tag and writes its own
// header. The header builders also serve the command-line encoder bridge, which sends a
// WAVE header down the pipe ahead of the samples.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "providers/binary_file.h"
#include "providers/file_writer.h"
#include "providers/provider_base.h"

inline constexpr size_t kWavHeader44Bytes = 44;
inline constexpr size_t kWavHeader68Bytes = 68;
using WavHeader44 = std::array<uint8_t, kWavHeader44Bytes>;
using WavHeader68 = std::array<uint8_t, kWavHeader68Bytes>;

// The layout samples of a format take in files and pipes: a 32-bit integer container
// with 17 to 24 valid bits is packed in three bytes (as PackInterleavedPcm writes it);
// every other format as it is.
WAVEFORMATEXTENSIBLE PackedPcmLayout(const WAVEFORMATEXTENSIBLE& format);

// Headers for `frames` frames of the format (data size = frames × block align). A
// negative count (length unknown) or one whose size the 32-bit fields cannot hold gives
// the largest sizes they can: whole frames up to a RIFF size of 0xFFFFFFFF.
// The 44-byte header always says format tag 1; callers change bytes 20-21 where needed.
WavHeader44 BuildWavHeader44(int64_t frames, const WAVEFORMATEXTENSIBLE& format);
WavHeader68 BuildWavHeader68(int64_t frames, const WAVEFORMATEXTENSIBLE& format);

// What the chunk walk of a WAVE file found: its "fmt " chunk (at least 18 bytes, a
// shorter chunk padded with zeros so that its extra size reads 0), its "data" chunk,
// the frame count of a "fact" chunk, and a line of the info text for every chunk that
// is neither "fmt ", "data", "LIST" nor "DISP".
struct WaveChunks {
    std::vector<uint8_t> fmt;
    uint32_t fmtSize = 0;  // as the chunk states it
    uint64_t dataOffset = 0;
    uint64_t dataSize = 0;  // as the chunk states it, which may reach past the file's end
    bool dataCut = false;   // the data chunk reaches past the end of the file
    bool dataOpen = false;  // its writer left its size open: it holds what the file holds
    bool haveFact = false;
    uint32_t factFrames = 0;
    std::wstring otherChunks;
};

// Walks the chunks of a RIFF WAVE file. KO_E_INVALID_ARG when it is none, when a chunk
// reaches past the RIFF chunk or the file, for a second "fmt " or "data" chunk, and when
// either is missing. At most `maxFmtBytes` of the "fmt " chunk are read.
// A data chunk that reaches past the end of the file is the exception: the file was cut
// short (`dataCut`: the decoder delivers what is there and then ends, short of the
// length the chunk states), or its writer could not go back to fill in the size (a
// stream written to a pipe states a size IsOpenChunkSize knows), when the data is what the
// file holds up to the tags a writer may have added after it. RF64 files are read alike.
KoResult ReadWaveChunks(const KoBinaryFile& file, WaveChunks& chunks, size_t maxFmtBytes);

// The sample rates offered as presets and accepted in output records.
inline constexpr uint32_t kWavPresetRates[] = {8000,  11025, 12000, 16000, 22050, 24000,
                                               32000, 44100, 48000, 64000, 96000, 192000};

class WaveExtProvider final : public KoProviderBase {
public:
    explicit WaveExtProvider(CodecId codec);

    KoResult GetVersionText(std::wstring& text) override;
    KoResult DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) override;
    KoResult MakeDefaultSettings(const KoProviderFormatPtr& record) override;
    CodecId GetCodecId() override { return codec_; }
    KoResult EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) override;
    std::unique_ptr<KoEncoderBase> CreateEncoder(const KoProviderFormatPtr& record) override;
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options) override;

    // The format test of output records (DescribeSettings, MakeDefaultSettings).
    static bool IsAcceptedFormat(const WAVEFORMATEXTENSIBLE& format);

private:
    KoProviderFormatPtr MakeRecord(const WAVEFORMATEXTENSIBLE& format) const;

    CodecId codec_;
};

// The three variants in the order a WAV file is offered to them: 0E01, 0E02, 0E03.
std::list<KoProviderPtr> CreateWavExtProviders();

class WaveExtDecoder final : public KoDecoderBase {
public:
    explicit WaveExtDecoder(CodecId codec);

    KoResult Open(const std::wstring& path) override;
    KoSoundDataPtr Read(int32_t frames) override;
    KoResult SeekSample(int64_t frame) override;
    int32_t GetCompressionKind() override { return kCompressionLossless; }
    std::wstring GetShortName() override { return L"WAV"; }

private:
    KoResult ParseFormat(const uint8_t* fmt, uint32_t chunkSize, bool& haveFormat);

    CodecId codec_;
    KoBinaryFile file_;
    uint64_t dataOffset_ = 0;
    uint64_t dataEnd_ = 0;
    uint64_t readOffset_ = 0;
    uint16_t fileBlockAlign_ = 0;
};

class WaveExtEncoder final : public KoEncoderBaseInt {
public:
    explicit WaveExtEncoder(CodecId codec);
    ~WaveExtEncoder() override;

    KoResult Open(const std::wstring& path) override;
    KoSoundDataPtr Read(int32_t frames) override;
    std::wstring GetFailureText() override;

    // The header for `dataBytes` bytes of samples in the written layout; false when the
    // sizes do not fit the 32-bit fields of a RIFF file.
    bool BuildHeader(uint64_t dataBytes, std::vector<uint8_t>& header);

private:
    bool Finish();

    CodecId codec_;
    KoFileWriter file_;
    uint64_t dataBytes_ = 0;
};
