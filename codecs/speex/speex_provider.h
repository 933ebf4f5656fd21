// Speex: writes Speex files through speexenc (SpeexEncoder) with the settings of
// speex_settings.h, mono or stereo at 8000, 16000 or 32000 Hz, and their comments. The
// format is registered for writing and tags only (the program reads ".spx" files
// through FFmpeg); the provider's own
// decoder (SpeexDecoder) is reached through its OpenFile, with the file's comment tags.
#pragma once

#include <memory>
#include <string>

#include "providers/provider_base.h"
#include "providers/provider_groups.h"

class SpeexProvider final : public KoProviderBase {
public:
    SpeexProvider();

    KoResult GetVersionText(std::wstring& text) override;
    KoResult DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) override;
    // A record without a format gets 16000 Hz mono 16-bit; a format Speex output cannot
    // carry is refused and left as it was.
    KoResult MakeDefaultSettings(const KoProviderFormatPtr& record) override;
    CodecId GetCodecId() override { return kCodecSpeex; }
    // Ten presets per format; without a format, those of mono 8- and 16-bit at each rate.
    KoResult EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) override;
    std::unique_ptr<KoEncoderBase> CreateEncoder(const KoProviderFormatPtr& record) override;
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options) override;
    // One frame (20 ms in every mode): speexenc may leave out up to a quarter of its last frame
    // (the codec's look-ahead), by where its input ends beside its pages' ends.
    int64_t EncodedEndShortfall(const WAVEFORMATEXTENSIBLE& format) override;
    // Replaces the file's comments (speex_comments.h), through a temporary file.
    KoResult WriteTags(const std::wstring& path, const IKoTagPtr& tag, const std::wstring& key) override;
};

// The registration of the provider key "speex".
void RegisterSpeexProvider(KoProviderList& list, IKoQueryInterface& mgr);

// Installs RegisterSpeexProvider under "speex"; the program calls it once at start-up.
bool InstallSpeexProvider();
