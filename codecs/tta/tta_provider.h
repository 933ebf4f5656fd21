// True Audio: writes TTA files through the command-line encoder bridge (tta_encoder.h)
// and carries a decoder on the program's own TTA library (tta_decoder.h). The format is
// registered for writing only: the provider manager reads TTA files through FFmpeg, and
// this decoder is reached through the provider's own OpenFile. TTA has no settings of
// its own: a record says only which format is written.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "providers/provider_base.h"
#include "providers/provider_groups.h"

// The rates presets are offered for, in order. 4000 Hz is offered although no output
// record at that rate is accepted (the shared format check starts at 6000 Hz).
inline constexpr std::array<uint32_t, 12> kTtaPresetRates{4000,  8000,  11025, 12000, 16000, 22050,
                                                          24000, 32000, 44100, 48000, 64000, 96000};

class TtaProvider final : public KoProviderBase {
public:
    TtaProvider();

    KoResult GetVersionText(std::wstring& text) override;
    // An empty text for a TTA record of a supported format.
    KoResult DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) override;
    // A record without a format gets 44100 Hz stereo 16-bit; the parameter bytes are
    // left as they are.
    KoResult MakeDefaultSettings(const KoProviderFormatPtr& record) override;
    CodecId GetCodecId() override { return kCodecTta; }
    // One record per format; without a format, those of every preset rate with 1 to 6
    // channels and 16 and 24 bits.
    KoResult EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) override;
    std::unique_ptr<KoEncoderBase> CreateEncoder(const KoProviderFormatPtr& record) override;
    // One decoder with the file's ID3 tags; none when the file does not open.
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options) override;

    // Integer PCM with exactly 16 or 24 valid bits, 1 to 6 channels, a preset rate.
    static bool IsFormatSupported(const WAVEFORMATEXTENSIBLE& format);
};

// The registration of the provider key "tta".
void RegisterTtaProvider(KoProviderList& list, IKoQueryInterface& mgr);

// Installs RegisterTtaProvider under "tta"; the program calls it once at start-up.
bool InstallTtaProvider();
