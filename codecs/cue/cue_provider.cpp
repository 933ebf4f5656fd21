#include "codecs/cue/cue_provider.h"

#include <algorithm>

#include "core/utilities.h"
#include "platform/fs.h"
#include "providers/cue_sheet.h"
#include "providers/provider_manager_iface.h"
#include "providers/tag_readers.h"

namespace {

// A track's end, or 0 (to the end of the file) when the next track would start at or
// past the end of the file: the track still holds the audio up to there.
double EndWithin(KoDecoderBase& decoder, double end) {
    const double rate = decoder.GetOutputFormat().samplesPerSec;
    const int64_t total = decoder.GetTotalFrames();
    if (end > 0 && total >= 0 && static_cast<int64_t>(end * rate + 0.5) >= total) return 0;
    return end;
}

}  // namespace

CueProvider::CueProvider() {
    AddFormat(L"cue", L"Cue sheet", kFormatDecode);
}

KoDecoderList CueProvider::OpenFile(const std::wstring& path, const CoverArtOptions* options) {
    const int wanted = CueTrackNumberOf(path);  // 0: every track
    const std::wstring sheetPath = CueTrackFilePath(path);
    IKoProviderManager* manager = ProviderKeyManager(L"cue");
    if (!manager) return {};

    std::string bytes;
    if (!platform::ReadWholeFile(WideToUtf8(sheetPath), bytes, kMaxCueSheetBytes) || bytes.empty()) return {};
    CueSheet sheet;
    if (!ParseCueSheetText(CueSheetTextFromBytes(bytes), sheet) || sheet.tracks.empty()) return {};
    // A sheet naming a sheet would open sheets without end.
    std::wstring extension = PathExtension(sheet.fileName);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; });
    if (extension == L"cue") return {};
    sheet.sourcePath = sheetPath;
    const std::wstring audioPath = ListEntryPath(sheet.fileName, sheetPath);

    // The audio file's own tags serve every track as the album's.
    IKoTagPtr album;
    {
        const KoDecoderList albumOpen = manager->OpenFile(audioPath, options);
        if (!albumOpen.empty() && albumOpen.front()) album = albumOpen.front()->GetTag();
    }
    if (!album) album = std::make_shared<KoTag>();
    album->AddKind(L"cue");

    KoTrackEntries entries;
    CueSheetToSharedTags(entries, sheet, album, wanted);
    KoDecoderList decoders;
    for (const KoSharedTagPtr& entry : entries) {
        const KoDecoderList opened = manager->OpenFile(audioPath, nullptr);
        if (opened.empty()) continue;
        auto decoder = std::dynamic_pointer_cast<KoDecoderBase>(opened.front());
        if (!decoder || !decoder->CanSeek()) continue;
        if (decoder->SetRange(entry->RangeStart(), EndWithin(*decoder, entry->RangeEnd())) != KO_OK) continue;
        entry->GetOwnTag()->AddKind(L"cue");
        decoder->SetTag(entry);
        decoder->SetFilePath(entry->GetName());
        decoders.push_back(std::move(decoder));
    }
    return decoders;
}

void RegisterCueProvider(KoProviderList& list, IKoQueryInterface&) {
    list.push_back(std::make_shared<CueProvider>());
}

bool InstallCueProvider() {
    return KoRegisterProviderKey(L"cue", &RegisterCueProvider);
}
