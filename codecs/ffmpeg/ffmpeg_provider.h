// The FFmpeg provider: opens, for decoding only, every file type of its list through
// the run-time-loaded FFmpeg libraries (FfmpegDecoder). It is asked last for each
// extension, after the format's own provider, so it serves what no other provider
// opens: WavPack, TTA, Speex, WMA, AAC, Opus and the rest. Without FFmpeg it opens
// nothing. No encoder, no settings, no tag writing.
#pragma once

#include <string>

#include "providers/provider_base.h"
#include "providers/provider_groups.h"

class FfmpegProvider final : public KoProviderBase {
public:
    FfmpegProvider();

    CodecId GetCodecId() override { return kCodecFfmpeg; }
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options) override;
    // An Ogg file from its headers and its links' first and last pages (FfmpegDecoder::OpenStated).
    KoDecoderList OpenFileForList(const std::wstring& path, const CoverArtOptions* options) override;

private:
    KoDecoderList OpenWith(const std::wstring& path, const CoverArtOptions* options, bool stated);
};

// The registration of the provider key "ffmpeg": adds one FfmpegProvider, whether or
// not the libraries are loaded.
void RegisterFfmpegProvider(KoProviderList& list, IKoQueryInterface& mgr);
// Installs RegisterFfmpegProvider under "ffmpeg"; called once at start-up.
bool InstallFfmpegProvider();
