// A stand-in for the provider manager in playlist tests: it serves "*.wav" files,
// reading just enough of a RIFF/WAVE header to report a format and a length, and
// writes the test's WAV files.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/thread.h"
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

// Serves WAV files like its base, but holds every opening of a file whose name starts
// with "slow" until the test opens the gate (or ten seconds pass), so that a test can
// act while the reader is inside a file.
class GatedProviderManager : public WavOnlyProviderManager {
public:
    static constexpr uint32_t kGateWaitMs = 10000;
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options) override;
    platform::Event entered{true, false};
    platform::Event gate{true, false};
    platform::Event left{true, false};
};

}  // namespace playlisttest
