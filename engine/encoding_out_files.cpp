#include "engine/encoding_out_files.h"

#include "core/language.h"
#include "core/settings.h"
#include "engine/encoding_constants.h"
#include "playlist/item_meta.h"

namespace {

struct PlaceholderRow {
    int kind;
    int group;  // 4: not offered
};

// The kinds the template dialog offers, by group, in the order it lists them.
constexpr PlaceholderRow kPlaceholderRows[] = {
    {0, 0},    {1, 0},    {2, 0},    {3, 0},    {4, 0},    {6, 0},    {7, 0},    {8, 0},
    {9, 0},    {10, 0},   {11, 0},   {12, 0},   {1001, 1}, {1002, 1}, {1003, 1}, {1021, 1},
    {1022, 1}, {1009, 1}, {1010, 1}, {1011, 1}, {1012, 1}, {1013, 1}, {1004, 2}, {1005, 2},
    {1006, 2}, {1007, 2}, {1008, 2}, {1014, 3}, {1015, 3}, {1018, 3}, {1019, 3}, {1020, 3},
    {1024, 3}, {1025, 3}, {1026, 3}, {1016, 4}, {1017, 4}, {13, 4},   {5, 4},    {1023, 4},
};
constexpr int kGroupNotOffered = 4;

const wchar_t* const kPresetPatterns[] = {
    L"<Artist>\\[<Date> - ]<Album>\\[<Track Number>. ]<Title>",
    L"[<Artist> - ][<Date> - ]<Album>\\[<Track Number>. ]<Title>",
    L"[<Date> - ]<Album>\\[<Track Number>. ][<Artist> - ]<Title>",
    L"[<Track Number>. ][<Artist> - ]<Title>",
    L"[<Track Number>. ]<Title>",
};

// A registry text cannot hold a NUL, so this default tells an absent value from an empty one.
const std::wstring kAbsent(1, L'\0');

size_t Utf8Length(wchar_t c) {
    const auto u = static_cast<uint32_t>(c);
    if (u < 0x80) return 1;
    if (u < 0x800) return 2;
    if (u < 0x10000) return 3;
    return 4;
}

// The template with each "/" outside its tags turned into a backslash: on this system "/" is how a
// user writes a folder. Only the template's own "/" becomes one; a "/" in a tag's value is still
// dropped, so no tag makes a folder with it. A tag is "<", at least one character, then the first
// ">", as the template grammar reads it.
std::wstring TemplateFolders(std::wstring templ) {
    for (size_t i = 0; i < templ.size(); ++i) {
        if (templ[i] == L'/') {
            templ[i] = L'\\';
        } else if (templ[i] == L'<') {
            if (const size_t close = templ.find(L'>', i + 2); close != std::wstring::npos) i = close;
        }
    }
    return templ;
}

}  // namespace

std::wstring SanitizeFileName(const std::wstring& text, const std::wstring& kept) {
    static const std::wstring unsafe = L"<>:\"/\\|?*";
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        if (static_cast<uint32_t>(c) < 32) continue;
        if (unsafe.find(c) != std::wstring::npos && kept.find(c) == std::wstring::npos) continue;
        out += c;
    }
    return out;
}

std::wstring CutToUtf8Bytes(const std::wstring& text, size_t maxBytes) {
    size_t bytes = 0;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const size_t len = Utf8Length(text[i]);
        if (bytes + len > maxBytes) break;
        bytes += len;
    }
    return text.substr(0, i);
}

std::wstring ContainedRelativePath(const std::wstring& name, size_t maxPartBytes) {
    std::wstring out;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) end = name.size();
        std::wstring part = CutToUtf8Bytes(name.substr(start, end - start), maxPartBytes);
        if (!part.empty() && part != L"." && part != L"..") {
            if (!out.empty()) out += L'/';
            out += part;
        }
        start = end + 1;
    }
    return out;
}

EncodingOutFiles::EncodingOutFiles(IKoQueryInterface& mgr) : mgr_(mgr) {
    auto settings = KoInterfaceRef<IKoProgramSettings>(mgr_, kScopeEncodingOutFiles).Get();
    pattern_ = settings->GetString(kKeyOutFilesPattern, kAbsent);
    if (pattern_ == kAbsent) pattern_ = settings->GetString(kKeyOutFilesNamingPattern, kDefaultNamingPattern);
}

void EncodingOutFiles::GetPlaceholderGroups(KoPlaceholderGroups& groups) {
    groups.clear();
    auto language = KoInterfaceRef<IKoMultiLanguage>(mgr_, kScopeEncodingOutFiles).Get();
    auto text = [&](int id, const wchar_t* def) {
        std::wstring t = language->FormatText(id, def);
        return t.empty() ? std::wstring(def) : t;  // without a language service, English
    };
    groups[0].first.clear();
    groups[1].first = text(kTextGroupSourceAudio, kDefGroupSourceAudio);
    groups[2].first = text(kTextGroupSourceCodec, kDefGroupSourceCodec);
    groups[3].first = text(kTextGroupSourceFile, kDefGroupSourceFile);
    for (const auto& row : kPlaceholderRows) {
        if (row.group == kGroupNotOffered) continue;
        groups[row.group].second.push_back(static_cast<MetaType>(row.kind));
    }
}

bool EncodingOutFiles::MakeOutputName(const PlaylistItemPtr& item, std::wstring& name) {
    std::wstring text;
    if (!KoInterfaceRef<IKoPlaylistItemMeta>(mgr_, kScopeEncodingOutFiles)
             .Get()
             ->FormatTemplate(TemplateFolders(pattern_), item, text))
        return false;
    text = SanitizeFileName(text, L"\\");
    std::wstring collapsed;  // every run of backslashes becomes one
    for (wchar_t c : text)
        if (c != L'\\' || collapsed.empty() || collapsed.back() != L'\\') collapsed += c;
    text = std::move(collapsed);
    if (!text.empty() && text.front() == L'\\') text.erase(0, 1);
    if (!text.empty() && text.back() == L'\\') text.pop_back();
    // Tag text must not lead the output, or the folders made for it, out of the
    // destination: "." and ".." parts go, and no part is longer than a file name can be.
    name = ContainedRelativePath(text);
    return true;
}

void EncodingOutFiles::GetPresetPatterns(std::list<std::wstring>& patterns) {
    patterns.clear();
    for (const wchar_t* preset : kPresetPatterns) patterns.emplace_back(preset);
}

void EncodingOutFiles::SetPattern(const std::wstring& pattern) {
    if (pattern == pattern_) return;
    pattern_ = pattern;
    KoInterfaceRef<IKoProgramSettings>(mgr_, kScopeEncodingOutFiles)
        .Get()
        ->SetString(kKeyOutFilesPattern, pattern_);
    patternChanged_(pattern_);
}

boost::signals2::connection EncodingOutFiles::ConnectPatternChanged(
    const PatternChangedSignal::slot_type& slot, Position at) {
    return patternChanged_.connect(slot, at);
}
