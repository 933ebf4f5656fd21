// Musepack: reads Musepack files through libmpcdec (MpcDecoder), one decoder per track
// of a cue sheet in the APE tag; writes them through mpcenc (MpcEncoder) at the quality
// of its settings (mpc_settings.h), mono or stereo only. APE tags of ".mpc" files are
// written by the Monkey's Audio provider, ID3 tags by the ID3 provider.
#pragma once

#include <memory>
#include <string>

#include "providers/provider_base.h"
#include "providers/provider_groups.h"

class MpcProvider final : public KoProviderBase {
public:
    MpcProvider();

    KoResult GetVersionText(std::wstring& text) override;
    KoResult DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) override;
    // A record without a format gets 44100 Hz stereo 16-bit; a format Musepack output
    // cannot carry is refused and left as it was. The quality becomes 5.
    KoResult MakeDefaultSettings(const KoProviderFormatPtr& record) override;
    CodecId GetCodecId() override { return kCodecMusepack; }
    // Qualities 0 to 10 per format; without a format, those of every Musepack rate with
    // 1 and 2 channels and 8, 16 and 24 bits.
    KoResult EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) override;
    std::unique_ptr<KoEncoderBase> CreateEncoder(const KoProviderFormatPtr& record) override;
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options) override;
};

// The registration of the provider key "mpc".
void RegisterMpcProvider(KoProviderList& list, IKoQueryInterface& mgr);

// Installs RegisterMpcProvider under "mpc"; the program calls it once at start-up.
bool InstallMpcProvider();
