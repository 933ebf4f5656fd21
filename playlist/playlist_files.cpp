#include "playlist/playlist_files.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <set>

#include "core/interface_ref.h"
#include "core/utilities.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "playlist/item_values.h"
#include "playlist/path_collect.h"
#include "playlist/playlist_mgr.h"
#include "playlist/playlist_proto.h"

namespace {

// Far above any real playlist; larger files are not read.
constexpr uint64_t kMaxPlaylistBytes = 256ull * 1024 * 1024;
// A longer M3U line arrives in pieces, each taken as a line.
constexpr size_t kMaxLineChars = 10239;

constexpr const char kUtf8Bom[] = "\xEF\xBB\xBF";

// The lists being read on this thread, by their resolved paths: a list that
// names itself, directly or through others, is not entered again.
thread_local std::set<std::string> t_listsBeingRead;

class ReadingGuard {
public:
    explicit ReadingGuard(const std::string& path) {
        char* resolved = realpath(path.c_str(), nullptr);
        key_ = resolved ? resolved : path;
        std::free(resolved);
        entered_ = t_listsBeingRead.insert(key_).second;
    }
    ~ReadingGuard() {
        if (entered_) t_listsBeingRead.erase(key_);
    }
    ReadingGuard(const ReadingGuard&) = delete;
    ReadingGuard& operator=(const ReadingGuard&) = delete;
    bool Entered() const { return entered_; }

private:
    std::string key_;
    bool entered_ = false;
};

std::wstring LowerAscii(std::wstring text) {
    for (auto& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

std::wstring Trim(const std::wstring& text) {
    static const wchar_t* const blanks = L" \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::wstring::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A line of a single-byte list: UTF-8 when it is valid UTF-8 (lists written on
// Linux), otherwise Windows-1252 (lists written by Windows programs).
std::wstring DecodeSingleByteLine(std::string_view bytes) {
    bool clean = false;
    std::wstring text =
        platform::Decode(bytes, platform::Encoding::kUtf8, platform::OnInvalid::kStop, &clean);
    if (clean) return text;
    return platform::Decode(bytes, platform::Encoding::kWindows1252);
}

void AppendPieces(std::vector<std::wstring>& lines, const std::wstring& line) {
    if (line.size() <= kMaxLineChars) {
        lines.push_back(line);
        return;
    }
    for (size_t at = 0; at < line.size(); at += kMaxLineChars)
        lines.push_back(line.substr(at, kMaxLineChars));
}

std::vector<std::wstring> SplitM3uText(const std::string& bytes, bool utf8) {
    std::vector<std::wstring> lines;
    std::string_view rest(bytes);
    if (rest.size() >= 2 && static_cast<unsigned char>(rest[0]) == 0xFF &&
        static_cast<unsigned char>(rest[1]) == 0xFE) {
        const std::wstring text = platform::Decode(rest.substr(2), platform::Encoding::kUtf16Le);
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find(L'\n', start);
            if (end == std::wstring::npos) end = text.size();
            AppendPieces(lines, text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    if (rest.substr(0, 3) == kUtf8Bom) {
        rest.remove_prefix(3);
        utf8 = true;
    }
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\n', start);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view line = rest.substr(start, end - start);
        AppendPieces(lines,
                     utf8 ? platform::Decode(line, platform::Encoding::kUtf8) : DecodeSingleByteLine(line));
        start = end + 1;
    }
    return lines;
}

// A line of an ".m3u" list: Windows-1252 when every character fits, else UTF-8,
// which the reader recognises line by line.
std::string EncodeSingleByteLine(const std::wstring& line) {
    bool clean = false;
    std::string bytes =
        platform::Encode(line, platform::Encoding::kWindows1252, platform::OnInvalid::kStop, L'?', &clean);
    if (clean) return bytes;
    return WideToUtf8(line);
}

}  // namespace

void ReadPlaylistFile(PlaylistItemList& out, const std::wstring& path) {
    std::string bytes;
    if (!ReadFileToString(bytes, path, static_cast<uint32_t>(kMaxPlaylistBytes))) return;
    playlist::Playlist message;
    // The older archive form of the 32-bit program is not readable here: no
    // items.
    if (!message.ParseFromString(bytes)) return;
    const PlaylistPtr list = PlaylistFromProto(message);
    for (const auto& entry : list->entries) out.push_back(entry.second);
}

void ReadM3uPlaylist(PlaylistItemList& out, IKoQueryInterface& mgr, const std::wstring& path,
                     const StopTest& stop, bool utf8) {
    const std::string file = WideToUtf8(path);
    ReadingGuard guard(file);
    if (!guard.Entered()) return;
    std::string bytes;
    if (!platform::ReadWholeFile(file, bytes, kMaxPlaylistBytes)) return;

    int state = 0;
    for (const auto& raw : SplitM3uText(bytes, utf8)) {
        if (stop && stop()) break;
        const std::wstring line = Trim(raw);
        if (line.empty()) continue;
        if (state == 0) {
            state = 1;
            if (line == L"#EXTM3U") continue;
        }
        if (state == 1) {
            state = 2;
            if (line.compare(0, 7, L"#EXTINF") == 0) continue;
        }
        if (FileExists(line)) {
            AddPathItems(out, mgr, line, kItemModeDecode, false, stop);
            state = 1;
        } else if (DirectoryExists(line)) {
            ScanFolder(out, mgr, line, stop);
            state = 1;
        }
    }
}

bool WritePlaylistFile(const std::wstring& path, IKoQueryInterface& mgr) {
    auto manager = KoInterfaceRef<IKoPlaylistMgr>(mgr, "KoPlaylistFill").Get();
    Playlist copy;
    manager->GetPlaylistName(manager->GetCurrentPlaylistId(), copy.name);
    const int32_t count = manager->GetItemCount();
    for (int32_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        if (auto item = manager->GetItemAt(i, id)) copy.AddItem(item);
    }

    const std::wstring extension = LowerAscii(PathExtension(path));
    std::string bytes;
    if (extension == L"dzrpl") {
        playlist::Playlist message;
        PlaylistToProto(copy, message);
        if (!message.SerializeToString(&bytes)) return false;
    } else if (extension == L"m3u" || extension == L"m3u8") {
        const bool utf8 = extension == L"m3u8";
        auto line = [&](const std::wstring& text) {
            bytes += utf8 ? WideToUtf8(text) : EncodeSingleByteLine(text);
            bytes += "\r\n";
        };
        if (utf8) bytes = kUtf8Bom;
        line(L"#EXTM3U");
        for (const auto& entry : copy.entries) {
            std::wstring seconds;
            std::wstring source;
            entry.second->GetMeta(MetaType::LengthSeconds, seconds);
            entry.second->GetMeta(MetaType::SourcePath, source);
            line(L"#EXTINF:" + seconds + L"," + GetDisplayArtistTitle(entry.second, L" - "));
            line(source);
        }
    } else {
        return false;
    }
    return platform::WriteWholeFile(WideToUtf8(path), bytes);
}
