/*
 * Reads, edits and writes the tags at the end of an audio stream: an APE tag closed by its footer,
 * and an ID3v1 record in the last bytes. Analyze runs lazily through EnsureAnalyzed. It finds an
 * ID3v1 record at the very end and an APE footer just before it, parses the items into items_, and
 * uses the ID3v1 fields only when no APE tag exists. The setters and getters work on items_ alone,
 * matching keys without regard to case. Nothing reaches the stream until Save: it removes every
 * trailing tag through Strip, then appends either one ID3v1 record or an APE tag. Analyze, Strip
 * and AppendAtEnd put the stream position back where they found it.
 */
#include "ape/ape_tag.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "ape/ape_text.h"
#include "platform/text.h"

// Indexed by the ID3v1 genre byte. Analyze maps a byte below kId3v1GenreCount to its name, and
// BuildId3v1 maps a name back to its index, ignoring case.
const wchar_t* const Id3v1GenreNames[kId3v1GenreCount] = {
    L"Blues",
    L"Classic Rock",
    L"Country",
    L"Dance",
    L"Disco",
    L"Funk",
    L"Grunge",
    L"Hip-Hop",
    L"Jazz",
    L"Metal",
    L"New Age",
    L"Oldies",
    L"Other",
    L"Pop",
    L"R&B",
    L"Rap",
    L"Reggae",
    L"Rock",
    L"Techno",
    L"Industrial",
    L"Alternative",
    L"Ska",
    L"Death Metal",
    L"Pranks",
    L"Soundtrack",
    L"Euro-Techno",
    L"Ambient",
    L"Trip-Hop",
    L"Vocal",
    L"Jazz+Funk",
    L"Fusion",
    L"Trance",
    L"Classical",
    L"Instrumental",
    L"Acid",
    L"House",
    L"Game",
    L"Sound Clip",
    L"Gospel",
    L"Noise",
    L"AlternRock",
    L"Bass",
    L"Soul",
    L"Punk",
    L"Space",
    L"Meditative",
    L"Instrumental Pop",
    L"Instrumental Rock",
    L"Ethnic",
    L"Gothic",
    L"Darkwave",
    L"Techno-Industrial",
    L"Electronic",
    L"Pop-Folk",
    L"Eurodance",
    L"Dream",
    L"Southern Rock",
    L"Comedy",
    L"Cult",
    L"Gangsta",
    L"Top 40",
    L"Christian Rap",
    L"Pop/Funk",
    L"Jungle",
    L"Native American",
    L"Cabaret",
    L"New Wave",
    L"Psychadelic",
    L"Rave",
    L"Showtunes",
    L"Trailer",
    L"Lo-Fi",
    L"Tribal",
    L"Acid Punk",
    L"Acid Jazz",
    L"Polka",
    L"Retro",
    L"Musical",
    L"Rock & Roll",
    L"Hard Rock",
    L"Folk",
    L"Folk-Rock",
    L"National Folk",
    L"Swing",
    L"Fast Fusion",
    L"Bebop",
    L"Latin",
    L"Revival",
    L"Celtic",
    L"Bluegrass",
    L"Avantgarde",
    L"Gothic Rock",
    L"Progressive Rock",
    L"Psychedelic Rock",
    L"Symphonic Rock",
    L"Slow Rock",
    L"Big Band",
    L"Chorus",
    L"Easy Listening",
    L"Acoustic",
    L"Humour",
    L"Speech",
    L"Chanson",
    L"Opera",
    L"Chamber Music",
    L"Sonata",
    L"Symphony",
    L"Booty Bass",
    L"Primus",
    L"Porn Groove",
    L"Satire",
    L"Slow Jam",
    L"Club",
    L"Tango",
    L"Samba",
    L"Folklore",
    L"Ballad",
    L"Power Ballad",
    L"Rhythmic Soul",
    L"Freestyle",
    L"Duet",
    L"Punk Rock",
    L"Drum Solo",
    L"Acapella",
    L"Euro-House",
    L"Dance Hall",
    L"Goa",
    L"Drum & Bass",
    L"Club House",
    L"Hardcore",
    L"Terror",
    L"Indie",
    L"BritPop",
    L"Black Punk",
    L"Polsk Punk",
    L"Beat",
    L"Christian Gangsta",
    L"Heavy Metal",
    L"Black Metal",
    L"Crossover",
    L"Contemporary C",
    L"Christian Rock",
    L"Merengue",
    L"Salsa",
    L"Thrash Metal",
    L"Anime",
    L"JPop",
    L"SynthPop",
};

namespace {

// Compared byte for byte against the start of a footer; it has no terminating zero.
constexpr char kFooterId[8] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
constexpr int64_t kId3v1Size = sizeof(Id3v1Record);

// Little-endian whatever the host order, matching PutU32 and AppendU32.
uint32_t GetU32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    PutU32(b, v);
    out.insert(out.end(), b, b + 4);
}

// A key the format can hold: printable ASCII, as the reader demands.
bool IsValidKey(std::wstring_view key) {
    // An empty key is refused too, so SetItem never stores an item without a name.
    if (key.empty()) return false;
    return std::all_of(key.begin(), key.end(), [](wchar_t c) { return c >= 0x20 && c <= 0x7E; });
}

// An ID3v1 field: up to its first 0 byte, trailing blanks cut. The record declares no
// encoding; a field that runs to its width without a blank may end in a character that
// the writer cut.
std::wstring Id3Field(const char* field, size_t width) {
    size_t n = 0;
    while (n < width && field[n] != 0) ++n;
    // filled is decided before the trailing blanks are cut. A title padded with blanks to the full
    // width counts as whole. A field with no 0 byte whose last byte is a letter is passed on as
    // possibly cut.
    const bool filled = n == width && field[n - 1] != ' ';
    while (n > 0 && field[n - 1] == ' ') --n;
    return platform::DecodeUndeclared(std::string_view(field, n),
                                      filled ? platform::FieldEnd::kFilled : platform::FieldEnd::kWhole);
}

// The field is zero-filled, then receives at most width bytes of the converted text. A value of
// exactly the width has no 0 byte, and Id3Field on reading stops at the width.
void PutId3Field(char* field, size_t width, const std::wstring& text) {
    const std::string ansi = WideToAnsiAlloc(text);
    std::memset(field, 0, width);
    std::memcpy(field, ansi.data(), std::min(width, ansi.size()));
}

}  // namespace

// bytes must hold a whole footer. tagSize is compared with kSize before the subtraction, so the
// unsigned difference cannot wrap. Analyze refuses a block marked as a header, while Strip passes
// false and accepts either.
bool ApeTagFooter::Parse(const uint8_t* bytes, ApeTagFooter* out, bool refuseHeaderBit) {
    if (std::memcmp(bytes, kFooterId, sizeof(kFooterId)) != 0) return false;
    ApeTagFooter f;
    f.version = static_cast<int32_t>(GetU32(bytes + 8));
    f.tagSize = GetU32(bytes + 12);
    f.itemCount = GetU32(bytes + 16);
    f.flags = GetU32(bytes + 20);
    if (f.version > kMaxVersion || f.itemCount > kMaxItems) return false;
    if (f.tagSize < kSize || f.tagSize - kSize > kMaxItemBytes) return false;
    if (refuseHeaderBit && (f.flags & kFlagIsHeader)) return false;
    *out = f;
    return true;
}

// Writes the layout Parse reads: the identifier, then version, size, item count and flags, 4 bytes
// each, little-endian. The zero-initialised array leaves any later bytes 0.
std::array<uint8_t, ApeTagFooter::kSize> ApeTagFooter::Serialise() const {
    std::array<uint8_t, kSize> b{};
    std::memcpy(b.data(), kFooterId, sizeof(kFooterId));
    PutU32(b.data() + 8, static_cast<uint32_t>(version));
    PutU32(b.data() + 12, tagSize);
    PutU32(b.data() + 16, itemCount);
    PutU32(b.data() + 20, flags);
    return b;
}

ApeTagItem::ApeTagItem(std::wstring name, const uint8_t* value, int32_t size, uint32_t flags)
    : name_(std::move(name)), flags_(flags) {
    // A zero or negative size gives an empty value. Two extra 0 bytes always follow the value, so
    // text read through Value() ends in a zero; Store leaves those two bytes out.
    const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
    value_.assign(n + 2, 0);
    if (n) std::memcpy(value_.data(), value, n);
}

// The fixed part is 9 bytes: 4 for the value size, 4 for the flags and 1 for the key's 0 byte. For
// key Title with a 3-byte value: 3 + 5 + 9 = 17. The key is measured in its converted 8-bit form,
// the same form Store writes.
int32_t ApeTagItem::StoredSize() const {
    return ValueSize() + static_cast<int32_t>(WideToAnsiAlloc(name_).size()) + 9;
}

// Appends value size, flags, key, a 0 byte, then the value, the order ParseItem reads. Returns the
// number of bytes appended.
int32_t ApeTagItem::Store(std::vector<uint8_t>& out) const {
    AppendU32(out, static_cast<uint32_t>(ValueSize()));
    AppendU32(out, flags_);
    const std::string key = WideToAnsiAlloc(name_);
    out.insert(out.end(), key.begin(), key.end());
    out.push_back(0);
    out.insert(out.end(), value_.begin(), value_.end() - 2);
    return StoredSize();
}

// Only a successful open sets stream_; the file is then owned by owned_ for the life of the set.
// With no stream, Analyze finds no tags, and Save and Strip return Undefined.
ApeTagSet::ApeTagSet(const std::wstring& path, bool analyse) {
    auto file = std::make_unique<ApeFileStream>();
    if (file->Open(path, false) == ApeError::Success) {
        owned_ = std::move(file);
        stream_ = owned_.get();
    }
    if (analyse) Analyze();
}

// The caller keeps ownership of stream. The set reads and writes through it until destroyed, so
// the stream must outlive it.
ApeTagSet::ApeTagSet(IApeStream* stream, bool analyse) : stream_(stream) {
    if (analyse) Analyze();
}

ApeTagSet::~ApeTagSet() = default;

void ApeTagSet::EnsureAnalyzed() {
    if (!analyzed_) Analyze();
}

// A short read counts as failure, since the full count is demanded. The stream is left positioned
// after the bytes read.
bool ApeTagSet::ReadAt(int64_t position, void* buffer, size_t bytes) {
    if (position < 0 || stream_->Seek(position, ApeSeekOrigin::Begin) != ApeError::Success) return false;
    size_t got = 0;
    return stream_->Read(buffer, bytes, &got) == ApeError::Success && got == bytes;
}

void ApeTagSet::Analyze() {
    // Every result is reset, so a later Analyze (from Strip) starts clean. analyzed_ is set before
    // any read, so SetTextW below, which reaches EnsureAnalyzed through SetItem, does not start
    // Analyze again.
    items_.clear();
    tagBytes_ = 0;
    analyzed_ = true;
    hasApeTag_ = false;
    apeTagVersion_ = -1;
    hasId3v1_ = false;
    if (!stream_) return;

    // Saved here and restored at the end, so analysing never moves the caller's position.
    const int64_t saved = stream_->Position();
    const int64_t size = stream_->Size();

    Id3v1Record rec;
    // A record is recognised by its first three bytes alone.
    if (size >= kId3v1Size && ReadAt(size - kId3v1Size, &rec, sizeof(rec)) &&
        std::memcmp(rec.tag, "TAG", 3) == 0) {
        tagBytes_ += kId3v1Size;
        hasId3v1_ = true;
    }

    // The APE footer sits directly before the ID3v1 record when there is one, otherwise at the
    // very end. A negative result means the file is too short to hold one.
    const int64_t footerAt = size - ApeTagFooter::kSize - (hasId3v1_ ? kId3v1Size : 0);
    uint8_t raw[ApeTagFooter::kSize];
    ApeTagFooter footer;
    // A block at the footer position that is marked as a header is not taken for a tag.
    if (footerAt >= 0 && ReadAt(footerAt, raw, sizeof(raw)) && ApeTagFooter::Parse(raw, &footer, true)) {
        // Never negative, since Parse refused any tagSize below kSize. The items lie directly
        // before the footer.
        const int64_t itemBytes = int64_t{footer.tagSize} - ApeTagFooter::kSize;
        // The whole tag, header included, must lie inside the file.
        if (footer.TotalBytes() - int64_t{ApeTagFooter::kSize} <= footerAt) {
            // Once the tag fits, it counts as present, and its full size enters tagBytes_, even if
            // reading its items fails below.
            hasApeTag_ = true;
            apeTagVersion_ = footer.version;
            tagBytes_ += footer.TotalBytes();
            // Parse bounded itemBytes by kMaxItemBytes, which also bounds this allocation.
            std::vector<uint8_t> bytes(static_cast<size_t>(itemBytes));
            if (itemBytes == 0 || ReadAt(footerAt - itemBytes, bytes.data(), bytes.size())) {
                int64_t offset = 0;
                // Stops after itemCount items, at the end of the item bytes, or at the first item
                // ParseItem rejects. Items parsed before that point are kept.
                for (uint32_t i = 0; i < footer.itemCount && offset < itemBytes; ++i) {
                    int64_t consumed = 0;
                    if (ParseItem(bytes.data() + offset, itemBytes - offset, &consumed) != ApeError::Success)
                        break;
                    offset += consumed;
                }
            }
        }
    }
    // The ID3v1 record speaks only for a file without an APE tag.
    if (hasId3v1_ && !hasApeTag_) {
        // ID3v1.0 has a 30-byte comment and no track number; 1.1 marks the track with a 0 byte.
        const bool v11 = rec.zero == 0;
        SetTextW(L"Artist", Id3Field(rec.artist, sizeof(rec.artist)));
        SetTextW(L"Album", Id3Field(rec.album, sizeof(rec.album)));
        SetTextW(L"Title", Id3Field(rec.title, sizeof(rec.title)));
        // The field is addressed from the record's start, so the 30-byte form of version 1.0 can
        // run on into the bytes the record names zero and track.
        SetTextW(L"Comment", Id3Field(reinterpret_cast<const char*>(&rec) + offsetof(Id3v1Record, comment),
                                      v11 ? 28 : 30));
        SetTextW(L"Year", Id3Field(rec.year, sizeof(rec.year)));
        // The track byte becomes decimal text: a byte of 7 becomes "7", and 0 becomes "0".
        if (v11) SetText(L"Track", std::to_string(rec.track), false);
        // A byte of kId3v1GenreCount or more reads back as Undefined. One example is the 255 that
        // BuildId3v1 writes for an unknown name.
        SetTextW(L"Genre", rec.genre < kId3v1GenreCount ? Id3v1GenreNames[rec.genre] : L"Undefined");
    }
    // Restored only when Position succeeded at the start.
    if (saved >= 0) stream_->Seek(saved, ApeSeekOrigin::Begin);
}

// consumed tells Analyze how far to move on, even for a skipped item. A value running past the
// bytes left returns Success with consumed larger than left, so Analyze's offset reaches itemBytes
// and its loop ends. With fewer than 8 bytes left, or no 0 byte after the key, parsing stops with
// Undefined.
ApeError ApeTagSet::ParseItem(const uint8_t* bytes, int64_t left, int64_t* consumed) {
    *consumed = 0;
    if (left < 8) return ApeError::Undefined;
    const int64_t valueSize = GetU32(bytes);
    const uint32_t flags = GetU32(bytes + 4);
    if (left < valueSize + 9) {
        *consumed = valueSize + 9;
        return ApeError::Success;
    }
    // The key and its 0 byte must leave room for the value.
    const int64_t keyLimit = left - valueSize - 8;
    // The key and its 0 byte may use the bytes between the 8-byte head and the value. With left 30
    // and valueSize 10, keyLimit is 12: at most 11 key bytes plus the 0, and the value fills bytes
    // 20 to 29.
    int64_t keyLength = 0;
    while (keyLength < keyLimit && bytes[8 + keyLength] != 0) ++keyLength;
    if (keyLength == keyLimit) return ApeError::Undefined;  // no 0 byte before the value
    const char* key = reinterpret_cast<const char*>(bytes + 8);
    // An item whose key is empty or not printable is skipped but still consumed, so the items
    // after it are read.
    const bool printable = keyLength > 0 && std::all_of(key, key + keyLength, [](char c) {
                               return static_cast<uint8_t>(c) >= 0x20 && static_cast<uint8_t>(c) <= 0x7E;
                           });
    *consumed = keyLength + valueSize + 9;
    if (!printable) return ApeError::Success;

    const uint8_t* value = bytes + 8 + keyLength + 1;
    const std::wstring name = Utf8ToWideAlloc(std::string_view(key, static_cast<size_t>(keyLength)));
    // Below version 2000, the value is re-stored as UTF-8 with the kind bits cleared from its
    // flags. Later versions keep the value byte for byte with its flags.
    if (apeTagVersion_ >= 0 && apeTagVersion_ < 2000) {
        // APE 1.0 values are 8-bit text of no declared encoding; keep them as UTF-8 like
        // every other text value.
        const std::string utf8 = WideToUtf8Alloc(platform::DecodeUndeclared(
            std::string_view(reinterpret_cast<const char*>(value), static_cast<size_t>(valueSize))));
        return SetItem(name, utf8.data(), static_cast<int32_t>(utf8.size()), flags & ~kApeItemKindMask);
    }
    return SetItem(name, value, static_cast<int32_t>(valueSize), flags);
}

// Compares without regard to case, so ARTIST finds an item stored as Artist. Returns -1 when
// nothing matches.
int32_t ApeTagSet::IndexOf(std::wstring_view key) {
    EnsureAnalyzed();
    for (size_t i = 0; i < items_.size(); ++i) {
        if (EqualsNoCase(items_[i]->Name(), key)) return static_cast<int32_t>(i);
    }
    return -1;
}

// Replacing keeps the item's place in items_, and a new item goes at the end, so keys stay unique
// regardless of case. The stored name takes the new key's spelling. A null or empty value removes
// an existing item, subject to its read-only flag unless ignoreReadOnly_. For a key that is
// absent, such a value does nothing.
ApeError ApeTagSet::SetItem(std::wstring_view key, const void* bytes, int32_t count, uint32_t flags) {
    EnsureAnalyzed();
    if (!IsValidKey(key)) return ApeError::Undefined;
    const bool empty = bytes == nullptr || count <= 0;
    const int32_t index = IndexOf(key);
    if (index >= 0) {
        if (items_[index]->IsReadOnly() && !ignoreReadOnly_) return ApeError::Undefined;
        if (empty) return RemoveItemAt(index);
        items_[index] =
            std::make_unique<ApeTagItem>(std::wstring(key), static_cast<const uint8_t*>(bytes), count, flags);
        return ApeError::Success;
    }
    if (empty) return ApeError::Success;
    items_.push_back(
        std::make_unique<ApeTagItem>(std::wstring(key), static_cast<const uint8_t*>(bytes), count, flags));
    return ApeError::Success;
}

// An empty value removes the key. Text not in UTF-8 goes through AnsiToUtf8Alloc first, so every
// text item set here is stored as UTF-8 with flags 0.
ApeError ApeTagSet::SetText(std::wstring_view key, std::string_view value, bool isUtf8) {
    if (value.empty()) return RemoveItem(key);
    if (value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return ApeError::BadParameter;
    if (isUtf8) return SetItem(key, value.data(), static_cast<int32_t>(value.size()), 0);
    const std::string utf8 = AnsiToUtf8Alloc(value);
    return SetItem(key, utf8.data(), static_cast<int32_t>(utf8.size()), 0);
}

ApeError ApeTagSet::SetTextW(std::wstring_view key, std::wstring_view value) {
    if (value.empty()) return RemoveItem(key);
    return SetText(key, WideToUtf8Alloc(value), true);
}

// *size holds the buffer's capacity on entry and the value's size on return. A 20-byte value with
// *size 16 zeroes the buffer, sets *size to 20 and returns Undefined. A missing key zeroes the
// buffer and sets *size to 0.
ApeError ApeTagSet::GetItemBytes(std::wstring_view key, void* buffer, int32_t* size) {
    EnsureAnalyzed();
    if (!size || *size <= 0 || !buffer) return ApeError::Undefined;
    const ApeTagItem* item = FindItem(key);
    if (!item) {
        std::memset(buffer, 0, static_cast<size_t>(*size));
        *size = 0;
        return ApeError::Undefined;
    }
    if (item->ValueSize() > *size) {
        std::memset(buffer, 0, static_cast<size_t>(*size));
        *size = item->ValueSize();
        return ApeError::Undefined;
    }
    std::memcpy(buffer, item->Value(), static_cast<size_t>(item->ValueSize()));
    *size = item->ValueSize();
    return ApeError::Success;
}

// *characters counts wide characters including the terminating zero, both on entry and on return.
// Rock needs 5: with a capacity of 4 the call returns Undefined with *characters 5.
ApeError ApeTagSet::GetTextW(std::wstring_view key, wchar_t* buffer, int32_t* characters) {
    EnsureAnalyzed();
    if (!characters || *characters <= 0 || !buffer) return ApeError::Undefined;
    const ApeTagItem* item = FindItem(key);
    if (!item) {
        std::fill(buffer, buffer + *characters, L'\0');
        *characters = 0;
        return ApeError::Undefined;
    }
    if (item->IsUtf8Text()) {
        const std::wstring text = Utf8ToWideAlloc(std::string_view(
            reinterpret_cast<const char*>(item->Value()), static_cast<size_t>(item->ValueSize())));
        const int64_t needed = static_cast<int64_t>(text.size()) + 1;
        if (needed > *characters) {
            *characters =
                static_cast<int32_t>(std::min<int64_t>(needed, std::numeric_limits<int32_t>::max()));
            return ApeError::Undefined;
        }
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = L'\0';
        *characters = static_cast<int32_t>(needed);
        return ApeError::Success;
    }
    // A binary value is handed over as raw bytes, the last character left zero.
    std::fill(buffer, buffer + *characters, L'\0');
    constexpr int32_t w = sizeof(wchar_t);
    // The last character stays zero, so only the characters before it take bytes. Where wchar_t
    // has 4 bytes, a capacity of 3 takes 8 bytes; a 10-byte value then reports (10 + 3) / 4 + 1 =
    // 4 characters.
    int32_t bytes = (*characters - 1) * w;
    // A capacity of 1 leaves no room for any byte, so the call only reports the count needed.
    if (bytes <= 0) {
        *characters = (item->ValueSize() + w - 1) / w + 1;
        return ApeError::Undefined;
    }
    const ApeError result = GetItemBytes(key, buffer, &bytes);
    *characters = (bytes + w - 1) / w + 1;
    return result;
}

// Asks GetTextW for as many wide characters as the caller has bytes, then converts. On failure,
// *size passes on GetTextW's character count unchanged. On success, *size is the byte length
// without the 0 byte, whereas GetTextW counts its zero.
ApeError ApeTagSet::GetText(std::wstring_view key, char* buffer, int32_t* size, bool asUtf8) {
    if (!size || *size <= 0 || !buffer) return ApeError::Undefined;
    std::vector<wchar_t> wide(static_cast<size_t>(*size));
    int32_t characters = *size;
    const ApeError result = GetTextW(key, wide.data(), &characters);
    if (result != ApeError::Success) {
        std::memset(buffer, 0, static_cast<size_t>(*size));
        *size = characters;
        return result;
    }
    // characters - 1 drops the terminating zero that GetTextW counted.
    const std::wstring_view text(wide.data(), static_cast<size_t>(characters - 1));
    const std::string out = asUtf8 ? WideToUtf8Alloc(text) : WideToAnsiAlloc(text);
    // The text and its 0 byte must both fit.
    if (static_cast<int64_t>(out.size()) + 1 > *size) {
        std::memset(buffer, 0, static_cast<size_t>(*size));
        *size = 0;
        return ApeError::Undefined;
    }
    std::memcpy(buffer, out.data(), out.size());
    buffer[out.size()] = '\0';
    *size = static_cast<int32_t>(out.size());
    return ApeError::Success;
}

// Checks the index only; the read-only checks are made by RemoveItem and SetItem.
ApeError ApeTagSet::RemoveItemAt(int32_t index) {
    EnsureAnalyzed();
    if (index < 0 || index >= static_cast<int32_t>(items_.size())) return ApeError::Undefined;
    items_.erase(items_.begin() + index);
    return ApeError::Success;
}

// An absent key gives index -1, which RemoveItemAt refuses with Undefined.
ApeError ApeTagSet::RemoveItem(std::wstring_view key) {
    const int32_t index = IndexOf(key);
    if (index >= 0 && items_[index]->IsReadOnly() && !ignoreReadOnly_) return ApeError::Undefined;
    return RemoveItemAt(index);
}

// Ignores read-only flags. The stream is left as it is until Save.
ApeError ApeTagSet::ClearItems() {
    items_.clear();
    return ApeError::Success;
}

// Covers the ID3v1 record plus the whole APE tag found at analysis. Edits leave it unchanged until
// Analyze runs again, for example through Strip with reanalyse.
int64_t ApeTagSet::TagBytes() {
    EnsureAnalyzed();
    return tagBytes_;
}

bool ApeTagSet::HasId3v1() {
    EnsureAnalyzed();
    return hasId3v1_;
}

bool ApeTagSet::HasApeTag() {
    EnsureAnalyzed();
    return hasApeTag_;
}

// -1 whenever the analysis found no APE tag.
int32_t ApeTagSet::ApeTagVersion() {
    return HasApeTag() ? apeTagVersion_ : -1;
}

// The pointer stays valid until that item is replaced or removed, or the items are cleared or
// analysed again.
const ApeTagItem* ApeTagSet::ItemAt(int32_t index) {
    EnsureAnalyzed();
    if (index < 0 || index >= static_cast<int32_t>(items_.size())) return nullptr;
    return items_[index].get();
}

const ApeTagItem* ApeTagSet::FindItem(std::wstring_view key) {
    const int32_t index = IndexOf(key);
    return index >= 0 ? items_[index].get() : nullptr;
}

int32_t ApeTagSet::ItemCount() {
    EnsureAnalyzed();
    return static_cast<int32_t>(items_.size());
}

// Empty for a missing or non-text item, so BuildId3v1 leaves such fields as zeros.
std::wstring ApeTagSet::ItemText(std::wstring_view key) {
    const ApeTagItem* item = FindItem(key);
    if (!item || !item->IsUtf8Text()) return {};
    return Utf8ToWideAlloc(std::string_view(reinterpret_cast<const char*>(item->Value()),
                                            static_cast<size_t>(item->ValueSize())));
}

// Refuses an empty set. The memset leaves every byte not written below as 0.
ApeError ApeTagSet::BuildId3v1(Id3v1Record* record) {
    EnsureAnalyzed();
    if (!record || items_.empty()) return ApeError::Undefined;
    std::memset(record, 0, sizeof(*record));
    std::memcpy(record->tag, "TAG", 3);
    PutId3Field(record->artist, sizeof(record->artist), ItemText(L"Artist"));
    PutId3Field(record->album, sizeof(record->album), ItemText(L"Album"));
    PutId3Field(record->title, sizeof(record->title), ItemText(L"Title"));
    PutId3Field(record->comment, sizeof(record->comment), ItemText(L"Comment"));
    PutId3Field(record->year, sizeof(record->year), ItemText(L"Year"));
    // Leading blanks are skipped, then digits are read up to the first non-digit, so "7/12" gives
    // 7. The running value is kept to 16 bits and the record takes its low byte: "300" gives 300 &
    // 0xFF = 44.
    const std::wstring track = ItemText(L"Track");
    unsigned number = 0;
    size_t i = 0;
    while (i < track.size() && track[i] == L' ') ++i;
    for (; i < track.size() && track[i] >= L'0' && track[i] <= L'9'; ++i) {
        number = (number * 10 + static_cast<unsigned>(track[i] - L'0')) & 0xFFFF;
    }
    record->track = static_cast<uint8_t>(number & 0xFF);
    // Stays 255 when the Genre text matches no name in the table.
    record->genre = 255;
    const std::wstring genre = ItemText(L"Genre");
    for (int g = 0; g < kId3v1GenreCount; ++g) {
        if (EqualsNoCase(genre, Id3v1GenreNames[g])) {
            record->genre = static_cast<uint8_t>(g);
            break;
        }
    }
    return ApeError::Success;
}

// Returns to the caller's position whether or not the write worked. A partial write reports the
// stream's WriteFailed.
ApeError ApeTagSet::AppendAtEnd(const void* bytes, size_t count) {
    const int64_t saved = stream_->Position();
    ApeError result = stream_->Seek(0, ApeSeekOrigin::End);
    if (result == ApeError::Success) {
        size_t written = 0;
        result = stream_->Write(bytes, count, &written);
    }
    if (saved >= 0) stream_->Seek(saved, ApeSeekOrigin::Begin);
    return result;
}

ApeError ApeTagSet::Save(bool asId3v1) {
    if (!stream_) return ApeError::Undefined;
    // order holds pointers into items_, so the written tag can be sorted while the set keeps its
    // own order.
    std::vector<ApeTagItem*> order;
    int64_t itemBytes = 0;
    for (auto& item : items_) {
        order.push_back(item.get());
        itemBytes += item->StoredSize();
    }
    // A tag the reader would refuse is not written: the file keeps its old tags.
    if (!asId3v1 && (order.size() > ApeTagFooter::kMaxItems || itemBytes > ApeTagFooter::kMaxItemBytes)) {
        return ApeError::BadParameter;
    }
    // Every trailing tag, APE or ID3v1, is removed first. Saving one form therefore drops the
    // other, and a set with no items only strips.
    if (Strip(false) != ApeError::Success) return ApeError::Undefined;
    if (items_.empty()) return ApeError::Success;

    if (asId3v1) {
        Id3v1Record record;
        const ApeError built = BuildId3v1(&record);
        if (built != ApeError::Success) return built;
        return AppendAtEnd(&record, sizeof(record));
    }

    // Puts the smallest items first and keeps items of equal size in their set order.
    std::stable_sort(order.begin(), order.end(), [](const ApeTagItem* a, const ApeTagItem* b) {
        return a->StoredSize() < b->StoredSize();
    });
    std::vector<uint8_t> buffer;
    buffer.reserve(static_cast<size_t>(itemBytes) + ApeTagFooter::kSize);
    for (const ApeTagItem* item : order) item->Store(buffer);
    ApeTagFooter footer;
    footer.version = 2000;
    // The check above bounded itemBytes, so the cast keeps the value. Only items and footer are
    // written, and tagSize counts both.
    footer.tagSize = static_cast<uint32_t>(itemBytes + ApeTagFooter::kSize);
    footer.itemCount = static_cast<uint32_t>(order.size());
    footer.flags = ApeTagFooter::kFlagsWritten;
    const auto raw = footer.Serialise();
    buffer.insert(buffer.end(), raw.begin(), raw.end());
    return AppendAtEnd(buffer.data(), buffer.size());
}

// Loops because several tags may be stacked at the end. Each pass removes an ID3v1 record at the
// very end, then an APE tag that ends there. It stops when a pass removes nothing or a seek or
// truncate fails. The test footer.TotalBytes() <= size keeps every cut inside the file.
ApeError ApeTagSet::Strip(bool reanalyse) {
    if (!stream_) return ApeError::Undefined;
    const int64_t saved = stream_->Position();
    bool failed = false;
    bool removed = true;
    while (removed && !failed) {
        removed = false;
        int64_t size = stream_->Size();
        char head[3];
        if (size > kId3v1Size && ReadAt(size - kId3v1Size, head, sizeof(head)) &&
            std::memcmp(head, "TAG", 3) == 0) {
            if (stream_->Seek(size - kId3v1Size, ApeSeekOrigin::Begin) == ApeError::Success &&
                stream_->Truncate() == ApeError::Success) {
                removed = true;
                size -= kId3v1Size;
            } else {
                failed = true;
            }
        }
        uint8_t raw[ApeTagFooter::kSize];
        ApeTagFooter footer;
        if (!failed && size > int64_t{ApeTagFooter::kSize} &&
            ReadAt(size - ApeTagFooter::kSize, raw, sizeof(raw)) &&
            ApeTagFooter::Parse(raw, &footer, false) && footer.TotalBytes() <= size) {
            if (stream_->Seek(size - footer.TotalBytes(), ApeSeekOrigin::Begin) == ApeError::Success &&
                stream_->Truncate() == ApeError::Success) {
                removed = true;
            } else {
                failed = true;
            }
        }
    }
    // The position is restored even after a failure. Analyze runs only after a complete strip, and
    // only when asked.
    if (saved >= 0) stream_->Seek(saved, ApeSeekOrigin::Begin);
    if (failed) return ApeError::Undefined;
    if (reanalyse) Analyze();
    return ApeError::Success;
}

// Opens read/write when possible and analyses at once. A file that fails to open gives a set with
// no tags, not null.
std::unique_ptr<IApeTagSet> CreateApeTagSet(const std::wstring& path) {
    return std::make_unique<ApeTagSet>(path, true);
}
