// A track's tags: text fields by field id, pictures by picture type (encoded image
// bytes, never decoded here), and the names of the tag kinds they came from. Several
// values of one field are kept in one string separated by U+0000. KoTag is the plain
// tag; KoSharedTag is one track of a multi-track source, its own fields layered over
// the album-level tag that every track of the source shares.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "providers/provider_types.h"

// Field ids.
enum TagField : int32_t {
    kTagTitle = 0,
    kTagAlbum = 1,
    kTagArtist = 2,  // track artist
    kTagAlbumArtist = 3,
    kTagComposer = 4,
    kTagGenre = 5,
    kTagComment = 6,
    kTagCopyright = 7,
    kTagEncodedBy = 8,
    kTagEncoder = 9,
    kTagLyrics = 10,
    kTagTrackNumber = 11,
    kTagTotalTracks = 12,
    kTagDiscNumber = 13,
    kTagTotalDiscs = 14,
    kTagYear = 15,
};
inline constexpr int32_t kTagFieldCount = 16;
// Picture types follow the ID3v2 attached-picture numbering (3 front cover, 4 back cover).
inline constexpr int32_t kPictureFrontCover = 3;
inline constexpr int32_t kPictureBackCover = 4;
inline constexpr int32_t kPictureTypeMax = 20;

inline constexpr wchar_t kTagValueSeparator = L'\0';

class IKoTag;
using IKoTagPtr = std::shared_ptr<IKoTag>;

// Results: KO_OK, KO_E_NOT_SUPPORTED, KO_E_INVALID_ARG, KO_E_NOT_FOUND (field or picture absent).
class IKoTag {
public:
    virtual ~IKoTag() = default;
    // Adds the other tag's fields that are absent here, all its pictures and its kinds.
    virtual void MergeFrom(const IKoTagPtr& other) = 0;
    virtual void AddKind(const std::wstring& kind) = 0;
    // The kind names in order joined with "|".
    virtual std::wstring GetKinds() = 0;
    virtual bool IsEmpty() = 0;
    virtual KoResult GetText(int32_t field, std::wstring& text) = 0;
    // True when the field exists, even with an empty text.
    virtual bool HasText(int32_t field) = 0;
    virtual int32_t GetPictureCount() = 0;
    virtual int32_t CountPictures(int32_t type) = 0;
    virtual KoResult GetPicture(int32_t type, KoByteString& bytes, int32_t index) = 0;
    // The first picture of the lowest type.
    virtual KoResult GetFirstPicture(KoByteString& bytes, int32_t& type) = 0;
    virtual bool HasPicture(int32_t type) = 0;
    // Multi-valued fields gain a value; track and disc numbers take "n/total" pairs.
    virtual KoResult SetText(int32_t field, const std::wstring& text) = 0;
    virtual KoResult AddPicture(int32_t type, const KoByteString& bytes) = 0;
};

// Orders kind names as UTF-16 code units, the order the names have in stored tags.
struct Utf16Less {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

class KoTag : public IKoTag {
public:
    void MergeFrom(const IKoTagPtr& other) override;
    void AddKind(const std::wstring& kind) override;
    std::wstring GetKinds() override;
    bool IsEmpty() override;
    KoResult GetText(int32_t field, std::wstring& text) override;
    bool HasText(int32_t field) override;
    int32_t GetPictureCount() override;
    int32_t CountPictures(int32_t type) override;
    KoResult GetPicture(int32_t type, KoByteString& bytes, int32_t index) override;
    KoResult GetFirstPicture(KoByteString& bytes, int32_t& type) override;
    bool HasPicture(int32_t type) override;
    KoResult SetText(int32_t field, const std::wstring& text) override;
    KoResult AddPicture(int32_t type, const KoByteString& bytes) override;

    void RemoveText(int32_t field);

    const std::map<int32_t, std::wstring>& Texts() const { return texts_; }
    const std::multimap<int32_t, KoByteString>& Pictures() const { return pictures_; }
    const std::set<std::wstring, Utf16Less>& Kinds() const { return kinds_; }

private:
    std::map<int32_t, std::wstring> texts_;
    std::multimap<int32_t, KoByteString> pictures_;
    std::set<std::wstring, Utf16Less> kinds_;
};

using KoTagPtr = std::shared_ptr<KoTag>;

class KoSharedTag : public IKoTag {
public:
    KoSharedTag(KoTagPtr own, IKoTagPtr shared, std::wstring name);

    // Merging, kinds and pictures go to the album-level tag; texts are read from the
    // track's own tag first and written there; pictures cannot be added per track.
    void MergeFrom(const IKoTagPtr& other) override;
    void AddKind(const std::wstring& kind) override;
    std::wstring GetKinds() override;
    bool IsEmpty() override;
    KoResult GetText(int32_t field, std::wstring& text) override;
    bool HasText(int32_t field) override;
    int32_t GetPictureCount() override;
    int32_t CountPictures(int32_t type) override;
    KoResult GetPicture(int32_t type, KoByteString& bytes, int32_t index) override;
    KoResult GetFirstPicture(KoByteString& bytes, int32_t& type) override;
    bool HasPicture(int32_t type) override;
    KoResult SetText(int32_t field, const std::wstring& text) override;
    KoResult AddPicture(int32_t type, const KoByteString& bytes) override;

    const KoTagPtr& GetOwnTag() const { return own_; }
    const IKoTagPtr& GetSharedTag() const { return shared_; }
    // The path the entry stands for: a cue track path, or the source file's path.
    const std::wstring& GetName() const { return name_; }

    // Seconds from the start of the source; an end of 0 is the end of the source.
    void SetRange(double start, double end);
    bool HasRange() const { return hasRange_; }
    double RangeStart() const { return rangeStart_; }
    double RangeEnd() const { return rangeEnd_; }

private:
    KoTagPtr own_;
    IKoTagPtr shared_;
    std::wstring name_;
    bool hasRange_ = false;
    double rangeStart_ = 0;
    double rangeEnd_ = 0;
};

using KoSharedTagPtr = std::shared_ptr<KoSharedTag>;

// Splits "n", "n/total", "/total" or "n/"; false for any character but digits and one "/".
bool ParseNumberPair(const std::wstring& text, std::wstring& number, std::wstring& total);

// Sets a field read from a tag of another format. A total of its own ("TRACKTOTAL=9")
// never replaces the total that the number carried ("TRACKNUMBER=5/12"), whichever of
// the two comes first; the number's total replaces one read before it.
void SetTextFromOtherTag(IKoTag& tag, int32_t field, const std::wstring& text);

// The field id of a tag key of another format ("ALBUM ARTIST", "tracknumber"),
// compared case-insensitively in ASCII; -2 for a null or unknown key.
int32_t TagFieldFromName(const char* key);
// The key a writer uses for a field id ("band" for the album artist); null for none.
const char* TagFieldName(int32_t field);
