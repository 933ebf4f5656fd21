/*
 * Exercises the tag readers end to end. It covers ReadApeTags for APEv2, APE 1.0, ID3v1, embedded
 * cue sheets and cover items, and ReadWavTag for RIFF INFO and DISP chunks. It also covers
 * ReadWmaAttributes and the picture-file search driven by CoverArtOptions. Inputs are either byte
 * images built here with Chunk, Le32 and WriteAll, or files made by ffmpeg; tests that need ffmpeg
 * skip when it is not found. Each result is read back field by field through Text. The last test
 * checks that, while a ListingBytesScope is open, its file's bytes come from disk once across
 * every reader.
 */
#include "providers/tag_readers.h"

#include <gtest/gtest.h>

#include "ape/ape_tag.h"
#include "core/utilities.h"
#include "pcm_file_helpers.h"
#include "providers/audio_header.h"
#include "providers/binary_file.h"
#include "providers/listing_bytes.h"

namespace {

using pcmtest::Chunk;
using pcmtest::Text;
using pcmtest::Tool;
using pcmtest::W;
using testsupport::Le32;
using testsupport::WriteAll;

// Wraps the given chunks in a RIFF WAVE file after a fixed 16-byte fmt chunk. The RIFF size counts
// everything after the size field, starting with the WAVE form type.
std::string Wave(const std::string& chunks) {
    const std::string fmt =
        Chunk("fmt ", std::string("\x01\x00\x01\x00\x44\xAC\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00", 16));
    const std::string body = "WAVE" + fmt + chunks;
    return "RIFF" + Le32(static_cast<uint32_t>(body.size())) + body;
}

// Accepts every picture type, at most one picture per type, from the sources the given mode
// allows.
CoverArtOptions AllPictures(int mode) {
    CoverArtOptions o;
    o.mode = mode;
    o.maxPerType = 1;
    o.typeFlags.fill(1);
    return o;
}

// ---- APE -----------------------------------------------------------------------------------

TEST(ReadApeTags, FieldsAndKindsOfATagFfmpegWrote) {
    if (!testsupport::HaveProgram("ffmpeg")) GTEST_SKIP();
    testsupport::ScratchDir dir;
    const auto path = dir / "a.wv";
    ASSERT_TRUE(Tool({"ffmpeg",    "-nostdin",   "-v",         "error",     "-f",        "lavfi",
                      "-i",        "sine=d=0.2", "-c:a",       "wavpack",   "-metadata", "title=Caf\xC3\xA9",
                      "-metadata", "artist=Bob", "-metadata",  "album=Alb", "-metadata", "track=3/7",
                      "-metadata", "genre=Jazz", path.string()}));
    // A file without a cue sheet gives a single entry, named by the file's own path.
    const KoTrackEntries entries = ReadApeTags(W(path), nullptr);
    ASSERT_EQ(entries.size(), 1u);
    IKoTag& tag = *entries.front();
    EXPECT_EQ(Text(tag, kTagTitle), L"Caf\u00E9");
    EXPECT_EQ(Text(tag, kTagArtist), L"Bob");
    EXPECT_EQ(Text(tag, kTagAlbum), L"Alb");
    // The value track=3/7 splits into a number and a total, both padded to two digits.
    EXPECT_EQ(Text(tag, kTagTrackNumber), L"03");
    EXPECT_EQ(Text(tag, kTagTotalTracks), L"07");
    EXPECT_EQ(Text(tag, kTagGenre), L"Jazz");
    EXPECT_EQ(tag.GetKinds(), L"apev2");
    EXPECT_EQ(entries.front()->GetName(), W(path));
}

// Totals in items of their own, as taggers write them beside a plain number.
TEST(ReadApeTags, TotalsInItemsOfTheirOwn) {
    if (!testsupport::HaveProgram("ffmpeg")) GTEST_SKIP();
    testsupport::ScratchDir dir;
    const auto path = dir / "a.wv";
    ASSERT_TRUE(Tool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.2", "-c:a",
                      "wavpack", "-metadata", "track=3", "-metadata", "TRACKTOTAL=9", "-metadata", "disc=1",
                      "-metadata", "DiscTotal=2", path.string()}));
    const KoTrackEntries entries = ReadApeTags(W(path), nullptr);
    ASSERT_EQ(entries.size(), 1u);
    // Number and total come from separate items, whatever the case of their keys; disc values are
    // not padded.
    EXPECT_EQ(Text(*entries.front(), kTagTrackNumber), L"03");
    EXPECT_EQ(Text(*entries.front(), kTagTotalTracks), L"09");
    EXPECT_EQ(Text(*entries.front(), kTagDiscNumber), L"1");
    EXPECT_EQ(Text(*entries.front(), kTagTotalDiscs), L"2");
}

TEST(ReadApeTags, Id3v1OnlyAndMissingFiles) {
    testsupport::ScratchDir dir;
    // Builds a 128-byte ID3v1 record: title at offset 3 and year at 93. Byte 125 stays zero, as
    // ID3v1.1 needs before a track number, which goes at 126. Genre index 17 goes at 127, and the
    // test expects the reader to name it Rock.
    std::string rec(128, '\0');
    rec.replace(0, 3, "TAG");
    rec.replace(3, 5, "Title");
    rec.replace(93, 4, "1984");
    rec[126] = 9;
    rec[127] = 17;
    // The record sits at the very end of the file, after 500 bytes of 0xFF that hold no APE
    // footer.
    WriteAll(dir / "a.mp3", std::string(500, '\xFF') + rec);
    KoTrackEntries entries = ReadApeTags(W(dir / "a.mp3"), nullptr);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(Text(*entries.front(), kTagTitle), L"Title");
    EXPECT_EQ(Text(*entries.front(), kTagYear), L"1984");
    EXPECT_EQ(Text(*entries.front(), kTagTrackNumber), L"09");
    EXPECT_EQ(Text(*entries.front(), kTagGenre), L"Rock");
    EXPECT_EQ(entries.front()->GetKinds(), L"id3v1");

    // A missing file still yields one entry, whose tag is empty.
    entries = ReadApeTags(W(dir / "missing.ape"), nullptr);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries.front()->IsEmpty());
}

// The ID3v1 record and APE 1.0 values declare no encoding. ffmpeg writes UTF-8 into ID3v1,
// cut to the field's 30 bytes even inside a character; lame writes ISO-8859-1.
TEST(ReadApeTags, TextOfNoDeclaredEncoding) {
    testsupport::ScratchDir dir;
    // Pads text with zero bytes to a fixed field width n.
    auto field = [](const std::string& text, size_t n) { return text + std::string(n - text.size(), '\0'); };
    // As ffmpeg cuts a longer title: 29 bytes of UTF-8, then the first byte of "é".
    const std::string cut = std::string(
                                "a\xC3\x9Cn\xC3\xAF"
                                "c\xC3\xB6"
                                "d\xC3\xA9 \xC3\xBCn\xC3\xAF"
                                "c\xC3\xB6"
                                "d\xC3\xA9 x\xC3\xA9t\xC3\xA9")
                                .substr(0, 30);
    // The record is TAG, then title, artist and album of 30 bytes each, a 4-byte year, a 30-byte
    // comment and the genre byte: 128 bytes in all. The title source is 31 bytes, so the cut
    // leaves a lone 0xC3. The artist is in ISO-8859-1 and the album in UTF-8.
    const std::string v1 = "TAG" + cut + field("Zo\xEB & Co", 30) + field("Zo\xC3\xAB & Co", 30) + "1999" +
                           std::string(30, '\0') + "\xFF";
    WriteAll(dir / "a.mp3", std::string(500, '\xFF') + v1);
    KoTrackEntries entries = ReadApeTags(W(dir / "a.mp3"), nullptr);
    ASSERT_EQ(entries.size(), 1u);
    // The dangling lead byte is dropped and the rest still decodes as UTF-8, instead of the whole
    // field falling back to one byte per character.
    EXPECT_EQ(Text(*entries.front(), kTagTitle),
              L"a\u00DCn\u00EFc\u00F6d\u00E9 \u00FCn\u00EFc\u00F6d\u00E9 x\u00E9t");
    EXPECT_EQ(Text(*entries.front(), kTagArtist), L"Zo\u00EB & Co");
    EXPECT_EQ(Text(*entries.front(), kTagAlbum), L"Zo\u00EB & Co");

    // An APE 1.0 tag (no header, items without kinds): one value of each encoding.
    const auto item = [](const std::string& key, const std::string& value) {
        // An APE item is the value length, flags of 0, the key with a terminating 0 byte, then the
        // value.
        return Le32(static_cast<uint32_t>(value.size())) + Le32(0) + key + '\0' + value;
    };
    const std::string items = item("Artist", "Zo\xC3\xAB & Co") + item("Album", "Zo\xEB & Co");
    // The footer holds the preamble, a version field of 1000, the tag size, an item count of 2,
    // flags of 0 and 8 reserved bytes. The size counts the items plus this footer's 8 + 4 x 4 + 8
    // = 32 bytes.
    const std::string footer = "APETAGEX" + Le32(1000) + Le32(static_cast<uint32_t>(items.size() + 32)) +
                               Le32(2) + Le32(0) + std::string(8, '\0');
    WriteAll(dir / "b.ape", std::string(500, '\xFF') + items + footer);
    entries = ReadApeTags(W(dir / "b.ape"), nullptr);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front()->GetKinds(), L"apev1");
    EXPECT_EQ(Text(*entries.front(), kTagArtist), L"Zo\u00EB & Co");
    EXPECT_EQ(Text(*entries.front(), kTagAlbum), L"Zo\u00EB & Co");
}

TEST(ReadApeTags, EmbeddedCueSheetGivesOneEntryPerTrack) {
    testsupport::ScratchDir dir;
    const auto path = dir / "album.ape";
    // The file is a 1000-byte placeholder that Save writes the tag into.
    WriteAll(path, std::string(1000, '\0'));
    {
        auto set = CreateApeTagSet(W(path));
        set->SetTextW(L"Title", L"Whole");
        set->SetTextW(L"Album", L"Ignored by the sheet");
        set->SetTextW(L"CUESHEET",
                      L"PERFORMER \"Band\"\nTITLE \"Record\"\nREM DATE 2003\nFILE \"album.ape\" WAVE\n"
                      L"TRACK 01 AUDIO\nTITLE \"One\"\nINDEX 01 00:00:00\n"
                      L"TRACK 02 AUDIO\nTITLE \"Two\"\nPERFORMER \"Guest\"\nINDEX 01 01:00:00\n"
                      L"TRACK 03 AUDIO\nTITLE \"Three\"\nINDEX 01 02:30:00\n");
        // The braces end the set's life before the file is read back.
        ASSERT_EQ(set->Save(false), ApeError::Success);
    }
    // A CUESHEET item gives one entry per TRACK, each named by MakeCueTrackPath with its track
    // number and the file's path.
    const KoTrackEntries all = ReadApeTags(W(path), nullptr);
    ASSERT_EQ(all.size(), 3u);
    std::vector<std::wstring> names;
    for (const auto& e : all) names.push_back(e->GetName());
    EXPECT_EQ(names, (std::vector<std::wstring>{MakeCueTrackPath(1, W(path)), MakeCueTrackPath(2, W(path)),
                                                MakeCueTrackPath(3, W(path))}));
    const auto& second = *std::next(all.begin());
    // Track 2's fields come from the sheet: its own TITLE and PERFORMER, the sheet-level PERFORMER
    // as album artist, and REM DATE as year. The track total is the sheet's 3 tracks, padded.
    EXPECT_EQ(Text(*second, kTagTitle), L"Two");
    EXPECT_EQ(Text(*second, kTagArtist), L"Guest");
    EXPECT_EQ(Text(*second, kTagAlbumArtist), L"Band");
    EXPECT_EQ(Text(*second, kTagYear), L"2003");
    EXPECT_EQ(Text(*second, kTagTrackNumber), L"02");
    EXPECT_EQ(Text(*second, kTagTotalTracks), L"03");
    EXPECT_TRUE(second->HasRange());
    // INDEX times are minutes:seconds:frames, so 01:00:00 starts track 2 at 60 s and track 3's
    // 02:30:00 ends it at 150 s.
    EXPECT_DOUBLE_EQ(second->RangeStart(), 60.0);
    EXPECT_DOUBLE_EQ(second->RangeEnd(), 150.0);
    // The last track has no following index, and its end reads as 0.
    EXPECT_DOUBLE_EQ(all.back()->RangeEnd(), 0.0);
    // The album-level tag keeps the file's own fields.
    std::wstring title;
    // GetSharedTag returns the album-level tag, whose title is the file's own APE title rather
    // than the track's.
    second->GetSharedTag()->GetText(kTagTitle, title);
    EXPECT_EQ(title, L"Whole");

    // Reading a track path directly returns only that track's entry.
    const KoTrackEntries one = ReadApeTags(MakeCueTrackPath(2, W(path)), nullptr);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one.front()->GetName(), MakeCueTrackPath(2, W(path)));
    EXPECT_EQ(Text(*one.front(), kTagTitle), L"Two");
}

TEST(ReadApeTags, PicturesOnlyWithOptions) {
    testsupport::ScratchDir dir;
    const auto path = dir / "p.ape";
    WriteAll(path, std::string(100, '\0'));
    // An APE binary cover item is a file name ending in a 0 byte, then the picture bytes; only the
    // bytes after the 0 come back.
    const std::string front = std::string("front.jpg\0", 10) + "\xFF\xD8JPEG";
    // A FLAC picture block, type 4, as base64: type, mime "x", no description, 16 bytes of sizes, 3 bytes of
    // data.
    const std::string block = std::string("\0\0\0\x04\0\0\0\x01x\0\0\0\0", 13) + std::string(16, '\0') +
                              std::string("\0\0\0\x03", 4) + "abc";
    // Encodes block in standard base64. The block is 13 + 16 + 4 + 3 = 36 bytes, a multiple of 3,
    // so its 12 groups give 48 characters and no '=' padding.
    static const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    // Each group of 3 bytes forms a 24-bit value g, split into four 6-bit table indices; a short
    // last group writes '=' for each missing byte.
    for (size_t i = 0; i < block.size(); i += 3) {
        uint32_t g = static_cast<uint8_t>(block[i]) << 16;
        if (i + 1 < block.size()) g |= static_cast<uint8_t>(block[i + 1]) << 8;
        if (i + 2 < block.size()) g |= static_cast<uint8_t>(block[i + 2]);
        b64 += kB64[g >> 18];
        b64 += kB64[(g >> 12) & 63];
        b64 += i + 1 < block.size() ? kB64[(g >> 6) & 63] : '=';
        b64 += i + 2 < block.size() ? kB64[g & 63] : '=';
    }
    {
        auto set = CreateApeTagSet(W(path));
        set->SetItem(L"Cover Art (Front)", front.data(), static_cast<int32_t>(front.size()), kApeItemBinary);
        set->SetItem(L"METADATA_BLOCK_PICTURE", b64.data(), static_cast<int32_t>(b64.size()), kApeItemBinary);
        // A cover item with no 0 byte after a name is not taken as a picture.
        set->SetItem(L"Cover Art (Back)", "nonul", 5, kApeItemBinary);
        ASSERT_EQ(set->Save(false), ApeError::Success);
    }
    // Without options, no pictures are read at all.
    EXPECT_EQ(ReadApeTags(W(path), nullptr).front()->GetPictureCount(), 0);
    const CoverArtOptions options = AllPictures(kCoverArtEmbedded);
    const KoTrackEntries entries = ReadApeTags(W(path), &options);
    IKoTag& tag = *entries.front();
    // There are two pictures: the front cover item, and the picture block, whose type is read as
    // the back cover. The malformed back item adds nothing.
    EXPECT_EQ(tag.GetPictureCount(), 2);
    KoByteString bytes;
    ASSERT_EQ(tag.GetPicture(kPictureFrontCover, bytes, 0), KO_OK);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "\xFF\xD8JPEG");
    ASSERT_EQ(tag.GetPicture(kPictureBackCover, bytes, 0), KO_OK);
    // From the picture block only its data bytes come back, not its type, MIME and size fields.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
    CoverArtOptions filesOnly = AllPictures(kCoverArtFilesOnly);
    // Files-only mode ignores embedded items, and no picture files exist beside this file.
    EXPECT_EQ(ReadApeTags(W(path), &filesOnly).front()->GetPictureCount(), 0);
}

// ---- RIFF WAVE -----------------------------------------------------------------------------

TEST(ReadWavTag, InfoListAndDispChunks) {
    testsupport::ScratchDir dir;
    // In this reader INAM fills the album and ISBJ a track number pair. INAM's own 0 terminator is
    // not part of the value.
    const std::string info = "INFO" + Chunk("INAM", std::string("Album\0", 6)) + Chunk("ISFT", "Tool") +
                             Chunk("IART", "Odd") + Chunk("ICMT", "Caf\xE9 \x80 \x81 end") +
                             Chunk("ISBJ", "4/10");
    WriteAll(dir / "a.wav", Wave(Chunk("data", "1234") + Chunk("LIST", info)));
    KoTagPtr tag = ReadWavTag(W(dir / "a.wav"), nullptr);
    EXPECT_EQ(Text(*tag, kTagAlbum), L"Album");
    EXPECT_EQ(Text(*tag, kTagEncoder), L"Tool");
    EXPECT_EQ(Text(*tag, kTagArtist), L"Odd");  // odd size, pad byte, and the item after it
    // ICMT is not valid UTF-8, so it is read as Windows-1252: 0xE9 is é, 0x80 the euro sign, and
    // 0x81, unassigned there, keeps the code U+0081.
    EXPECT_EQ(Text(*tag, kTagComment), L"Caf\u00E9 \u20AC \u0081 end");
    // ISBJ's 4/10 splits into a padded track number and total.
    EXPECT_EQ(Text(*tag, kTagTrackNumber), L"04");
    EXPECT_EQ(Text(*tag, kTagTotalTracks), L"10");
    EXPECT_EQ(Text(*tag, kTagTitle), L"<none>");

    // A DISP chunk starts with a 32-bit type. Type 1 holds text, read up to its 0 byte, so the
    // junk after it is dropped.
    WriteAll(dir / "b.wav",
             Wave(Chunk("DISP", std::string("\x01\0\0\0Disp title\0junk", 19)) + Chunk("data", "12")));
    tag = ReadWavTag(W(dir / "b.wav"), nullptr);
    EXPECT_EQ(Text(*tag, kTagTitle), L"Disp title");
    // A DISP of type 8 is not read as text, so the tag stays empty.
    WriteAll(dir / "c.wav", Wave(Chunk("DISP", std::string("\x08\0\0\0bitmap", 10)) + Chunk("data", "12")));
    EXPECT_TRUE(ReadWavTag(W(dir / "c.wav"), nullptr)->IsEmpty());

    // A LIST chunk that runs past the RIFF chunk is not read; one before it is.
    std::string cut =
        Wave(Chunk("LIST", "INFO" + Chunk("IART", "First")) + Chunk("LIST", "INFO" + Chunk("ICMT", "x")));
    // Dropping the last 2 bytes cuts the 1-byte ICMT value and its pad, so the second LIST's
    // declared size runs past the file's end.
    WriteAll(dir / "d.wav", cut.substr(0, cut.size() - 2));
    tag = ReadWavTag(W(dir / "d.wav"), nullptr);
    EXPECT_EQ(Text(*tag, kTagArtist), L"First");
    EXPECT_EQ(Text(*tag, kTagComment), L"<none>");

    // A missing file gives an empty tag object, not a null pointer.
    EXPECT_TRUE(ReadWavTag(W(dir / "missing.wav"), nullptr)->IsEmpty());
}

// INFO and DISP text declares no encoding: ffmpeg on Linux writes UTF-8, a Windows program (or
// ffmpeg given Windows-1252 bytes) its code page. The same artist either way.
TEST(ReadWavTag, TextInUtf8AndInWindows1252) {
    if (!testsupport::HaveProgram("ffmpeg")) GTEST_SKIP();
    testsupport::ScratchDir dir;
    // The same artist, once in UTF-8 and once in Windows-1252 bytes.
    for (const std::string& artist : {std::string("Zo\xC3\xAB & Co"), std::string("Zo\xEB & Co")}) {
        const auto path = dir / "f.wav";
        ASSERT_TRUE(Tool({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.1",
                          "-metadata", "artist=" + artist, path.string()}));
        // Confirms the file holds the artist's bytes unchanged and 0-terminated, so the decoding
        // tested is the reader's own.
        ASSERT_NE(testsupport::ReadAll(path).find(artist + '\0'), std::string::npos);
        EXPECT_EQ(Text(*ReadWavTag(W(path), nullptr), kTagArtist), L"Zo\u00EB & Co") << artist;
    }
    // Each text decides for itself; a DISP title ends at its 0 byte, and what follows does
    // not decide.
    WriteAll(dir / "a.wav",
             Wave(Chunk("LIST", "INFO" + Chunk("IART", std::string("\xE2\x82\xAC 5\0", 6)) +
                                    Chunk("ICMT", "\x80 5") + Chunk("IGNR", "Fu\xDF")) +
                  Chunk("DISP", std::string("\x01\0\0\0Caf\xC3\xA9\0\xE9", 11)) + Chunk("data", "12")));
    const KoTagPtr tag = ReadWavTag(W(dir / "a.wav"), nullptr);
    EXPECT_EQ(Text(*tag, kTagArtist), L"\u20AC 5");
    EXPECT_EQ(Text(*tag, kTagComment), L"\u20AC 5");
    EXPECT_EQ(Text(*tag, kTagGenre), L"Fu\u00DF");
    EXPECT_EQ(Text(*tag, kTagTitle), L"Caf\u00E9");
}

TEST(ReadWavTag, TagsFfmpegWrote) {
    if (!testsupport::HaveProgram("ffmpeg")) GTEST_SKIP();
    testsupport::ScratchDir dir;
    const auto path = dir / "f.wav";
    ASSERT_TRUE(Tool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.1", "-metadata",
                      "artist=Bob", "-metadata", "genre=Jazz", "-metadata", "comment=Note", "-metadata",
                      "date=1999", path.string()}));
    KoTagPtr tag = ReadWavTag(W(path), nullptr);
    EXPECT_EQ(Text(*tag, kTagArtist), L"Bob");
    EXPECT_EQ(Text(*tag, kTagGenre), L"Jazz");
    EXPECT_EQ(Text(*tag, kTagComment), L"Note");
    // The date metadata is read into the year field.
    EXPECT_EQ(Text(*tag, kTagYear), L"1999");
}

// ---- Windows Media -------------------------------------------------------------------------

TEST(ReadWmaAttributes, TagsFfmpegWrote) {
    if (!testsupport::HaveProgram("ffmpeg")) GTEST_SKIP();
    testsupport::ScratchDir dir;
    const auto path = dir / "a.wma";
    ASSERT_TRUE(Tool({"ffmpeg",     "-nostdin",   "-v",        "error",      "-f",        "lavfi",
                      "-i",         "sine=d=0.3", "-c:a",      "wmav2",      "-metadata", "title=Caf\xC3\xA9",
                      "-metadata",  "artist=Bob", "-metadata", "album=Alb",  "-metadata", "track=7",
                      "-metadata",  "disc=1/2",   "-metadata", "genre=Jazz", "-metadata", "copyright=(c) Me",
                      path.string()}));
    // The track value 7 has no total, while disc 1/2 gives a number and a total; only the track
    // number is padded.
    KoTagPtr tag = ReadWmaAttributes(W(path), nullptr);
    EXPECT_EQ(Text(*tag, kTagTitle), L"Caf\u00E9");
    EXPECT_EQ(Text(*tag, kTagArtist), L"Bob");
    EXPECT_EQ(Text(*tag, kTagAlbum), L"Alb");
    EXPECT_EQ(Text(*tag, kTagTrackNumber), L"07");
    EXPECT_EQ(Text(*tag, kTagDiscNumber), L"1");
    EXPECT_EQ(Text(*tag, kTagTotalDiscs), L"2");
    EXPECT_EQ(Text(*tag, kTagGenre), L"Jazz");
    EXPECT_EQ(Text(*tag, kTagCopyright), L"(c) Me");
    EXPECT_TRUE(ReadWmaAttributes(W(dir / "missing.wma"), nullptr)->IsEmpty());
}

// ---- Picture files -------------------------------------------------------------------------

TEST(FindCoverArtFile, NamesSubFoldersLimitsAndTiming) {
    testsupport::ScratchDir dir;
    // Picture files sit in the source's folder and in covers: two front-cover candidates and a
    // back cover whose name differs in case. There is also an empty file and one a byte over
    // kMaxPictureFileBytes.
    std::filesystem::create_directory(dir / "covers");
    WriteAll(dir / "front.jpg", "JPG");
    WriteAll(dir / "front.png", "PNG");
    WriteAll(dir / "covers" / "Back.PNG", "BACK");
    WriteAll(dir / "covers" / "empty.bmp", "");
    WriteAll(dir / "big.jpg", std::string(kMaxPictureFileBytes + 1, 'x'));
    const auto source = dir / "song.wav";
    WriteAll(source, Wave(Chunk("data", "12")));

    CoverArtOptions o = AllPictures(kCoverArtFilesOnly);
    // Sub-folders are tried relative to the source's folder, the empty entry being the folder
    // itself. fileNames maps a picture type to a base name matched without its extension.
    o.subFolders = {L"", L"covers\\"};
    o.fileNames = {{kPictureFrontCover, L"front"}, {kPictureBackCover, L"back"}, {0, L"empty"}, {5, L"big"}};
    // Passing options makes ReadWavTag search for picture files, though the WAV has no tag chunks.
    KoTagPtr tag = ReadWavTag(W(source), &o);
    KoByteString bytes;
    EXPECT_EQ(tag->CountPictures(kPictureFrontCover), 1);
    ASSERT_EQ(tag->GetPicture(kPictureFrontCover, bytes, 0), KO_OK);
    // With maxPerType 1, only one of front.jpg and front.png is taken, and it is the jpg.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "JPG");
    EXPECT_EQ(tag->CountPictures(kPictureBackCover), 1);  // the case of the name does not matter
    EXPECT_EQ(tag->CountPictures(0), 1);                  // an empty file is an empty picture
    EXPECT_EQ(tag->CountPictures(5), 0);                  // more than 4 MiB

    // With 5 per type allowed, both fr* and front match front.jpg and front.png, yet each file
    // counts once: 2, not 4.
    o.maxPerType = 5;
    o.fileNames = {{kPictureFrontCover, L"fr*"}, {kPictureFrontCover, L"front"}};
    tag = ReadWavTag(W(source), &o);
    EXPECT_EQ(tag->CountPictures(kPictureFrontCover), 2);  // each file once

    // With the front-cover type off, no name left in fileNames is searched.
    o.typeFlags[kPictureFrontCover] = 0;
    EXPECT_EQ(ReadWavTag(W(source), &o)->GetPictureCount(), 0);
    o.typeFlags.fill(1);
    // Embedded-only mode never looks at files, and this WAV embeds nothing.
    o.mode = kCoverArtEmbedded;
    EXPECT_EQ(ReadWavTag(W(source), &o)->GetPictureCount(), 0);
    // Embedded-then-files falls back to the files when nothing is embedded, giving the 2 front
    // covers.
    o.mode = kCoverArtEmbeddedThenFiles;
    EXPECT_EQ(ReadWavTag(W(source), &o)->GetPictureCount(), 2);
    EXPECT_EQ(ReadWavTag(W(source), nullptr)->GetPictureCount(), 0);
}

TEST(ReadPictureFile, WholeFilesUpToFourMebibytes) {
    testsupport::ScratchDir dir;
    // Exactly kMaxPictureFileBytes is accepted; one byte more, a missing path or a folder is
    // refused.
    WriteAll(dir / "ok", std::string(kMaxPictureFileBytes, 'a'));
    WriteAll(dir / "big", std::string(kMaxPictureFileBytes + 1, 'a'));
    KoByteString bytes;
    EXPECT_TRUE(ReadPictureFile(W(dir / "ok"), bytes));
    EXPECT_EQ(bytes.size(), kMaxPictureFileBytes);
    EXPECT_FALSE(ReadPictureFile(W(dir / "big"), bytes));
    EXPECT_FALSE(ReadPictureFile(W(dir / "none"), bytes));
    EXPECT_FALSE(ReadPictureFile(W(dir.path()), bytes));
}

}  // namespace

// ---- The bytes a list entry's readers share ---------------------------------------------

namespace {

// What `read` reads of files: the bytes of the process's reads it makes (a look at the count
// itself reads the count's own few bytes).
template <class Read>
int64_t BytesReadBy(Read read) {
    // The two looks at the counter fall inside the span, which is why callers allow some slack.
    const int64_t before = testsupport::BytesRead();
    read();
    return testsupport::BytesRead() - before;
}

}  // namespace

// While a file is listed, its readers on the thread (files opened apart, the audio header check,
// the tag readers) read each of its bytes from the file once; a file listed in an inner scope
// as well. Other files, and the file once its listing ends, are read from the file each time.
TEST(ListingBytes, ReadersOfTheListedFileReadEachByteOnce) {
    testsupport::ScratchDir dir;
    // An ID3v2 header declaring 20 bytes of tag body, those 20 zero bytes, then filler up to 50000
    // bytes.
    std::string bytes = "ID3" + testsupport::Bytes({3, 0, 0, 0, 0, 0, 20}) + std::string(20, '\0');
    // Varying filler, so a read from the wrong offset would not compare equal in readWhole.
    for (int i = 0; bytes.size() < 50000; ++i) bytes += static_cast<char>(i * 7 + i / 251);
    WriteAll(dir / "a.mp3", bytes);
    WriteAll(dir / "b.mp3", bytes);
    const std::wstring a = W(dir / "a.mp3"), b = W(dir / "b.mp3");
    const auto size = static_cast<int64_t>(bytes.size());
    // The few bytes of each look at the count of bytes read.
    const int64_t slack = 1024;

    // Opens path on its own and checks that one read from offset 0 returns exactly the written
    // bytes.
    auto readWhole = [&](const std::wstring& path) {
        KoBinaryFile file;
        std::string got(bytes.size(), '\0');
        EXPECT_TRUE(file.OpenRead(path));
        EXPECT_TRUE(file.ReadExactAt(0, got.data(), got.size()));
        EXPECT_EQ(got, bytes);
    };
    {
        // While this scope is open, the bytes of a are read from disk once and served again to
        // every reader on this thread.
        const ListingBytesScope listing(a);
        const int64_t first = BytesReadBy([&] {
            readWhole(a);
            readWhole(a);
            RecogniseAudioHeaderOfFile(a);
            ReadId3Tag(a, nullptr, false);
            ReadApeTags(a, nullptr);
        });
        // Two whole reads and three readers together cost one file's worth, plus at most 4 x 1024
        // bytes for the counter looks.
        EXPECT_GE(first, size);
        EXPECT_LE(first, size + 4 * slack);
        // b is not listed, so its read goes to the file in full.
        EXPECT_GE(BytesReadBy([&] { readWhole(b); }), size);
        {
            const ListingBytesScope inner(b);
            // An inner listing of b shares b's bytes the same way: two whole reads cost one file's
            // worth.
            EXPECT_LE(BytesReadBy([&] {
                          readWhole(b);
                          readWhole(b);
                      }),
                      size + slack);
            // While the inner scope is open, a is read from the file again.
            EXPECT_GE(BytesReadBy([&] { readWhole(a); }), size);
        }
        // Once the inner scope ends, a's bytes read earlier serve again, so reading it costs only
        // the slack.
        EXPECT_LE(BytesReadBy([&] { readWhole(a); }), slack);
    }
    // After the outer scope nothing is kept, and a is read from the file in full.
    EXPECT_GE(BytesReadBy([&] { readWhole(a); }), size);
}
