/*
 * Joins TTA to the provider framework. The provider reports the installed ffmpeg's version,
 * decides which PCM formats can be written (integer PCM of 16 or 24 valid bits, 1 to 6 channels, a
 * preset rate) and lists them as presets. It hands out ffmpeg-bridge encoders and TTA decoders.
 * Records carry a codec and a format but no settings.
 */
#include "codecs/tta/tta_provider.h"

#include <algorithm>

#include "codecs/tta/tta_decoder.h"
#include "codecs/tta/tta_encoder.h"
#include "codecs/tta/tta_library.h"
#include "core/utilities.h"
#include "providers/encoder_version.h"
#include "providers/tag_readers.h"

TtaProvider::TtaProvider() {
    AddFormat(L"tta", L"True Audio", kFormatEncode);
}

KoResult TtaProvider::GetVersionText(std::wstring& text) {
    // The encoder is ffmpeg's: "ffmpeg version 5.1.9-0+deb12u1 Copyright ...".
    const std::wstring installed =
        KoEncoderProgramVersion(L"tta", kTtaEncoderProgram, "-version", R"(^ffmpeg version (\S+))");
    // The text names ffmpeg because the encoder the bridge runs is ffmpeg's.
    text = L"ffmpeg (" + installed + L")";
    return KO_OK;
}

bool TtaProvider::IsFormatSupported(const WAVEFORMATEXTENSIBLE& format) {
    return IsValidWaveFormat(format) && SubFormatWord(format) == kSubFormatWordPcm &&
           (format.validBitsPerSample == 16 || format.validBitsPerSample == 24) && format.channels >= 1 &&
           format.channels <= 6 &&
           std::find(kTtaPresetRates.begin(), kTtaPresetRates.end(), format.samplesPerSec) !=
               kTtaPresetRates.end();
}

KoResult TtaProvider::DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) {
    // A record of another codec, or a format TTA cannot write, is refused; an accepted record has
    // nothing to describe.
    if (!record || record->codecId != kCodecTta || !IsFormatSupported(record->format))
        return KO_E_INVALID_ARG;
    text.clear();
    return KO_OK;
}

KoResult TtaProvider::MakeDefaultSettings(const KoProviderFormatPtr& record) {
    if (!record) return KO_E_INVALID_ARG;
    // A formatTag of 0 marks a record with no format yet, which gets the default; a record that
    // has a format keeps it only if TTA can write it.
    if (record->format.formatTag == 0) {
        record->format = MakeWaveFormat(44100, 2, 16, true);
    } else if (!IsFormatSupported(record->format)) {
        return KO_E_INVALID_ARG;
    }
    record->codecId = kCodecTta;
    record->settings.clear();  // TTA has no parameters
    return KO_OK;
}

KoResult TtaProvider::EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) {
    if (!callback) return KO_E_INVALID_ARG;
    auto emit = [&callback](const WAVEFORMATEXTENSIBLE& f) {
        callback(std::make_shared<KoProviderFormat>(KoProviderFormat{kCodecTta, f, {}}));
    };
    // When a format is given, it is emitted as it is, as the single record.
    if (format) {
        emit(*format);
        return KO_OK;
    }
    // 12 rates, 6 channel counts and 2 depths give 144 records, with the rate varying slowest.
    for (uint32_t rate : kTtaPresetRates)
        for (uint16_t channels = 1; channels <= 6; ++channels)
            for (uint16_t bits : {16, 24}) emit(MakeWaveFormat(rate, channels, bits, true));
    return KO_OK;
}

std::unique_ptr<KoEncoderBase> TtaProvider::CreateEncoder(const KoProviderFormatPtr&) {
    return std::make_unique<TtaEncoder>();
}

KoDecoderList TtaProvider::OpenFile(const std::wstring& path, const CoverArtOptions* options) {
    const std::shared_ptr<KoDecoderBase> decoder = NewTtaDecoder();
    // The path and the ID3 tags are set only on a decoder that opened; a file that fails to open
    // yields an empty list.
    if (decoder->Open(path) != KO_OK) return {};
    decoder->SetFilePath(path);
    decoder->SetTag(ReadId3Tag(path, options, true));
    return {decoder};
}

void RegisterTtaProvider(KoProviderList& list, IKoQueryInterface&) {
    list.push_back(std::make_shared<TtaProvider>());
}

bool InstallTtaProvider() {
    return KoRegisterProviderKey(L"tta", &RegisterTtaProvider);
}
