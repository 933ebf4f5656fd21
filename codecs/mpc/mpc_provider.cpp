/*
 * Registers Musepack under the key "mpc" for both encoding and decoding, and answers the provider
 * queries through the functions of mpc_settings.h. Settings records carry only a 4-byte quality:
 * MakeDefaultSettings and EnumPresets write it with SerializeMpcQuality, and CreateEncoder reads
 * it back with ParseMpcQuality to build an MpcEncoder. Opening a file reads its APE tag entries,
 * merges the file's ID3 tag into the last entry, and makes the decoders with NewMpcDecoder through
 * MakeTrackDecoders.
 */
#include "codecs/mpc/mpc_provider.h"

#include "codecs/mpc/mpc_decoder.h"
#include "codecs/mpc/mpc_encoder.h"
#include "codecs/mpc/mpc_settings.h"
#include "providers/encoder_version.h"
#include "providers/tag_readers.h"

MpcProvider::MpcProvider() {
    AddFormat(L"mpc", L"Musepack", kFormatEncode | kFormatDecode);
}

KoResult MpcProvider::GetVersionText(std::wstring& text) {
    // "MPC Encoder 1.30.1 --stable-- (C) 1999-2009 ..." on standard error, above its usage.
    const std::wstring installed =
        KoEncoderProgramVersion(L"mpc", kMpcEncoderProgram, "--help", R"(MPC Encoder +([0-9][0-9.]*))");
    text = L"mpcenc (" + installed + L")";
    return KO_OK;
}

KoResult MpcProvider::DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) {
    if (!record) return KO_E_INVALID_ARG;
    return DescribeMpcSettings(*record, text) ? KO_OK : KO_E_INVALID_ARG;
}

KoResult MpcProvider::MakeDefaultSettings(const KoProviderFormatPtr& record) {
    if (!record) return KO_E_INVALID_ARG;
    // A zero format tag marks a record with no format yet, which is filled in; a given format is
    // only checked and never replaced.
    if (record->format.formatTag == 0) {
        record->format = MakeWaveFormat(44100, 2, 16, true);
    } else if (!IsMpcFormatSupported(record->format)) {
        return KO_E_INVALID_ARG;
    }
    record->settings = SerializeMpcQuality(kMpcDefaultQuality);
    record->codecId = kCodecMusepack;
    return KO_OK;
}

KoResult MpcProvider::EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) {
    if (!callback) return KO_E_INVALID_ARG;
    auto emit = [&callback](const WAVEFORMATEXTENSIBLE& f) {
        // Whole qualities 0 through 10 give eleven presets per format.
        for (int quality = 0; quality <= 10; ++quality)
            callback(std::make_shared<KoProviderFormat>(
                KoProviderFormat{kCodecMusepack, f, SerializeMpcQuality(static_cast<float>(quality))}));
    };
    if (format) {
        emit(*format);
        return KO_OK;
    }
    // Four rates, two channel counts and three widths make 24 formats, so 264 presets in all.
    for (uint32_t rate : kMpcRates)
        for (uint16_t channels = 1; channels <= kMpcMaxChannels; ++channels)
            for (uint16_t bits : {8, 16, 24}) emit(MakeWaveFormat(rate, channels, bits, true));
    return KO_OK;
}

std::unique_ptr<KoEncoderBase> MpcProvider::CreateEncoder(const KoProviderFormatPtr& record) {
    float quality = 0;
    // Settings that are not exactly four bytes give no encoder; the quality's range is not checked
    // here.
    if (!record || !ParseMpcQuality(record->settings, quality)) return nullptr;
    return std::make_unique<MpcEncoder>(quality);
}

KoDecoderList MpcProvider::OpenFile(const std::wstring& path, const CoverArtOptions* options) {
    KoTrackEntries entries = ReadApeTags(path, options);
    // A file without APE tag entries gives no decoders, even if it has an ID3 tag.
    if (entries.empty()) return {};
    entries.back()->MergeFrom(ReadId3Tag(path, options, false));
    return MakeTrackDecoders(entries, path, &NewMpcDecoder);
}

void RegisterMpcProvider(KoProviderList& list, IKoQueryInterface&) {
    list.push_back(std::make_shared<MpcProvider>());
}

bool InstallMpcProvider() {
    return KoRegisterProviderKey(L"mpc", &RegisterMpcProvider);
}
