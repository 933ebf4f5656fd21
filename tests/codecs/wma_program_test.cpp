// WMA in the program as main() starts it: a WAV file with tags converts to WMA with its
// tags as attributes, and that WMA file converts back to WAV at its length.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/utilities.h"
#include "providers/asf_header.h"
#include "providers/tag.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/ffmpeg_fixtures.h"
#include "tests/codecs/program_services.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class WmaProgramTest : public testing::Test {
protected:
    testsupport::ScratchDir dir_;
    codectest::ProgramServices program_;
};

TEST_F(WmaProgramTest, WavToWmaToWavCarriesTheTags) {
    constexpr int64_t kFrames = 88200;
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "plain.wav", {}, 44100, 2, kFrames));
    const fs::path wav = dir_ / "tagged.wav";
    ASSERT_TRUE(codectest::Tool({"ffmpeg", "-i", (dir_ / "plain.wav").string(), "-c:a", "pcm_s16le", "-metadata",
                                 "artist=Quillet Band", "-metadata", "title=The Album", "-metadata", "genre=Test",
                                 "-metadata", "comment=A comment", "-metadata", "date=2026", wav.string()}));
    // The WAV file goes through the same path a user's file takes: added to the playlist, then
    // converted, with the log collected so that no line of it may hold "Warning".
    PlaylistItemPtr item = program_.AddedItem(Utf8ToWide(wav.string()));
    ASSERT_TRUE(item);
    std::vector<std::wstring> log;
    const KoTrackFinishedParam toWma = program_.Convert(item, dir_ / "wma", L"wma", &log);
    ASSERT_TRUE(toWma.ok) << WideToUtf8(toWma.message);
    const fs::path wma = WideToUtf8(toWma.outputPath);
    EXPECT_EQ(wma.extension(), ".wma");
    for (const auto& line : log) EXPECT_EQ(line.find(L"Warning"), std::wstring::npos) << WideToUtf8(line);

    std::vector<AsfAttribute> list;
    ASSERT_TRUE(ReadAsfAttributes(Utf8ToWide(wma.string()), list));
    std::map<std::wstring, std::wstring> attributes;
    // A name that appears more than once keeps only its last text here, so these checks see one
    // value per name.
    for (const auto& a : list) attributes[a.name] = AsfAttributeText(a);
    EXPECT_EQ(attributes[L"Author"], L"Quillet Band");
    EXPECT_EQ(attributes[L"WM/AlbumTitle"], L"The Album");  // a WAV file's INAM names the album
    EXPECT_EQ(attributes[L"WM/Genre"], L"Test");
    EXPECT_EQ(attributes[L"Description"], L"A comment");
    EXPECT_EQ(attributes[L"WM/Year"], L"2026");

    PlaylistItemPtr back = program_.AddedItem(Utf8ToWide(wma.string()));
    ASSERT_TRUE(back);
    const KoTrackFinishedParam toWav = program_.Convert(back, dir_ / "wav", L"wav");
    ASSERT_TRUE(toWav.ok) << WideToUtf8(toWav.message);
    const std::vector<float> written = codectest::ReferenceDecode(WideToUtf8(toWav.outputPath), dir_.path());
    // The codec's frames are 2048 samples long: the last one is filled up with silence.
    EXPECT_LE(std::abs(int64_t(written.size() / 2) - kFrames), 2048);
    EXPECT_GE(int64_t(written.size() / 2), kFrames);
}

// `wma` (an ASF file) with the string attributes `values` added to a Metadata Library object at
// the end of its Header Extension, as taggers store the second and later values of a name.
bool AddLibraryValues(const fs::path& wma, const std::vector<std::pair<std::wstring, std::wstring>>& values) {
    static const std::string kExtension = testsupport::Bytes(
        {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11, 0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
    static const std::string kFileProperties = testsupport::Bytes(
        {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
    static const std::string kLibrary = testsupport::Bytes(
        {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49, 0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54});
    // Each character becomes one little-endian 16-bit unit and a terminating zero unit is
    // appended, so L"AA Two" takes 14 bytes; the lengths written below count that terminator.
    auto utf16 = [](const std::wstring& text) {
        std::string out;
        for (wchar_t c : text + L'\0') out += testsupport::Le16(static_cast<uint16_t>(c));
        return out;
    };
    // The body is a 16-bit record count, then per record two zero words, the name's byte length, a
    // zero word, the value's 32-bit byte length, and the name and value themselves.
    std::string body = testsupport::Le16(static_cast<uint16_t>(values.size()));
    for (const auto& [name, value] : values) {
        const std::string n = utf16(name), v = utf16(value);
        body += testsupport::Le16(0) + testsupport::Le16(0) +
                testsupport::Le16(static_cast<uint16_t>(n.size())) + testsupport::Le16(0) +
                testsupport::Le32(static_cast<uint32_t>(v.size())) + n + v;
    }
    // The object's 64-bit size counts its 24-byte head (16-byte identifier and the size field) as
    // well as the body.
    const std::string object = kLibrary + testsupport::Le64(24 + body.size()) + body;
    std::string file = testsupport::ReadAll(wma);
    // The header object's head (identifier, 64-bit size, 32-bit object count, two reserved bytes)
    // takes 30 bytes, and its first child object starts right after it.
    if (file.size() < 30) return false;
    auto u64 = [&file](size_t at) {
        return uint64_t{testsupport::GetLe32(file, at)} | uint64_t{testsupport::GetLe32(file, at + 4)} << 32;
    };
    const uint64_t headerSize = u64(16);
    size_t extension = 0, properties = 0;
    // Child objects are walked by their own size fields, stopping at the header's end or the
    // file's end, whichever comes first.
    for (size_t at = 30; at + 24 <= headerSize && at + 24 <= file.size();
         at += static_cast<size_t>(u64(at + 16))) {
        if (file.compare(at, 16, kExtension) == 0) extension = at;
        if (file.compare(at, 16, kFileProperties) == 0) properties = at;
        // A size below 24 could not even cover its own head, and a zero size would never advance
        // the walk, so such a file is refused.
        if (u64(at + 16) < 24) return false;
    }
    if (extension == 0 || properties == 0) return false;
    const uint64_t extensionSize = u64(extension + 16);
    // The new object goes at the very end of the Header Extension; the writes after this one
    // replace fields with values of the same width, so every offset lying before the insertion
    // stays valid.
    file.insert(static_cast<size_t>(extension + extensionSize), object);
    file.replace(extension + 16, 8, testsupport::Le64(extensionSize + object.size()));
    // 42 bytes into the Header Extension lies the 32-bit length of its data, which has to grow by
    // the object's size along with the extension's own 64-bit size.
    file.replace(extension + 42, 4,
                 testsupport::Le32(testsupport::GetLe32(file, extension + 42) + object.size()));
    // The header object's total size grows too; its object count stays, as the new object sits
    // inside the extension.
    file.replace(16, 8, testsupport::Le64(headerSize + object.size()));
    // The File Properties object carries the file's length 40 bytes in, after its identifier, size
    // and a 16-byte field.
    file.replace(properties + 40, 8, testsupport::Le64(file.size()));
    testsupport::WriteAll(wma, file);
    return true;
}

// A WMA file whose Author, Genre and Album Artist hold several values (the first in the header's
// content description objects, the others in the Metadata Library of its Header Extension, which
// ffmpeg writes ahead of them) keeps its values in their order, and its outputs take the first:
// FLAC's comments (flac's own metaflac) and MP3's ID3 frames (ffprobe).
TEST_F(WmaProgramTest, SeveralValuesOfANameKeepTheirOrder) {
    const fs::path wma = dir_ / "several.wma";
    ASSERT_TRUE(
        codectest::Tool({"ffmpeg", "-f", "lavfi", "-i", "sine=440:d=1", "-ac", "2", "-c:a", "wmav2",
                         "-metadata", "artist=Artist One", "-metadata", "album_artist=AA One", "-metadata",
                         "genre=Genre One", "-metadata", "title=Several", wma.string()}));
    ASSERT_TRUE(AddLibraryValues(wma, {{L"Author", L"Artist Two"},
                                       {L"WM/AlbumArtist", L"AA Two"},
                                       {L"WM/AlbumArtist", L"AA Three"},
                                       {L"WM/Genre", L"Genre Two"}}));
    // The file is opened through the providers directly to read its tag, before any playlist item
    // exists.
    const KoDecoderList decoders = program_.Providers()->OpenFile(Utf8ToWide(wma.string()), nullptr);
    ASSERT_EQ(decoders.size(), 1u);
    const IKoTagPtr tag = decoders.front()->GetTag();
    ASSERT_TRUE(tag);
    // Several values of a name come back joined by NUL characters, so each length is given
    // explicitly: "Artist One" (10) + NUL + "Artist Two" (10) gives 21, and the album artists make
    // 6 + 1 + 6 + 1 + 8 = 22.
    const std::pair<int32_t, std::wstring> wanted[] = {
        {kTagArtist, std::wstring(L"Artist One\0Artist Two", 21)},
        {kTagAlbumArtist, std::wstring(L"AA One\0AA Two\0AA Three", 22)},
        {kTagGenre, std::wstring(L"Genre One\0Genre Two", 19)},
    };
    for (const auto& [field, text] : wanted) {
        std::wstring got;
        EXPECT_EQ(tag->GetText(field, got), KO_OK);
        EXPECT_EQ(got, text) << field;
    }

    PlaylistItemPtr item = program_.AddedItem(Utf8ToWide(wma.string()));
    ASSERT_TRUE(item);
    const KoTrackFinishedParam flac = program_.Convert(item, dir_ / "flac", L"flac");
    ASSERT_TRUE(flac.ok) << WideToUtf8(flac.message);
    const std::string comments =
        testsupport::Run({"metaflac", "--export-tags-to=-", WideToUtf8(flac.outputPath)}).out;
    // metaflac prints one "name=value" line per comment; the album artist shows up under the name
    // "band", and only the first of the several values is expected.
    for (const char* comment : {"artist=Artist One\n", "band=AA One\n", "genre=Genre One\n"})
        EXPECT_NE(comments.find(comment), std::string::npos) << comment << " in\n" << comments;

    const KoTrackFinishedParam mp3 = program_.Convert(item, dir_ / "mp3", L"mp3");
    ASSERT_TRUE(mp3.ok) << WideToUtf8(mp3.message);
    const std::string probed = testsupport::Run({"ffprobe", "-v", "error", "-show_entries", "format_tags",
                                                 "-of", "default=nw=1", WideToUtf8(mp3.outputPath)})
                                   .out;
    // With default=nw=1, ffprobe prints each format tag as "TAG:key=value", so a plain substring
    // search finds each expected frame.
    for (const char* frame : {"TAG:artist=Artist One", "TAG:album_artist=AA One", "TAG:genre=Genre One"})
        EXPECT_NE(probed.find(frame), std::string::npos) << frame << " in\n" << probed;
}

}  // namespace
