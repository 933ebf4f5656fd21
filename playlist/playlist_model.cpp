#include "playlist/playlist_model.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <cwchar>

#include "core/utilities.h"
#include "playlist/value_format.h"

namespace {

std::atomic<int32_t> g_nextItemId{1};

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeUnixOffset = 11644473600LL;

}  // namespace

int32_t PeekNextItemId() {
    return g_nextItemId.load();
}
void SetNextItemIdForTesting(int32_t next) {
    g_nextItemId.store(next);
}

bool PlaylistItem::GetMeta(MetaType kind, std::wstring& out) const {
    auto it = meta.find(kind);
    if (it == meta.end()) return false;
    out = it->second;
    return true;
}

bool PlaylistItem::GetMetaResolved(MetaType kind, std::wstring& out) const {
    auto first = [&](std::initializer_list<MetaType> kinds) {
        for (MetaType k : kinds)
            if (GetMeta(k, out)) return true;
        return false;
    };
    switch (kind) {
        case MetaType::Title:
            return first({MetaType::Title, MetaType::FileNameExt, MetaType::FileName});
        case MetaType::Artist:
            return first({MetaType::TrackArtist, MetaType::AlbumArtist, MetaType::Composer});
        case MetaType::AlbumArtist:
            return first({MetaType::AlbumArtist, MetaType::TrackArtist, MetaType::Composer});
        default:
            return GetMeta(kind, out);
    }
}

bool PlaylistItem::HasTech(const std::string& key) const {
    for (const auto& pair : tech)
        if (pair.first == key) return true;
    return false;
}

void PlaylistItem::SetTech(const std::string& key, const std::string& value) {
    if (key.empty()) return;
    for (auto& pair : tech) {
        if (pair.first == key) {
            pair.second = value;
            return;
        }
    }
    tech.emplace_back(key, value);
}

void PlaylistItem::SetTechInt64(const std::string& key, int64_t value) {
    const std::wstring text = IntToWide(value);
    SetTech(key, std::string(text.begin(), text.end()));
}

void PlaylistItem::EraseTech(const std::string& key) {
    for (auto it = tech.begin(); it != tech.end(); ++it) {
        if (it->first == key) {
            tech.erase(it);
            return;
        }
    }
}

void PlaylistItem::SetIfNotEmpty(MetaType kind, const std::wstring& text) {
    if (!text.empty()) meta[kind] = text;
}

void PlaylistItem::SetLength(double seconds) {
    const int64_t n = TruncateToInt64(seconds + 0.5);
    SetIfNotEmpty(MetaType::LengthHms, FormatDuration(n));
    SetIfNotEmpty(MetaType::LengthHmsMs, FormatDurationMs(seconds));
    SetIfNotEmpty(MetaType::LengthSeconds, IntToWide(n));
    SetIfNotEmpty(MetaType::LengthSecondsFloat, DoubleToWide(seconds));
}

void PlaylistItem::SetBitrate(double kbps) {
    SetIfNotEmpty(MetaType::Bitrate, IntToWide(TruncateToInt64(kbps + 0.5)) + L" kbps");
    SetIfNotEmpty(MetaType::BitrateFloat, DoubleToWide(kbps));
}

void PlaylistItem::SetFileName(const std::wstring& path) {
    const std::wstring fp = CueTrackFilePath(path);
    if (!PathFileName(fp).empty()) {
        SetIfNotEmpty(MetaType::FileName, PathFileTitle(fp));
        SetIfNotEmpty(MetaType::FileNameExt, PathFileName(fp));
    }
    SetIfNotEmpty(MetaType::FilePath, fp);
    SetIfNotEmpty(MetaType::SourcePath, path);
    if (IsCueTrackPath(path)) SetIfNotEmpty(MetaType::Subsong, SubsongText(path));
}

void PlaylistItem::SetFileSize(int64_t bytes) {
    SetIfNotEmpty(MetaType::FileSizeBytes, IntToWide(bytes));
    SetIfNotEmpty(MetaType::FileSizeText, FormatFileSize(bytes));
}

void PlaylistItem::SetFileTime(int64_t fileTime) {
    SetIfNotEmpty(MetaType::FileTimeRaw, IntToWide(fileTime));
    if (fileTime < 0) return;
    const time_t seconds = static_cast<time_t>(fileTime / 10000000 - kFileTimeUnixOffset);
    struct tm local {};
    if (!localtime_r(&seconds, &local)) return;
    // The user's date and time formats come from the C library's time locale.
    wchar_t date[100];
    wchar_t time[100];
    const size_t dateLen = std::wcsftime(date, 100, L"%x", &local);
    const size_t timeLen = std::wcsftime(time, 100, L"%X", &local);
    if (dateLen == 0 || timeLen == 0) return;
    const std::wstring d(date, dateLen);
    const std::wstring t(time, timeLen);
    SetIfNotEmpty(MetaType::CreatedTime, t);
    SetIfNotEmpty(MetaType::CreatedDate, d);
    SetIfNotEmpty(MetaType::CreatedDateTime, d + L" " + t);
}

PlaylistItemPtr Playlist::GetItem(int32_t index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return entries[static_cast<size_t>(index)].second;
}

uint32_t Playlist::GetItemId(int32_t index) const {
    if (index < 0 || index >= Count()) return 0;
    return entries[static_cast<size_t>(index)].first;
}

int32_t Playlist::IndexOfId(uint32_t itemId) const {
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].first == itemId) return static_cast<int32_t>(i);
    return -1;
}

int32_t Playlist::AddItem(const PlaylistItemPtr& item) {
    if (!item) return -1;
    int32_t id = g_nextItemId.load();
    do {
        if (id == INT32_MAX) return -1;
    } while (!g_nextItemId.compare_exchange_weak(id, id + 1));
    entries.emplace_back(static_cast<uint32_t>(id), item);
    if (entries.size() == 1) {
        currentIndex = 0;
        return 0;
    }
    return Count() - 1;
}

bool Playlist::RemoveAt(int32_t index) {
    if (index < 0 || index >= Count()) return false;
    entries.erase(entries.begin() + index);
    if (currentIndex >= index) --currentIndex;
    if (currentIndex == -1 && !entries.empty()) currentIndex = 0;
    return true;
}

int32_t Playlist::NextIndex(Navigation mode) const {
    const int32_t count = Count();
    if (count == 0) return -1;
    switch (mode) {
        case Navigation::Random: {
            if (count == 1) return currentIndex;
            int32_t draw = currentIndex;
            for (int i = 0; i < 10; ++i) {
                draw = std::rand() % count;
                if (draw != currentIndex) break;
            }
            return draw;
        }
        case Navigation::InOrder:
        case Navigation::Loop:
            if (mode == Navigation::InOrder && currentIndex == count - 1) return -1;
            return static_cast<int32_t>((static_cast<uint32_t>(currentIndex) + 1u) %
                                        static_cast<uint32_t>(count));
        case Navigation::None:
            return -1;
        default:
            return currentIndex;
    }
}

int32_t Playlist::PreviousIndex(Navigation mode) const {
    const int32_t count = Count();
    if (count == 0) return -1;
    switch (mode) {
        case Navigation::Random:
        case Navigation::None:
            return -1;
        case Navigation::InOrder:
        case Navigation::Loop:
            if (mode == Navigation::Loop && currentIndex == 0) return count - 1;
            return currentIndex - 1;
        default:
            return currentIndex;
    }
}
