// The Monkey's Audio format (provider key "ape"): decodes ".ape" files and image link
// files (".apl") through the codec library's decoder, encodes ".ape" in the process at
// the five compression levels, and writes APE tags into Monkey's Audio, WavPack,
// Musepack and koraw files. The codec parameter is one 32-bit compression level.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "providers/provider_base.h"
#include "providers/provider_groups.h"

// The output sample rates the provider offers.
inline constexpr std::array<uint32_t, 11> kApeSampleRates = {8000,  11025, 12000, 16000, 22050, 24000,
                                                              32000, 44100, 48000, 64000, 96000};
inline constexpr int32_t kApeDefaultLevel = 3000;

// The level stored in a record's parameter bytes; false unless they are exactly 4 bytes of
// one of the five levels.
bool ApeLevelOfRecord(const KoProviderFormat& record, int32_t* level);
// "Fast (bigger file)" ... "Insane (smaller file)"; empty for another value.
std::wstring ApeLevelName(int32_t level);

class ApeProvider final : public KoProviderBase {
public:
    ApeProvider();

    KoResult GetVersionText(std::wstring& text) override;
    KoResult DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) override;
    KoResult MakeDefaultSettings(const KoProviderFormatPtr& record) override;
    CodecId GetCodecId() override { return kCodecApe; }
    // Five presets (one per level) per format; without a format, for every rate of the
    // table, mono and stereo, 8, 16 and 24 bits.
    KoResult EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) override;
    std::unique_ptr<KoEncoderBase> CreateEncoder(const KoProviderFormatPtr& record) override;
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options) override;
    // Replaces the file's tags by one APE tag of the fields the tag has.
    KoResult WriteTags(const std::wstring& path, const IKoTagPtr& tag, const std::wstring& key) override;

    // Integer PCM of 8 or 16 bits, or 24 valid bits in 32-bit containers; mono or stereo;
    // a rate of the table.
    static bool IsFormatSupported(const WAVEFORMATEXTENSIBLE& format);
};

void RegisterApeProvider(KoProviderList& list, IKoQueryInterface& mgr);

// Installs RegisterApeProvider under "ape"; the program calls it once at start-up.
bool InstallApeProvider();
