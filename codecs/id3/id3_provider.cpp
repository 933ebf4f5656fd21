/*
 * Writes a track's tags into an existing file as ID3. The tag's fields are filled twice into
 * in-memory TagLib ID3v2 tags: once with UTF-16 text and the pictures, rendered as ID3v2.3 for the
 * file's start, and once with Latin1 text, from which the ID3v1.1 record for the file's end is
 * built. FindAudioRange then locates the audio between the file's present ID3v2 tags and its ID3v1
 * record. platform::RewriteFileRange puts the new head and tail around that range. The helpers
 * only build frames; the file is read and written only at the end of WriteTags.
 */
#include "codecs/id3/id3_provider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/fs.h"
#include "platform/text.h"
#include "providers/id3_frames.h"

namespace {

using TagLib::ID3v2::Tag;

const wchar_t* const kTagExtensions[] = {L"aac", L"ape", L"flac", L"mp3", L"mpc", L"tta", L"wv"};

// Splits a field's text at kTagValueSeparator and drops empty pieces, so a doubled separator, or
// one at either end, never yields an empty value; a field that GetText does not give yields no
// values.
std::vector<std::wstring> Values(IKoTag& tag, int32_t field) {
    std::wstring text;
    std::vector<std::wstring> values;
    if (tag.GetText(field, text) != KO_OK) return values;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(kTagValueSeparator, start);
        std::wstring value = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!value.empty()) values.push_back(std::move(value));
        if (end == std::wstring::npos) break;
        // The loop ends once no separator is left after start.
        start = end + 1;
    }
    return values;
}

// Latin1 for the pass that feeds the ID3v1 record, UTF-16 for the ID3v2 tag.
TagLib::String::Type Encoding(bool ansi) {
    return ansi ? TagLib::String::Latin1 : TagLib::String::UTF16;
}

// Sets one frame of the tag to the values (several go into one frame, as ID3 allows).
void SetId3TextFrame(Tag& id3, const char* frameId, const std::vector<std::wstring>& values, bool ansi) {
    // No values leaves any frame of that id untouched, so an empty field never wipes a frame set
    // earlier in the same pass.
    if (values.empty()) return;
    TagLib::StringList list;
    for (const std::wstring& v : values) list.append(ToTagLib(v));
    // frameId must hold four characters; exactly four are read.
    const TagLib::ByteVector id(frameId, 4);
    // Replaces rather than adds, so a later call for the same id wins; for example, the TCON of
    // SetId3Genre replaces one set by the table loop.
    id3.removeFrames(id);
    // Comment and lyrics frames hold one text, so several values are joined by newlines; both are
    // marked English.
    if (id == "COMM") {
        auto* frame = new TagLib::ID3v2::CommentsFrame(Encoding(ansi));
        frame->setLanguage("eng");
        frame->setText(list.toString(TagLib::String(L"\n")));
        id3.addFrame(frame);
    } else if (id == "USLT") {
        auto* frame = new TagLib::ID3v2::UnsynchronizedLyricsFrame(Encoding(ansi));
        frame->setLanguage("eng");
        frame->setText(list.toString(TagLib::String(L"\n")));
        id3.addFrame(frame);
    } else {
        // Other frames keep each value as its own string in the frame's list.
        auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, Encoding(ansi));
        frame->setText(list);
        id3.addFrame(frame);
    }
}

// A genre of the ID3v1 list is written as its number in parentheses ("(17)" for
// "Rock", compared case-sensitively); any other genre as its text.
void SetId3Genre(IKoTag& tag, Tag& id3, bool ansi) {
    std::vector<std::wstring> values = Values(tag, kTagGenre);
    for (std::wstring& v : values) {
        const int index = Id3GenreIndex(v);
        if (index >= 0) v = L"(" + std::to_wstring(index) + L")";
    }
    SetId3TextFrame(id3, "TCON", values, ansi);
}

// A number without the zeros in front that the tag keeps for sorting ("03" is 3).
std::wstring PlainNumber(const std::wstring& text) {
    // Traced: "03" has its first non-zero at 1 and only digits, so it gives "3"; "000" gives "0";
    // "" stays ""; "03a" holds a non-digit and stays whole.
    const size_t first = text.find_first_not_of(L'0');
    if (first == std::wstring::npos) return text.empty() ? text : L"0";
    return text.find_first_not_of(L"0123456789") == std::wstring::npos ? text.substr(first) : text;
}

// "number/total", or the number alone; nothing without a number.
void SetId3NumberPair(IKoTag& tag, int32_t numberField, int32_t totalField, Tag& id3, const char* frameId,
                      bool ansi) {
    std::wstring number, total;
    // Without a number, neither the number nor the total is written: "3" and "12" give "3/12", but
    // a total alone gives nothing.
    if (tag.GetText(numberField, number) != KO_OK || number.empty()) return;
    std::wstring text = PlainNumber(number);
    if (tag.GetText(totalField, total) == KO_OK && !total.empty()) text += L"/" + PlainNumber(total);
    SetId3TextFrame(id3, frameId, {text}, ansi);
}

// Picks the MIME type from the picture's leading bytes; an unknown kind gets the bare "image/".
const char* PictureMimeType(const KoByteString& bytes) {
    auto starts = [&bytes](std::string_view magic) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
    };
    if (starts("\x89PNG")) return "image/png";
    if (starts("\xFF\xD8\xFF")) return "image/jpeg";
    if (starts("GIF8")) return "image/gif";
    if (starts("BM")) return "image/bmp";
    // WebP sits in a RIFF container, so its kind is read at bytes 8 to 11, not at the start.
    if (starts("RIFF") && bytes.size() >= 12 && std::equal(bytes.begin() + 8, bytes.begin() + 12, "WEBP"))
        return "image/webp";
    return "image/";
}

void AddPictures(IKoTag& tag, Tag& id3) {
    // Every picture type from 0 to kPictureTypeMax, and every picture of each type; the type
    // number is used directly as the attached picture's type.
    for (int32_t type = 0; type <= kPictureTypeMax; ++type) {
        for (int32_t i = 0, n = tag.CountPictures(type); i < n; ++i) {
            KoByteString bytes;
            // A picture that cannot be read, or is empty, is skipped.
            if (tag.GetPicture(type, bytes, i) != KO_OK || bytes.empty()) continue;
            auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
            frame->setTextEncoding(TagLib::String::UTF16);
            frame->setMimeType(PictureMimeType(bytes));
            frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(type));
            frame->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<unsigned int>(bytes.size())));
            id3.addFrame(frame);
        }
    }
}

// The date as ID3v2.3 holds it: the year alone in TYER, in four digits (readers drop any
// other text there), the day and month in TDAT ("DDMM") and the time in TIME ("HHMM").
struct Id3Date {
    std::wstring year, dayMonth, time;
};

// True when count characters from at are all ASCII digits; a range running past the end gives
// false, so SplitDate may probe beyond a short text.
bool Digits(const std::wstring& text, size_t at, size_t count) {
    return at + count <= text.size() &&
           std::all_of(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(at + count),
                       [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// A date as taggers write it, "2019-05-04" or "2019-05-04T18:30" (ISO 8601), gives all it
// holds; a text that names the year among other words ("04.05.2019", "May 2019") the year
// alone; a text without four digits in a row stays as it is.
Id3Date SplitDate(const std::wstring& text) {
    size_t year = std::wstring::npos;
    // Scans runs of digits for the first run of exactly four. After a run, the character that
    // ended it is skipped; a non-digit gives an empty run and a step of one. For "04.05.2019" the
    // runs "04" and "05" are passed, and year is 6.
    for (size_t at = 0; at < text.size();) {
        size_t end = at;
        while (Digits(text, end, 1)) ++end;
        if (end - at == 4) {
            year = at;
            break;
        }
        at = end + 1;
    }
    // No four-digit run: the whole text goes to TYER unchanged.
    if (year == std::wstring::npos) return {text, {}, {}};
    Id3Date date{text.substr(year, 4), {}, {}};
    const auto number = [&text](size_t at) { return std::stoi(text.substr(at, 2)); };
    // Month and day are read only when the text starts with the year as "YYYY-MM-DD" and no digit
    // follows. number is reached only after Digits has shown two digits there, so std::stoi is
    // given digits. "2019-05-04T18:30" passes with month 5 and day 4.
    if (year != 0 || text.size() < 10 || text[4] != L'-' || text[7] != L'-' || !Digits(text, 5, 2) ||
        !Digits(text, 8, 2) || Digits(text, 10, 1) || number(5) < 1 || number(5) > 12 || number(8) < 1 ||
        number(8) > 31)
        return date;
    // TDAT is day then month: "2019-05-04" gives "0405".
    date.dayMonth = text.substr(8, 2) + text.substr(5, 2);
    // A time needs "T" or a space at position 10, then "HH:MM" with an hour below 24 and a minute
    // below 60. "T18:30" gives "1830"; any seconds or zone after it are dropped.
    if (text.size() >= 16 && (text[10] == L'T' || text[10] == L' ') && Digits(text, 11, 2) &&
        text[13] == L':' && Digits(text, 14, 2) && number(11) < 24 && number(14) < 60)
        date.time = text.substr(11, 2) + text.substr(14, 2);
    return date;
}

void SetId3Date(IKoTag& tag, Tag& id3, bool ansi) {
    const std::vector<std::wstring> values = Values(tag, kTagYear);
    if (values.empty()) return;
    // Only the first value of the year field is used.
    const Id3Date date = SplitDate(values.front());
    SetId3TextFrame(id3, "TYER", {date.year}, ansi);
    if (!date.dayMonth.empty()) SetId3TextFrame(id3, "TDAT", {date.dayMonth}, ansi);
    if (!date.time.empty()) SetId3TextFrame(id3, "TIME", {date.time}, ansi);
}

// The frames of one pass: UTF-16 text for the ID3v2 tag, 8-bit text for the ID3v1 record.
void FillId3Frames(IKoTag& tag, Tag& id3, bool ansi) {
    // The year field is split into TYER, TDAT and TIME rather than written as one frame. Genre and
    // the number pairs run after the loop, so their frames replace any the table set.
    for (const Id3FrameField& m : kId3FrameFields) {
        if (m.field == kTagYear)
            SetId3Date(tag, id3, ansi);
        else
            SetId3TextFrame(id3, m.frameId, Values(tag, m.field), ansi);
    }
    SetId3Genre(tag, id3, ansi);
    SetId3NumberPair(tag, kTagTrackNumber, kTagTotalTracks, id3, "TRCK", ansi);
    SetId3NumberPair(tag, kTagDiscNumber, kTagTotalDiscs, id3, "TPOS", ansi);
}

// The first text of the first frame with that id, or empty when there is none. A text frame gives
// its first field, so only one of several values; other frames, such as a comment, give their
// text.
TagLib::String FirstValue(const Tag& id3, const char* frameId) {
    const TagLib::ID3v2::FrameList& frames = id3.frameList(frameId);
    if (frames.isEmpty()) return {};
    if (const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frames.front()))
        return text->fieldList().isEmpty() ? TagLib::String() : text->fieldList().front();
    return frames.front()->toString();
}

// The digits at the text's start read as a number, stopping at the first non-digit: "2019-05-04"
// gives 2019, "3/12" gives 3, "(17)" gives 0. Any value above limit gives 0.
unsigned LeadingNumber(const TagLib::String& text, unsigned limit) {
    unsigned n = 0;
    for (unsigned i = 0; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        n = n * 10 + static_cast<unsigned>(text[i] - L'0');
        if (n > limit) return 0;
    }
    return n;
}

// The ID3v1.1 record of the 8-bit frames: title, artist, album, year, comment, track
// number and genre number (255 for a genre outside the list).
TagLib::ByteVector RenderId3v1(const Tag& id3) {
    // Built from the Latin1 pass, so the record holds 8-bit text.
    TagLib::ID3v1::Tag record;
    record.setTitle(FirstValue(id3, "TIT2"));
    record.setArtist(FirstValue(id3, "TPE1"));
    record.setAlbum(FirstValue(id3, "TALB"));
    record.setYear(LeadingNumber(FirstValue(id3, "TYER"), 9999));
    record.setComment(FirstValue(id3, "COMM"));
    record.setTrack(LeadingNumber(FirstValue(id3, "TRCK"), 255));
    const std::wstring genre = FromTagLib(FirstValue(id3, "TCON"));
    const int number = Id3GenreIndex(Id3GenreName(genre));
    // Only a TCON starting with "(" whose name Id3GenreName and Id3GenreIndex resolve gives a
    // genre number; anything else gives 255.
    record.setGenreNumber(genre.starts_with(L"(") && number >= 0 ? static_cast<unsigned>(number) : 255);
    return record.render();
}

// Where the audio lies between the file's ID3 tags: after every ID3v2 tag at its start
// and before an ID3v1 record at its end.
bool FindAudioRange(const std::string& path, uint64_t& begin, uint64_t& end) {
    // Opened only to read sizes and headers. O_NONBLOCK keeps a FIFO from stalling the open, and
    // anything but a regular file gives false.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st;
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    begin = 0;
    end = size;
    std::array<unsigned char, 10> h{};
    // Walks ID3v2 tags placed back to back. Each header must read "ID3", have a major version of 2
    // to 4 and a revision byte other than 0xFF, and have four size bytes below 0x80.
    while (begin + h.size() <= size && ::pread(fd.Get(), h.data(), h.size(), static_cast<off_t>(begin)) == 10 &&
           h[0] == 'I' && h[1] == 'D' && h[2] == '3' && h[3] >= 2 && h[3] <= 4 && h[4] != 0xFF &&
           (h[6] | h[7] | h[8] | h[9]) < 0x80) {
        // The size is 28 bits spread over four 7-bit bytes, plus the 10-byte header: size bytes 00
        // 00 02 01 give 257, so the tag takes 267 bytes.
        uint64_t length = 10 + ((uint64_t{h[6]} << 21) | (uint64_t{h[7]} << 14) | (uint64_t{h[8]} << 7) | h[9]);
        if (h[3] == 4 && (h[5] & 0x10)) length += 10;  // footer
        // A tag that claims more than the file holds ends the walk, and its bytes stay counted as
        // audio.
        if (length > size - begin) break;
        begin += length;
    }
    std::array<char, 3> v1{};
    // An ID3v1 record is the last 128 bytes and starts with "TAG". It is looked for only when at
    // least 128 bytes follow the ID3v2 tags, so the two ranges never overlap.
    if (size - begin >= 128 && ::pread(fd.Get(), v1.data(), 3, static_cast<off_t>(size - 128)) == 3 &&
        std::string_view(v1.data(), 3) == "TAG")
        end = size - 128;
    return true;
}

}  // namespace

Id3Provider::Id3Provider() {
    // Each extension of kTagExtensions is offered as a tag format, with no audio format.
    for (const wchar_t* extension : kTagExtensions) AddFormat(extension, L"ID3v1.1/ID3v2", kFormatTags);
}

// A tag writer has no version text, settings or defaults: this call and the two after it answer
// KO_E_NOT_SUPPORTED.
KoResult Id3Provider::GetVersionText(std::wstring&) {
    return KO_E_NOT_SUPPORTED;
}

KoResult Id3Provider::DescribeSettings(const KoProviderFormatPtr&, std::wstring&) {
    return KO_E_NOT_SUPPORTED;
}

KoResult Id3Provider::MakeDefaultSettings(const KoProviderFormatPtr&) {
    return KO_E_NOT_SUPPORTED;
}

KoResult Id3Provider::WriteTags(const std::wstring& path, const IKoTagPtr& tag, const std::wstring&) {
    if (!tag) return KO_E_INVALID_ARG;
    UseSystemTextForId3();
    // First pass: UTF-16 frames plus pictures, for the ID3v2 tag.
    Tag v2;
    FillId3Frames(*tag, v2, false);
    AddPictures(*tag, v2);
    // Second pass over the same fields with Latin1 text, used only to build the ID3v1 record.
    Tag ansi;
    FillId3Frames(*tag, ansi, true);
    // An ID3v2 tag without frames gives no head, so the file's old ID3v2 tags are dropped and none
    // is written; the ID3v1 tail is passed in every case.
    const TagLib::ByteVector head = v2.isEmpty() ? TagLib::ByteVector() : v2.render(TagLib::ID3v2::v3);
    const TagLib::ByteVector tail = RenderId3v1(ansi);

    const std::string file = platform::ToUtf8(path);
    uint64_t begin = 0, end = 0;
    // The range is found before anything is written; a missing file, or one that is not regular,
    // fails here with KO_E_IO.
    if (!FindAudioRange(file, begin, end)) return KO_E_IO;
    // Only the bytes from begin to end are kept: what lay before begin is replaced by head, and
    // what lay after end by tail.
    return platform::RewriteFileRange(file, std::string_view(head.data(), head.size()), begin, end,
                                      std::string_view(tail.data(), tail.size()))
               ? KO_OK
               : KO_E_IO;
}

void RegisterId3Provider(KoProviderList& list, IKoQueryInterface&) {
    list.push_back(std::make_shared<Id3Provider>());
}

bool InstallId3Provider() {
    return KoRegisterProviderKey(L"id3", &RegisterId3Provider);
}
