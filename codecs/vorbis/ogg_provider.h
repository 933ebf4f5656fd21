// The Ogg Vorbis format: reads Ogg Vorbis files through vorbisfile (OggDecoder), writes
// them through oggenc (OggEncoder), answers the output settings questions from
// ogg_settings.h, and rewrites the comment header of existing files through the
// Vorbis comment editor into a temporary file renamed over the original. A file's tags are
// its Vorbis comments over an ID3v2 tag that a tagger left in front of its pages.
#pragma once

#include <memory>
#include <string>

#include "providers/provider_base.h"
#include "providers/provider_groups.h"

class OggProvider final : public KoProviderBase {
public:
    OggProvider();

    KoResult GetVersionText(std::wstring& text) override;
    KoResult DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) override;
    // A record without a format gets 44100 Hz stereo 32-bit float; a format Vorbis
    // output cannot carry is refused and left as it was.
    KoResult MakeDefaultSettings(const KoProviderFormatPtr& record) override;
    CodecId GetCodecId() override { return kCodecOggVorbis; }
    // Twelve presets (qualities -1 to 10) per format; without a format, those of every
    // rate of the table with 1 to 8 channels.
    KoResult EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) override;
    std::unique_ptr<KoEncoderBase> CreateEncoder(const KoProviderFormatPtr& record) override;
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options) override;
    // From the file's headers and its links' first and last pages (OggDecoder::OpenStated).
    KoDecoderList OpenFileForList(const std::wstring& path, const CoverArtOptions* options) override;
    // Replaces every comment of the file's first Vorbis stream (the vendor string
    // stays) by the tag's fields. KO_E_INVALID_ARG when the file cannot be read or is
    // no Ogg Vorbis stream the editor accepts, KO_E_IO for the temporary file or the
    // final move, KO_E_CODEC when the new stream cannot be written. A failure leaves
    // the file as it was.
    KoResult WriteTags(const std::wstring& path, const IKoTagPtr& tag, const std::wstring& key) override;

private:
    KoDecoderList OpenWith(const std::wstring& path, const CoverArtOptions* options, bool stated);
};

// The registration of the provider key "ogg".
void RegisterOggProvider(KoProviderList& list, IKoQueryInterface& mgr);

// Installs RegisterOggProvider under "ogg"; the program calls it once at start-up,
// before the provider manager loads.
bool InstallOggProvider();
