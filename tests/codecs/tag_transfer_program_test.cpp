// Tags on their way from a source to the outputs, through the program as main() starts
// it: totals kept in a field of their own, Vorbis comment names in any letter case (an
// upper-case cue sheet comment splits its FLAC file into tracks), and nothing of the
// source's encoder, nor of the tools that write the outputs, in any output. Outputs are
// read back with Debian's ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/utilities.h"
#include "engine/encoding_out_files.h"
#include "playlist/path_collect.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/mp3_fixtures.h"
#include "tests/codecs/program_services.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;

constexpr int kRate = 44100;

// The format tags ffprobe reads from a file, as "key=value" lines with lower-case keys.
std::vector<std::string> ProbeTags(const fs::path& file) {
    const std::string out =
        testsupport::Run({"ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of",
                          "default=nw=1", file.string()})
            .out;
    std::vector<std::string> tags;
    for (const std::string& line : testsupport::Lines(out)) {
        if (line.rfind("TAG:", 0) != 0) continue;
        std::string tag = line.substr(4);
        const size_t eq = tag.find('=');
        std::transform(tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(std::min(eq, tag.size())),
                       tag.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        tags.push_back(tag);
    }
    return tags;
}

bool Holds(const std::string& bytes, const std::string& ascii) {
    std::string utf16;
    for (char c : ascii) utf16 += std::string{c, '\0'};
    return bytes.find(ascii) != std::string::npos || bytes.find(utf16) != std::string::npos;
}

class TagTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "source.wav", dir_ / "source.raw", kRate, 2, 3 * kRate));
    }
    std::string Wav() const { return (dir_ / "source.wav").string(); }

    testsupport::ScratchDir dir_;
    codectest::ProgramServices program_;
};

// A FLAC source whose total is a comment of its own ("TRACKTOTAL", as flac and most
// taggers write it) gives an MP3 whose track is "5/9"; a total written in the number
// stays the one that holds.
TEST_F(TagTransfer, TotalsOfTheirOwnReachTheOutput) {
    struct Case {
        std::vector<std::string> comments;
        std::string track, disc;
    };
    const Case cases[] = {
        {{"TRACKNUMBER=5", "TRACKTOTAL=9"}, "5/9", ""},
        {{"tracknumber=5", "totaltracks=9", "DISCNUMBER=1", "DISCTOTAL=2"}, "5/9", "1/2"},
        {{"TRACKTOTAL=12", "TRACKNUMBER=5/9"}, "5/9", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comments.front());
        std::vector<std::string> argv{"flac", "-s", "-f", "-o", (dir_ / "totals.flac").string()};
        for (const std::string& comment : c.comments) argv.push_back("--tag=" + comment);
        argv.push_back(Wav());
        ASSERT_EQ(testsupport::Run(argv).exitCode, 0);
        const PlaylistItemPtr item = program_.AddedItem(codectest::WidePath(dir_ / "totals.flac"));
        ASSERT_TRUE(item);
        fs::remove_all(dir_ / "out");
        const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", L"mp3");
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        const std::vector<std::string> tags = ProbeTags(WideToUtf8(outcome.outputPath));
        EXPECT_NE(std::find(tags.begin(), tags.end(), "track=" + c.track), tags.end())
            << testing::PrintToString(tags);
        if (!c.disc.empty()) {
            EXPECT_NE(std::find(tags.begin(), tags.end(), "disc=" + c.disc), tags.end())
                << testing::PrintToString(tags);
        }
    }
}

// A full date, as taggers write it into FLAC and Ogg files, reaches every output: the ID3
// tags of MP3 and TTA outputs carry its year and its day, which ffprobe joins again (of a
// TTA file it reads the ID3v1 record, which holds the year alone: its ID3v2 tag is read in
// front of MP3 audio), and the program reads the whole date back from every output.
TEST_F(TagTransfer, AFullDateReachesEveryOutput) {
    const fs::path flac = dir_ / "dated.flac", ogg = dir_ / "dated.ogg", plain = dir_ / "plain.mp3";
    ASSERT_EQ(
        testsupport::Run({"flac", "-s", "-f", "--tag=DATE=2019-05-04", "-o", flac.string(), Wav()}).exitCode,
        0);
    ASSERT_EQ(testsupport::Run({"oggenc", "-Q", "-d", "2019-05-04", "-o", ogg.string(), Wav()}).exitCode, 0);
    ASSERT_EQ(testsupport::Run({"lame", "--quiet", Wav(), plain.string()}).exitCode, 0);
    for (const fs::path& source : {flac, ogg}) {
        const PlaylistItemPtr item = program_.AddedItem(codectest::WidePath(source));
        ASSERT_TRUE(item);
        for (const auto& [format, probed] : {std::pair{L"mp3", "date=2019-05-04"},
                                             {L"tta", "date=2019"},
                                             {L"flac", "date=2019-05-04"},
                                             {L"ogg", "date=2019-05-04"}}) {
            SCOPED_TRACE(source.filename().string() + " to " + WideToUtf8(format));
            fs::remove_all(dir_ / "out");
            const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", format);
            ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
            const std::vector<std::string> tags = ProbeTags(WideToUtf8(outcome.outputPath));
            EXPECT_NE(std::find(tags.begin(), tags.end(), probed), tags.end())
                << testing::PrintToString(tags);
            const std::string bytes = ReadAll(WideToUtf8(outcome.outputPath));
            if (bytes.rfind("ID3", 0) == 0 && bytes.size() > 10) {
                const auto b = [&bytes](size_t i) { return size_t(uint8_t(bytes[i])); };
                const size_t length = 10 + (b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9));
                testsupport::WriteAll(dir_ / "tagged.mp3", bytes.substr(0, length) + ReadAll(plain));
                const std::vector<std::string> id3v2 = ProbeTags(dir_ / "tagged.mp3");
                EXPECT_NE(std::find(id3v2.begin(), id3v2.end(), "date=2019-05-04"), id3v2.end())
                    << testing::PrintToString(id3v2);
            }
            const KoDecoderList back = program_.Providers()->OpenFile(outcome.outputPath, nullptr);
            ASSERT_EQ(back.size(), 1u);
            std::wstring date;
            ASSERT_TRUE(back.front()->GetTag());
            back.front()->GetTag()->GetText(kTagYear, date);
            EXPECT_EQ(date, L"2019-05-04");
        }
    }
}

// An MP3's ID3v2 tag behind an extended header (version 2.3's, or 2.4's with a CRC and
// restrictions, its frames filling the tag), or behind a frame of size zero, gives its fields to
// the list and to the output.
TEST_F(TagTransfer, Id3v2FieldsBehindExtendedHeadersAndEmptyFrames) {
    const fs::path plain = dir_ / "plain.mp3";
    ASSERT_EQ(testsupport::Run({"lame", "--quiet", "-t", Wav(), plain.string()}).exitCode, 0);
    const std::string none(2, '\0');
    const auto frame3 = [&](const std::string& id, const std::string& text) {
        return id + testsupport::Be32(uint32_t(text.size() + 1)) + none + '\0' + text;
    };
    const std::string frames3 = frame3("TIT2", "Song") + frame3("TPE1", "Band") + frame3("TYER", "2001");
    const std::string frames4 = mp3test::Id3v2Frame("TIT2", "\x03Song") +
                                mp3test::Id3v2Frame("TPE1",
                                                    "\x03"
                                                    "Band") +
                                mp3test::Id3v2Frame("TDRC",
                                                    "\x03"
                                                    "2001");
    const auto tag = [](char version, char flags, const std::string& body) {
        return "ID3" + std::string{version, '\0', flags} + mp3test::SyncSafe(body.size()) + body;
    };
    const std::pair<const char*, std::string> tags[] = {
        {"2.3 extended header", tag(3, '\x40', testsupport::Be32(6) + none + testsupport::Be32(0) + frames3)},
        {"2.4 extended header",
         tag(4, '\x40',
             mp3test::SyncSafe(14) + "\x01\x30\x05" + "\x01\x02\x03\x04\x05" + "\x01" + '\0' + frames4)},
        {"a frame of size zero first",
         tag(3, '\0', "TCOM" + testsupport::Be32(0) + none + frames3 + std::string(100, '\0'))},
    };
    for (const auto& [name, id3] : tags) {
        SCOPED_TRACE(name);
        const fs::path mp3 = dir_ / "tagged.mp3";
        testsupport::WriteAll(mp3, id3 + ReadAll(plain));
        const PlaylistItemPtr item = program_.AddedItem(codectest::WidePath(mp3));
        ASSERT_TRUE(item);
        std::wstring title, date;
        item->GetMeta(MetaType::Title, title);
        item->GetMeta(MetaType::Date, date);
        EXPECT_EQ(title, L"Song");
        EXPECT_EQ(date, L"2001");
        fs::remove_all(dir_ / "out");
        const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", L"flac");
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        const std::vector<std::string> probed = ProbeTags(WideToUtf8(outcome.outputPath));
        for (const char* expected : {"title=Song", "artist=Band", "date=2001"})
            EXPECT_NE(std::find(probed.begin(), probed.end(), expected), probed.end())
                << expected << " in " << testing::PrintToString(probed);
    }
}

// A cue sheet kept in a comment named in capitals, as most tools write it, splits the
// file into its tracks, each of them sample-exact.
TEST_F(TagTransfer, AnUpperCaseCueSheetCommentGivesItsTracks) {
    const fs::path flac = dir_ / "image.flac";
    testsupport::WriteAll(dir_ / "image.cue",
                          "TITLE \"Record\"\nFILE \"image.flac\" WAVE\n"
                          "TRACK 01 AUDIO\nTITLE \"One\"\nINDEX 01 00:00:00\n"
                          "TRACK 02 AUDIO\nTITLE \"Two\"\nINDEX 01 00:01:00\n"
                          "TRACK 03 AUDIO\nTITLE \"Three\"\nINDEX 01 00:02:00\n");
    ASSERT_EQ(
        testsupport::Run({"flac", "-s", "-f", "--tag-from-file=CUESHEET=" + (dir_ / "image.cue").string(),
                          "-o", flac.string(), Wav()})
            .exitCode,
        0);
    PlaylistItemList items;
    AddPathItems(items, program_.Manager(), codectest::WidePath(flac), kItemModeDecode, false, {});
    ASSERT_EQ(items.size(), 3u);
    const std::string raw = ReadAll(dir_ / "source.raw");
    const size_t second = size_t(kRate) * 4;  // bytes of one second of 16-bit stereo
    const std::wstring titles[] = {L"One", L"Two", L"Three"};
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        std::wstring title;
        items[i]->GetMeta(MetaType::Title, title);
        EXPECT_EQ(title, titles[i]);
        fs::remove_all(dir_ / "out");
        const KoTrackFinishedParam outcome = program_.Convert(items[i], dir_ / "out", L"wav");
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        EXPECT_TRUE(codectest::FfmpegDecode(WideToUtf8(outcome.outputPath), 16) ==
                    raw.substr(i * second, second));
    }
}

// An MP3 source names its encoder; no output repeats it, and the outputs written by
// ffmpeg (TTA) hold the program's tags and nothing that ffmpeg adds of its own.
// Tag text goes into the output's name as text: a title "Song <Live>" gives a name that holds
// "Live" (the characters a file name cannot hold go, one by one), an artist "<Title>" is no
// tag of the name's template; the output's own tags keep the text whole.
TEST_F(TagTransfer, TagTextIsTextInTheOutputsName) {
    const fs::path flac = dir_ / "source.flac";
    ASSERT_EQ(testsupport::Run({"flac", "--silent", "--tag=TITLE=Song <Live>", "--tag=ARTIST=<Title>",
                                "--tag=TRACKNUMBER=2", Wav(), "-o", flac.string()})
                  .exitCode,
              0);
    const PlaylistItemPtr item = program_.AddedItem(codectest::WidePath(flac));
    ASSERT_TRUE(item);
    auto names = KoInterfaceRef<IKoEncodingOutFiles>(program_.Manager()).Get();
    const std::pair<const wchar_t*, const char*> cases[] = {
        {L"[<Track Number>. ]<Title>", "02. Song Live.flac"},
        {L"[<Artist> - ]<Title>", "Title - Song Live.flac"},
    };
    for (const auto& [pattern, expected] : cases) {
        SCOPED_TRACE(expected);
        names->SetPattern(pattern);
        fs::remove_all(dir_ / "out");
        const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", L"flac");
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        EXPECT_EQ(outcome.outputPath, codectest::WidePath(dir_ / "out" / expected));
        EXPECT_EQ(testsupport::FolderEntries(dir_ / "out"), std::vector<std::string>{expected});
        const std::vector<std::string> tags = ProbeTags(dir_ / "out" / expected);
        EXPECT_NE(std::find(tags.begin(), tags.end(), "title=Song <Live>"), tags.end())
            << testing::PrintToString(tags);
    }
}

// An ID3v2 tag in front of an Ogg file, Opus (FFmpeg reads the file from its first page, the tag
// apart) or Vorbis (the Vorbis reader; its comments, the encoder's, fill in), names the output and
// reaches an output that takes tags, as a tag of the stream's own does; one answer on both paths.
// WAV takes none: its conversion says the tags were not saved, as it says for any tagged source,
// and says nothing of a source without a tag.
TEST_F(TagTransfer, AnId3v2TagInFrontOfAnOggFileIsTheSourcesTag) {
    for (const char* kind : {"opus", "ogg"}) {
        SCOPED_TRACE(kind);
        const std::string extension = std::string(".") + kind;
        const fs::path plain = dir_ / ("plain" + extension), tagged = dir_ / ("tagged" + extension);
        const std::vector<std::string> encode =
            extension == ".opus" ? std::vector<std::string>{"opusenc", "--quiet", Wav(), plain.string()}
                                 : std::vector<std::string>{"oggenc", "-Q", "-o", plain.string(), Wav()};
        ASSERT_EQ(testsupport::Run(encode).exitCode, 0);
        testsupport::WriteAll(tagged, mp3test::Id3v2Title("Song") + std::string(999, '\0') + ReadAll(plain));
        struct Case {
            fs::path source;
            const wchar_t* format;
            std::string name;  // of the output
            bool warned;       // "can't save tags"
        };
        const Case cases[] = {
            {plain, L"wav", "plain" + extension + ".wav", false},
            {tagged, L"wav", "Song.wav", true},
            {tagged, L"flac", "Song.flac", false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const PlaylistItemPtr item = program_.AddedItem(codectest::WidePath(c.source));
            ASSERT_TRUE(item);
            fs::remove_all(dir_ / "out");
            std::vector<std::wstring> log;
            const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", c.format, &log);
            ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
            EXPECT_EQ(outcome.outputPath, codectest::WidePath(dir_ / "out" / c.name));
            const bool warned =
                std::find(log.begin(), log.end(), L"Warning: can't save tags to output file") != log.end();
            EXPECT_EQ(warned, c.warned);
            if (std::wstring(c.format) == L"flac") {
                const std::vector<std::string> tags = ProbeTags(WideToUtf8(outcome.outputPath));
                EXPECT_NE(std::find(tags.begin(), tags.end(), "title=Song"), tags.end())
                    << testing::PrintToString(tags);
            }
        }
    }
}

TEST_F(TagTransfer, NoOutputCarriesTheSourcesEncoder) {
    const fs::path mp3 = dir_ / "source.mp3";
    ASSERT_EQ(testsupport::Run({"lame", "--quiet", "--tt", "Song", "--ta", "Band", "--tn", "3/8", "--tv",
                                "TSSE=Source Encoder 1.0", Wav(), mp3.string()})
                  .exitCode,
              0);
    ASSERT_TRUE(Holds(ReadAll(mp3), "Source Encoder"));
    const PlaylistItemPtr item = program_.AddedItem(codectest::WidePath(mp3));
    ASSERT_TRUE(item);
    for (const wchar_t* format : {L"mp3", L"flac", L"ogg", L"ape", L"wv", L"mpc", L"tta", L"wma", L"spx"}) {
        SCOPED_TRACE(WideToUtf8(format));
        fs::remove_all(dir_ / "out");
        const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", format);
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        const fs::path written = WideToUtf8(outcome.outputPath);
        const std::string bytes = ReadAll(written);
        EXPECT_FALSE(Holds(bytes, "Source Encoder"));
        EXPECT_FALSE(Holds(bytes, "Lavf"));
        const std::vector<std::string> tags = ProbeTags(written);
        EXPECT_NE(std::find(tags.begin(), tags.end(), "title=Song"), tags.end())
            << testing::PrintToString(tags);
        if (std::wstring(format) == L"tta") {
            std::vector<std::string> keys;
            for (const std::string& tag : tags) keys.push_back(tag.substr(0, tag.find('=')));
            std::sort(keys.begin(), keys.end());
            // The program's APE tag: the source's fields and nothing else.
            EXPECT_EQ(keys, (std::vector<std::string>{"artist", "title", "track"}));
        }
    }
}

}  // namespace
