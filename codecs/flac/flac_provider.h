// The FLAC format: reads native FLAC files through libFLAC++ (FlacDecoder), one
// decoder per track of an embedded cue sheet; writes FLAC through flac (FlacEncoder);
// answers the output settings questions from flac_settings.h; and rewrites the
// VORBIS_COMMENT block of existing files through libFLAC++'s metadata chain, in place
// when the padding holds the new comments, else through a temporary file renamed
// over the original.
#pragma once

#include <memory>
#include <string>

#include "providers/provider_base.h"
#include "providers/provider_groups.h"

class FlacProvider final : public KoProviderBase {
public:
    FlacProvider();

    KoResult GetVersionText(std::wstring& text) override;
    KoResult DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) override;
    // A record without a format gets 44100 Hz stereo 16-bit; a format FLAC output cannot
    // carry is refused and left as it was.
    KoResult MakeDefaultSettings(const KoProviderFormatPtr& record) override;
    CodecId GetCodecId() override { return kCodecFlac; }
    // Nine presets (levels 0 to 8) per format; without a format, those of every preset
    // rate with 1 to 6 channels and 8, 16 and 24 bits.
    KoResult EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) override;
    std::unique_ptr<KoEncoderBase> CreateEncoder(const KoProviderFormatPtr& record) override;
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options) override;
    // Replaces every comment of the file (the vendor string stays) by the tag's fields.
    // KO_E_INVALID_ARG when the file cannot be opened, KO_E_CODEC when the library
    // cannot read the file's metadata or write it, KO_E_IO for a file or temporary file
    // that cannot be written or moved, KO_E_NOT_SUPPORTED when the library cannot make
    // its objects. A failure leaves the file as it was.
    KoResult WriteTags(const std::wstring& path, const IKoTagPtr& tag, const std::wstring& key) override;
};

// The registration of the provider key "flac".
void RegisterFlacProvider(KoProviderList& list, IKoQueryInterface& mgr);

// Installs RegisterFlacProvider under "flac"; the program calls it once at start-up,
// before the provider manager loads.
bool InstallFlacProvider();
