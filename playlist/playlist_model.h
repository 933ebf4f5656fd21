// The in-memory form of the user's tracks: PlaylistItem (one track's texts by kind,
// its item type and technical flags), Playlist (entries under process-unique item
// ids, a current entry and a name) and the navigation rule that picks the next or
// previous entry. No locks: playlists live on the UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The kinds of text an item carries: 0..13 from the source's tags, 1001..1026 from the
// file and the decoder (several of them only through the derived-value setters).
enum class MetaType : int32_t {
    Title = 0,
    Artist = 1,  // never stored; resolved from TrackArtist, AlbumArtist, Composer
    AlbumArtist = 2,
    Album = 3,
    TrackArtist = 4,
    Reserved5 = 5,
    Composer = 6,
    Genre = 7,
    TrackNumber = 8,
    TotalTracks = 9,
    DiscNumber = 10,
    TotalDiscs = 11,
    Date = 12,
    Comment = 13,
    Channels = 1001,
    BitsPerSample = 1002,
    SampleRate = 1003,
    Codec = 1004,
    Encoding = 1005,
    TagType = 1006,
    EncodedBy = 1007,
    Encoder = 1008,
    LengthHms = 1009,
    LengthHmsMs = 1010,
    LengthSeconds = 1011,
    LengthSecondsFloat = 1012,
    LengthSamples = 1013,
    FileName = 1014,
    FileNameExt = 1015,
    FilePath = 1016,
    SourcePath = 1017,
    Subsong = 1018,
    FileSizeBytes = 1019,
    FileSizeText = 1020,
    Bitrate = 1021,
    BitrateFloat = 1022,
    FileTimeRaw = 1023,
    CreatedDateTime = 1024,
    CreatedDate = 1025,
    CreatedTime = 1026,
};

// How playback moves through a playlist.
enum class Navigation : int32_t {
    InOrder = 0,    // following entry, stop after the last
    Loop = 1,       // following entry, wrap to the first
    RepeatOne = 2,  // the same entry again
    Random = 3,
    None = 4,  // no next and no previous entry
};

// Item types the program knows.
constexpr int32_t kItemTypeFile = 2;
constexpr int32_t kItemTypeStream = 512;

struct PlaylistItem {
    explicit PlaylistItem(int32_t type) : itemType(type) {}

    std::map<MetaType, std::wstring> meta;
    const int32_t itemType;
    std::vector<std::pair<std::string, std::string>> tech;

    bool GetMeta(MetaType kind, std::wstring& out) const;
    // GetMeta with the fallbacks of the derived kinds Title, Artist and AlbumArtist.
    bool GetMetaResolved(MetaType kind, std::wstring& out) const;

    bool HasTech(const std::string& key) const;
    void SetTech(const std::string& key, const std::string& value);
    void SetTechInt64(const std::string& key, int64_t value);
    void EraseTech(const std::string& key);

    // Derived-value setters: each writes its kinds only when their text is not empty.
    void SetLength(double seconds);
    void SetBitrate(double kbps);
    void SetFileName(const std::wstring& path);
    void SetFileSize(int64_t bytes);
    // A FILETIME: 100-ns units since 1601-01-01 UTC.
    void SetFileTime(int64_t fileTime);

private:
    void SetIfNotEmpty(MetaType kind, const std::wstring& text);
};

using PlaylistItemPtr = std::shared_ptr<PlaylistItem>;

class Playlist {
public:
    using Entry = std::pair<uint32_t, PlaylistItemPtr>;

    Playlist() = default;

    PlaylistItemPtr GetItem(int32_t index) const;
    uint32_t GetItemId(int32_t index) const;
    int32_t IndexOfId(uint32_t itemId) const;
    // Appends under a fresh item id; the new index, or -1 when the ids are exhausted.
    int32_t AddItem(const PlaylistItemPtr& item);
    bool RemoveAt(int32_t index);
    int32_t Count() const { return static_cast<int32_t>(entries.size()); }

    // The entry that navigation under the mode reaches from the current one; negative
    // for none. Random mode draws anew on every call.
    int32_t NextIndex(Navigation mode) const;
    int32_t PreviousIndex(Navigation mode) const;

    std::vector<Entry> entries;
    int32_t currentIndex = -1;
    std::wstring name;
};

using PlaylistPtr = std::shared_ptr<Playlist>;

// The process-wide item id counter (ids are never stored). Tests move it near its end.
int32_t PeekNextItemId();
void SetNextItemIdForTesting(int32_t next);
