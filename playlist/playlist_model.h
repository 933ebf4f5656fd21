// The in-memory form of the user's tracks: PlaylistItem (one track's texts by kind,
// its item type and technical flags), Playlist (entries under process-unique item
// ids, a current entry and a name) and the navigation rule that picks the next or
// previous entry. No locks: playlists live on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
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

// An item's texts by kind, iterated in the order of the kinds. A library holds tens of
// thousands of items, each with some twenty texts, so they are kept compact: one block
// of exactly the size needed holds an index (each kind with the end of its text) and
// then every text, each character as a base-128 number, so that any wide text comes
// back exactly as it was set. Reading by index (`meta[kind]`) never adds a kind;
// assigning to it does.
class MetaTexts {
public:
    using value_type = std::pair<MetaType, std::wstring>;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = MetaTexts::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = value_type;

        // Holds the pair that `->` points to.
        struct Arrow {
            value_type pair;
            const value_type* operator->() const { return &pair; }
        };

        const_iterator() = default;
        value_type operator*() const { return texts_->At(index_); }
        Arrow operator->() const { return {texts_->At(index_)}; }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }
        bool operator!=(const const_iterator& other) const { return index_ != other.index_; }

    private:
        friend class MetaTexts;
        const_iterator(const MetaTexts* texts, size_t index) : texts_(texts), index_(index) {}
        const MetaTexts* texts_ = nullptr;
        size_t index_ = 0;
    };
    using iterator = const_iterator;

    // `meta[kind]`: reads as the kind's text (empty when it has none), and sets it when
    // assigned to.
    class Ref {
    public:
        Ref& operator=(const std::wstring& text) {
            texts_.Set(kind_, text);
            return *this;
        }
        Ref& operator=(const wchar_t* text) { return *this = std::wstring(text ? text : L""); }
        Ref& operator=(const Ref& other) { return *this = other.Text(); }
        operator std::wstring() const { return Text(); }
        std::wstring Text() const {
            std::wstring text;
            texts_.Get(kind_, text);
            return text;
        }
        friend bool operator==(const Ref& a, const std::wstring& b) { return a.Text() == b; }
        friend bool operator==(const Ref& a, const wchar_t* b) { return b && a.Text() == b; }

    private:
        friend class MetaTexts;
        Ref(MetaTexts& texts, MetaType kind) : texts_(texts), kind_(kind) {}
        MetaTexts& texts_;
        MetaType kind_;
    };

    MetaTexts() = default;
    MetaTexts(const MetaTexts& other);
    MetaTexts& operator=(const MetaTexts& other);
    MetaTexts(MetaTexts&& other) noexcept;
    MetaTexts& operator=(MetaTexts&& other) noexcept;
    ~MetaTexts() = default;

    bool Get(MetaType kind, std::wstring& out) const;
    bool Has(MetaType kind) const;
    // Adds the kind or replaces its text; an empty text is a text as well.
    void Set(MetaType kind, const std::wstring& text);
    // Adds the kind only when it has no text yet; true when it was added.
    bool emplace(MetaType kind, const std::wstring& text);
    // Removes the kind; the number of texts removed (0 or 1).
    size_t erase(MetaType kind);

    Ref operator[](MetaType kind) { return Ref(*this, kind); }
    const_iterator find(MetaType kind) const;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, count_}; }
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }

    friend bool operator==(const MetaTexts& a, const MetaTexts& b);
    friend bool operator!=(const MetaTexts& a, const MetaTexts& b) { return !(a == b); }

private:
    // One index entry: a kind and where its text ends among the text bytes (it starts
    // where the one before ends).
    struct Entry {
        int32_t kind;
        uint32_t end;
    };
    static constexpr size_t kEntryBytes = 8;
    static size_t BlockSize(size_t count, size_t textBytes) { return count * kEntryBytes + textBytes; }

    Entry EntryAt(size_t index) const;
    const uint8_t* Text() const { return block_.get() + count_ * kEntryBytes; }
    size_t TextBegin(size_t index) const { return index == 0 ? 0 : EntryAt(index - 1).end; }
    value_type At(size_t index) const;
    // The first entry whose kind is not below `kind`.
    size_t LowerBound(MetaType kind) const;
    bool Found(size_t at, MetaType kind) const;
    std::wstring Decode(size_t index) const;
    // Makes the block anew with the entry at `at` replaced (or inserted, or removed when
    // `text` is null).
    void Rebuild(size_t at, bool present, MetaType kind, const std::string* text);

    std::unique_ptr<uint8_t[]> block_;
    uint32_t count_ = 0;
    uint32_t textBytes_ = 0;
};

struct PlaylistItem {
    explicit PlaylistItem(int32_t type) : itemType(type) {}

    MetaTexts meta;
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
