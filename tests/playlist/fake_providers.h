// A stand-in for the provider manager in playlist tests: it serves "*.wav" files,
// reading just enough of a RIFF/WAVE header to report a format and a length, and
// writes the test's WAV files.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "providers/provider_manager_iface.h"

namespace playlisttest {

// A PCM WAV file of the given length (silence).
void WriteWav(const std::filesystem::path& path, uint32_t rate, uint16_t channels, uint32_t frames);

class WavOnlyProviderManager : public KoProviderManagerEmpty {
public:
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options) override;
    std::wstring GetOpenFilter(bool barSeparators, bool withAllEntry) override;
    int opened = 0;
};

}  // namespace playlisttest
