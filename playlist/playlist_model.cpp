/*
 * Implements the compact per-item text store, the item's setters that turn raw values into display
 * kinds, and the playlist's id-keyed entry list with its navigation. MetaTexts keeps its index
 * sorted by kind, so every lookup is a binary search through LowerBound. Every change goes through
 * Rebuild, which allocates a new block of exactly the needed size and copies the unchanged pieces
 * around the altered entry. The derived setters write through SetIfNotEmpty, that is through
 * `meta[kind]` and MetaTexts::Set. Playlist::AddItem takes ids from one process-wide atomic
 * counter, and IndexOfId relies on the rising order this gives.
 */
#include "playlist/playlist_model.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <stdexcept>
#include <utility>

#include "core/utilities.h"
#include "playlist/value_format.h"

namespace {

// Shared by all playlists; starting at 1 keeps ids away from 0, the value GetItemId returns for a
// bad index, as long as the counter is not reset below it.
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

// MetaTexts ----------------------------------------------------------------------------

namespace {

// One character as a base-128 number, low bits first; the top bit of a byte says that
// more follow.
void AppendCharacter(std::string& bytes, wchar_t c) {
    // For example, 'A' (0x41) is one byte, while U+00E9 (233 = 128 + 105) becomes 0xE9 (105 with
    // the top bit set) and then 0x01.
    auto v = static_cast<uint32_t>(c);
    while (v >= 0x80) {
        bytes += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    bytes += static_cast<char>(v);
}

// memcpy that also takes the null pointers of empty blocks.
void CopyBytes(uint8_t* to, const uint8_t* from, size_t count) {
    // memcpy must not be given a null pointer even for zero bytes, and an empty MetaTexts has a
    // null block.
    if (count != 0) std::memcpy(to, from, count);
}

std::string EncodeText(const std::wstring& text) {
    std::string bytes;
    // Each character takes at least one byte, so the text's length is a lower bound for its
    // encoding.
    bytes.reserve(text.size());
    for (wchar_t c : text) AppendCharacter(bytes, c);
    return bytes;
}

}  // namespace

MetaTexts::MetaTexts(const MetaTexts& other) : count_(other.count_), textBytes_(other.textBytes_) {
    const size_t size = BlockSize(count_, textBytes_);
    // An empty source has no block, and the copy keeps a null block too.
    if (size == 0) return;
    block_ = std::make_unique<uint8_t[]>(size);
    CopyBytes(block_.get(), other.block_.get(), size);
}

MetaTexts& MetaTexts::operator=(const MetaTexts& other) {
    // Builds the copy first and then move-assigns it, so a failed allocation leaves this object
    // unchanged.
    if (this != &other) *this = MetaTexts(other);
    return *this;
}

MetaTexts::MetaTexts(MetaTexts&& other) noexcept
    : block_(std::move(other.block_)),
      count_(std::exchange(other.count_, 0)),
      textBytes_(std::exchange(other.textBytes_, 0)) {}

MetaTexts& MetaTexts::operator=(MetaTexts&& other) noexcept {
    block_ = std::move(other.block_);
    count_ = std::exchange(other.count_, 0);
    textBytes_ = std::exchange(other.textBytes_, 0);
    return *this;
}

bool operator==(const MetaTexts& a, const MetaTexts& b) {
    if (a.count_ != b.count_ || a.textBytes_ != b.textBytes_) return false;
    const size_t size = MetaTexts::BlockSize(a.count_, a.textBytes_);
    // Equal counts and lengths with size 0 mean that both blocks are null, which memcmp must not
    // receive. The encoding of a text is fixed, so byte equality is equality of content.
    return size == 0 || std::memcmp(a.block_.get(), b.block_.get(), size) == 0;
}

MetaTexts::Entry MetaTexts::EntryAt(size_t index) const {
    Entry entry;
    // Copied rather than cast, because an offset in the byte block has no alignment guarantee for
    // 4-byte fields.
    std::memcpy(&entry.kind, block_.get() + index * kEntryBytes, 4);
    std::memcpy(&entry.end, block_.get() + index * kEntryBytes + 4, 4);
    return entry;
}

// Entries stay sorted because Rebuild always inserts at this position. With kinds {0, 3, 1014},
// Album (3) gives 1 and is found there; AlbumArtist (2) also gives 1, and Found rejects it.
size_t MetaTexts::LowerBound(MetaType kind) const {
    const auto k = static_cast<int32_t>(kind);
    size_t low = 0, high = count_;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (EntryAt(mid).kind < k)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

bool MetaTexts::Found(size_t at, MetaType kind) const {
    return at < count_ && EntryAt(at).kind == static_cast<int32_t>(kind);
}

std::wstring MetaTexts::Decode(size_t index) const {
    std::wstring text;
    const uint8_t* bytes = Text();
    const size_t end = EntryAt(index).end;
    uint32_t v = 0;
    int shift = 0;
    // Reverses AppendCharacter: 0xE9 adds 105 and moves the shift to 7, then 0x01 adds 128, giving
    // 233. The shift < 32 guard drops the bits of overlong sequences instead of shifting past the
    // width of v.
    for (size_t i = TextBegin(index); i < end; ++i) {
        const uint8_t b = bytes[i];
        if (shift < 32) v |= static_cast<uint32_t>(b & 0x7F) << shift;
        if (b & 0x80) {
            shift += 7;
            continue;
        }
        text += static_cast<wchar_t>(v);
        v = 0;
        shift = 0;
    }
    return text;
}

MetaTexts::value_type MetaTexts::At(size_t index) const {
    return {static_cast<MetaType>(EntryAt(index).kind), Decode(index)};
}

bool MetaTexts::Get(MetaType kind, std::wstring& out) const {
    const size_t at = LowerBound(kind);
    if (!Found(at, kind)) return false;
    out = Decode(at);
    return true;
}

bool MetaTexts::Has(MetaType kind) const {
    return Found(LowerBound(kind), kind);
}

MetaTexts::const_iterator MetaTexts::find(MetaType kind) const {
    const size_t at = LowerBound(kind);
    return Found(at, kind) ? const_iterator(this, at) : end();
}

// Example: entries (Title, end 5) and (Album, end 9). Replacing Title with 2 bytes gives oldBegin
// 0, oldEnd 5, textBytes 9 - 5 + 2 = 6 and delta -3, so Album's end becomes 6.
void MetaTexts::Rebuild(size_t at, bool present, MetaType kind, const std::string* text) {
    const size_t oldBegin = TextBegin(at);
    const size_t oldEnd = present ? EntryAt(at).end : oldBegin;
    const size_t newTextSize = text ? text->size() : 0;
    const size_t count = count_ - (present ? 1 : 0) + (text ? 1 : 0);
    const size_t textBytes = textBytes_ - (oldEnd - oldBegin) + newTextSize;
    // Ends and lengths are stored as 32-bit values. This throw, like a failed allocation, comes
    // before any member changes.
    if (textBytes > UINT32_MAX) throw std::length_error("item texts too long");
    // Removing the last kind leaves a null block, matching a default-constructed object.
    auto block = count == 0 ? nullptr : std::make_unique<uint8_t[]>(BlockSize(count, textBytes));
    uint8_t* entries = block.get();
    uint8_t* bytes = block.get() + count * kEntryBytes;
    const uint8_t* oldBytes = Text();
    // Entries and texts before the place, the new one, then those after it (their ends
    // moved by the change in length).
    CopyBytes(entries, block_.get(), at * kEntryBytes);
    CopyBytes(bytes, oldBytes, oldBegin);
    size_t n = at;
    if (text) {
        const Entry entry{static_cast<int32_t>(kind), static_cast<uint32_t>(oldBegin + newTextSize)};
        std::memcpy(entries + n * kEntryBytes, &entry.kind, 4);
        std::memcpy(entries + n * kEntryBytes + 4, &entry.end, 4);
        CopyBytes(bytes + oldBegin, reinterpret_cast<const uint8_t*>(text->data()), newTextSize);
        ++n;
    }
    const int64_t delta = static_cast<int64_t>(newTextSize) - static_cast<int64_t>(oldEnd - oldBegin);
    // Skips the replaced or removed entry; n continues after the inserted one, so later entries
    // move up or down by one.
    for (size_t i = at + (present ? 1 : 0); i < count_; ++i, ++n) {
        Entry entry = EntryAt(i);
        entry.end = static_cast<uint32_t>(static_cast<int64_t>(entry.end) + delta);
        std::memcpy(entries + n * kEntryBytes, &entry.kind, 4);
        std::memcpy(entries + n * kEntryBytes + 4, &entry.end, 4);
    }
    // The text bytes after the old text follow directly after the new text.
    CopyBytes(bytes + oldBegin + newTextSize, oldBytes + oldEnd, textBytes_ - oldEnd);
    // The old block is swapped out only now, because all the copies above read from it.
    block_ = std::move(block);
    count_ = static_cast<uint32_t>(count);
    textBytes_ = static_cast<uint32_t>(textBytes);
}

void MetaTexts::Set(MetaType kind, const std::wstring& text) {
    const std::string bytes = EncodeText(text);
    const size_t at = LowerBound(kind);
    // When the kind is present, its entry is replaced in place and no entry is added.
    Rebuild(at, Found(at, kind), kind, &bytes);
}

bool MetaTexts::emplace(MetaType kind, const std::wstring& text) {
    const size_t at = LowerBound(kind);
    // An existing text is left as it is, and the text is encoded only after that check.
    if (Found(at, kind)) return false;
    const std::string bytes = EncodeText(text);
    Rebuild(at, false, kind, &bytes);
    return true;
}

size_t MetaTexts::erase(MetaType kind) {
    const size_t at = LowerBound(kind);
    if (!Found(at, kind)) return 0;
    Rebuild(at, true, kind, nullptr);
    return 1;
}

// PlaylistItem -------------------------------------------------------------------------

bool PlaylistItem::GetMeta(MetaType kind, std::wstring& out) const {
    return meta.Get(kind, out);
}

bool PlaylistItem::GetMetaResolved(MetaType kind, std::wstring& out) const {
    // Returns the first listed kind that has a stored text, even an empty one, so an item with
    // only Composer and FileNameExt resolves Artist to the composer. Artist itself is never looked
    // up.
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
    // A linear search: tech keeps its insertion order, and keys are compared exactly.
    for (const auto& pair : tech)
        if (pair.first == key) return true;
    return false;
}

void PlaylistItem::SetTech(const std::string& key, const std::string& value) {
    // SetTech never stores an empty key and never stores a duplicate key.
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
    // Each wide character is narrowed to a char, which leaves ASCII output unchanged.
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
    // Keeps the derived setters from storing empty kinds, which would otherwise count as present
    // for Get and GetMetaResolved.
    if (!text.empty()) meta[kind] = text;
}

void PlaylistItem::SetLength(double seconds) {
    // The 0.5 is added before truncation so that the whole-second kinds round, while the
    // fractional kinds get the unrounded value.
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
    // The name kinds are skipped when the resolved path has no file-name part. FilePath gets the
    // resolved path, SourcePath the path as given, and Subsong is set only for cue-track paths.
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
    // The raw value is always kept, but a negative time stops before any date conversion.
    if (fileTime < 0) return;
    // A FILETIME counts 10,000,000 units per second: 116444736000000000 / 10^7 - 11644473600 = 0,
    // which is 1970-01-01 UTC.
    const time_t seconds = static_cast<time_t>(fileTime / 10000000 - kFileTimeUnixOffset);
    struct tm local {};
    // Converts to the local time zone; on failure none of the date kinds are written.
    if (!localtime_r(&seconds, &local)) return;
    // The user's date and time formats come from the C library's time locale.
    wchar_t date[100];
    wchar_t time[100];
    const size_t dateLen = std::wcsftime(date, 100, L"%x", &local);
    const size_t timeLen = std::wcsftime(time, 100, L"%X", &local);
    // wcsftime returns 0 when the result does not fit in the buffer, and then all three date kinds
    // are left unset together.
    if (dateLen == 0 || timeLen == 0) return;
    const std::wstring d(date, dateLen);
    const std::wstring t(time, timeLen);
    SetIfNotEmpty(MetaType::CreatedTime, t);
    SetIfNotEmpty(MetaType::CreatedDate, d);
    SetIfNotEmpty(MetaType::CreatedDateTime, d + L" " + t);
}

PlaylistItemPtr Playlist::GetItem(int32_t index) const {
    // An index out of range gives null rather than throwing.
    if (index < 0 || index >= Count()) return nullptr;
    return entries[static_cast<size_t>(index)].second;
}

uint32_t Playlist::GetItemId(int32_t index) const {
    if (index < 0 || index >= Count()) return 0;
    return entries[static_cast<size_t>(index)].first;
}

int32_t Playlist::IndexOfId(uint32_t itemId) const {
    // Ids are handed out in rising order and entries are appended, so the entries are
    // normally sorted by id: a binary search finds an id among tens of thousands at once
    // (a fill asks for every item it adds). Entries put together in another order are
    // still searched one by one.
    const auto at = std::lower_bound(entries.begin(), entries.end(), itemId,
                                     [](const Entry& entry, uint32_t id) { return entry.first < id; });
    if (at != entries.end() && at->first == itemId) return static_cast<int32_t>(at - entries.begin());
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].first == itemId) return static_cast<int32_t>(i);
    return -1;
}

int32_t Playlist::AddItem(const PlaylistItemPtr& item) {
    if (!item) return -1;
    // On failure compare_exchange_weak reloads id, so concurrent callers each get a distinct id.
    // At INT32_MAX it gives up without incrementing, so the counter never wraps and the last id
    // handed out is INT32_MAX - 1.
    int32_t id = g_nextItemId.load();
    do {
        if (id == INT32_MAX) return -1;
    } while (!g_nextItemId.compare_exchange_weak(id, id + 1));
    entries.emplace_back(static_cast<uint32_t>(id), item);
    // Only the first entry becomes current; later appends leave currentIndex where it is.
    if (entries.size() == 1) {
        currentIndex = 0;
        return 0;
    }
    return Count() - 1;
}

bool Playlist::RemoveAt(int32_t index) {
    if (index < 0 || index >= Count()) return false;
    entries.erase(entries.begin() + index);
    // Removing the current entry or one before it shifts the current index down: with current 3,
    // removing 1 gives 2, and removing 3 gives 2. Removing index 0 while it is current gives -1,
    // which the next line turns back into 0 unless the list is now empty.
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
            // Up to ten draws try to avoid repeating the current entry; the tenth draw is returned
            // even if it repeats.
            for (int i = 0; i < 10; ++i) {
                draw = std::rand() % count;
                if (draw != currentIndex) break;
            }
            return draw;
        }
        case Navigation::InOrder:
        case Navigation::Loop:
            if (mode == Navigation::InOrder && currentIndex == count - 1) return -1;
            // Unsigned arithmetic turns a current index of -1 into 0. With 5 entries and current
            // 4, Loop gives 0.
            return static_cast<int32_t>((static_cast<uint32_t>(currentIndex) + 1u) %
                                        static_cast<uint32_t>(count));
        case Navigation::None:
            return -1;
        default:
            // RepeatOne, and any value not listed, stays on the current entry.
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
            // Loop wraps from the first entry to the last; InOrder gives -1 there, meaning no
            // previous entry.
            if (mode == Navigation::Loop && currentIndex == 0) return count - 1;
            return currentIndex - 1;
        default:
            return currentIndex;
    }
}
