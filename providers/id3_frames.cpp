/*
 * Defines the genre list and frame table that the header declares, and converts between wide
 * strings and TagLib::String through UTF-8. Two handlers replace TagLib's handling of 8-bit ID3
 * text: ID3v1 fields are decoded by DecodeUndeclared and written as Windows-1252, and ID3v2
 * ISO-8859-1 frames are decoded as Windows-1252. UseSystemTextForId3 installs them once, so they
 * apply to tags parsed or rendered after that call.
 */
#include "providers/id3_frames.h"

#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>

#include <mutex>

#include "platform/text.h"
#include "providers/tag.h"

const char* const kId3Genres[kId3GenreCount] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial", "Alternative",
    "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk",
    "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise",
    "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock",
    "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle",
    "Native American", "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock",
    "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde",
    "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus",
    "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata",
    "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba",
    "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo",
    "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie",
    "Britpop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal", "Black Metal",
    "Crossover", "Contemporary Christian", "Christian Rock ", "Merengue", "Salsa", "Thrash Metal", "Anime",
    "JPop", "Synthpop",
};

// Each plain text frame id with the tag field it carries; a writer sets the frames in this order.
const Id3FrameField kId3FrameFields[kId3FrameFieldCount] = {
    {"TIT2", kTagTitle},     {"TPE1", kTagArtist},    {"TPE2", kTagAlbumArtist}, {"TCOM", kTagComposer},
    {"TALB", kTagAlbum},     {"TYER", kTagYear},      {"COMM", kTagComment},     {"TCOP", kTagCopyright},
    {"USLT", kTagLyrics},    {"TENC", kTagEncodedBy}, {"TSSE", kTagEncoder},
};

namespace {

std::string ToAnsi(const TagLib::String& text) {
    return platform::Encode(FromTagLib(text), platform::Encoding::kWindows1252);
}

// An ID3v2 frame that declares ISO-8859-1: read as Windows-1252, the superset that
// Windows programs write under that name.
TagLib::String FromAnsi(const TagLib::ByteVector& data) {
    const std::string_view bytes(data.data(), data.size());
    // Only the bytes before the first 0 byte are decoded, so padding and any later string are
    // dropped.
    return ToTagLib(platform::Decode(bytes.substr(0, bytes.find('\0')), platform::Encoding::kWindows1252));
}

// An ID3v1 field declares nothing: Linux programs write UTF-8 there (ffmpeg cutting it
// to the field's width), Windows programs their code page. A field without a 0 byte
// is filled to its width.
TagLib::String FromUndeclared(const TagLib::ByteVector& data) {
    const std::string_view bytes(data.data(), data.size());
    const size_t nul = bytes.find('\0');
    // A field with no 0 byte ran to its full width and is passed as kFilled; a field cut at its 0
    // is passed as kWhole.
    return ToTagLib(platform::DecodeUndeclared(bytes.substr(0, nul), nul == std::string_view::npos
                                                                         ? platform::FieldEnd::kFilled
                                                                         : platform::FieldEnd::kWhole));
}

class Id3v1Ansi final : public TagLib::ID3v1::StringHandler {
public:
    TagLib::String parse(const TagLib::ByteVector& data) const override {
        // Trimmed at both ends, because ID3v1 fields may be padded with spaces.
        return FromUndeclared(data).stripWhiteSpace();
    }
    TagLib::ByteVector render(const TagLib::String& s) const override {
        const std::string bytes = ToAnsi(s);
        return TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()));
    }
};

class Id3v2Ansi final : public TagLib::ID3v2::Latin1StringHandler {
public:
    TagLib::String parse(const TagLib::ByteVector& data) const override { return FromAnsi(data); }
};

}  // namespace

int Id3GenreIndex(const std::wstring& name) {
    // Compared as UTF-8 bytes: "Rock" gives 17, but "rock" and "Christian Rock" without its
    // trailing space give -1.
    const std::string bytes = platform::ToUtf8(name);
    for (int i = 0; i < kId3GenreCount; ++i)
        if (bytes == kId3Genres[i]) return i;
    return -1;
}

std::wstring Id3GenreName(const std::wstring& text) {
    if (text.size() < 3 || text[0] != L'(') return text;
    size_t i = 1;
    int number = 0;
    // Stops adding digits once the number reaches the list size, so a long run of digits cannot
    // overflow: for "(1234)", it stops at 123.
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9' && number < kId3GenreCount)
        number = number * 10 + (text[i++] - L'0');
    // Needs a digit, a ")" right after the digits and a listed number: "(17)" and "(17)Rock" give
    // "Rock", while "(17", "(999)" and "(1234)" stay unchanged.
    if (i == 1 || i >= text.size() || text[i] != L')' || number >= kId3GenreCount) return text;
    return platform::FromUtf8(kId3Genres[number]);
}

void UseSystemTextForId3() {
    static std::once_flag once;
    std::call_once(once, [] {
        // TagLib keeps the handlers for the whole process and never frees them.
        static const Id3v1Ansi v1;
        static const Id3v2Ansi v2;
        // Function-local statics, so the pointers TagLib keeps stay valid until the process ends.
        TagLib::ID3v1::Tag::setStringHandler(&v1);
        TagLib::ID3v2::Tag::setLatin1StringHandler(&v2);
    });
}

std::wstring FromTagLib(const TagLib::String& text) {
    // to8Bit(true) yields UTF-8, so no character is lost on the way to a wide string.
    return platform::FromUtf8(text.to8Bit(true));
}

TagLib::String ToTagLib(const std::wstring& text) {
    return TagLib::String(platform::ToUtf8(text), TagLib::String::UTF8);
}

std::wstring Id3RawFrameText(const TagLib::ByteVector& data) {
    if (data.isEmpty()) return {};
    const TagLib::ByteVector body = data.mid(1);
    std::wstring text;
    // The ID3v2 encoding byte: 0 ISO-8859-1 (read as Windows-1252), 1 UTF-16 with byte-order mark,
    // 2 UTF-16 big-endian, 3 UTF-8; any other value gives empty text.
    switch (static_cast<uint8_t>(data[0])) {
        case 0:
            text = FromTagLib(FromAnsi(body));
            break;
        case 1:
            text = FromTagLib(TagLib::String(body, TagLib::String::UTF16));
            break;
        case 2:
            text = FromTagLib(TagLib::String(body, TagLib::String::UTF16BE));
            break;
        case 3:
            text = FromTagLib(TagLib::String(body, TagLib::String::UTF8));
            break;
        default:
            return {};
    }
    const size_t nul = text.find(L'\0');
    // A body holding several 0-terminated strings yields only the first.
    if (nul != std::wstring::npos) text.resize(nul);
    return text;
}
