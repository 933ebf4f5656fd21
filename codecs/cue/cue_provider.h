// Cue sheets: each track of a sheet becomes a source of its own. Opening a .cue file
// gives one decoder per track, a decoder of the audio file the sheet's FILE names
// (opened through the provider manager like any other file) limited to the track's
// time range, tagged from the sheet over the audio file's own tags, with the cue track
// path as its path; opening a cue track path gives that one track. The provider only
// reads: no encoder, no settings, no tag writing. The FILE name is found as an M3U entry
// is (ListEntryPath), and where that names no file, ignoring the case of its letters
// (FileNamedIgnoringCase), as the file system the sheet was written on did.
#pragma once

#include <string>

#include "providers/provider_base.h"
#include "providers/provider_groups.h"

// Sheets larger than this are refused.
inline constexpr uint64_t kMaxCueSheetBytes = 32768;

class CueProvider final : public KoProviderBase {
public:
    CueProvider();

    CodecId GetCodecId() override { return kCodecCue; }
    // Empty for anything that is not a readable sheet with a usable audio file; a track
    // whose audio cannot be opened or limited to its range is left out.
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options) override;
};

// The registration of the provider key "cue": adds one CueProvider.
void RegisterCueProvider(KoProviderList& list, IKoQueryInterface& mgr);
// Installs RegisterCueProvider under "cue"; called once at start-up.
bool InstallCueProvider();
