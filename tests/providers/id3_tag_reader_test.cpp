// ReadId3Tag (providers/id3_tag_reader.cpp) on files made by lame and ffmpeg, and on
// hand-made ID3v2.3 tags where an exact byte form matters.
#include <gtest/gtest.h>

#include "pcm_file_helpers.h"
#include "providers/tag_readers.h"

namespace {

using pcmtest::Text;
using pcmtest::Tool;
using pcmtest::W;
using testsupport::Be32;

std::string Frame(const std::string& id, const std::string& body) {
    return id + Be32(body.size()) + std::string(2, '\0') + body;
}

// An ID3v2.3 tag of the frames, followed by a little MPEG-looking padding.
std::string Id3v23(const std::vector<std::string>& frames) {
    std::string body;
    for (const auto& f : frames) body += f;
    const uint32_t n = static_cast<uint32_t>(body.size());
    const std::string size{static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F),
                           static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)};
    return std::string("ID3\x03\x00\x00", 6) + size + body + std::string(256, '\0');
}

KoTagPtr ReadBytes(const testsupport::ScratchDir& dir, const std::string& bytes,
                   const CoverArtOptions* o = nullptr) {
    testsupport::WriteAll(dir / "t.mp3", bytes);
    return ReadId3Tag(W(dir / "t.mp3"), o, false);
}

TEST(ReadId3Tag, Latin1FramesAreWindows1252) {
    testsupport::ScratchDir dir;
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
    EXPECT_EQ(Text(*tag, kTagTrackNumber), L"05");
    EXPECT_EQ(Text(*tag, kTagTotalTracks), L"09");
    EXPECT_EQ(Text(*tag, kTagDiscNumber), L"2");
    EXPECT_EQ(Text(*tag, kTagAlbumArtist), L"Band");
    EXPECT_EQ(Text(*tag, kTagComposer), L"Comp");
    EXPECT_EQ(Text(*tag, kTagEncodedBy), L"Enc");
    EXPECT_EQ(Text(*tag, kTagEncoder), L"Soft");
    EXPECT_EQ(Text(*tag, kTagCopyright), L"Copy");
    EXPECT_EQ(Text(*tag, kTagYear), L"2001");
    EXPECT_EQ(tag->GetKinds(), L"id3v2");
}

TEST(ReadId3Tag, GenresInParentheses) {
    testsupport::ScratchDir dir;
    const std::pair<std::string, std::wstring> cases[] = {
        {"(17)", L"Rock"},   {"(17)Rock", L"Rock"},  {"Electronic", L"Electronic"},
        {"(200)", L"(200)"}, {"(147)", L"Synthpop"}, {"(x)", L"(x)"}};
    for (const auto& [text, genre] : cases) {
        const KoTagPtr tag = ReadBytes(dir, Id3v23({Frame("TCON", std::string(1, '\0') + text)}));
        EXPECT_EQ(Text(*tag, kTagGenre), genre) << text;
    }
}

TEST(ReadId3Tag, PicturesOnlyWithOptions) {
    testsupport::ScratchDir dir;
    const std::string apic = std::string(
                                 "\0image/png\0\x04"
                                 "desc\0",
                                 17) +
                             "PNGDATA";
    const std::string bytes = Id3v23({Frame("APIC", apic), Frame("TIT2", std::string("\0T", 2))});
    EXPECT_EQ(ReadBytes(dir, bytes)->GetPictureCount(), 0);
    CoverArtOptions o;
    o.mode = kCoverArtEmbedded;
    o.typeFlags.fill(1);
    KoTagPtr tag = ReadBytes(dir, bytes, &o);
    KoByteString picture;
    ASSERT_EQ(tag->GetPicture(kPictureBackCover, picture, 0), KO_OK);
    EXPECT_EQ(std::string(picture.begin(), picture.end()), "PNGDATA");
    o.typeFlags[kPictureBackCover] = 0;
    EXPECT_EQ(ReadBytes(dir, bytes, &o)->GetPictureCount(), 0);
}

TEST(ReadId3Tag, TagsLameWrote) {
    if (!testsupport::HaveProgram("lame") || !testsupport::HaveProgram("sox")) GTEST_SKIP();
    testsupport::ScratchDir dir;
    const auto wav = dir / "s.wav", mp3 = dir / "s.mp3";
    ASSERT_TRUE(Tool(
        {"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", wav.string(), "synth", "0.2", "sine", "440"}));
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
    ASSERT_TRUE(Tool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.2",
                      "-id3v2_version", "3", "-metadata", "title=Caf\xC3\xA9 \xF0\x9F\x8E\xB5", "-metadata",
                      "artist=\xC3\x9Cn\xC3\xAF", "-metadata", "disc=2/3", mp3.string()}));
    const KoTagPtr tag = ReadId3Tag(W(mp3), nullptr, false);
    EXPECT_EQ(Text(*tag, kTagTitle), L"Caf\u00E9 \U0001F3B5");
    EXPECT_EQ(Text(*tag, kTagArtist), L"\u00DCn\u00EF");
    EXPECT_EQ(Text(*tag, kTagDiscNumber), L"2");
    EXPECT_EQ(Text(*tag, kTagTotalDiscs), L"3");
}

TEST(ReadId3Tag, FilesWithoutTags) {
    testsupport::ScratchDir dir;
    EXPECT_TRUE(ReadBytes(dir, std::string(1000, '\0'))->IsEmpty());
    EXPECT_TRUE(ReadId3Tag(W(dir / "missing.mp3"), nullptr, true)->IsEmpty());
    // A tag whose size runs past the file.
    std::string cut = Id3v23({Frame("TIT2", std::string("\0T", 2))});
    cut.replace(6, 4, std::string("\x7F\x7F\x7F\x7F", 4));
    ReadBytes(dir, cut.substr(0, 20));
}

}  // namespace
