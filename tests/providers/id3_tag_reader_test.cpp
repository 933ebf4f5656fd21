// ReadId3Tag (providers/id3_tag_reader.cpp) on files made by lame and ffmpeg, on
// hand-made ID3v2 tags where an exact byte form matters, and on hostile tags.
#include <gtest/gtest.h>

#include "pcm_file_helpers.h"
#include "providers/tag_readers.h"

namespace {

using pcmtest::Text;
using pcmtest::Tool;
using pcmtest::W;
using testsupport::Be32;

// Splits n into four 7-bit groups, highest first, so no byte has its top bit set. For example, 315
// gives 0, 0, 2, 59, because 315 = 2·128 + 59. Bits above the 28th are dropped.
std::string SyncSafe(uint32_t n) {
    return {static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F),
            static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)};
}

// A version 2.3 frame (a version 2.4 frame has a sync-safe size).
std::string Frame(const std::string& id, const std::string& body, const std::string& flags = std::string(2, '\0'),
                  int version = 3) {
    // The size field counts only the body, not the 10 bytes of id, size and flags in front of it.
    return id + (version == 4 ? SyncSafe(body.size()) : Be32(body.size())) + flags + body;
}

// An ID3v2 tag of the frames, padded with zeros to `tagBytes` in all when that is
// larger, followed by a little MPEG-looking padding.
std::string Id3v2(const std::vector<std::string>& frames, int version = 3, size_t tagBytes = 0) {
    std::string body;
    for (const auto& f : frames) body += f;
    // Only a tagBytes larger than the header plus the frames changes anything. The body then grows
    // with zeros to tagBytes - 10, so header and body together come to tagBytes: 325 gives a
    // 315-byte body.
    if (tagBytes > body.size() + 10) body.resize(tagBytes - 10, '\0');
    // The header is "ID3", the major version, a zero revision byte and a zero flag byte, then the
    // body size in sync-safe form. The 256 trailing zeros lie outside that size.
    return std::string("ID3") + static_cast<char>(version) + std::string(2, '\0') +
           SyncSafe(static_cast<uint32_t>(body.size())) + body + std::string(256, '\0');
}

std::string Id3v23(const std::vector<std::string>& frames) {
    return Id3v2(frames, 3);
}

// The crafted tag: 325 bytes of ID3v2.3 whose track frame claims zlib compression over
// data that is not zlib, after a title frame.
std::string CompressedFrameTag() {
    // The title body is encoding byte 0 (Latin-1) followed by "Kept". In the track frame, the
    // second flag byte 0x80 is the 2.3 compression flag, so its body opens with a four-byte
    // decompressed size (1000), followed by 11 bytes that are not a zlib stream. The frames take
    // 15 + 25 bytes, and padding fills the rest of the 315-byte body.
    return Id3v2({Frame("TIT2", std::string("\0Kept", 5)),
                  Frame("TRCK", Be32(1000) + std::string("\x12\x34\x56\x78garbage", 11), std::string("\x00\x80", 2))},
                 3, 325);
}

// Frames of a short sine, as lame writes them without tags.
std::string MpegFrames(const testsupport::ScratchDir& dir) {
    const auto wav = dir / "sine.wav", mp3 = dir / "sine.mp3";
    // Half a second of a 440 Hz stereo sine at 44.1 kHz and 16 bits is made by sox and encoded by
    // lame. An empty result when either tool fails tells the caller to stop.
    if (!Tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "0.5", "sine", "440"}) ||
        !Tool({"lame", "--quiet", "-t", wav.string(), mp3.string()}))
        return {};
    return testsupport::ReadAll(mp3);
}

// Every call overwrites the same t.mp3, so tests that loop over cases reuse one file. A null o
// reads no pictures, as PicturesOnlyWithOptions shows.
KoTagPtr ReadBytes(const testsupport::ScratchDir& dir, const std::string& bytes,
                   const CoverArtOptions* o = nullptr) {
    testsupport::WriteAll(dir / "t.mp3", bytes);
    return ReadId3Tag(W(dir / "t.mp3"), o, false);
}

TEST(ReadId3Tag, Latin1FramesAreWindows1252) {
    testsupport::ScratchDir dir;
    // The track and disc bodies use the three-digit escape "\000", and the year's literal is
    // split, so that the following digits are not taken into the octal escape. The title's 0xE9
    // and 0x80 read as é and € under Windows-1252, while 0x81, which that code page leaves
    // unassigned, comes through as U+0081.
    const KoTagPtr tag = ReadBytes(
        dir, Id3v23({Frame("TIT2", std::string("\0Caf\xE9 \x80 \x81x", 11)),
                     Frame("TPE1", std::string("\0One\0Two", 8)), Frame("TRCK", std::string("\0005/9", 4)),
                     Frame("TPOS", std::string("\0002", 2)), Frame("TPE2", std::string("\0Band", 5)),
                     Frame("TCOM", std::string("\0Comp", 5)), Frame("TENC", std::string("\0Enc", 4)),
                     Frame("TSSE", std::string("\0Soft", 5)), Frame("TCOP", std::string("\0Copy", 5)),
                     Frame("TYER", std::string("\0"
                                               "2001",
                                               5)),
                     Frame("WXXX", std::string("\0\0http://x", 10))}));
    EXPECT_EQ(Text(*tag, kTagTitle), L"Caf\u00E9 \u20AC \u0081x");
    EXPECT_EQ(Text(*tag, kTagArtist), L"One");  // cut at the first U+0000
    // The track number and total from "5/9" come back padded to two digits, while the disc number
    // below stays as written.
    EXPECT_EQ(Text(*tag, kTagTrackNumber), L"05");
    EXPECT_EQ(Text(*tag, kTagTotalTracks), L"09");
    EXPECT_EQ(Text(*tag, kTagDiscNumber), L"2");
    EXPECT_EQ(Text(*tag, kTagAlbumArtist), L"Band");
    EXPECT_EQ(Text(*tag, kTagComposer), L"Comp");
    EXPECT_EQ(Text(*tag, kTagEncodedBy), L"Enc");
    EXPECT_EQ(Text(*tag, kTagEncoder), L"Soft");
    EXPECT_EQ(Text(*tag, kTagCopyright), L"Copy");
    EXPECT_EQ(Text(*tag, kTagYear), L"2001");
    // With no ID3v1 record at the file's end, only id3v2 is reported.
    EXPECT_EQ(tag->GetKinds(), L"id3v2");
}

TEST(ReadId3Tag, GenresInParentheses) {
    testsupport::ScratchDir dir;
    // A parenthesised number is an ID3v1 genre index: 17 is Rock, and 147 is Synthpop from the
    // extended list. Text after the parentheses yields the same name. An index out of range, or
    // text that is not a number, is kept exactly as stored.
    const std::pair<std::string, std::wstring> cases[] = {
        {"(17)", L"Rock"},   {"(17)Rock", L"Rock"},  {"Electronic", L"Electronic"},
        {"(200)", L"(200)"}, {"(147)", L"Synthpop"}, {"(x)", L"(x)"}};
    for (const auto& [text, genre] : cases) {
        // The body is encoding byte 0 followed by the genre text, with no terminator.
        const KoTagPtr tag = ReadBytes(dir, Id3v23({Frame("TCON", std::string(1, '\0') + text)}));
        EXPECT_EQ(Text(*tag, kTagGenre), genre) << text;
    }
}

TEST(ReadId3Tag, PicturesOnlyWithOptions) {
    testsupport::ScratchDir dir;
    // The body is encoding 0, the MIME type "image/png" with its NUL, picture type 4 (back cover),
    // and the description "desc" with its NUL, which is 1 + 10 + 1 + 5 = 17 bytes before
    // "PNGDATA". The literal is split after \x04 so that "de" is not read as further hex digits.
    const std::string apic = std::string(
                                 "\0image/png\0\x04"
                                 "desc\0",
                                 17) +
                             "PNGDATA";
    const std::string bytes = Id3v23({Frame("APIC", apic), Frame("TIT2", std::string("\0T", 2))});
    // Without cover-art options no picture is read, even though the frame is there.
    EXPECT_EQ(ReadBytes(dir, bytes)->GetPictureCount(), 0);
    CoverArtOptions o;
    o.mode = kCoverArtEmbedded;
    // Every picture type is enabled, so the back cover passes the filter.
    o.typeFlags.fill(1);
    KoTagPtr tag = ReadBytes(dir, bytes, &o);
    KoByteString picture;
    ASSERT_EQ(tag->GetPicture(kPictureBackCover, picture, 0), KO_OK);
    EXPECT_EQ(std::string(picture.begin(), picture.end()), "PNGDATA");
    // Turning off only the back-cover type drops the one picture, so the type flags are applied to
    // each picture by its type.
    o.typeFlags[kPictureBackCover] = 0;
    EXPECT_EQ(ReadBytes(dir, bytes, &o)->GetPictureCount(), 0);
}

TEST(ReadId3Tag, TagsLameWrote) {
    if (!testsupport::HaveProgram("lame") || !testsupport::HaveProgram("sox")) GTEST_SKIP();
    testsupport::ScratchDir dir;
    const auto wav = dir / "s.wav", mp3 = dir / "s.mp3";
    ASSERT_TRUE(Tool(
        {"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", wav.string(), "synth", "0.2", "sine", "440"}));
    // The tag is expected to come back as both kinds below, and the track "3/12" is split into
    // "03" and "12".
    ASSERT_TRUE(
        Tool({"lame", "--quiet", "--add-id3v2", "--tt", "Title", "--ta", "Artist", "--tl", "Album", "--ty",
              "2001", "--tn", "3/12", "--tg", "Rock", "--tc", "Note", wav.string(), mp3.string()}));
    const KoTagPtr tag = ReadId3Tag(W(mp3), nullptr, true);
    EXPECT_EQ(Text(*tag, kTagTitle), L"Title");
    EXPECT_EQ(Text(*tag, kTagArtist), L"Artist");
    EXPECT_EQ(Text(*tag, kTagAlbum), L"Album");
    EXPECT_EQ(Text(*tag, kTagYear), L"2001");
    EXPECT_EQ(Text(*tag, kTagTrackNumber), L"03");
    EXPECT_EQ(Text(*tag, kTagTotalTracks), L"12");
    EXPECT_EQ(Text(*tag, kTagGenre), L"Rock");
    EXPECT_EQ(Text(*tag, kTagComment), L"Note");
    EXPECT_EQ(tag->GetKinds(), L"id3v1|id3v2");
}

TEST(ReadId3Tag, Utf16FramesFfmpegWrote) {
    if (!testsupport::HaveProgram("ffmpeg")) GTEST_SKIP();
    testsupport::ScratchDir dir;
    const auto mp3 = dir / "u.mp3";
    // The title ends in U+1F3B5, above U+FFFF, so a UTF-16 frame holds it as a surrogate pair that
    // must be joined back into one code point. "disc=2/3" is split into disc number and total,
    // without padding.
    ASSERT_TRUE(Tool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.2",
                      "-id3v2_version", "3", "-metadata", "title=Caf\xC3\xA9 \xF0\x9F\x8E\xB5", "-metadata",
                      "artist=\xC3\x9Cn\xC3\xAF", "-metadata", "disc=2/3", mp3.string()}));
    const KoTagPtr tag = ReadId3Tag(W(mp3), nullptr, false);
    EXPECT_EQ(Text(*tag, kTagTitle), L"Caf\u00E9 \U0001F3B5");
    EXPECT_EQ(Text(*tag, kTagArtist), L"\u00DCn\u00EF");
    EXPECT_EQ(Text(*tag, kTagDiscNumber), L"2");
    EXPECT_EQ(Text(*tag, kTagTotalDiscs), L"3");
}

// Text frames in every encoding and tag version, as other programs write them.
TEST(ReadId3Tag, TextEncodingsOfEveryVersion) {
    testsupport::ScratchDir dir;
    // Mixes one-, two-, three- and four-byte UTF-8 forms, so each encoding meets a Latin letter, a
    // CJK character and a UTF-16 surrogate pair.
    const std::wstring title = L"\u00C6r\u00F8 \u65E5\u672C \U0001F3B5";
    const std::string utf8 = platform::ToUtf8(title);
    // Encoding 1 carries a byte-order mark, here FF FE for little-endian. Encoding 2 is big-endian
    // and carries none, so only utf16le starts with the mark.
    std::string utf16le = "\xFF\xFE", utf16be;
    for (char16_t u : platform::WideToUtf16(title)) {
        // Writes the low byte first for little-endian and the high byte first for big-endian.
        utf16le += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
        utf16be += {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
    }
    struct Case {
        const char* name;
        std::string tag;
    };
    // Encoding bytes 1, 2 and 3 select UTF-16 with a mark, UTF-16BE and UTF-8, and the UTF-8 body
    // ends in a NUL the reader must drop. The 2.2 frame has a three-character id, no flags, and a
    // three-byte size (Be32 with its first byte cut off) that counts the encoding byte, giving
    // utf16le + 1.
    const Case cases[] = {
        {"2.3 UTF-16", Id3v2({Frame("TIT2", "\x01" + utf16le)}, 3)},
        {"2.4 UTF-16", Id3v2({Frame("TIT2", "\x01" + utf16le, std::string(2, '\0'), 4)}, 4)},
        {"2.4 UTF-16BE", Id3v2({Frame("TIT2", "\x02" + utf16be, std::string(2, '\0'), 4)}, 4)},
        {"2.4 UTF-8", Id3v2({Frame("TIT2", "\x03" + utf8 + std::string(1, '\0'), std::string(2, '\0'), 4)}, 4)},
        {"2.2 UTF-16", Id3v2({"TT2" + Be32(static_cast<uint32_t>(utf16le.size() + 1)).substr(1) + "\x01" + utf16le},
                             2)},
    };
    for (const Case& c : cases) {
        const KoTagPtr tag = ReadBytes(dir, c.tag);
        EXPECT_EQ(Text(*tag, kTagTitle), title) << c.name;
        EXPECT_EQ(tag->GetKinds(), L"id3v2") << c.name;
    }
}

// What version 2.4 stores differently: several values in one frame, bare genre
// numbers, the recording time in place of the year.
TEST(ReadId3Tag, Version24Frames) {
    testsupport::ScratchDir dir;
    const std::string none(2, '\0');
    const KoTagPtr tag = ReadBytes(
        dir, Id3v2({Frame("TPE1", std::string("\x03One\0Two", 8), none, 4), Frame("TCON", "\x03" "17", none, 4),
                    Frame("TDRC", "\x03" "2004-05", none, 4), Frame("TRCK", "\x03" "7/9", none, 4)},
                   4));
    EXPECT_EQ(Text(*tag, kTagArtist), L"One");
    EXPECT_EQ(Text(*tag, kTagGenre), L"Rock");
    EXPECT_EQ(Text(*tag, kTagYear), L"2004-05");
    EXPECT_EQ(Text(*tag, kTagTrackNumber), L"07");
    EXPECT_EQ(Text(*tag, kTagTotalTracks), L"09");
}

TEST(ReadId3Tag, Utf16TitleLameWrote) {
    if (!testsupport::HaveProgram("lame") || !testsupport::HaveProgram("sox")) GTEST_SKIP();
    testsupport::ScratchDir dir;
    const auto wav = dir / "s.wav", mp3 = dir / "s.mp3";
    ASSERT_TRUE(Tool(
        {"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", wav.string(), "synth", "0.2", "sine", "440"}));
    // The title holds a backslash, an x and a slash, which must come through as plain characters
    // next to the Latin and CJK letters.
    ASSERT_TRUE(Tool({"lame", "--quiet", "--id3v2-only", "--id3v2-utf16", "--tt", "\xC3\x86r\xC3\xB8 \\x/\xE6\x97\xA5",
                      wav.string(), mp3.string()}));
    EXPECT_EQ(Text(*ReadId3Tag(W(mp3), nullptr, false), kTagTitle), L"\u00C6r\u00F8 \\x/\u65E5");
}

// An ID3v1.1 record fills what the ID3v2 tag leaves out; the ID3v2 tag wins.
TEST(ReadId3Tag, Id3v1RecordBehindTheAudio) {
    testsupport::ScratchDir dir;
    // Pads text with NULs to a fixed field width of n bytes.
    auto field = [](const std::string& text, size_t n) { return text + std::string(n - text.size(), '\0'); };
    // The record is 3 + 30 + 30 + 30 + 4 + 28 + 1 + 1 + 1 = 128 bytes: "TAG", title, artist,
    // album, year, a 28-byte comment, and a zero byte marking the next byte as the ID3v1.1 track
    // number (5). The last byte is genre index 0x11 = 17, Rock. The title's 0xE9 is Latin-1 é.
    const std::string v1 = "TAG" + field("Short \xE9", 30) + field("Artist", 30) + field("Album", 30) + "1999" +
                           field("Note", 28) + std::string(1, '\0') + "\x05" + "\x11";
    // The record occupies the file's last 128 bytes, behind 2000 bytes that hold no tag.
    const KoTagPtr only = ReadBytes(dir, std::string(2000, '\0') + v1);
    EXPECT_EQ(Text(*only, kTagTitle), L"Short \u00E9");
    EXPECT_EQ(Text(*only, kTagArtist), L"Artist");
    EXPECT_EQ(Text(*only, kTagAlbum), L"Album");
    EXPECT_EQ(Text(*only, kTagYear), L"1999");
    EXPECT_EQ(Text(*only, kTagComment), L"Note");
    EXPECT_EQ(Text(*only, kTagTrackNumber), L"05");
    EXPECT_EQ(Text(*only, kTagGenre), L"Rock");
    EXPECT_EQ(only->GetKinds(), L"id3v1");

    // The ID3v2 title replaces the record's title, while the artist, absent from ID3v2, still
    // comes from the record. Id3v23's 256 trailing zeros lie between the two tags.
    const KoTagPtr both = ReadBytes(dir, Id3v23({Frame("TIT2", std::string("\0A much longer title", 21))}) + v1);
    EXPECT_EQ(Text(*both, kTagTitle), L"A much longer title");
    EXPECT_EQ(Text(*both, kTagArtist), L"Artist");
    EXPECT_EQ(both->GetKinds(), L"id3v1|id3v2");
}

// ID3v1 declares no encoding: ffmpeg on Linux writes UTF-8, cutting a field at its 30 bytes
// even inside a character; lame writes ISO-8859-1. Both read right. An ID3v2 frame that
// declares ISO-8859-1 is read as declared, whatever its bytes look like.
TEST(ReadId3Tag, Id3v1TextOfFfmpegAndLame) {
    if (!testsupport::HaveProgram("ffmpeg") || !testsupport::HaveProgram("lame") ||
        !testsupport::HaveProgram("sox"))
        GTEST_SKIP();
    testsupport::ScratchDir dir;
    // In UTF-8 this title runs past 30 bytes. Byte 29 is the "t" and byte 30 is 0xC3, the first
    // half of the following é, so the record ffmpeg cuts ends in half a character, and cutTitle
    // leaves it out.
    const std::string title =
        "a\xC3\x9Cn\xC3\xAF"
        "c\xC3\xB6"
        "d\xC3\xA9 \xC3\xBCn\xC3\xAF"
        "c\xC3\xB6"
        "d\xC3\xA9 x\xC3\xA9t\xC3\xA9";
    const std::string artist = "Zo\xC3\xAB & Co";
    const std::wstring cutTitle = L"a\u00DCn\u00EFc\u00F6d\u00E9 \u00FCn\u00EFc\u00F6d\u00E9 x\u00E9t";
    const auto ffmpeg = dir / "ffmpeg.mp3";
    ASSERT_TRUE(Tool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.2", "-write_id3v1",
                      "1", "-metadata", "title=" + title, "-metadata", "artist=" + artist, ffmpeg.string()}));
    // Without its ID3v2 tag, for the record to speak.
    std::string bytes = testsupport::ReadAll(ffmpeg);
    ASSERT_EQ(bytes.substr(0, 3), "ID3");
    const auto byte = [&](size_t i) { return size_t(static_cast<unsigned char>(bytes[i])); };
    // The ID3v2 size is sync-safe in bytes 6 to 9 and excludes the 10-byte header, so erasing 10 +
    // size leaves only the audio and the ID3v1 record.
    const size_t v2 = 10 + ((byte(6) << 21) | (byte(7) << 14) | (byte(8) << 7) | byte(9));
    bytes.erase(0, v2);
    // The record's title field starts 3 bytes into the file's last 128 bytes.
    ASSERT_EQ(bytes.substr(bytes.size() - 128 + 3, 30), title.substr(0, 30)) << "cut inside a character";
    KoTagPtr tag = ReadBytes(dir, bytes);
    EXPECT_EQ(tag->GetKinds(), L"id3v1");
    EXPECT_EQ(Text(*tag, kTagTitle), cutTitle);
    EXPECT_EQ(Text(*tag, kTagArtist), L"Zo\u00EB & Co");

    const auto wav = dir / "s.wav", lame = dir / "lame.mp3";
    ASSERT_TRUE(Tool(
        {"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", wav.string(), "synth", "0.2", "sine", "440"}));
    {
        // lame reads its arguments in the locale's character set.
        const testsupport::ScopedEnv locale("LC_ALL", "C.UTF-8");
        ASSERT_TRUE(Tool(
            {"lame", "--quiet", "--id3v1-only", "--tt", title, "--ta", artist, wav.string(), lame.string()}));
    }
    // lame stored ë as the single byte 0xEB, the ISO-8859-1 form.
    ASSERT_NE(testsupport::ReadAll(lame).find("Zo\xEB & Co"), std::string::npos);
    tag = ReadId3Tag(W(lame), nullptr, false);
    // In ISO-8859-1 the whole title takes 21 bytes and fits its 30-byte field, so nothing is cut
    // here.
    EXPECT_EQ(Text(*tag, kTagTitle),
              L"a\u00DCn\u00EFc\u00F6d\u00E9 \u00FCn\u00EFc\u00F6d\u00E9 x\u00E9t\u00E9");
    EXPECT_EQ(Text(*tag, kTagArtist), L"Zo\u00EB & Co");

    // The same UTF-8 bytes in a frame declaring encoding 0 are read one byte per character, so C3
    // AB becomes Ã«.
    tag = ReadBytes(dir, Id3v23({Frame("TPE1", std::string(1, '\0') + artist)}));
    EXPECT_EQ(Text(*tag, kTagArtist), L"Zo\u00C3\u00AB & Co");
}

// Tags other readers read whole, as they hold them: behind an extended header (version 2.3
// counts its size without its own four bytes, 2.4 with them, and the frames may fill the tag
// to its end), behind frames of size zero, which are left out, and behind a footer.
TEST(ReadId3Tag, ExtendedHeadersEmptyFramesAndFooters) {
    testsupport::ScratchDir dir;
    const std::string none(2, '\0'), padding(64, '\0'), latin1(1, '\0'), utf8(1, '\x03');
    const std::string frames3 =
        Frame("TIT2", latin1 + "Title") + Frame("TPE1", latin1 + "Band") + Frame("TYER", latin1 + "2001");
    const std::string frames4 = Frame("TIT2", utf8 + "Title", none, 4) +
                                Frame("TPE1", utf8 + "Band", none, 4) + Frame("TDRC", utf8 + "2001", none, 4);
    // Unlike Id3v2, this takes the header's flag byte and an optional footer after the body.
    // Neither the footer nor the 64 trailing zeros count in the size.
    const auto tag = [](int version, char flags, const std::string& body, const std::string& footer = {}) {
        return "ID3" + std::string{char(version), '\0', flags} + SyncSafe(uint32_t(body.size())) + body +
               footer + std::string(64, '\0');
    };
    // The 2.3 extended header has a size of 6, covering the two flag bytes and the four-byte
    // padding size, which says 64 to match the padding after the frames. With the CRC flag 0x80
    // the size becomes 10 to add the four CRC bytes, and the padding size is 0.
    const std::string ext3 = Be32(6) + none + Be32(64),
                      ext3Crc = Be32(10) + "\x80" + latin1 + Be32(0) + "\x12\x34\x56\x78";
    // The size of the whole header, one flag byte: CRC (five bytes) and restrictions (one).
    const std::string ext4 = SyncSafe(14) + "\x01\x30\x05" + "\x01\x02\x03\x04\x05" + "\x01" + latin1;
    // Its artist's size counts the byte after 0xFF that the whole tag's unsynchronisation adds.
    const std::string unsynchronised = Frame("TIT2", latin1 + "Title") + "TPE1" + Be32(6) + none + latin1 +
                                       "B\xFF" + latin1 + "and" + Frame("TYER", latin1 + "2001");
    // TCM, with a three-byte size of zero, comes first and must be skipped. Each 2.2 frame has a
    // six-byte header with no flags.
    const std::string frames2 = "TCM" + std::string(3, '\0') + "TT2" + Be32(6).substr(1) + latin1 + "Title" +
                                "TP1" + Be32(5).substr(1) + latin1 + "Band" + "TYE" + Be32(5).substr(1) +
                                latin1 + "2001";
    struct Case {
        const char* name;
        std::string bytes;
        std::wstring artist;
    };
    // In the tag header, flag 0x40 marks an extended header, 0x80 unsynchronisation and 0x10 a
    // footer. The footer repeats the header as "3DI" with the same body size. The "frames at once"
    // case sets 0x40 with no extended header present. In the unsynchronised case, dropping the
    // zero after 0xFF leaves B, ÿ, "and".
    const Case cases[] = {
        {"2.3 extended header", tag(3, '\x40', ext3 + frames3 + padding), L"Band"},
        {"2.3 extended header with a CRC, no padding", tag(3, '\x40', ext3Crc + frames3), L"Band"},
        {"2.3 unsynchronised, extended header", tag(3, '\xC0', Be32(6) + none + Be32(0) + unsynchronised),
         L"B\u00FFand"},
        {"2.4 extended header with CRC and restrictions, no padding", tag(4, '\x40', ext4 + frames4),
         L"Band"},
        {"2.4 extended header flag, frames at once", tag(4, '\x40', frames4), L"Band"},
        {"2.3 first frame of size zero", tag(3, 0, Frame("TCOM", "") + frames3 + padding), L"Band"},
        {"2.4 frames of size zero",
         tag(4, 0, Frame("TPE1", "", none, 4) + frames4 + Frame("TALB", "", none, 4)), L"Band"},
        {"2.2 first frame of size zero", tag(2, 0, frames2), L"Band"},
        {"2.4 footer, no padding",
         tag(4, '\x10', frames4, "3DI\x04" + latin1 + "\x10" + SyncSafe(uint32_t(frames4.size()))), L"Band"},
    };
    for (const Case& c : cases) {
        const KoTagPtr read = ReadBytes(dir, c.bytes);
        EXPECT_EQ(Text(*read, kTagTitle), L"Title") << c.name;
        EXPECT_EQ(Text(*read, kTagArtist), c.artist) << c.name;
        EXPECT_EQ(Text(*read, kTagYear), L"2001") << c.name;
        EXPECT_EQ(read->GetKinds(), L"id3v2") << c.name;
    }
}

// Tags made to break a reader: each is read without a crash, and what can be read is.
TEST(ReadId3Tag, HostileTags) {
    testsupport::ScratchDir dir;
    const std::string title = Frame("TIT2", std::string("\0Kept", 5));
    // The second flag byte 0x80 is the 2.3 compression flag, and 0x02 is the 2.4 frame
    // unsynchronisation flag.
    const std::string compressed{'\x00', '\x80'}, unsync{'\x00', '\x02'};
    struct Case {
        const char* name;
        std::string bytes;
        bool titleKept;
    };
    // The empty compressed frame lacks even its four-byte decompressed size. The picture frame has
    // a MIME type, type 3 and an empty description, but no image bytes. The one-byte title body
    // 0x07 is followed by a title frame that must still be read. titleKept is false only in the
    // two cases that contain no readable title.
    const Case cases[] = {
        {"compressed frame, not zlib", CompressedFrameTag(), true},
        {"compressed frame, huge size", Id3v2({title, Frame("TRCK", Be32(0xFFFFFFFF) + "x", compressed)}, 3),
         true},
        {"compressed frame, no size", Id3v2({title, Frame("TRCK", "", compressed)}, 3), true},
        {"2.4 unsynchronised frame", Id3v2({Frame("TIT2", "\0Kept\xFF\x00", unsync, 4)}, 4), false},
        {"frame past the tag", Id3v2({title, "TPE1" + Be32(0x7FFFFFF0) + std::string(2, '\0') + "x"}, 3),
         true},
        {"frame of size zero", Id3v2({Frame("TPE1", ""), title}, 3), true},
        {"extended header too large",
         std::string("ID3\x03\x00\x40", 6) + SyncSafe(20) + Be32(0xFFFFFF00) + std::string(16, 'x'), false},
        {"picture without data", Id3v2({title, Frame("APIC", std::string("\0image/png\0\x03\0", 13))}, 3),
         true},
        {"text without its encoding byte", Id3v2({Frame("TIT2", std::string(1, '\x07')), title}, 3), true},
    };
    CoverArtOptions o;
    o.mode = kCoverArtEmbedded;
    o.typeFlags.fill(1);
    // All picture types are enabled, so a picture count of zero cannot come from the type filter.
    for (const Case& c : cases) {
        const KoTagPtr tag = ReadBytes(dir, c.bytes, &o);
        if (c.titleKept) {
            EXPECT_EQ(Text(*tag, kTagTitle), L"Kept") << c.name;
        }
        EXPECT_EQ(tag->GetPictureCount(), 0) << c.name;
    }
}

// The crafted file whole: a hostile tag in front of real MPEG frames.
TEST(ReadId3Tag, CompressedFrameInFrontOfMpegAudio) {
    if (!testsupport::HaveProgram("lame") || !testsupport::HaveProgram("sox")) GTEST_SKIP();
    testsupport::ScratchDir dir;
    const std::string frames = MpegFrames(dir);
    ASSERT_FALSE(frames.empty());
    // substr(0, 325) drops the 256 zeros that Id3v2 appends, so the MPEG frames begin right after
    // the tag's last byte.
    const std::string file = CompressedFrameTag().substr(0, 325) + frames;
    const KoTagPtr read = ReadBytes(dir, file);
    EXPECT_EQ(Text(*read, kTagTitle), L"Kept");
}

TEST(ReadId3Tag, FilesWithoutTags) {
    testsupport::ScratchDir dir;
    // 1000 zero bytes hold neither kind of tag.
    EXPECT_TRUE(ReadBytes(dir, std::string(1000, '\0'))->IsEmpty());
    // A missing file gives an empty tag rather than a failure.
    EXPECT_TRUE(ReadId3Tag(W(dir / "missing.mp3"), nullptr, true)->IsEmpty());
    // A tag whose size runs past the file.
    std::string cut = Id3v23({Frame("TIT2", std::string("\0T", 2))});
    // Bytes 6 to 9 become 0x7F each, the largest sync-safe size, 2^28 - 1. The file is then cut to
    // 20 bytes, and the test only needs the read to return.
    cut.replace(6, 4, std::string("\x7F\x7F\x7F\x7F", 4));
    ReadBytes(dir, cut.substr(0, 20));
}

}  // namespace
