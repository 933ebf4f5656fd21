/*
 * Fills IKoTag objects from tags stored in audio files and from cover-art image files found near
 * them. Each reader maps a cue track path to its real file with CueTrackFilePath, creates a fresh
 * tag, and brackets its own parsing with SearchPicturesBefore and SearchPicturesAfter. The
 * cover-art mode thus decides whether folder images are added before or after embedded ones.
 * Because pictures of one type keep insertion order, the earlier source supplies the first
 * picture. ReadApeTags returns one entry per cue sheet track, all sharing one album tag, or else a
 * single entry for the whole file.
 */
#include "providers/tag_readers.h"

#include <dirent.h>
#include <fnmatch.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "ape/ape_tag.h"
#include "ape/ape_text.h"
#include "core/utilities.h"
#include "platform/text.h"
#include "providers/asf_header.h"
#include "providers/binary_file.h"
#include "providers/byte_order.h"
#include "providers/riff_reader.h"
#include "providers/vorbis_comments.h"

namespace {

// LIST and DISP chunks hold a few short texts; anything larger is no tag.
constexpr uint32_t kMaxTagChunkBytes = 16 * 1024 * 1024;

std::string Narrow(const std::wstring& text) {
    return platform::ToUtf8(text);
}

std::wstring AsciiLower(std::wstring text) {
    for (auto& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

// The names in a folder that match a file pattern, in name order; case is ignored as
// the source's own file system ignored it.
std::vector<std::string> MatchFiles(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // FNM_CASEFOLD ignores case, and FNM_PERIOD stops wildcards from matching a leading dot.
        // Hidden files are therefore found only by a pattern that itself starts with a dot.
        if (::fnmatch(pattern.c_str(), e->d_name, FNM_CASEFOLD | FNM_PERIOD) == 0)
            names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    // readdir returns names in no set order. Sorting them bytewise makes the choice of pictures
    // repeatable when maxPerType cuts the list short.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

void SearchPicturesBefore(const std::wstring& path, IKoTag& tag, const CoverArtOptions* options) {
    if (options && (options->mode == kCoverArtFilesOnly || options->mode == kCoverArtFilesThenEmbedded))
        FindCoverArtFile(path, tag, *options);
}

void SearchPicturesAfter(const std::wstring& path, IKoTag& tag, const CoverArtOptions* options) {
    if (options && options->mode == kCoverArtEmbeddedThenFiles) FindCoverArtFile(path, tag, *options);
}

int CueTrackNumberOf(const std::wstring& path) {
    if (!IsCueTrackPath(path)) return 0;
    // Characters 8 and 9 are read as two decimal digits, giving 0 to 99; for example '0' and '7'
    // give 7. Any other path gives 0, which CueSheetToSharedTags takes as every track.
    return (path[8] - L'0') * 10 + (path[9] - L'0');
}

std::wstring UndeclaredFieldText(const uint8_t* bytes, size_t count) {
    const auto* text = reinterpret_cast<const char*>(bytes);
    // The text ends at the first NUL inside the given bytes, so any padding after it is dropped.
    // The character set is chosen by platform::DecodeUndeclared.
    const size_t n = std::find(text, text + count, '\0') - text;
    return platform::DecodeUndeclared(std::string_view(text, n));
}

bool ReadPictureFile(const std::wstring& path, KoByteString& bytes) {
    KoBinaryFile file;
    if (!file.OpenRead(path)) return false;
    const int64_t size = file.Size();
    // A negative size, or one above kMaxPictureFileBytes, is refused before anything is allocated.
    // bytes is assigned only after a full read, so a failure leaves it untouched.
    if (size < 0 || static_cast<uint64_t>(size) > kMaxPictureFileBytes) return false;
    KoByteString data(static_cast<size_t>(size));
    if (!file.ReadExactAt(0, data.data(), data.size())) return false;
    bytes = std::move(data);
    return true;
}

void FindCoverArtFile(const std::wstring& path, IKoTag& tag, const CoverArtOptions& options) {
    static const wchar_t* const kExtensions[] = {L".jpg", L".jpeg", L".png", L".bmp"};
    const std::wstring folder = DirectoryOf(CueTrackFilePath(path));
    // The keys are lowercased full paths. A file found by several patterns, or for several picture
    // types, is added only once, to the first type that found it.
    std::set<std::wstring> added;
    for (const auto& [type, baseName] : options.fileNames) {
        if (type < 0 || type > kPictureTypeMax || !options.typeFlags[static_cast<size_t>(type)]) continue;
        for (const std::wstring& subFolder : options.subFolders) {
            for (const wchar_t* extension : kExtensions) {
                // The limit is checked before each extension and after each added file. Once it is
                // reached, every remaining extension loop for this type breaks at once.
                if (tag.CountPictures(type) >= options.maxPerType) break;
                // Sub-folders are written with either separator.
                std::wstring pattern = folder + subFolder + baseName + extension;
                // After the backslashes are replaced, the folder part is everything up to the last
                // slash and is passed to opendir unchanged. Only the last path part is therefore
                // an fnmatch pattern; wildcards in a sub-folder name are taken literally.
                std::replace(pattern.begin(), pattern.end(), L'\\', L'/');
                const std::wstring patternFolder = DirectoryOf(pattern);
                const std::wstring filePattern = pattern.substr(patternFolder.size());
                for (const std::string& name : MatchFiles(Narrow(patternFolder), Narrow(filePattern))) {
                    const std::wstring full = patternFolder + platform::FromUtf8(name);
                    const std::wstring key = AsciiLower(full);
                    if (added.count(key)) continue;
                    KoByteString bytes;
                    if (!ReadPictureFile(full, bytes)) continue;
                    added.insert(key);
                    tag.AddPicture(type, bytes);
                    if (tag.CountPictures(type) >= options.maxPerType) break;
                }
            }
        }
    }
}

void CueSheetToSharedTags(KoTrackEntries& entries, const CueSheet& sheet, const IKoTagPtr& album,
                          int wanted) {
    const auto& tracks = sheet.tracks;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const CueSheetTrack& t = tracks[i];
        // Track number 0 is skipped. When wanted is nonzero, only that track is produced, for
        // example 3 for a path that names track 3.
        if (t.number == 0 || (wanted != 0 && t.number != wanted)) continue;
        auto own = std::make_shared<KoTag>();
        // The track's value is used when it is present, otherwise the sheet's. An empty result is
        // not set, so the field stays absent rather than empty.
        const auto set = [&](int32_t field, const std::wstring& first, const std::wstring& second = {}) {
            const std::wstring& text = first.empty() ? second : first;
            if (!text.empty()) own->SetText(field, text);
        };
        set(kTagTitle, t.TITLE);
        set(kTagAlbum, sheet.TITLE);
        set(kTagArtist, t.PERFORMER);
        set(kTagAlbumArtist, sheet.PERFORMER);
        set(kTagYear, t.DATE, sheet.DATE);
        set(kTagGenre, t.GENRE, sheet.GENRE);
        set(kTagComment, t.COMMENT, sheet.COMMENT);
        // The total is the number of tracks in the sheet, and it is set before the track number. A
        // plain number such as "3" carries no total of its own and is stored as "03" by
        // KoTag::SetText.
        own->SetText(kTagTotalTracks, std::to_wstring(tracks.size()));
        own->SetText(kTagTrackNumber, std::to_wstring(t.number));
        // Every entry holds the same album pointer, so pictures and kinds added to album after
        // this call still show on each track.
        auto entry = std::make_shared<KoSharedTag>(own, album, MakeCueTrackPath(t.number, sheet.sourcePath));
        // Each track ends where the next one starts. With starts 0, 183.5 and 402, the second
        // track covers 183.5 to 402 and the last covers 402 to 0, which means the end of the
        // source.
        entry->SetRange(t.start, i + 1 < tracks.size() ? tracks[i + 1].start : 0);
        entries.push_back(std::move(entry));
    }
}

// ---- APE tags -------------------------------------------------------------------------

namespace {

void AddApeBinaryPicture(const ApeTagItem& item, int32_t type, IKoTag& tag, const CoverArtOptions* options);

}  // namespace

KoTrackEntries ReadApeTags(const std::wstring& path, const CoverArtOptions* options) {
    auto album = std::make_shared<KoTag>();
    KoTrackEntries result;
    SearchPicturesBefore(path, *album, options);

    const std::wstring file = CueTrackFilePath(path);
    std::unique_ptr<IApeTagSet> set = CreateApeTagSet(file);
    for (int32_t i = 0; const ApeTagItem* item = set->ItemAt(i); ++i) {
        const std::wstring& name = item->Name();
        // Item names are matched without regard to case. The three picture names go to
        // AddApeBinaryPicture, where -1 asks it to take the types from the picture blocks
        // themselves.
        if (EqualsNoCase(name, L"Cover Art (front)")) {
            AddApeBinaryPicture(*item, kPictureFrontCover, *album, options);
        } else if (EqualsNoCase(name, L"Cover Art (back)")) {
            AddApeBinaryPicture(*item, kPictureBackCover, *album, options);
        } else if (EqualsNoCase(name, L"METADATA_BLOCK_PICTURE")) {
            AddApeBinaryPicture(*item, -1, *album, options);
        } else if (EqualsNoCase(name, L"CUESHEET")) {
            // A cue sheet that is not UTF-8 text, or that fails to parse, is ignored; unless
            // another cue sheet yields tracks, the file is then reported as one entry.
            if (!item->IsUtf8Text()) continue;
            CueSheet sheet;
            const auto* value = reinterpret_cast<const char*>(item->Value());
            if (ParseCueSheetText(platform::FromUtf8(std::string_view(value, item->ValueSize())), sheet)) {
                sheet.sourcePath = file;
                CueSheetToSharedTags(result, sheet, album, CueTrackNumberOf(path));
            }
        } else if (item->IsUtf8Text()) {
            // The item name is converted to a narrow string for the field table. Unknown names
            // give -2 and are dropped.
            const int32_t field = TagFieldFromName(WideToAnsiAlloc(name).c_str());
            if (field < 0) continue;
            // Only the first of several NUL-separated values.
            const auto* value = reinterpret_cast<const char*>(item->Value());
            const size_t n = std::find(value, value + item->ValueSize(), '\0') - value;
            const std::wstring text = platform::FromUtf8(std::string_view(value, n));
            // The value is routed through SetTextFromOtherTag for its rule on total fields. An
            // empty first value sets nothing.
            if (!text.empty()) SetTextFromOtherTag(*album, field, text);
        }
    }
    if (set->HasApeTag()) {
        const int32_t version = set->ApeTagVersion();
        album->AddKind(version == 2000 ? L"apev2" : version == 1000 ? L"apev1" : L"ape");
    }
    if (set->HasId3v1()) album->AddKind(L"id3v1");
    // When no cue track is produced, including when the sheet lacks the wanted track, a single
    // entry named after the real file carries the album tag with an empty own tag.
    if (result.empty())
        result.push_back(std::make_shared<KoSharedTag>(std::make_shared<KoTag>(), album, file));
    SearchPicturesAfter(path, *album, options);
    return result;
}

namespace {

void AddApeBinaryPicture(const ApeTagItem& item, int32_t type, IKoTag& tag, const CoverArtOptions* options) {
    if (!WantsEmbeddedPictures(options)) return;
    const auto* value = reinterpret_cast<const char*>(item.Value());
    const size_t size = static_cast<size_t>(item.ValueSize());
    // Each NUL-separated piece is parsed by ParsePictureBlock, which supplies its picture type.
    // Empty pieces and blocks that fail to parse are skipped.
    if (type < 0) {
        // Base64 picture blocks, several separated by 0 bytes.
        size_t start = 0;
        while (start < size) {
            size_t end = start;
            while (end < size && value[end] != '\0') ++end;
            int32_t pictureType = 0;
            KoByteString bytes;
            if (end > start && ParsePictureBlock(pictureType, bytes, value + start, end - start) &&
                CanAddPicture(tag, options, pictureType))
                tag.AddPicture(pictureType, bytes);
            start = end + 1;
        }
        return;
    }
    if (!CanAddPicture(tag, options, type)) return;
    // A file name, a 0 byte, then the image.
    const size_t nul = std::find(value, value + size, '\0') - value;
    // With no NUL, nul equals size; with a NUL as the last byte, no image follows. Both cases add
    // nothing. For "a.jpg\0" followed by 1000 bytes, size is 1006 and the image is bytes 6 to
    // 1005.
    if (nul + 1 >= size) return;
    tag.AddPicture(type, KoByteString(item.Value() + nul + 1, item.Value() + size));
}

}  // namespace

// ---- RIFF WAVE ------------------------------------------------------------------------

void ReadRiffInfoTags(IKoTag& tag, const uint8_t* bytes, size_t count) {
    struct Map {
        const char* id;
        int32_t field;
    };
    // Titles come from DISP chunks; INAM names the album here. ISFT names the software
    // that made the file, as ID3's TSSE does: the encoder, not who encoded it.
    static const Map kMap[] = {{"IART", kTagArtist},      {"ICMT", kTagComment}, {"ICOP", kTagCopyright},
                               {"ICRD", kTagYear},        {"IGNR", kTagGenre},   {"INAM", kTagAlbum},
                               {"ISBJ", kTagTrackNumber}, {"ISFT", kTagEncoder}};
    // The table's ids are distinct, so at most one row matches an item. A repeated IART adds a
    // second artist value, while a repeated ISBJ replaces the track number whenever it parses as a
    // number pair.
    ForEachRiffListItem(bytes, count, [&](const char* id, const uint8_t* data, uint32_t size) {
        for (const Map& m : kMap) {
            if (std::memcmp(id, m.id, 4) != 0) continue;
            const std::wstring text = UndeclaredFieldText(data, size);
            // ISBJ follows the track-number rules of SetText, so "3/10" also sets total tracks.
            if (!text.empty()) tag.SetText(m.field, text);
        }
    });
}

KoTagPtr ReadWavTag(const std::wstring& path, const CoverArtOptions* options) {
    auto tag = std::make_shared<KoTag>();
    KoBinaryFile file;
    // A file that cannot be opened, or that is not RIFF WAVE, gives an empty tag without any
    // folder pictures.
    if (!file.OpenRead(CueTrackFilePath(path))) return tag;
    RiffReader riff(file);
    if (!riff.DescendRiff("WAVE")) return tag;
    SearchPicturesBefore(path, *tag, options);
    RiffChunk chunk;
    bool stop = false;
    while (!stop && riff.Next(chunk)) {
        const bool list = chunk.Is("LIST");
        if (!list && !chunk.Is("DISP")) continue;
        // Oversized chunks are skipped without being read. A short read stops the scan, but what
        // was already found is kept and pictures are still searched afterwards.
        if (chunk.size > kMaxTagChunkBytes) continue;
        KoByteString data(chunk.size);
        if (riff.ReadData(chunk, 0, data.data(), data.size()) != static_cast<int64_t>(data.size())) {
            stop = true;
        } else if (list) {
            // The first four bytes of a LIST chunk are its list type and are skipped unchecked, so
            // the items of any LIST are read against the INFO ids.
            if (data.size() >= 4) ReadRiffInfoTags(*tag, data.data() + 4, data.size() - 4);
        } else if (data.size() > 4 && data[0] == 1 && data[1] == 0 && data[2] == 0 && data[3] == 0) {
            // Only DISP chunks whose first four bytes are the little-endian 32-bit value 1 are
            // read here. The bytes after those four are taken as the title.
            const std::wstring title = UndeclaredFieldText(data.data() + 4, data.size() - 4);
            if (!title.empty()) tag->SetText(kTagTitle, title);
        }
    }
    file.Close();
    SearchPicturesAfter(path, *tag, options);
    return tag;
}

// ---- Windows Media ----------------------------------------------------------------------

namespace {

struct WmMap {
    const wchar_t* name;
    int32_t field;
};

const WmMap kWmAttributeFieldMap[] = {
    {L"Title", kTagTitle},           {L"Author", kTagArtist},
    {L"WM/AlbumTitle", kTagAlbum},   {L"WM/AlbumArtist", kTagAlbumArtist},
    {L"WM/Genre", kTagGenre},        {L"WM/Composer", kTagComposer},
    {L"Description", kTagComment},   {L"Copyright", kTagCopyright},
    {L"WM/ToolName", kTagEncodedBy}, {L"WM/Codec", kTagEncoder},
    {L"WM/Lyrics", kTagLyrics},      {L"WM/TrackNumber", kTagTrackNumber},
    {L"WM/Track", kTagTrackNumber},  {L"WM/Year", kTagYear},
};

uint32_t Dword(const KoByteString& v) {
    return Get32(v.data());
}

void SetWmText(IKoTag& tag, const AsfAttribute& a, int32_t field) {
    // "WM/Track" counts from 0.
    const bool zeroBased = a.name == L"WM/Track";
    if (a.type == kAsfTypeString) {
        std::wstring text = AsfAttributeText(a);
        if (zeroBased) {
            uint64_t n = 0;
            size_t digits = 0;
            // Leading digits are taken until one fails or n reaches 1,000,000, which keeps n below
            // 10,000,000. For example, "4" gives "5", "12a" gives "13", and text with no leading
            // digit gives "1".
            for (; digits < text.size() && text[digits] >= L'0' && text[digits] <= L'9' && n < 1000000;
                 ++digits)
                n = n * 10 + static_cast<uint64_t>(text[digits] - L'0');
            text = std::to_wstring(n + 1);
        }
        if (!text.empty()) tag.SetText(field, text);
    } else if (a.type == kAsfTypeDword && a.value.size() == 4 && field == kTagTrackNumber) {
        // Only numeric track values are taken. Widening to 64 bits lets 0xFFFFFFFF from WM/Track
        // become 4294967296 without wrapping.
        tag.SetText(field, std::to_wstring(uint64_t{Dword(a.value)} + (zeroBased ? 1 : 0)));
    }
}

void AddWmPicture(IKoTag& tag, const AsfAttribute& a, const CoverArtOptions* options) {
    if (!WantsEmbeddedPictures(options) || a.type != kAsfTypeBinary) return;
    AsfPicture picture;
    if (!ParseAsfPicture(a.value, picture)) return;
    const int32_t type = picture.type > kPictureTypeMax ? 0 : picture.type;
    if (CanAddPicture(tag, options, type)) tag.AddPicture(type, picture.data);
}

void ApplyWmAttribute(IKoTag& tag, const AsfAttribute& a, const CoverArtOptions* options) {
    if (a.name == L"WM/Picture") {
        AddWmPicture(tag, a, options);
    } else if (a.name == L"WM/PartOfSet") {
        if (a.type == kAsfTypeString) {
            const std::wstring text = AsfAttributeText(a);
            // The disc text follows the number-pair rules of SetText, so "1/2" also sets total
            // discs.
            if (!text.empty()) tag.SetText(kTagDiscNumber, text);
        }
    } else {
        for (const WmMap& m : kWmAttributeFieldMap) {
            if (a.name == m.name) {
                SetWmText(tag, a, m.field);
                break;
            }
        }
    }
}

}  // namespace

KoTagPtr ReadWmaAttributes(const std::wstring& path, const CoverArtOptions* options) {
    auto tag = std::make_shared<KoTag>();
    const std::wstring file = CueTrackFilePath(path);
    KoBinaryFile probe;
    // The file is opened only to test that it can be read; the attributes are read by path
    // afterwards.
    if (!probe.OpenRead(file)) return tag;
    probe.Close();
    SearchPicturesBefore(path, *tag, options);
    std::vector<AsfAttribute> attributes;
    // With no attributes, the function returns before SearchPicturesAfter, so only pictures from
    // SearchPicturesBefore are kept.
    if (!ReadAsfAttributes(file, attributes) || attributes.empty()) return tag;
    for (const AsfAttribute& a : attributes) ApplyWmAttribute(*tag, a, options);
    SearchPicturesAfter(path, *tag, options);
    return tag;
}
