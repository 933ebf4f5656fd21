/*
 * Reads and writes playlist files. ReadPlaylistFile tries the current message form first and then
 * the older archive form. ReadM3uPlaylist walks the trimmed lines with a small state machine and
 * hands each existing file or folder to path_collect, which can call back in for nested lists. The
 * thread-local set kept by ReadingGuard stops a list from being re-entered. WritePlaylistFile
 * copies the manager's current playlist and serialises it in the form the extension selects.
 */
#include "playlist/playlist_files.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include "core/interface_ref.h"
#include "core/utilities.h"
#include "platform/fs.h"
#include "platform/store_report.h"
#include "platform/text.h"
#include "playlist/item_values.h"
#include "playlist/legacy_playlists.h"
#include "playlist/m3u_text.h"
#include "playlist/path_collect.h"
#include "playlist/playlist_mgr.h"
#include "playlist/playlist_proto.h"

namespace {

// Far above any real playlist; larger files are not read.
constexpr uint64_t kMaxPlaylistBytes = 256ull * 1024 * 1024;

// The lists being read on this thread, by their resolved paths: a list that
// names itself, directly or through others, is not entered again.
thread_local std::set<std::string> t_listsBeingRead;

class ReadingGuard {
public:
    explicit ReadingGuard(const std::string& path) {
        // The key is the resolved path, so "dir/../a.m3u" and "a.m3u" meet in the set. When
        // realpath fails, the path as given is used.
        char* resolved = realpath(path.c_str(), nullptr);
        key_ = resolved ? resolved : path;
        std::free(resolved);
        // Only the guard that inserted the key erases it, so a refused nested guard leaves the
        // outer reader's entry in place.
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

}  // namespace

void ReadPlaylistFile(PlaylistItemList& out, const std::wstring& path) {
    std::string bytes;
    const std::string file = WideToUtf8(path);
    // 256 MiB fits in uint32_t, so the cast keeps the limit intact.
    if (!ReadFileToString(bytes, path, static_cast<uint32_t>(kMaxPlaylistBytes))) {
        platform::ReportStoreProblem(platform::StoreProblem::kPlaylistUnreadable, file,
                                     platform::StoreDetail(platform::StoreCause::kCannotOpen));
        return;
    }
    // Read items get their ids when a playlist takes them, not here.
    playlist::Playlist message;
    if (message.ParseFromString(bytes)) {
        for (const auto& item : message.items()) out.push_back(PlaylistItemFromProto(item));
        return;
    }
    std::vector<PlaylistItemPtr> older;
    // The archive form is tried only when the message does not parse.
    if (!ReadLegacyPlaylistFile(bytes, older)) {
        platform::ReportStoreProblem(platform::StoreProblem::kPlaylistUnreadable, file);
        return;
    }
    out.insert(out.end(), older.begin(), older.end());
}

void ReadM3uPlaylist(PlaylistItemList& out, IKoQueryInterface& mgr, const std::wstring& path,
                     const StopTest& stop, bool utf8) {
    const std::string file = WideToUtf8(path);
    ReadingGuard guard(file);
    if (!guard.Entered()) return;
    std::string bytes;
    // Unlike an own playlist file, an unreadable M3U list adds nothing and is not reported.
    if (!platform::ReadWholeFile(file, bytes, kMaxPlaylistBytes)) return;
    // Relative entries lie in the list's own folder, wherever the program was started.
    std::wstring list = path;
    if (!IsAbsolutePath(list)) {
        std::error_code error;
        // The list's path is made absolute against the current directory.
        list = Utf8ToWide(std::filesystem::absolute(std::filesystem::path(file), error).string());
        if (error) return;
    }

    // State 0 waits for the first non-blank line, and state 1 allows one #EXTINF. For "#EXTM3U",
    // "#EXTINF:215,A - B", "a.mp3", the states go 0 to 1 (header skipped), 1 to 2 (info skipped),
    // and back to 1 after a.mp3 is added.
    int state = 0;
    for (const auto& raw : SplitM3uText(bytes, utf8)) {
        if (stop && stop()) break;
        const std::wstring line = Trim(raw);
        if (line.empty()) continue;
        if (state == 0) {
            state = 1;
            // The header is optional: another first line is checked next as an #EXTINF line.
            if (line == L"#EXTM3U") continue;
        }
        if (state == 1) {
            state = 2;
            if (line.compare(0, 7, L"#EXTINF") == 0) continue;
        }
        // A cue track path names a track of a sheet, never a file of its own.
        std::wstring entry;
        // Any other line is resolved by ListEntryPath against the absolute list path. Lines naming
        // nothing that exists, such as other "#" directives, add nothing and keep state 2.
        if (!M3uFileUriPath(line, entry)) entry = IsCueTrackPath(line) ? line : ListEntryPath(line, list);
        if (FileExists(entry)) {
            AddPathItems(out, mgr, entry, kItemModeDecode, false, stop);
            state = 1;
        } else if (DirectoryExists(entry)) {
            ScanFolder(out, mgr, entry, stop);
            state = 1;
        }
    }
}

bool WritePlaylistFile(const std::wstring& path, IKoQueryInterface& mgr) {
    auto manager = KoInterfaceRef<IKoPlaylistMgr>(mgr, "KoPlaylistFill").Get();
    Playlist copy;
    manager->GetPlaylistName(manager->GetCurrentPlaylistId(), copy.name);
    const int32_t count = manager->GetItemCount();
    // The copy keeps the manager's ids: it only carries the items to the writer.
    for (int32_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        if (auto item = manager->GetItemAt(i, id)) copy.entries.emplace_back(id, item);
    }
    // The copy's current index is 0 whenever it has entries.
    if (!copy.entries.empty()) copy.currentIndex = 0;

    const std::wstring extension = LowerAscii(PathExtension(path));
    std::string bytes;
    if (extension == L"dzrpl") {
        playlist::Playlist message;
        PlaylistToProto(copy, message);
        if (!message.SerializeToString(&bytes)) return false;
    } else if (extension == L"m3u" || extension == L"m3u8") {
        const bool utf8 = extension == L"m3u8";
        auto line = [&](const std::wstring& text) {
            bytes += EncodeM3uLine(text, utf8);
            bytes += "\r\n";
        };
        // Only ".m3u8" output starts with the UTF-8 mark.
        if (utf8) bytes = kM3uUtf8Bom;
        line(L"#EXTM3U");
        for (const auto& entry : copy.entries) {
            std::wstring seconds;
            std::wstring source;
            entry.second->GetMeta(MetaType::LengthSeconds, seconds);
            entry.second->GetMeta(MetaType::SourcePath, source);
            // This gives, for example, "#EXTINF:215,Artist - Title"; the seconds are empty when
            // the item has no length.
            line(L"#EXTINF:" + seconds + L"," + GetDisplayArtistTitle(entry.second, L" - "));
            line(M3uPathLine(source));
        }
    } else {
        // An unknown extension writes nothing and returns false.
        return false;
    }
    return platform::WriteWholeFile(WideToUtf8(path), bytes);
}
