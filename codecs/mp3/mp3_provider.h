// The MP3 format: reads MPEG audio through libmpg123 (Mp3Decoder), writes MP3 through
// lame (Mp3Encoder), and answers the output settings questions (description, defaults,
// presets) from the parameter record of mp3_settings.h. Tags of MP3 files are read by
// the shared ID3 reader and written by the ID3 provider, not here.
#pragma once

#include <memory>
#include <string>

#include "providers/provider_base.h"
#include "providers/provider_groups.h"

class Mp3Provider final : public KoProviderBase {
public:
    Mp3Provider();

    KoResult GetVersionText(std::wstring& text) override;
    KoResult DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) override;
    // A record without a format gets 44100 Hz stereo 16-bit; a format MP3 cannot carry
    // is refused and left as it was.
    KoResult MakeDefaultSettings(const KoProviderFormatPtr& record) override;
    CodecId GetCodecId() override { return kCodecMp3; }
    // Eleven presets per format; without a format, every MP3 rate in mono and stereo.
    KoResult EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) override;
    std::unique_ptr<KoEncoderBase> CreateEncoder(const KoProviderFormatPtr& record) override;
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options) override;
    // From the Info frames, or a file's first frames and its size.
    KoDecoderList OpenFileForList(const std::wstring& path, const CoverArtOptions* options) override;
};

// The registration of the provider key "mp3": adds one Mp3Provider once libmpg123 has
// started; a library that failed to start keeps the key empty for the whole run.
void RegisterMp3Provider(KoProviderList& list, IKoQueryInterface& mgr);

// Installs RegisterMp3Provider under "mp3"; the program calls it once at start-up,
// before the provider manager loads.
bool InstallMp3Provider();
