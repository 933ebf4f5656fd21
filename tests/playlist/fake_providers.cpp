/*
 * Test doubles for the playlist tests: a writer of silent 16-bit WAV files, a provider manager
 * that opens only .wav paths through a small header-reading decoder, and a variant that can hold
 * an open midway. WriteWav lays out a header whose fields TestWavDecoder::Open reads back as
 * format, frame count and a title tag. GatedProviderManager wraps the plain manager's OpenFile
 * with the entered, gate and left signals, so a test can pause an open and watch it start and
 * finish.
 */
#include "tests/playlist/fake_providers.h"

#include "core/utilities.h"
#include "tests/support/test_support.h"

namespace playlisttest {

namespace {

class TestWavDecoder : public KoDecoderBase {
public:
    KoResult Open(const std::wstring& path) override {
        std::string bytes;
        // Reads at most 1 << 24 bytes; 44 bytes covers every field read below, the last being the
        // 4-byte one at offset 40.
        if (!ReadFileToString(bytes, path, 1 << 24) || bytes.size() < 44) return KO_E_INVALID_ARG;
        if (bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return KO_E_INVALID_ARG;
        const uint16_t channels = testsupport::GetLe16(bytes, 22);
        const uint32_t rate = testsupport::GetLe32(bytes, 24);
        const uint16_t bits = testsupport::GetLe16(bytes, 34);
        SetDecoderFormat(MakeWaveFormat(rate, channels, bits, true));
        // Frames = data bytes / (channels × bytes per sample); 4000 bytes of 16-bit stereo give
        // 4000 / 4 = 1000.
        SetTotalFrames(testsupport::GetLe32(bytes, 40) / (channels * bits / 8));
        auto tag = std::make_shared<KoTag>();
        tag->SetText(kTagTitle, L"Tone " + PathFileTitle(path));
        tag->AddKind(L"RIFF");
        SetTag(tag);
        SetFilePath(path);
        return KO_OK;
    }
    KoResult SeekSample(int64_t) override { return KO_OK; }
    int32_t GetCompressionKind() override { return kCompressionLossless; }
    std::wstring GetShortName() override { return L"WAV"; }
};

}  // namespace

void WriteWav(const std::filesystem::path& path, uint32_t rate, uint16_t channels, uint32_t frames) {
    // 16-bit samples: 1000 stereo frames give 1000 × 2 × 2 = 4000 data bytes, and a RIFF size of
    // 36 + 4000 = 4036.
    const uint32_t data = frames * channels * 2;
    using testsupport::Le16;
    using testsupport::Le32;
    std::string out = "RIFF" + Le32(36 + data) + "WAVEfmt " + Le32(16) + Le16(1) + Le16(channels) +
                      Le32(rate) + Le32(rate * channels * 2) + Le16(static_cast<uint16_t>(channels * 2)) +
                      Le16(16) + "data" + Le32(data);
    // Silence: the data is all zero bytes.
    out.append(data, '\0');
    testsupport::WriteAll(path, out);
}

KoDecoderList WavOnlyProviderManager::OpenFile(const std::wstring& path, const CoverArtOptions*) {
    // Counts every call, rejected paths included.
    ++opened;
    if (PathExtension(path) != L"wav" && PathExtension(path) != L"WAV") return {};
    auto decoder = std::make_shared<TestWavDecoder>();
    if (decoder->Open(path) != KO_OK) return {};
    return {decoder};
}

std::wstring WavOnlyProviderManager::GetOpenFilter(bool barSeparators, bool withAllEntry) {
    // Entries alternate description and pattern; with '\0' separators, the doubled final separator
    // ends the list.
    const wchar_t sep = barSeparators ? L'|' : L'\0';
    std::wstring text = L"Sound file (*.wav)";
    text += sep;
    text += L"*.wav";
    text += sep;
    text += L"Test (*.tst;*.t2)";
    text += sep;
    text += L"*.tst;*.t2";
    text += sep;
    text += sep;
    return text;
}

KoDecoderList GatedProviderManager::OpenFile(const std::wstring& path, const CoverArtOptions* options) {
    // Only file names starting with "slow" signal entered and then wait on the gate, for at most
    // kGateWaitMs.
    if (PathFileName(path).rfind(L"slow", 0) == 0) {
        entered.Set();
        gate.Wait(kGateWaitMs);
    }
    KoDecoderList decoders = WavOnlyProviderManager::OpenFile(path, options);
    // left is set after every open, gated or not and whether or not it succeeded.
    left.Set();
    return decoders;
}

}  // namespace playlisttest
