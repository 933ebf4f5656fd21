// ReadId3Tag: ID3v1 and ID3v2 tags through id3lib.
#include <id3/globals.h>
#include <id3/readers.h>
#include <id3/tag.h>

#include <fstream>
#include <memory>

#include "core/utilities.h"
#include "platform/text.h"
#include "providers/tag_readers.h"

namespace {

struct FrameMap {
    ID3_FrameID id;
    int32_t field;
};

const FrameMap kId3FrameFieldMap[] = {
    {ID3FID_TITLE, kTagTitle},
    {ID3FID_LEADARTIST, kTagArtist},
    {ID3FID_BAND, kTagAlbumArtist},
    {ID3FID_COMPOSER, kTagComposer},
    {ID3FID_ALBUM, kTagAlbum},
    {ID3FID_YEAR, kTagYear},
    {ID3FID_COMMENT, kTagComment},
    {ID3FID_COPYRIGHT, kTagCopyright},
    {ID3FID_UNSYNCEDLYRICS, kTagLyrics},
    {ID3FID_ENCODEDBY, kTagEncodedBy},
    {ID3FID_ENCODERSETTINGS, kTagEncoder},
};

// The text of a frame's field in the frame's own encoding, cut at its first U+0000.
// id3lib keeps UTF-16 text as big-endian bytes, whatever byte order the file used.
bool GetId3FrameText(const ID3_Frame& frame, ID3_FieldID id, std::wstring& out) {
    const ID3_Field* field = frame.GetField(id);
    if (!field) return false;
    std::wstring text;
    switch (field->GetEncoding()) {
        case ID3TE_UTF16:
        case ID3TE_UTF16BE: {
            const auto* bytes = reinterpret_cast<const uint8_t*>(field->GetRawUnicodeText());
            const size_t size = field->Size();
            if (!bytes) break;
            std::u16string units;
            // Size() counts bytes; the text need not end with a zero unit.
            for (size_t i = 0; i + 1 < size; i += 2) {
                const auto unit = static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]);
                if (unit == 0) break;
                units.push_back(unit);
            }
            text = platform::Utf16ToWide(units);
            break;
        }
        case ID3TE_UTF8: {
            const char* raw = field->GetRawText();
            if (raw) text = platform::FromUtf8(std::string_view(raw, ::strnlen(raw, field->Size())));
            break;
        }
        default: {
            const char* raw = field->GetRawText();
            if (raw) text = AnsiFieldText(reinterpret_cast<const uint8_t*>(raw), field->Size());
            break;
        }
    }
    const size_t nul = text.find(L'\0');
    if (nul != std::wstring::npos) text.resize(nul);
    out = text;
    return !text.empty();
}

bool FindText(const ID3_Tag& tag, ID3_FrameID id, std::wstring& text) {
    const ID3_Frame* frame = tag.Find(id);
    return frame && GetId3FrameText(*frame, ID3FN_TEXT, text);
}

// "(17)" or "(17)Rock" becomes the genre name; any other text stays as it is.
std::wstring GetId3Genre(const ID3_Tag& tag) {
    std::wstring text;
    if (!FindText(tag, ID3FID_CONTENTTYPE, text)) return {};
    if (text.size() >= 3 && text[0] == L'(') {
        size_t i = 1;
        int number = 0;
        while (i < text.size() && text[i] >= L'0' && text[i] <= L'9' && number <= 1000)
            number = number * 10 + (text[i++] - L'0');
        if (i > 1 && i < text.size() && text[i] == L')' && number < ID3_NR_OF_V1_GENRES) {
            const char* name = ID3_v1_genre_description[number];
            return platform::FromUtf8(name);
        }
    }
    return text;
}

bool GetId3Picture(const ID3_Frame& frame, int32_t& type, KoByteString& bytes) {
    const ID3_Field* data = frame.GetField(ID3FN_DATA);
    const ID3_Field* pictureType = frame.GetField(ID3FN_PICTURETYPE);
    if (!data || !pictureType || !data->GetRawBinary() || data->Size() == 0) return false;
    const uint32_t t = pictureType->Get();
    type = t > kPictureTypeMax ? 0 : static_cast<int32_t>(t);
    bytes.assign(data->GetRawBinary(), data->GetRawBinary() + data->Size());
    return true;
}

void ApplyId3Frames(const ID3_Tag& tag, IKoTag& out, const CoverArtOptions* options) {
    std::unique_ptr<ID3_Tag::ConstIterator> it(tag.CreateIterator());
    while (const ID3_Frame* frame = it->GetNext()) {
        const ID3_FrameID id = frame->GetID();
        if (id == ID3FID_PICTURE) {
            int32_t type = 0;
            KoByteString bytes;
            if (WantsEmbeddedPictures(options) && GetId3Picture(*frame, type, bytes) &&
                CanAddPicture(out, options, type))
                out.AddPicture(type, bytes);
            continue;
        }
        if (id == ID3FID_CONTENTTYPE || id == ID3FID_PARTINSET || id == ID3FID_TRACKNUM) continue;
        for (const FrameMap& m : kId3FrameFieldMap) {
            std::wstring text;
            if (m.id == id && GetId3FrameText(*frame, ID3FN_TEXT, text)) out.SetText(m.field, text);
        }
    }
}

}  // namespace

KoTagPtr ReadId3Tag(const std::wstring& path, const CoverArtOptions* options, bool searchPictureFiles) {
    auto result = std::make_shared<KoTag>();
    std::ifstream file(platform::ToUtf8(CueTrackFilePath(path)), std::ios::in | std::ios::binary);
    if (!file.is_open()) return result;
    if (searchPictureFiles) SearchPicturesBefore(path, *result, options);

    ID3_Tag tag;
    ID3_IFStreamReader reader(file);
    tag.Link(reader, ID3TT_ALL);
    std::wstring text;
    if (FindText(tag, ID3FID_PARTINSET, text)) result->SetText(kTagDiscNumber, text);
    if (FindText(tag, ID3FID_TRACKNUM, text)) result->SetText(kTagTrackNumber, text);
    const std::wstring genre = GetId3Genre(tag);
    if (!genre.empty()) result->SetText(kTagGenre, genre);
    ApplyId3Frames(tag, *result, options);
    if (tag.HasV1Tag()) result->AddKind(L"id3v1");
    if (tag.HasV2Tag()) result->AddKind(L"id3v2");

    if (searchPictureFiles) SearchPicturesAfter(path, *result, options);
    return result;
}
