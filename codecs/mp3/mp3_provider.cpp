/*
 * Mp3Provider offers the "mp3" format for both encoding and decoding and reports the installed
 * LAME version. It answers settings questions (description, defaults, presets) through the
 * functions of mp3_settings.h, builds an Mp3Encoder from a record whose settings parse, and opens
 * files through Mp3Decoder with their ID3 tags attached. Registration adds a provider only after
 * mpg123_init succeeds.
 */
#include "codecs/mp3/mp3_provider.h"

#include <mpg123.h>

#include <atomic>

#include "codecs/mp3/mp3_decoder.h"
#include "codecs/mp3/mp3_encoder.h"
#include "codecs/mp3/mp3_settings.h"
#include "providers/encoder_version.h"
#include "providers/tag_readers.h"

Mp3Provider::Mp3Provider() {
    AddFormat(L"mp3", L"MPEG Layer-3", kFormatEncode | kFormatDecode);
}

KoResult Mp3Provider::GetVersionText(std::wstring& text) {
    // "LAME 64bits version 3.100 (http://lame.sf.net)"
    const std::wstring installed = KoEncoderProgramVersion(L"mp3", kMp3EncoderProgram, "--version",
                                                           R"(^LAME\b.*\bversion ([0-9][^ ]*))");
    text = L"MPEG Layer-3 (LAME " + installed + L")";
    return KO_OK;
}

KoResult Mp3Provider::DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) {
    if (!record) return KO_E_INVALID_ARG;
    return DescribeMp3Settings(*record, text) ? KO_OK : KO_E_INVALID_ARG;
}

KoResult Mp3Provider::MakeDefaultSettings(const KoProviderFormatPtr& record) {
    if (!record) return KO_E_INVALID_ARG;
    // A formatTag of 0 means no format has been chosen yet. Because settings and codecId are
    // written only after the check, a refused record keeps everything it had.
    if (record->format.formatTag == 0) {
        record->format = MakeWaveFormat(44100, 2, 16, true);
    } else if (!IsMp3FormatSupported(record->format)) {
        return KO_E_INVALID_ARG;
    }
    record->settings = SerializeMp3Settings(Mp3Settings{});
    record->codecId = kCodecMp3;
    return KO_OK;
}

KoResult Mp3Provider::EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) {
    // Each preset of the rate's band becomes its own record: the format plus the serialized
    // settings, with one callback call per preset.
    auto emit = [&callback](const WAVEFORMATEXTENSIBLE& f) {
        for (const Mp3Settings& preset : Mp3PresetsForRate(f.samplesPerSec))
            callback(std::make_shared<KoProviderFormat>(
                KoProviderFormat{kCodecMp3, f, SerializeMp3Settings(preset)}));
    };
    if (!callback) return KO_E_INVALID_ARG;
    if (format) {
        emit(*format);
        return KO_OK;
    }
    // Without a format, 9 rates times 2 channel counts times 11 presets gives 198 callbacks.
    for (uint32_t rate : kMp3SampleRates)
        for (uint16_t channels : {1, 2}) emit(MakeWaveFormat(rate, channels, 16, true));
    return KO_OK;
}

std::unique_ptr<KoEncoderBase> Mp3Provider::CreateEncoder(const KoProviderFormatPtr& record) {
    // The arguments are read from the parameter bytes, so they must be there to read.
    Mp3Settings settings;
    // The settings are parsed here only to prove the 16 bytes are present; the encoder is given
    // the record itself.
    if (!record || !ParseMp3Settings(record->settings, settings)) return nullptr;
    return std::make_unique<Mp3Encoder>(*record);
}

namespace {

// The decoder of the file, opened whole or from what its headers state, with its tags.
KoDecoderList OpenMp3(const std::wstring& path, const CoverArtOptions* options, bool stated) {
    auto decoder = std::make_shared<Mp3Decoder>();
    // OpenStated serves the list view and Open the full decode. On failure the list comes back
    // empty and no tag is read.
    if ((stated ? decoder->OpenStated(path) : decoder->Open(path)) != KO_OK) return {};
    decoder->SetFilePath(path);
    decoder->SetTag(ReadId3Tag(path, options, true));
    return {decoder};
}

}  // namespace

KoDecoderList Mp3Provider::OpenFile(const std::wstring& path, const CoverArtOptions* options) {
    return OpenMp3(path, options, false);
}

KoDecoderList Mp3Provider::OpenFileForList(const std::wstring& path, const CoverArtOptions* options) {
    return OpenMp3(path, options, true);
}

void RegisterMp3Provider(KoProviderList& list, IKoQueryInterface&) {
    // The flag is static and shared by every call, so once init has failed, later registrations
    // return at once without trying again.
    static std::atomic<bool> unusable{false};
    if (unusable) return;
    if (mpg123_init() != MPG123_OK) {
        unusable = true;
        return;
    }
    list.push_back(std::make_shared<Mp3Provider>());
}

bool InstallMp3Provider() {
    return KoRegisterProviderKey(L"mp3", &RegisterMp3Provider);
}
