// APE tags (versions 1000 and 2000) and the ID3v1 record at the end of a file.
//
// ApeTagSet reads the tags of any file (Monkey's Audio, WavPack, Musepack, koraw...) and
// writes them back as one APE 2.0 tag or one ID3v1.1 record. When a file holds only an
// ID3v1 record, its fields appear as the items "Artist", "Album", "Title", "Comment",
// "Year", "Track" (ID3v1.1 only) and "Genre". Text values are kept as UTF-8 in memory;
// the values of an APE 1.0 tag, which are 8-bit text, are converted when they are read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ape/ape_error.h"
#include "ape/ape_stream.h"

// Item flags: bit 0 read-only; bits 1-2 the kind of value, 0 being UTF-8 text.
enum ApeTagItemFlags : uint32_t {
    kApeItemReadOnly = 1u << 0,
    kApeItemKindMask = 6u,
    kApeItemBinary = 1u << 1,
    kApeItemLocator = 2u << 1,
};

// Footer (and header) of an APE tag.
struct ApeTagFooter {
    static constexpr size_t kSize = 32;
    static constexpr uint32_t kFlagIsHeader = 1u << 29;
    static constexpr uint32_t kFlagHasHeader = 1u << 31;
    static constexpr uint32_t kFlagsWritten = 1u << 30;  // "this is the footer", no header
    static constexpr int32_t kMaxVersion = 2000;
    static constexpr uint32_t kMaxItems = 65536;
    static constexpr uint32_t kMaxItemBytes = 16 * 1024 * 1024;

    int32_t version = 0;
    uint32_t tagSize = 0;  // item bytes + 32, the header not included
    uint32_t itemCount = 0;
    uint32_t flags = 0;

    // Whole tag on disk, header included.
    int64_t TotalBytes() const { return int64_t{tagSize} + ((flags & kFlagHasHeader) ? 32 : 0); }
    // Parses 32 bytes; false unless they hold an acceptable footer. The header bit is
    // tested only when asked (a tag being stripped need not be read).
    static bool Parse(const uint8_t* bytes, ApeTagFooter* out, bool refuseHeaderBit);
    std::array<uint8_t, kSize> Serialise() const;
};

// The 128-byte ID3v1 record.
struct Id3v1Record {
    char tag[3];
    char title[30];
    char artist[30];
    char album[30];
    char year[4];
    char comment[28];
    uint8_t zero;  // 0 in ID3v1.1, then `track` is the track number; else part of the comment
    uint8_t track;
    uint8_t genre;  // 255 = none
};
static_assert(sizeof(Id3v1Record) == 128);

inline constexpr int kId3v1GenreCount = 148;
extern const wchar_t* const Id3v1GenreNames[kId3v1GenreCount];

// One item: key, value bytes and flags.
class ApeTagItem {
public:
    ApeTagItem(std::wstring name, const uint8_t* value, int32_t size, uint32_t flags);

    // Bytes the item takes in a tag: value + key in 8-bit text + its 0 byte + 8.
    int32_t StoredSize() const;
    const std::wstring& Name() const { return name_; }
    // The value, followed by two zero bytes.
    const uint8_t* Value() const { return value_.data(); }
    int32_t ValueSize() const { return static_cast<int32_t>(value_.size() - 2); }
    uint32_t Flags() const { return flags_; }
    // Appends the on-disk form; returns StoredSize.
    int32_t Store(std::vector<uint8_t>& out) const;
    bool IsReadOnly() const { return (flags_ & kApeItemReadOnly) != 0; }
    bool IsUtf8Text() const { return (flags_ & kApeItemKindMask) == 0; }
    void SetFlags(uint32_t flags) { flags_ = flags; }

private:
    std::wstring name_;
    std::vector<uint8_t> value_;  // value + two zero bytes
    uint32_t flags_;
};

class IApeTagSet {
public:
    virtual ~IApeTagSet() = default;
    // Removes every tag of the file, then writes the items as one APE tag, or as one
    // ID3v1 record. With no items the file is left without tags.
    virtual ApeError Save(bool asId3v1) = 0;
    // Removes every APE tag and ID3v1 record at the end of the file.
    virtual ApeError Strip(bool reanalyse) = 0;
    // An empty value removes the item. 8-bit values are Windows-1252 unless isUtf8.
    virtual ApeError SetText(std::wstring_view key, std::string_view value, bool isUtf8) = 0;
    virtual ApeError SetTextW(std::wstring_view key, std::wstring_view value) = 0;
    virtual ApeError SetItem(std::wstring_view key, const void* bytes, int32_t count, uint32_t flags) = 0;
    // Buffer-filling getters: *size is the buffer's capacity on entry and the value's
    // length on return (the length needed when the buffer is too small).
    virtual ApeError GetItemBytes(std::wstring_view key, void* buffer, int32_t* size) = 0;
    virtual ApeError GetText(std::wstring_view key, char* buffer, int32_t* size, bool asUtf8) = 0;
    virtual ApeError GetTextW(std::wstring_view key, wchar_t* buffer, int32_t* characters) = 0;
    virtual ApeError RemoveItemAt(int32_t index) = 0;
    virtual ApeError RemoveItem(std::wstring_view key) = 0;
    virtual ApeError ClearItems() = 0;
    virtual bool IsAnalyzed() const = 0;
    // Bytes the tags take at the end of the file.
    virtual int64_t TagBytes() = 0;
    virtual ApeError BuildId3v1(Id3v1Record* record) = 0;
    virtual bool HasId3v1() = 0;
    virtual bool HasApeTag() = 0;
    virtual int32_t ApeTagVersion() = 0;  // 1000 or 2000, -1 without an APE tag
    virtual const ApeTagItem* ItemAt(int32_t index) = 0;
    virtual const ApeTagItem* FindItem(std::wstring_view key) = 0;
    virtual int32_t ItemCount() = 0;
    virtual void SetIgnoreReadOnly(bool ignore) = 0;
};

class ApeTagSet final : public IApeTagSet {
public:
    // Opens the file read/write (read-only when that fails); a failed open gives a set
    // without items whose writes fail.
    ApeTagSet(const std::wstring& path, bool analyse);
    // Works on a stream it does not own.
    ApeTagSet(IApeStream* stream, bool analyse);
    ~ApeTagSet() override;

    ApeError Save(bool asId3v1) override;
    ApeError Strip(bool reanalyse) override;
    ApeError SetText(std::wstring_view key, std::string_view value, bool isUtf8) override;
    ApeError SetTextW(std::wstring_view key, std::wstring_view value) override;
    ApeError SetItem(std::wstring_view key, const void* bytes, int32_t count, uint32_t flags) override;
    ApeError GetItemBytes(std::wstring_view key, void* buffer, int32_t* size) override;
    ApeError GetText(std::wstring_view key, char* buffer, int32_t* size, bool asUtf8) override;
    ApeError GetTextW(std::wstring_view key, wchar_t* buffer, int32_t* characters) override;
    ApeError RemoveItemAt(int32_t index) override;
    ApeError RemoveItem(std::wstring_view key) override;
    ApeError ClearItems() override;
    bool IsAnalyzed() const override { return analyzed_; }
    int64_t TagBytes() override;
    ApeError BuildId3v1(Id3v1Record* record) override;
    bool HasId3v1() override;
    bool HasApeTag() override;
    int32_t ApeTagVersion() override;
    const ApeTagItem* ItemAt(int32_t index) override;
    const ApeTagItem* FindItem(std::wstring_view key) override;
    int32_t ItemCount() override;
    void SetIgnoreReadOnly(bool ignore) override { ignoreReadOnly_ = ignore; }

    // Parses one item from `bytes` (`left` bytes before the footer). Skipped items (a
    // value that does not fit, a key outside printable ASCII) consume their bytes and
    // succeed; a failure stops the parsing of the tag.
    ApeError ParseItem(const uint8_t* bytes, int64_t left, int64_t* consumed);

private:
    void EnsureAnalyzed();
    void Analyze();
    int32_t IndexOf(std::wstring_view key);
    std::wstring ItemText(std::wstring_view key);
    bool ReadAt(int64_t position, void* buffer, size_t bytes);
    ApeError AppendAtEnd(const void* bytes, size_t count);

    std::unique_ptr<IApeStream> owned_;
    IApeStream* stream_ = nullptr;
    bool analyzed_ = false;
    int64_t tagBytes_ = 0;
    std::vector<std::unique_ptr<ApeTagItem>> items_;
    bool hasApeTag_ = false;
    int32_t apeTagVersion_ = -1;
    bool hasId3v1_ = false;
    bool ignoreReadOnly_ = false;
};

// The tag set of a file, analysed at once.
std::unique_ptr<IApeTagSet> CreateApeTagSet(const std::wstring& path);
