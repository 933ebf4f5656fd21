/*
 * Registers the ogg and oga extensions (only ogg encodes and carries tags) and answers settings
 * and preset queries through the quality helpers. Both open paths go through OpenWith, which opens
 * an OggDecoder either fully or from stated pages and then attaches the path and the merged tag.
 * WriteTags loads the file's first Vorbis stream into the comment editor, replaces its comment
 * list with the tag's texts and rewrites the file through a temporary copy.
 */
#include "codecs/vorbis/ogg_provider.h"

#include <cstring>

#include "codecs/vorbis/ogg_decoder.h"
#include "codecs/vorbis/ogg_encoder.h"
#include "codecs/vorbis/ogg_settings.h"
#include "codecs/vorbis/vorbis_comment_editor.h"
#include "core/utilities.h"
#include "platform/fs.h"
#include "providers/binary_file.h"
#include "providers/file_rewrite.h"
#include "providers/tag_readers.h"
#include "providers/vorbis_comments.h"

OggProvider::OggProvider() {
    AddFormat(L"ogg", L"Ogg Vorbis", kFormatEncode | kFormatDecode | kFormatTags, L"Ogg Files");
    AddFormat(L"oga", L"Ogg Vorbis", kFormatDecode, L"Ogg Files");
}

KoResult OggProvider::GetVersionText(std::wstring& text) {
    text = Utf8ToWide(vorbis_version_string());
    return KO_OK;
}

KoResult OggProvider::DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) {
    if (!record) return KO_E_INVALID_ARG;
    return DescribeOggSettings(*record, text) ? KO_OK : KO_E_INVALID_ARG;
}

KoResult OggProvider::MakeDefaultSettings(const KoProviderFormatPtr& record) {
    if (!record) return KO_E_INVALID_ARG;
    // A formatTag of zero marks a record with no format yet; any other format must pass
    // IsOggFormatSupported, or the call fails with the record untouched.
    if (record->format.formatTag == 0) {
        record->format = MakeWaveFormat(44100, 2, 32, false);
    } else if (!IsOggFormatSupported(record->format)) {
        return KO_E_INVALID_ARG;
    }
    record->settings = SerializeOggQuality(kOggDefaultQuality);
    record->codecId = kCodecOggVorbis;
    return KO_OK;
}

KoResult OggProvider::EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) {
    if (!callback) return KO_E_INVALID_ARG;
    auto emit = [&callback](const WAVEFORMATEXTENSIBLE& f) {
        // Each preset carries its quality as serialized settings bytes, the form that
        // CreateEncoder and DescribeSettings parse back.
        for (int quality = -1; quality <= 10; ++quality)
            callback(std::make_shared<KoProviderFormat>(
                KoProviderFormat{kCodecOggVorbis, f, SerializeOggQuality(static_cast<float>(quality))}));
    };
    if (format) {
        emit(*format);
        return KO_OK;
    }
    // Without a format, every rate in kOggSampleRates is crossed with 1 to 8 channels, so n rates
    // give n × 8 × 12 presets.
    for (uint32_t rate : kOggSampleRates)
        for (uint16_t channels = 1; channels <= 8; ++channels)
            emit(MakeWaveFormat(rate, channels, 32, false));
    return KO_OK;
}

std::unique_ptr<KoEncoderBase> OggProvider::CreateEncoder(const KoProviderFormatPtr& record) {
    float quality = 0;
    // The quality is parsed here only as a check: settings of the wrong size or out of range give
    // no encoder, and the encoder parses them again itself.
    if (!record || !ParseOggQuality(record->settings, quality)) return nullptr;
    return std::make_unique<OggEncoder>(*record);
}

KoDecoderList OggProvider::OpenFile(const std::wstring& path, const CoverArtOptions* options) {
    return OpenWith(path, options, false);
}

KoDecoderList OggProvider::OpenFileForList(const std::wstring& path, const CoverArtOptions* options) {
    return OpenWith(path, options, true);
}

namespace {

// The file's Vorbis comments. An ID3v2 tag in front of its pages (which some taggers leave) comes
// first, as the FFmpeg reader takes one in front of Opus and Speex; the comments fill in what it
// lacks.
KoTagPtr OggTag(const std::wstring& path, const CoverArtOptions* options) {
    KoTagPtr comments = ReadOggComments(path, options);
    KoBinaryFile file;
    char head[3] = {};
    // Only a file whose first three bytes read "ID3" is searched for an ID3v2 tag; a short or
    // unreadable file keeps its Vorbis comments alone.
    if (!file.OpenRead(path) || !file.ReadExactAt(0, head, sizeof head) || std::memcmp(head, "ID3", 3) != 0)
        return comments;
    file.Close();
    const KoTagPtr id3 = ReadId3Tag(path, options, false);
    if (!id3 || !id3->Kinds().count(L"id3v2")) return comments;
    id3->MergeFrom(comments);
    return id3;
}

}  // namespace

KoDecoderList OggProvider::OpenWith(const std::wstring& path, const CoverArtOptions* options, bool stated) {
    auto decoder = std::make_shared<OggDecoder>();
    // A failed open returns an empty list, and no path or tag is attached.
    if ((stated ? decoder->OpenStated(path) : decoder->Open(path)) != KO_OK) return {};
    decoder->SetFilePath(path);
    decoder->SetTag(OggTag(path, options));
    return {decoder};
}

KoResult OggProvider::WriteTags(const std::wstring& path, const IKoTagPtr& tag, const std::wstring&) {
    if (!tag) return KO_E_INVALID_ARG;
    KoBinaryFile in;
    if (!in.OpenRead(path)) return KO_E_INVALID_ARG;
    VorbisCommentEditor editor;
    // The editor pulls the file in order; a read error and the end of the file both come back as
    // zero bytes.
    if (!editor.Open([&in](void* buffer, size_t count) {
            const int64_t got = in.Read(buffer, count);
            return got > 0 ? static_cast<size_t>(got) : size_t{0};
        }))
        return KO_E_INVALID_ARG;

    vorbis_comment& comments = editor.Comments();
    // The editor keeps the vendor string apart; the list starts empty.
    vorbis_comment_clear(&comments);
    vorbis_comment_init(&comments);
    for (const std::string& text : VorbisCommentTexts(*tag)) vorbis_comment_add(&comments, text.c_str());
    return RewriteFileThroughTemp(path, [&editor](const KoFileWriter& write) { return editor.Write(write); });
}

void RegisterOggProvider(KoProviderList& list, IKoQueryInterface&) {
    list.push_back(std::make_shared<OggProvider>());
}

bool InstallOggProvider() {
    return KoRegisterProviderKey(L"ogg", &RegisterOggProvider);
}
