/*
 * Registers Speex under the key "speex" for encoding and tags, and answers the provider queries
 * with the functions of speex_settings.h. MakeDefaultSettings and EnumPresets write settings
 * records; before CreateEncoder builds a SpeexEncoder, DescribeSpeexSettings checks the record
 * whole. OpenFile opens a SpeexDecoder and attaches the file's Ogg comments, while WriteTags turns
 * a tag into comment texts and streams the file through RewriteSpeexComments into a temporary
 * file.
 */
#include "codecs/speex/speex_provider.h"

#include <speex/speex.h>

#include "codecs/speex/speex_comments.h"
#include "codecs/speex/speex_decoder.h"
#include "codecs/speex/speex_encoder.h"
#include "codecs/speex/speex_settings.h"
#include "core/utilities.h"
#include "providers/binary_file.h"
#include "providers/file_rewrite.h"
#include "providers/vorbis_comments.h"

SpeexProvider::SpeexProvider() {
    AddFormat(L"spx", L"Speex", kFormatEncode | kFormatTags);
}

KoResult SpeexProvider::GetVersionText(std::wstring& text) {
    const char* version = nullptr;
    // If the library gives no version string, the text ends after the dash.
    speex_lib_ctl(SPEEX_LIB_GET_VERSION_STRING, &version);
    text = L"speex-" + Utf8ToWide(version ? version : "");
    return KO_OK;
}

KoResult SpeexProvider::DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) {
    if (!record) return KO_E_INVALID_ARG;
    return DescribeSpeexSettings(*record, text) ? KO_OK : KO_E_INVALID_ARG;
}

KoResult SpeexProvider::MakeDefaultSettings(const KoProviderFormatPtr& record) {
    if (!record) return KO_E_INVALID_ARG;
    if (record->format.formatTag == 0) {
        record->format = MakeWaveFormat(16000, 1, 16, true);
    } else if (!IsSpeexFormatSupported(record->format)) {
        return KO_E_INVALID_ARG;
    }
    record->settings = SerializeSpeexSettings(SpeexSettings{});
    record->codecId = kCodecSpeex;
    return KO_OK;
}

KoResult SpeexProvider::EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) {
    if (!callback) return KO_E_INVALID_ARG;
    auto emit = [&callback](const WAVEFORMATEXTENSIBLE& f) {
        for (const SpeexSettings& s : SpeexPresets())
            callback(std::make_shared<KoProviderFormat>(
                KoProviderFormat{kCodecSpeex, f, SerializeSpeexSettings(s)}));
    };
    if (format) {
        emit(*format);
        return KO_OK;
    }
    for (uint32_t rate : kSpeexRates)
        for (uint16_t bits : {8, 16}) emit(MakeWaveFormat(rate, 1, bits, true));
    return KO_OK;
}

std::unique_ptr<KoEncoderBase> SpeexProvider::CreateEncoder(const KoProviderFormatPtr& record) {
    std::wstring text;
    SpeexSettings settings;
    // Describing the record first refuses out-of-range values and unsupported formats, which
    // parsing alone lets through.
    if (!record || !DescribeSpeexSettings(*record, text) || !ParseSpeexSettings(record->settings, settings))
        return nullptr;
    return std::make_unique<SpeexEncoder>(settings, record->format);
}

KoDecoderList SpeexProvider::OpenFile(const std::wstring& path, const CoverArtOptions* options) {
    const std::shared_ptr<KoDecoderBase> decoder = NewSpeexDecoder();
    // A file the decoder cannot open gives no decoders at all.
    if (decoder->Open(path) != KO_OK) return {};
    decoder->SetFilePath(path);
    decoder->SetTag(ReadOggComments(path, options));
    return {decoder};
}

int64_t SpeexProvider::EncodedEndShortfall(const WAVEFORMATEXTENSIBLE& format) {
    // One 20 ms frame at the input rate, for example 320 samples at 16000 Hz.
    return format.samplesPerSec / 50;
}

KoResult SpeexProvider::WriteTags(const std::wstring& path, const IKoTagPtr& tag, const std::wstring&) {
    if (!tag) return KO_E_INVALID_ARG;
    KoBinaryFile in;
    // The source is opened before the rewrite and read through a reference inside it.
    if (!in.OpenRead(path)) return KO_E_INVALID_ARG;
    const std::vector<std::string> comments = VorbisCommentTexts(*tag);
    return RewriteFileThroughTemp(path, [&in, &comments](const KoFileWriter& write) {
        std::string error;
        return RewriteSpeexComments(
            [&in](void* buffer, size_t count) {
                const int64_t got = in.Read(buffer, count);
                // A failed read is treated like the end of input.
                return got > 0 ? static_cast<size_t>(got) : size_t{0};
            },
            comments, write, error);
    });
}

void RegisterSpeexProvider(KoProviderList& list, IKoQueryInterface&) {
    list.push_back(std::make_shared<SpeexProvider>());
}

bool InstallSpeexProvider() {
    return KoRegisterProviderKey(L"speex", &RegisterSpeexProvider);
}
