/*
 * Checks how Vorbis comment blocks become tag fields, how base64 text and FLAC picture blocks are
 * decoded, and how comments are read from Ogg and FLAC files. Small helpers lay out the bytes by
 * hand, a little-endian comment block and a big-endian picture block, and feed them straight to
 * ParseVorbisCommentBlock or ParsePictureBlock, so each rule is checked without a real file. The
 * tests in the OggFiles fixture first make a short sine WAV with sox, then run oggenc,
 * vorbiscomment, speexenc, flac, metaflac or ffmpeg on it, skipping wholly or in part when a
 * program is missing. Where no cover-art options are passed, the tests expect no pictures to be
 * stored.
 */
#include "providers/vorbis_comments.h"

#include <gtest/gtest.h>

#include "core/utilities.h"
#include "pcm_file_helpers.h"

namespace {

using pcmtest::Text;
using pcmtest::Tool;
using pcmtest::W;
using testsupport::Be32;
using testsupport::Le32;

// Lays out a comment block: the vendor string's length as 32-bit little-endian, the vendor, the
// number of comments, then each comment as its length and its bytes. With the default vendor,
// Block({"A=1"}) is 4 + 6 + 4 + 4 + 3 = 21 bytes.
std::string Block(const std::vector<std::string>& comments, const std::string& vendor = "vendor") {
    std::string b = Le32(vendor.size()) + vendor + Le32(comments.size());
    for (const auto& c : comments) b += Le32(c.size()) + c;
    return b;
}

// Hands the string's bytes to the parser unchanged; a null o passes no cover-art options, under
// which the pictures test expects nothing stored.
void ApplyBlock(IKoTag& tag, const std::string& b, const CoverArtOptions* o = nullptr) {
    ParseVorbisCommentBlock(tag, reinterpret_cast<const uint8_t*>(b.data()), b.size(), o);
}

// Encodes with the standard alphabet and '=' padding, three input bytes to four characters, to
// build METADATA_BLOCK_PICTURE values. For "a" (0x61) the group is 0x610000, giving indexes 24 and
// 16, so "YQ", then two '=' for the missing bytes: "YQ==", the text the decoder test expects back
// as "a".
std::string Base64(const std::string& in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        // Casting to uint8_t first keeps a byte of 0x80 or more from sign-extending into the upper
        // bits of the group.
        uint32_t g = static_cast<uint8_t>(in[i]) << 16;
        if (i + 1 < in.size()) g |= static_cast<uint8_t>(in[i + 1]) << 8;
        if (i + 2 < in.size()) g |= static_cast<uint8_t>(in[i + 2]);
        out += k[g >> 18];
        out += k[(g >> 12) & 63];
        // A missing second byte puts '=' in the third place, a missing third byte in the fourth.
        out += i + 1 < in.size() ? k[(g >> 6) & 63] : '=';
        out += i + 2 < in.size() ? k[g & 63] : '=';
    }
    return out;
}

// Builds a picture block, every number 32-bit big-endian: type, MIME length 9 and "image/png",
// description length 1 and "d", sixteen zero bytes for four 32-bit fields, then the data's length
// and the data. The block is 42 bytes plus the data, so 45 for "IMG".
std::string PictureBlock(uint32_t type, const std::string& data) {
    return Be32(type) + Be32(9) + "image/png" + Be32(1) + "d" + std::string(16, '\0') + Be32(data.size()) +
           data;
}

// Cover-art options that take embedded pictures of every type, at most two of each, so the two
// front covers in the pictures test can both be kept.
CoverArtOptions Embedded() {
    CoverArtOptions o;
    o.mode = kCoverArtEmbedded;
    o.typeFlags.fill(1);
    o.maxPerType = 2;
    return o;
}

// Repeated keys in any letter case gather into one field, and entries with an empty value, an
// empty key or no '=' leave nothing. The track number comes back padded to two digits and UTF-8
// values as wide text.
TEST(VorbisComments, KeysValuesAndNumberFields) {
    KoTag tag;
    ApplyBlock(tag, Block({"TITLE=A", "Title=B", "ARTIST=", "=x", "noequals", "TRACKNUMBER=3",
                           "COMPOSER=\xC3\x89mile"}));
    // The two titles are kept together, with a NUL between them.
    EXPECT_EQ(Text(tag, kTagTitle), std::wstring(L"A\0B", 3));
    EXPECT_EQ(Text(tag, kTagArtist), L"<none>");
    EXPECT_EQ(Text(tag, kTagTrackNumber), L"03");
    EXPECT_EQ(Text(tag, kTagTotalTracks), L"<none>");
    EXPECT_EQ(Text(tag, kTagComposer), L"\u00C9mile");
}

// Totals come in a field of their own under several names, in any letter case; a total
// written in the number itself ("3/9") is the one that holds, whichever comes first.
TEST(VorbisComments, TotalsOfTheirOwnAndInTheNumber) {
    struct Case {
        std::vector<std::string> comments;
        std::wstring number, total, disc, discs;
    };
    // Each row gives the comments in order, then the expected track number, track total, disc
    // number and disc total. Track numbers and totals come back padded to two digits, disc numbers
    // as written.
    const Case cases[] = {
        {{"TRACKNUMBER=3", "TRACKTOTAL=12"}, L"03", L"12", L"<none>", L"<none>"},
        {{"tracktotal=12", "tracknumber=3"}, L"03", L"12", L"<none>", L"<none>"},
        {{"TOTALTRACKS=7"}, L"<none>", L"07", L"<none>", L"<none>"},
        {{"TRACKTOTAL=12", "TRACKNUMBER=3/9"}, L"03", L"09", L"<none>", L"<none>"},
        {{"TRACKNUMBER=3/9", "TrackTotal=12"}, L"03", L"09", L"<none>", L"<none>"},
        {{"DISCNUMBER=1", "DISCTOTAL=2"}, L"<none>", L"<none>", L"1", L"2"},
        {{"DiscNumber=1/3", "TOTALDISCS=2"}, L"<none>", L"<none>", L"1", L"3"},
    };
    for (const Case& c : cases) {
        // Names a failing row by its first comment.
        SCOPED_TRACE(c.comments.front());
        KoTag tag;
        ApplyBlock(tag, Block(c.comments));
        EXPECT_EQ(Text(tag, kTagTrackNumber), c.number);
        EXPECT_EQ(Text(tag, kTagTotalTracks), c.total);
        EXPECT_EQ(Text(tag, kTagDiscNumber), c.disc);
        EXPECT_EQ(Text(tag, kTagTotalDiscs), c.discs);
    }
}

TEST(VorbisComments, MalformedBlocksStopWhereTheyBreak) {
    KoTag tag;
    // The first block's first four bytes, read as a vendor length, run far past its five bytes;
    // the next states a vendor of 0x80000000 bytes in 24, the third 1000 in 25. None adds
    // anything, so the tag stays empty.
    ApplyBlock(tag, "short");
    ApplyBlock(tag, Le32(0x80000000u) + std::string(20, 'x'));
    ApplyBlock(tag, Le32(1000) + "vendor" + Le32(1) + Le32(7) + "TITLE=A");
    EXPECT_TRUE(tag.IsEmpty());
    // The last comment takes its 4 length bytes plus 7 for "ALBUM=B", so size minus 11 is where
    // its length starts; the title before it still lands.
    std::string b = Block({"TITLE=A", "ALBUM=B"});
    b.replace(b.size() - 11, 4, Le32(500));  // the second comment's length runs past the block
    ApplyBlock(tag, b);
    EXPECT_EQ(Text(tag, kTagTitle), L"A");
    EXPECT_EQ(Text(tag, kTagAlbum), L"<none>");
}

// A character outside the alphabet that is not the last one makes the call return false, and out
// then keeps the bytes decoded before it, here "a" from "YW".
TEST(Base64, PaddingAndStopCharacters) {
    KoByteString out;
    EXPECT_TRUE(DecodeBase64(out, "YWJj", 4));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
    EXPECT_TRUE(DecodeBase64(out, "YWI=", 4));
    EXPECT_EQ(std::string(out.begin(), out.end()), "ab");
    EXPECT_TRUE(DecodeBase64(out, "YQ==", 4));
    EXPECT_EQ(std::string(out.begin(), out.end()), "a");
    EXPECT_TRUE(DecodeBase64(out, "YWJj!", 5));  // the stop character is the last one
    EXPECT_FALSE(DecodeBase64(out, "YW!Jj", 5));
    EXPECT_EQ(std::string(out.begin(), out.end()), "a");
    // An extra '=' followed by more text fails.
    EXPECT_FALSE(DecodeBase64(out, "YQ===x", 6));
}

// Type 25 comes back as 0, and the bytes are the block's last ones, its data.
TEST(PictureBlocks, TypesAndTruncation) {
    const std::string block = PictureBlock(25, "IMG");
    const std::string b64 = Base64(block);
    int32_t type = -1;
    KoByteString bytes;
    ASSERT_TRUE(ParsePictureBlock(type, bytes, b64.data(), b64.size()));
    EXPECT_EQ(type, 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "IMG");
    // Every prefix cut at 0, 5, 10 and on to 40 of the 45 bytes is refused, whichever field the
    // cut falls in.
    for (size_t cut = 0; cut < block.size(); cut += 5) {
        const std::string shortB64 = Base64(block.substr(0, cut));
        EXPECT_FALSE(ParsePictureBlock(type, bytes, shortB64.data(), shortB64.size())) << cut;
    }
    std::string hugeMime = PictureBlock(3, "x");
    // The MIME length at offset 4 is set far past the block's end, and the parse must fail.
    hugeMime.replace(4, 4, Be32(0xFFFFFFF0u));
    const std::string h = Base64(hugeMime);
    EXPECT_FALSE(ParsePictureBlock(type, bytes, h.data(), h.size()));
    EXPECT_FALSE(ParsePictureBlock(type, bytes, nullptr, 0));

    KoTag tag;
    const CoverArtOptions o = Embedded();
    // Both front covers are kept, their key in either letter case, up to the two per type Embedded
    // allows; the value that is not base64 is skipped and reading goes on to TITLE.
    ApplyBlock(tag,
               Block({"METADATA_BLOCK_PICTURE=" + Base64(PictureBlock(3, "front")),
                      "metadata_block_picture=" + Base64(PictureBlock(3, "front2")),
                      "METADATA_BLOCK_PICTURE=not*base64", "TITLE=T"}),
               &o);
    EXPECT_EQ(tag.CountPictures(3), 2);
    EXPECT_EQ(Text(tag, kTagTitle), L"T");
    // The same picture with no options gives a tag with none.
    KoTag none;
    ApplyBlock(none, Block({"METADATA_BLOCK_PICTURE=" + Base64(PictureBlock(3, "front"))}));
    EXPECT_EQ(none.GetPictureCount(), 0);
}

// Fixture whose SetUp writes s.wav, 0.3 s of a 440 Hz sine at 16 kHz, mono, 16-bit, with sox into
// a fresh scratch directory; every test in it is skipped without sox.
class OggFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveProgram("sox")) GTEST_SKIP();
        ASSERT_TRUE(Tool({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", (dir / "s.wav").string(),
                          "synth", "0.3", "sine", "440"}));
    }
    testsupport::ScratchDir dir;
};

// Writes the tags oggenc can set, appends a comment and a picture with vorbiscomment -a, then
// reads them back through ReadOggComments with embedded pictures on; the track number given as 4
// reads as "04".
TEST_F(OggFiles, VorbisCommentsOggencAndVorbiscommentWrote) {
    if (!testsupport::HaveProgram("oggenc") || !testsupport::HaveProgram("vorbiscomment")) GTEST_SKIP();
    const auto ogg = dir / "a.ogg";
    ASSERT_TRUE(Tool({"oggenc", "-Q", "-t", "T\xC3\xAFtle", "-a", "Art", "-l", "Alb", "-N", "4", "-G", "Jazz",
                      "-o", ogg.string(), (dir / "s.wav").string()}));
    ASSERT_TRUE(Tool({"vorbiscomment", "-a", "-t", "COMMENT=hello", "-t",
                      "METADATA_BLOCK_PICTURE=" + Base64(PictureBlock(3, "cover")), ogg.string()}));
    const CoverArtOptions o = Embedded();
    const KoTagPtr tag = ReadOggComments(W(ogg), &o);
    EXPECT_EQ(Text(*tag, kTagTitle), L"T\u00EFtle");
    EXPECT_EQ(Text(*tag, kTagArtist), L"Art");
    EXPECT_EQ(Text(*tag, kTagAlbum), L"Alb");
    EXPECT_EQ(Text(*tag, kTagTrackNumber), L"04");
    EXPECT_EQ(Text(*tag, kTagGenre), L"Jazz");
    EXPECT_EQ(Text(*tag, kTagComment), L"hello");
    EXPECT_EQ(tag->CountPictures(3), 1);
}

// Each half runs only when its encoder is present. The Ogg FLAC file is read both as Ogg comments
// and through ReadFlacTags, which gives one entry for it.
TEST_F(OggFiles, SpeexAndOggFlacComments) {
    if (testsupport::HaveProgram("speexenc")) {
        const auto spx = dir / "a.spx";
        ASSERT_TRUE(Tool({"speexenc", "--quiet", "--title", "Sp", "--author", "Au", (dir / "s.wav").string(),
                          spx.string()}));
        const KoTagPtr tag = ReadOggComments(W(spx), nullptr);
        EXPECT_EQ(Text(*tag, kTagTitle), L"Sp");
        EXPECT_EQ(Text(*tag, kTagArtist), L"Au");
    }
    if (testsupport::HaveProgram("flac")) {
        const auto oga = dir / "a.oga";
        ASSERT_TRUE(Tool({"flac", "-s", "-f", "--ogg", "--tag=TITLE=OggFlac", "-o", oga.string(),
                          (dir / "s.wav").string()}));
        EXPECT_EQ(Text(*ReadOggComments(W(oga), nullptr), kTagTitle), L"OggFlac");
        const KoTrackEntries entries = ReadFlacTags(W(oga), true, nullptr);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(Text(*entries.front(), kTagTitle), L"OggFlac");
    }
}

// Bytes that are no Ogg stream and a missing file give an empty tag rather than a null one, and an
// Opus file likewise gives an empty tag though it carries a title.
TEST_F(OggFiles, OtherStreamsGiveNoTags) {
    testsupport::WriteAll(dir / "junk.ogg", std::string(5000, 'x'));
    EXPECT_TRUE(ReadOggComments(W(dir / "junk.ogg"), nullptr)->IsEmpty());
    EXPECT_TRUE(ReadOggComments(W(dir / "missing.ogg"), nullptr)->IsEmpty());
    if (!testsupport::HaveProgram("ffmpeg")) return;
    const auto opus = dir / "a.opus";
    ASSERT_TRUE(Tool({"ffmpeg", "-nostdin", "-v", "error", "-i", (dir / "s.wav").string(), "-c:a", "opus",
                      "-strict", "-2", "-ar", "48000", "-metadata", "title=Opus", opus.string()}));
    EXPECT_TRUE(ReadOggComments(W(opus), nullptr)->IsEmpty());
}

// A FLAC file with tags and a front cover gives one entry, with its picture only when options are
// passed. A cue sheet stored as a CUESHEET comment splits the file into one entry per track, each
// named by MakeCueTrackPath and filled from both the sheet and the file's own tags; INDEX times
// count frames of 1/75 s.
TEST_F(OggFiles, FlacCommentsPicturesAndCueSheets) {
    if (!testsupport::HaveProgram("flac") || !testsupport::HaveProgram("metaflac")) GTEST_SKIP();
    const auto flac = dir / "a.flac";
    testsupport::WriteAll(dir / "p.png", "\x89PNG fake image");
    testsupport::WriteAll(dir / "c.cue",
                          "PERFORMER \"Band\"\nTITLE \"Record\"\nFILE \"a.flac\" WAVE\n"
                          "TRACK 01 AUDIO\nTITLE \"One\"\nINDEX 01 00:00:00\n"
                          "TRACK 02 AUDIO\nTITLE \"Two\"\nINDEX 01 00:00:10\n"
                          "TRACK 03 AUDIO\nTITLE \"Three\"\nINDEX 01 00:00:20\n"
                          "TRACK 04 AUDIO\nTITLE \"Four\"\nINDEX 01 00:00:22\n");
    ASSERT_TRUE(Tool({"flac", "-s", "-f", "--tag=TITLE=Whole", "--tag=ARTIST=\xC3\x89mile",
                      "--tag=GENRE=Jazz", "--picture=3|image/png||4x4x24|" + (dir / "p.png").string(), "-o",
                      flac.string(), (dir / "s.wav").string()}));
    KoTrackEntries entries = ReadFlacTags(W(flac), false, nullptr);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(Text(*entries.front(), kTagTitle), L"Whole");
    EXPECT_EQ(Text(*entries.front(), kTagArtist), L"\u00C9mile");
    EXPECT_EQ(entries.front()->GetPictureCount(), 0);
    const CoverArtOptions o = Embedded();
    entries = ReadFlacTags(W(flac), false, &o);
    EXPECT_EQ(entries.front()->CountPictures(3), 1);

    // The comment's name in any letter case.
    for (const std::string name : {"CUESHEET", "CueSheet", "cuesheet"}) {
        // Each pass stores the sheet under one spelling of the name and expects four entries.
        ASSERT_TRUE(Tool({"metaflac", "--remove-tag=cuesheet",
                          "--set-tag-from-file=" + name + "=" + (dir / "c.cue").string(), flac.string()}));
        EXPECT_EQ(ReadFlacTags(W(flac), false, nullptr).size(), 4u) << name;
    }
    entries = ReadFlacTags(W(flac), false, nullptr);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.back()->GetName(), MakeCueTrackPath(4, W(flac)));
    EXPECT_EQ(Text(*entries.back(), kTagTitle), L"Four");
    EXPECT_EQ(Text(*entries.back(), kTagAlbum), L"Record");
    EXPECT_EQ(Text(*entries.back(), kTagGenre), L"Jazz");  // from the album-level tag
    // A track's path picks that one track: the third, which starts 20 frames in.
    entries = ReadFlacTags(MakeCueTrackPath(3, W(flac)), false, nullptr);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front()->GetName(), MakeCueTrackPath(3, W(flac)));
    EXPECT_EQ(Text(*entries.front(), kTagTitle), L"Three");
    // INDEX 01 00:00:20 is 20 frames of 1/75 s, about 0.267 s.
    EXPECT_NEAR(entries.front()->RangeStart(), 20.0 / 75, 1e-9);  // 20 frames

    // A missing file still gives one entry, an empty one, and a file that is no FLAC also gives
    // one.
    entries = ReadFlacTags(W(dir / "missing.flac"), false, nullptr);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries.front()->IsEmpty());
    entries = ReadFlacTags(W(dir / "s.wav"), false, nullptr);
    ASSERT_EQ(entries.size(), 1u);
}

}  // namespace
