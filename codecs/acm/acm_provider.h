// The ACM providers: WAV files in any format one of the conversion drivers
// (acm_drivers.h) turns into PCM, compressed formats above all (IMA and Microsoft
// ADPCM, GSM 6.10, A-law, mu-law, MP3). One provider per driver, all under the key
// "acm", which loads before every other key: for a ".wav" file the ACM providers are
// asked first and the program's own WAV reader takes what no driver converts (float,
// 24-bit). Each provider opens a file through whichever driver converts it. Decoding
// only: no encoder, no tag writing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "codecs/acm/acm_drivers.h"
#include "providers/binary_file.h"
#include "providers/provider_base.h"
#include "providers/provider_groups.h"
#include "providers/sample_queues.h"

// At most this many providers, so that their codec ids stay below the other providers'.
inline constexpr size_t kMaxAcmProviders = 492;

using AcmDriverList = std::shared_ptr<const std::vector<AcmDriverPtr>>;

class AcmProvider final : public KoProviderBase {
public:
    // `driver` is this provider's; `all` every driver, for opening files.
    AcmProvider(AcmDriverPtr driver, AcmDriverList all, CodecId codec);

    KoResult GetVersionText(std::wstring& text) override;
    KoResult DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) override;
    KoResult MakeDefaultSettings(const KoProviderFormatPtr& record) override;
    CodecId GetCodecId() override { return codec_; }
    KoResult EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) override;
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options) override;

private:
    AcmDriverPtr driver_;
    AcmDriverList all_;
    CodecId codec_;
};

class AcmDecoder final : public KoDecoderBase {
public:
    AcmDecoder(AcmDriverList drivers, CodecId codec);

    // KO_OK; KO_E_NOT_SUPPORTED for more than 8 channels; KO_E_INVALID_ARG for a file
    // that is no usable WAVE file or that no driver converts.
    KoResult Open(const std::wstring& path) override;
    KoSoundDataPtr Read(int32_t frames) override;
    KoResult SeekSample(int64_t frame) override;
    int32_t GetCompressionKind() override { return compressed_ ? kCompressionLossy : kCompressionLossless; }
    std::wstring GetShortName() override { return L"ACM"; }
    // The chunks and the encoding Open found, then the converter's version, which is
    // asked of FFmpeg only here: opening a file never loads FFmpeg for it.
    std::wstring GetInfoText() override;

private:
    // Converts source bytes until the queue holds `bytes` or the data ends; why it
    // cannot when reading or converting fails, else empty.
    std::wstring Fill(uint64_t bytes);

    AcmDriverList drivers_;
    CodecId codec_;
    KoBinaryFile file_;
    std::unique_ptr<AcmStream> stream_;
    bool compressed_ = false;
    bool exactLength_ = false;  // the length is known, not estimated
    uint64_t dataOffset_ = 0;
    uint64_t dataEnd_ = 0;
    uint64_t readOffset_ = 0;
    uint16_t sourceAlign_ = 0;
    std::vector<uint8_t> source_;  // whole source blocks, the pending ones at the front
    size_t pending_ = 0;
    bool drained_ = false;  // the end of the data went through the stream
    bool cut_ = false;        // the file ends before its data chunk does
    int64_t dropFrames_ = 0;  // after a seek: decoded frames before the target
    PcmByteQueue queue_;
};

// The registration of the key "acm": one provider per driver, with the codec ids
// kCodecAcmFirst + its place in the list.
void RegisterAcmProviders(KoProviderList& list, IKoQueryInterface& mgr);
// Installs RegisterAcmProviders under "acm" (once per run); called at start-up.
bool InstallAcmProvider();
