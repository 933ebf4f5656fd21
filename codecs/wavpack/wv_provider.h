// WavPack: writes WavPack files through wavpack (WvEncoder) with the mode word of its
// settings (wv_settings.h) and reads them through libwavpack (WvDecoder), the correction
// file of a hybrid file included. The provider manager asks it before FFmpeg, which reads
// what it does not open. APE tags of ".wv" files are written by the Monkey's Audio
// provider, ID3 tags by the ID3 provider.
#pragma once

#include <memory>
#include <string>

#include "providers/provider_base.h"
#include "providers/provider_groups.h"

class WvProvider final : public KoProviderBase {
public:
    WvProvider();

    KoResult GetVersionText(std::wstring& text) override;
    KoResult DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) override;
    // A record without a format gets 44100 Hz stereo 16-bit; a format WavPack output
    // cannot carry is refused and left as it was. The settings become lossless, high.
    KoResult MakeDefaultSettings(const KoProviderFormatPtr& record) override;
    CodecId GetCodecId() override { return kCodecWavPack; }
    // Eight presets per format; without a format, those of every preset rate with 1 to 8
    // channels and 8, 16 and 24 bits.
    KoResult EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) override;
    std::unique_ptr<KoEncoderBase> CreateEncoder(const KoProviderFormatPtr& record) override;
    // One decoder per track of an APE-tag cue sheet, else one; tags from the APE tag,
    // completed from ID3 tags.
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options) override;
};

// The registration of the provider key "wavpack".
void RegisterWvProvider(KoProviderList& list, IKoQueryInterface& mgr);

// Installs RegisterWvProvider under "wavpack"; the program calls it once at start-up.
bool InstallWvProvider();
