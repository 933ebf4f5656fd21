// The ID3 tag writer: a provider that decodes and encodes nothing and writes a track's
// tags into an existing file as an ID3v2.3 tag with UTF-16 text at its start and an
// ID3v1.1 record with Windows-1252 text at its end. The file's own ID3 tags are
// replaced, never added to, and the file is rewritten through a temporary file beside
// it, so a failure leaves it as it was. It serves aac, ape, flac, mp3, mpc, tta and wv files.
#pragma once

#include <string>

#include "providers/provider_base.h"
#include "providers/provider_groups.h"

class Id3Provider final : public KoProviderBase {
public:
    Id3Provider();

    KoResult GetVersionText(std::wstring& text) override;
    KoResult DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) override;
    KoResult MakeDefaultSettings(const KoProviderFormatPtr& record) override;
    CodecId GetCodecId() override { return kCodecId3; }
    // KO_E_IO when the file is missing, cannot be read or cannot be rewritten; a
    // missing file is never created.
    KoResult WriteTags(const std::wstring& path, const IKoTagPtr& tag, const std::wstring& key) override;
};

// The registration of the provider key "id3": one Id3Provider.
void RegisterId3Provider(KoProviderList& list, IKoQueryInterface& mgr);

// Installs RegisterId3Provider under "id3"; the program calls it once at start-up,
// before the provider manager loads.
bool InstallId3Provider();
