/*
 * Registers the WavPack format for encoding and decoding, and describes, defaults and enumerates
 * its encoder settings, which travel serialised in a format record. Presets come out as every
 * preset for a given format, or for every listed rate with one to eight channels and 8, 16 or 24
 * bits. Opening a file reads its APE tags first, merges any ID3 tag into the last entry, and makes
 * one decoder per track entry.
 */
#include "codecs/wavpack/wv_provider.h"

#include <wavpack/wavpack.h>

#include "codecs/wavpack/wv_decoder.h"
#include "codecs/wavpack/wv_encoder.h"
#include "codecs/wavpack/wv_settings.h"
#include "core/utilities.h"
#include "providers/tag_readers.h"

WvProvider::WvProvider() {
    // The provider reads WavPack files too, ahead of FFmpeg: the library reads a hybrid
    // file's correction file, which makes it lossless, and FFmpeg does not.
    AddFormat(L"wv", L"Wavpack", kFormatEncode | kFormatDecode);
}

KoResult WvProvider::GetVersionText(std::wstring& text) {
    text = L"Wavpack (ver. " + Utf8ToWide(WavpackGetLibraryVersionString()) + L")";
    return KO_OK;
}

KoResult WvProvider::DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) {
    if (!record) return KO_E_INVALID_ARG;
    return DescribeWvSettings(*record, text) ? KO_OK : KO_E_INVALID_ARG;
}

KoResult WvProvider::MakeDefaultSettings(const KoProviderFormatPtr& record) {
    if (!record) return KO_E_INVALID_ARG;
    // A zero format tag means no format was chosen yet, so 44100 Hz, 2 channels and 16 bits are
    // filled in; a chosen format must be one WavPack carries.
    if (record->format.formatTag == 0) {
        record->format = MakeWaveFormat(44100, 2, 16, true);
    } else if (!IsWvFormatSupported(record->format)) {
        return KO_E_INVALID_ARG;
    }
    record->settings = SerializeWvSettings(WvSettings{});
    record->codecId = kCodecWavPack;
    return KO_OK;
}

KoResult WvProvider::EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) {
    if (!callback) return KO_E_INVALID_ARG;
    auto emit = [&callback](const WAVEFORMATEXTENSIBLE& f) {
        for (const WvSettings& preset : kWvPresets)
            callback(std::make_shared<KoProviderFormat>(
                KoProviderFormat{kCodecWavPack, f, SerializeWvSettings(preset)}));
    };
    if (format) {
        emit(*format);
        return KO_OK;
    }
    // Without a format, each rate gives 8 channel counts times 3 widths, 24 formats, each emitted
    // with every preset.
    for (uint32_t rate : kWvRates)
        for (uint16_t channels = 1; channels <= 8; ++channels)
            for (uint16_t bits : {8, 16, 24}) emit(MakeWaveFormat(rate, channels, bits, true));
    return KO_OK;
}

std::unique_ptr<KoEncoderBase> WvProvider::CreateEncoder(const KoProviderFormatPtr& record) {
    if (!record) return nullptr;
    return std::make_unique<WvEncoder>(*record);
}

KoDecoderList WvProvider::OpenFile(const std::wstring& path, const CoverArtOptions* options) {
    KoTrackEntries entries = ReadApeTags(path, options);
    // No APE entries means no track, so the file yields no decoders.
    if (entries.empty()) return {};
    entries.back()->MergeFrom(ReadId3Tag(path, options, false));
    return MakeTrackDecoders(entries, path, &NewWvDecoder);
}

void RegisterWvProvider(KoProviderList& list, IKoQueryInterface&) {
    list.push_back(std::make_shared<WvProvider>());
}

bool InstallWvProvider() {
    return KoRegisterProviderKey(L"wavpack", &RegisterWvProvider);
}
