#include "codecs/cue/cue_provider.h"

#include <algorithm>

#include "codecs/cue/cue_track_decoder.h"
#include "core/utilities.h"
#include "platform/fs.h"
#include "providers/cue_sheet.h"
#include "providers/provider_manager_iface.h"
#include "providers/tag_readers.h"

namespace {

// The file's decoder limited to a track, none when the track does not fit the file. A
// decoder that knows its length goes to the track's sample itself: a track that starts at or
// past the end of the file is left out, and one whose next track would start there runs to
// the end of the file (it still holds the audio up to there). One that does not know its
// length is read up to the track's start (CueTrackDecoder), where a place past the end of the
// stream is found.
std::shared_ptr<KoDecoderBase> TrackOfFile(std::shared_ptr<KoDecoderBase> decoder,
                                           const CueTrackDecoder::Reopen& reopen, double start, double end) {
    if (start < 0 || (end != 0 && start > end)) return nullptr;
    const int64_t total = decoder->GetTotalFrames();
    if (total < 0) return std::make_shared<CueTrackDecoder>(std::move(decoder), reopen, start, end);
    const double rate = decoder->GetOutputFormat().samplesPerSec;
    if (end > 0 && static_cast<int64_t>(end * rate + 0.5) >= total) end = 0;
    return decoder->SetRange(start, end) == KO_OK ? decoder : nullptr;
}

// The audio file opened through the provider manager the program runs now (a track may seek
// back, and open the file again, long after its sheet was opened).
std::shared_ptr<KoDecoderBase> OpenAudio(const std::wstring& path) {
    IKoProviderManager* manager = ProviderKeyManager(L"cue");
    if (!manager) return nullptr;
    const KoDecoderList opened = manager->OpenFile(path, nullptr);
    if (opened.empty()) return nullptr;
    auto decoder = std::dynamic_pointer_cast<KoDecoderBase>(opened.front());
    return decoder && decoder->CanSeek() ? decoder : nullptr;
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
    const std::wstring audioPath = FileNamedIgnoringCase(ListEntryPath(sheet.fileName, sheetPath));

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
    const CueTrackDecoder::Reopen reopen = [audioPath] { return OpenAudio(audioPath); };
    KoDecoderList decoders;
    for (const KoSharedTagPtr& entry : entries) {
        std::shared_ptr<KoDecoderBase> decoder = reopen();
        if (decoder)
            decoder = TrackOfFile(std::move(decoder), reopen, entry->RangeStart(), entry->RangeEnd());
        if (!decoder) continue;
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
