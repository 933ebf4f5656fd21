#include "tests/playlist/fake_providers.h"

#include <cstring>

#include "core/utilities.h"
#include "tests/support/test_support.h"

namespace playlisttest {

namespace {

void Put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
uint32_t Get32(const std::string& in, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(in[at + static_cast<size_t>(i)]);
    return v;
}
uint16_t Get16(const std::string& in, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(in[at]) | (static_cast<uint8_t>(in[at + 1]) << 8));
}

class TestWavDecoder : public KoDecoderBase {
public:
    KoResult Open(const std::wstring& path) override {
        std::string bytes;
        if (!ReadFileToString(bytes, path, 1 << 24) || bytes.size() < 44) return KO_E_INVALID_ARG;
        if (bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return KO_E_INVALID_ARG;
        const uint16_t channels = Get16(bytes, 22);
        const uint32_t rate = Get32(bytes, 24);
        const uint16_t bits = Get16(bytes, 34);
        SetDecoderFormat(MakeWaveFormat(rate, channels, bits, true));
        SetTotalFrames(Get32(bytes, 40) / (channels * bits / 8));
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
    const uint32_t data = frames * channels * 2;
    std::string out = "RIFF";
    Put32(out, 36 + data);
    out += "WAVEfmt ";
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, channels);
    Put32(out, rate);
    Put32(out, rate * channels * 2);
    Put16(out, static_cast<uint16_t>(channels * 2));
    Put16(out, 16);
    out += "data";
    Put32(out, data);
    out.append(data, '\0');
    testsupport::WriteAll(path, out);
}

KoDecoderList WavOnlyProviderManager::OpenFile(const std::wstring& path, const CoverArtOptions*) {
    ++opened;
    if (PathExtension(path) != L"wav" && PathExtension(path) != L"WAV") return {};
    auto decoder = std::make_shared<TestWavDecoder>();
    if (decoder->Open(path) != KO_OK) return {};
    return {decoder};
}

std::wstring WavOnlyProviderManager::GetOpenFilter(bool barSeparators, bool withAllEntry) {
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
    if (PathFileName(path).rfind(L"slow", 0) == 0) {
        entered.Set();
        gate.Wait(kGateWaitMs);
    }
    KoDecoderList decoders = WavOnlyProviderManager::OpenFile(path, options);
    left.Set();
    return decoders;
}

}  // namespace playlisttest
