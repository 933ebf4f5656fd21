/*
 * Stores and merges a track's tags, and maps tag keys of other formats to field ids. KoTag keeps
 * texts in a map by field, pictures in a multimap by type (insertion order within a type), and
 * kind names in a set ordered by Utf16Less. SetText is where values are joined and where
 * number/total pairs are split; MergeFrom only fills gaps. KoSharedTag reads a text from the
 * track's own tag first and then from the shared album tag, and it sends pictures, kinds and
 * merges to the shared tag. A change made through one track is therefore seen by every track built
 * on that album tag.
 */
#include "providers/tag.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// The UTF-16 code units of one code point, for ordering only.
int Utf16Units(char32_t cp, char16_t* out) {
    // Code points below 0x10000 are one unit; above that the surrogate pair formula applies. For
    // U+1F600, subtracting 0x10000 leaves 0xF600, which gives the lead 0xD800+0x3D=0xD83D and the
    // trail 0xDC00+0x200=0xDE00.
    if (cp < 0x10000) {
        out[0] = static_cast<char16_t>(cp);
        return 1;
    }
    cp -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    return 2;
}

bool IsMultiValued(int32_t field) {
    // Fields 0 to 10 and the year collect several values. The track and disc numbers and their
    // totals (11 to 14) hold one value each.
    return (field >= kTagTitle && field <= kTagLyrics) || field == kTagYear;
}

bool HasValue(const std::wstring& entry, const std::wstring& text) {
    size_t start = 0;
    // Walks the NUL-separated pieces. With entry "Rock\0Pop" and text "Pop", the piece starting at
    // index 5 matches. The loop ends once start passes the end of the last piece.
    while (start <= entry.size()) {
        size_t end = entry.find(kTagValueSeparator, start);
        if (end == std::wstring::npos) end = entry.size();
        // Runs of separators count as one: empty pieces are skipped.
        if (end > start && entry.compare(start, end - start, text) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::wstring WithLeadingZero(const std::wstring& text) {
    return text.size() == 1 ? L"0" + text : text;
}

struct NameRow {
    const char* key;
    int32_t field;
};

// The second column is a TagField id. Several spellings share one id, and the first row that
// matches wins.
constexpr NameRow kFieldFromName[] = {
    {"title", 0},        {"tracktitle", 0},    {"track title", 0},   {"track_title", 0},
    {"artist", 2},       {"author", 2},        {"trackartist", 2},   {"track artist", 2},
    {"track_artist", 2}, {"album", 1},         {"band", 3},          {"albumartist", 3},
    {"album artist", 3}, {"album_artist", 3},  {"genre", 5},         {"composer", 4},
    {"description", 6},  {"comment", 6},       {"copyright", 7},     {"encodedby", 8},
    {"encoded-by", 8},   {"encoded by", 8},    {"encoded_by", 8},    {"encoder", 9},
    {"tool name", 9},    {"lyrics", 10},       {"track", 11},        {"number", 11},
    {"tracknumber", 11}, {"track number", 11}, {"track_number", 11}, {"totaltracks", 12},
    {"tracktotal", 12},  {"total tracks", 12}, {"total_tracks", 12}, {"discnumber", 13},
    {"disc number", 13}, {"disc_number", 13},  {"disc", 13},         {"discc", 13},
    {"disc #", 13},      {"disknumber", 13},   {"disk number", 13},  {"disk_number", 13},
    {"totaldisks", 14},  {"total disks", 14},  {"total_disks", 14},  {"totaldiscs", 14},
    {"total discs", 14}, {"total_discs", 14},  {"disctotal", 14},    {"year", 15},
    {"date", 15},
};

constexpr NameRow kNameOfField[] = {
    {"title", 0},       {"artist", 2},   {"album", 1},        {"band", 3},         {"albumartist", 3},
    {"genre", 5},       {"composer", 4}, {"comment", 6},      {"copyright", 7},    {"encodedby", 8},
    {"encoder", 9},     {"lyrics", 10},  {"tracknumber", 11}, {"totaltracks", 12}, {"discnumber", 13},
    {"totaldiscs", 14}, {"date", 15},
};

bool EqualsAsciiNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return *a == *b;
}

}  // namespace

// Comparing raw wchar_t values would put U+FF5E before U+1F600. Comparing their UTF-16 units puts
// the emoji first, because its lead unit 0xD83D is below 0xFF5E. Only the first position that
// differs is converted; when one string is a prefix of the other, the shorter one sorts first.
bool Utf16Less::operator()(const std::wstring& a, const std::wstring& b) const {
    size_t i = 0;
    for (; i < a.size() && i < b.size(); ++i) {
        if (a[i] == b[i]) continue;
        char16_t ua[2] = {}, ub[2] = {};
        Utf16Units(static_cast<char32_t>(a[i]), ua);
        Utf16Units(static_cast<char32_t>(b[i]), ub);
        if (ua[0] != ub[0]) return ua[0] < ub[0];
        return ua[1] < ub[1];  // same lead surrogate: the trail decides
    }
    return a.size() < b.size();
}

void KoTag::MergeFrom(const IKoTagPtr& other) {
    // A null argument, an empty tag or this same object changes nothing. Without the same-object
    // check, a merge into itself would re-add its own pictures.
    if (!other || other.get() == this || other->IsEmpty()) return;
    if (auto plain = std::dynamic_pointer_cast<KoTag>(other)) {
        // emplace leaves keys that already exist alone, so this tag's texts win. Pictures are
        // appended after those of the same type, and the two kind sets are joined.
        for (const auto& [field, text] : plain->texts_) texts_.emplace(field, text);
        for (const auto& [type, bytes] : plain->pictures_) pictures_.emplace(type, bytes);
        kinds_.insert(plain->kinds_.begin(), plain->kinds_.end());
        return;
    }
    // Any other tag is read through its interface, with the same result.
    for (int32_t field = 0; field < kTagFieldCount; ++field) {
        std::wstring text;
        if (!texts_.count(field) && other->HasText(field) && other->GetText(field, text) == KO_OK)
            texts_.emplace(field, text);
    }
    for (int32_t type = 0; type <= kPictureTypeMax; ++type) {
        const int32_t count = other->CountPictures(type);
        for (int32_t i = 0; i < count; ++i) {
            KoByteString bytes;
            if (other->GetPicture(type, bytes, i) == KO_OK) pictures_.emplace(type, std::move(bytes));
        }
    }
    // Splits the "|"-joined list that GetKinds builds back into names. Empty pieces, such as the
    // one in "a||b", are skipped.
    const std::wstring kinds = other->GetKinds();
    size_t start = 0;
    while (start < kinds.size()) {
        size_t end = kinds.find(L'|', start);
        if (end == std::wstring::npos) end = kinds.size();
        if (end > start) kinds_.insert(kinds.substr(start, end - start));
        start = end + 1;
    }
}

void KoTag::AddKind(const std::wstring& kind) {
    kinds_.insert(kind);
}

std::wstring KoTag::GetKinds() {
    std::wstring joined;
    for (const auto& kind : kinds_) {
        if (!joined.empty()) joined += L'|';
        joined += kind;
    }
    return joined;
}

bool KoTag::IsEmpty() {
    return texts_.empty() && pictures_.empty() && kinds_.empty();
}

KoResult KoTag::GetText(int32_t field, std::wstring& text) {
    auto it = texts_.find(field);
    if (it == texts_.end()) return KO_E_NOT_FOUND;
    text = it->second;
    return KO_OK;
}

bool KoTag::HasText(int32_t field) {
    return texts_.count(field) != 0;
}

int32_t KoTag::GetPictureCount() {
    return static_cast<int32_t>(pictures_.size());
}

int32_t KoTag::CountPictures(int32_t type) {
    return static_cast<int32_t>(pictures_.count(type));
}

KoResult KoTag::GetPicture(int32_t type, KoByteString& bytes, int32_t index) {
    if (type > kPictureTypeMax || index < 0) return KO_E_INVALID_ARG;
    auto [first, last] = pictures_.equal_range(type);
    // The index counts within one type, in insertion order. With two front covers, index 1 is the
    // later one and index 2 gives KO_E_NOT_FOUND.
    if (std::distance(first, last) <= index) return KO_E_NOT_FOUND;
    bytes = std::next(first, index)->second;
    return KO_OK;
}

KoResult KoTag::GetFirstPicture(KoByteString& bytes, int32_t& type) {
    if (pictures_.empty()) return KO_E_NOT_FOUND;
    // The multimap is ordered by type, so begin() is the earliest-added picture of the lowest
    // type.
    type = pictures_.begin()->first;
    bytes = pictures_.begin()->second;
    return KO_OK;
}

bool KoTag::HasPicture(int32_t type) {
    return pictures_.count(type) != 0;
}

KoResult KoTag::SetText(int32_t field, const std::wstring& text) {
    // Casting to unsigned turns a negative field into a huge value, so this one comparison rejects
    // both ends of the range.
    if (static_cast<uint32_t>(field) >= kTagFieldCount) return KO_E_INVALID_ARG;
    // operator[] creates the entry before any branch runs. Every accepted call therefore leaves
    // the field present (HasText is true), even when no value ends up stored.
    std::wstring& entry = texts_[field];
    if (IsMultiValued(field)) {
        if (entry.empty()) {
            entry = text;
        } else if (!HasValue(entry, text)) {
            // A value that is already present is not added twice: setting "Rock", then "Pop", then
            // "Rock" gives "Rock\0Pop".
            entry += kTagValueSeparator;
            entry += text;
        }
    } else if (field == kTagTrackNumber || field == kTagDiscNumber) {
        // A track number of "5/12" stores "05" and sets total tracks to "12" through this same
        // method. A disc number of "2/3" stores "2" and total discs "3". "/12" leaves the number
        // empty and sets only the total.
        std::wstring number, total;
        // An unreadable pair leaves the field as it was (created empty when it was absent).
        if (!ParseNumberPair(text, number, total)) return KO_OK;
        entry = number;
        if (!total.empty()) SetText(field == kTagTrackNumber ? kTagTotalTracks : kTagTotalDiscs, total);
        if (field == kTagTrackNumber) entry = WithLeadingZero(entry);  // map references stay valid
    } else {
        // Only the track total gets a leading zero: "9" becomes "09", while a one-digit disc total
        // such as "3" stays as it is.
        entry = field == kTagTotalTracks ? WithLeadingZero(text) : text;
    }
    return KO_OK;
}

KoResult KoTag::AddPicture(int32_t type, const KoByteString& bytes) {
    if (static_cast<uint32_t>(type) > kPictureTypeMax) return KO_E_INVALID_ARG;
    pictures_.emplace(type, bytes);  // after the pictures of the same type
    return KO_OK;
}

// Null arguments are replaced with fresh empty KoTags, so the methods below can dereference own_
// and shared_ without checks.
KoSharedTag::KoSharedTag(KoTagPtr own, IKoTagPtr shared, std::wstring name)
    : own_(own ? std::move(own) : std::make_shared<KoTag>()),
      shared_(shared ? std::move(shared) : std::make_shared<KoTag>()),
      name_(std::move(name)) {}

void KoSharedTag::MergeFrom(const IKoTagPtr& other) {
    shared_->MergeFrom(other);
}
void KoSharedTag::AddKind(const std::wstring& kind) {
    shared_->AddKind(kind);
}
std::wstring KoSharedTag::GetKinds() {
    return shared_->GetKinds();
}
bool KoSharedTag::IsEmpty() {
    return own_->IsEmpty() && shared_->IsEmpty();
}

KoResult KoSharedTag::GetText(int32_t field, std::wstring& text) {
    // The own tag shadows the shared one field by field, even when its text is empty, because
    // HasText counts empty entries.
    if (own_->HasText(field)) return own_->GetText(field, text);
    return shared_->GetText(field, text);
}

bool KoSharedTag::HasText(int32_t field) {
    return own_->HasText(field) || shared_->HasText(field);
}
int32_t KoSharedTag::GetPictureCount() {
    return shared_->GetPictureCount();
}
int32_t KoSharedTag::CountPictures(int32_t type) {
    return shared_->CountPictures(type);
}

KoResult KoSharedTag::GetPicture(int32_t type, KoByteString& bytes, int32_t index) {
    return shared_->GetPicture(type, bytes, index);
}

KoResult KoSharedTag::GetFirstPicture(KoByteString& bytes, int32_t& type) {
    return shared_->GetFirstPicture(bytes, type);
}

bool KoSharedTag::HasPicture(int32_t type) {
    return shared_->HasPicture(type);
}
KoResult KoSharedTag::SetText(int32_t field, const std::wstring& text) {
    return own_->SetText(field, text);
}
KoResult KoSharedTag::AddPicture(int32_t, const KoByteString&) {
    return KO_E_NOT_SUPPORTED;
}

void KoSharedTag::SetRange(double start, double end) {
    hasRange_ = true;
    rangeStart_ = start;
    rangeEnd_ = end;
}

bool ParseNumberPair(const std::wstring& text, std::wstring& number, std::wstring& total) {
    // Any other character, including a space or a sign, fails before the split. An empty text
    // succeeds, with both parts empty.
    if (text.find_first_not_of(L"0123456789/") != std::wstring::npos) return false;
    const size_t slash = text.find(L'/');
    if (slash == std::wstring::npos) {
        number = text;
        total.clear();
        return true;
    }
    if (text.find(L'/', slash + 1) != std::wstring::npos) return false;
    number = text.substr(0, slash);
    total = text.substr(slash + 1);
    return true;
}

void SetTextFromOtherTag(IKoTag& tag, int32_t field, const std::wstring& text) {
    // The guard applies only to this entry point. The total split from a number such as "5/12" is
    // set by KoTag::SetText's own recursive call, which bypasses this guard.
    if ((field == kTagTotalTracks || field == kTagTotalDiscs) && tag.HasText(field)) return;
    tag.SetText(field, text);
}

void KoTag::RemoveText(int32_t field) {
    texts_.erase(field);
}

int32_t TagFieldFromName(const char* key) {
    // Rows are scanned in order with EqualsAsciiNoCase, so "Track Number" and "TRACK NUMBER" both
    // give 11.
    if (!key) return -2;
    for (const auto& row : kFieldFromName)
        if (EqualsAsciiNoCase(key, row.key)) return row.field;
    return -2;
}

const char* TagFieldName(int32_t field) {
    for (const auto& row : kNameOfField)
        if (row.field == field) return row.key;
    return nullptr;
}
