// The FLAC provider: its settings record and presets, opening files (one decoder per
// track of an embedded cue sheet), the encoder's command line, and rewriting the
// comments of existing files in place or through a temporary file, checked with
// metaflac and by decoding the audio again.
#include "codecs/flac/flac_provider.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "codecs/flac/flac_decoder.h"
#include "core/utilities.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::WriteAll;

// Wraps a codec, a wave format and settings bytes into the shared record that the provider's
// methods take; the codec is FLAC unless a case names another one to see it refused.
KoProviderFormatPtr Record(const WAVEFORMATEXTENSIBLE& format, KoByteString settings,
                           CodecId codec = kCodecFlac) {
    return std::make_shared<KoProviderFormat>(KoProviderFormat{codec, format, std::move(settings)});
}

// Shows which records DescribeSettings accepts. Settings must be exactly four bytes with the level
// 0 to 8 in the first, and the codec must be FLAC. A 4000 Hz rate, seven channels and 32 bits are
// refused even with a valid level.
TEST(FlacProvider, SettingsTextAndTheirLimits) {
    FlacProvider p;
    const WAVEFORMATEXTENSIBLE cd = MakeWaveFormat(44100, 2, 16, true);
    struct Case {
        WAVEFORMATEXTENSIBLE format;
        KoByteString bytes;
        CodecId codec;
        // For a null text, DescribeSettings must return KO_E_INVALID_ARG; for any other, it must
        // return KO_OK and exactly this text.
        const wchar_t* text;  // null: refused
    };
    // The one-byte and eight-byte records carry a valid level 5 and are still refused, so the
    // length is checked and not only the first byte. Only levels 0 and 8 carry a word in
    // parentheses.
    const Case cases[] = {
        {cd, {0, 0, 0, 0}, kCodecFlac, L"Compression Level 0 (fast)"},
        {cd, {5, 0, 0, 0}, kCodecFlac, L"Compression Level 5"},
        {cd, {8, 0, 0, 0}, kCodecFlac, L"Compression Level 8 (best)"},
        {cd, {9, 0, 0, 0}, kCodecFlac, nullptr},
        {cd, {0xFF, 0xFF, 0xFF, 0xFF}, kCodecFlac, nullptr},
        {cd, {5, 0, 0, 0, 0, 0, 0, 0}, kCodecFlac, nullptr},
        {cd, {5}, kCodecFlac, nullptr},
        {cd, {5, 0, 0, 0}, kCodecMp3, nullptr},
        {MakeWaveFormat(4000, 2, 16, true), {5, 0, 0, 0}, kCodecFlac, nullptr},
        {MakeWaveFormat(44100, 7, 16, true), {5, 0, 0, 0}, kCodecFlac, nullptr},
        {MakeWaveFormat(44100, 2, 32, true), {5, 0, 0, 0}, kCodecFlac, nullptr},
        {MakeWaveFormat(96000, 6, 24, true), {5, 0, 0, 0}, kCodecFlac, L"Compression Level 5"},
        {MakeWaveFormat(8000, 1, 8, true), {1, 0, 0, 0}, kCodecFlac, L"Compression Level 1"},
    };
    for (const Case& c : cases) {
        std::wstring text;
        const KoResult r = p.DescribeSettings(Record(c.format, c.bytes, c.codec), text);
        if (c.text) {
            EXPECT_EQ(r, KO_OK);
            EXPECT_EQ(text, c.text);
        } else {
            // Printing the text on refusal shows anything DescribeSettings wrote before it failed.
            EXPECT_EQ(r, KO_E_INVALID_ARG) << WideToUtf8(text);
        }
    }
}

// MakeDefaultSettings fills an empty record with CD format and level 5. For a format it refuses,
// it leaves the record's settings as they were, here the single byte 1.
TEST(FlacProvider, DefaultsAndPresets) {
    FlacProvider p;
    auto empty = Record({}, {});
    ASSERT_EQ(p.MakeDefaultSettings(empty), KO_OK);
    EXPECT_EQ(*empty, (KoProviderFormat{kCodecFlac, MakeWaveFormat(44100, 2, 16, true), {5, 0, 0, 0}}));
    for (const WAVEFORMATEXTENSIBLE& refused :
         {MakeWaveFormat(44100, 7, 16, true), MakeWaveFormat(44100, 2, 32, true),
          MakeWaveFormat(4000, 2, 16, true)}) {
        auto r = Record(refused, {1});
        EXPECT_EQ(p.MakeDefaultSettings(r), KO_E_INVALID_ARG);
        EXPECT_EQ(r->settings, KoByteString{1});
    }

    std::vector<KoProviderFormatPtr> all;
    ASSERT_EQ(p.EnumPresets([&](const KoProviderFormatPtr& r) { all.push_back(r); }, nullptr), KO_OK);
    // The count is 12 rates × 6 channel counts × 3 bit depths × 9 levels = 1944 presets, running
    // from 4000 Hz mono 8-bit to 96000 Hz six-channel 24-bit at level 8.
    ASSERT_EQ(all.size(), 12u * 6 * 3 * 9);
    EXPECT_EQ(all.front()->format, MakeWaveFormat(4000, 1, 8, true));
    EXPECT_EQ(all.back()->format, MakeWaveFormat(96000, 6, 24, true));
    EXPECT_EQ(all.back()->settings, (KoByteString{8, 0, 0, 0}));
    std::wstring text;
    EXPECT_EQ(p.DescribeSettings(all.front(), text), KO_E_INVALID_ARG);  // 4000 Hz is offered, not accepted
    const size_t described = size_t(std::count_if(all.begin(), all.end(), [&](const KoProviderFormatPtr& r) {
        return p.DescribeSettings(r, text) == KO_OK;
    }));
    // 11 × 6 × 3 × 9 = 1782, which is every preset except the 162 at 4000 Hz, so that rate is the
    // only one offered and then refused.
    EXPECT_EQ(described, 11u * 6 * 3 * 9);

    std::vector<KoProviderFormatPtr> one;
    const WAVEFORMATEXTENSIBLE f = MakeWaveFormat(48000, 2, 24, true);
    // Given a format, EnumPresets yields only that format's nine levels, in rising order with the
    // level in the first settings byte.
    ASSERT_EQ(p.EnumPresets([&](const KoProviderFormatPtr& r) { one.push_back(r); }, &f), KO_OK);
    ASSERT_EQ(one.size(), 9u);
    for (int32_t level = 0; level < 9; ++level)
        EXPECT_EQ(*one[size_t(level)], (KoProviderFormat{kCodecFlac, f, {uint8_t(level), 0, 0, 0}}));

    std::wstring version;
    ASSERT_EQ(p.GetVersionText(version), KO_OK);
    EXPECT_EQ(version, L"Free Lossless Audio Codec (ver. " + Utf8ToWide(FLAC__VERSION_STRING) + L")");
    ASSERT_EQ(p.GetFormats().size(), 1u);
    EXPECT_EQ(p.GetFormats()[0].extension, L"flac");
    EXPECT_EQ(p.GetFormats()[0].kinds, kFormatEncode | kFormatDecode | kFormatTags);
}

// Level 9 gets no encoder at all. Level 8 gets a command-line encoder whose arguments hold %s for
// the output name and end in "-", so flac reads the WAVE stream from standard input.
// --ignore-chunk-sizes has flac read that stream to its end instead of trusting the header's
// sizes.
TEST(FlacProvider, TheEncoderRunsFlacOnTheWaveStream) {
    FlacProvider p;
    EXPECT_EQ(p.CreateEncoder(Record(MakeWaveFormat(44100, 2, 16, true), {9, 0, 0, 0})), nullptr);
    auto encoder = p.CreateEncoder(Record(MakeWaveFormat(44100, 2, 16, true), {8, 0, 0, 0}));
    ASSERT_TRUE(encoder);
    ASSERT_TRUE(encoder->IsCommandLine());
    std::wstring program, arguments;
    bool extensible = false;
    ASSERT_EQ(dynamic_cast<KoEncoderBaseExt&>(*encoder).GetCommandLine(program, arguments, extensible),
              KO_OK);
    EXPECT_EQ(program, L"flac");
    EXPECT_EQ(arguments,
              L"--silent --output-name=%s --force --verify --compression-level-8 --padding=16384 "
              L"--ignore-chunk-sizes --channel-map=none -");
    EXPECT_TRUE(extensible);
    // The plain header for the layouts every reader takes a stream without a mask comment in.
    EXPECT_EQ(dynamic_cast<KoEncoderBaseExt&>(*encoder).PlainHeaderMasks(),
              (std::vector<uint32_t>{0x1, 0x3, 0x7, 0x33, 0, 0, 0x70F, 0x63F}));
}

// Each test gets a scratch directory holding a.wav: 132300 frames, three seconds of a stereo
// 16-bit tone at 44100 Hz. raw_ holds the same audio as raw samples, four bytes per frame, which
// is what decoded files are compared with.
class FlacFiles : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(codectest::MakeChannelTones(dir_ / "a.wav", dir_ / "a.raw", 44100, 2, 16, 132300));
        raw_ = ReadAll(dir_ / "a.raw");
    }

    // Options go before the input path; -f lets a test encode over a name it used before.
    fs::path Flac(const std::string& name, std::vector<std::string> options) {
        std::vector<std::string> argv{"flac", "-s", "-f", "-o", (dir_ / name).string()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back((dir_ / "a.wav").string());
        EXPECT_EQ(testsupport::Run(argv).exitCode, 0);
        return dir_ / name;
    }

    std::string Decoded(const fs::path& file) {
        FlacDecoder d;
        EXPECT_EQ(d.Open(codectest::WidePath(file)), KO_OK);
        return codectest::DecodeAllBytes(d);
    }

    // Reading the comments through metaflac checks what the provider wrote independently of the
    // provider's own tag reader.
    static std::vector<std::string> Comments(const fs::path& file) {
        return testsupport::Lines(testsupport::Run({"metaflac", "--export-tags-to=-", file.string()}).out);
    }

    testsupport::ScratchDir dir_;
    std::string raw_;
    FlacProvider provider_;
};

// A sheet stored in a "cuesheet" comment makes one decoder per track, each with the
// range between its index and the next; the path of one track opens that track alone.
TEST_F(FlacFiles, AnEmbeddedCueSheetGivesOneDecoderPerTrack) {
    const fs::path flac = Flac("album.flac", {});
    WriteAll(dir_ / "sheet.cue",
             "TITLE \"Album\"\nFILE \"album.wav\" WAVE\n"
             "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
             "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:01:00\n"
             "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:02:30\n");
    // The ARTIST comment sits outside the sheet, so every track must inherit it.
    ASSERT_EQ(testsupport::Run({"metaflac", "--set-tag-from-file=cuesheet=" + (dir_ / "sheet.cue").string(),
                                "--set-tag=ARTIST=Band", flac.string()})
                  .exitCode,
              0);
    const KoDecoderList decoders = provider_.OpenFile(codectest::WidePath(flac), nullptr);
    ASSERT_EQ(decoders.size(), 3u);
    // Cue times are minutes:seconds:frames at 75 frames per second, so INDEX 00:02:30 is 2 s +
    // 30/75 s = 105840 samples. The last entry is the file's end, so the tracks run 44100, 44100
    // and 26460 samples.
    const int64_t starts[] = {0, 44100, 44100 * 2 + 44100 * 30 / 75, 132300};
    const wchar_t* titles[] = {L"One", L"Two", L"Three"};
    int i = 0;
    for (const KoDecoderPtr& d : decoders) {
        SCOPED_TRACE(i);
        // Track numbers in the paths are 1-based, so decoder i opens track i + 1.
        EXPECT_EQ(d->GetFilePath(), MakeCueTrackPath(i + 1, codectest::WidePath(flac)));
        std::wstring text;
        ASSERT_EQ(d->GetTag()->GetText(kTagTitle, text), KO_OK);
        EXPECT_EQ(text, titles[i]);
        ASSERT_EQ(d->GetTag()->GetText(kTagArtist, text), KO_OK);
        EXPECT_EQ(text, L"Band");
        EXPECT_EQ(d->GetTotalFrames(), starts[i + 1] - starts[i]);
        const std::string audio = codectest::DecodeAllBytes(*d);
        // Offsets and lengths are multiplied by 4, the bytes in one stereo 16-bit frame.
        EXPECT_TRUE(audio == raw_.substr(size_t(starts[i]) * 4, size_t(starts[i + 1] - starts[i]) * 4));
        ++i;
    }
    // A track path opens a single decoder limited to that track's range.
    const KoDecoderList second = provider_.OpenFile(MakeCueTrackPath(2, codectest::WidePath(flac)), nullptr);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second.front()->GetTotalFrames(), starts[2] - starts[1]);
}

// A file with no FLAC data and a missing file both give an empty list rather than an error code.
TEST_F(FlacFiles, FilesThatAreNoFlacOpenNoDecoder) {
    WriteAll(dir_ / "x.flac", "not a flac file");
    EXPECT_TRUE(provider_.OpenFile(codectest::WidePath(dir_ / "x.flac"), nullptr).empty());
    EXPECT_TRUE(provider_.OpenFile(codectest::WidePath(dir_ / "missing.flac"), nullptr).empty());
}

// Sets a non-ASCII title, an album artist, track 3 of 12 and an artist of two values joined by
// kTagValueSeparator.
std::shared_ptr<KoTag> AlbumTag() {
    auto tag = std::make_shared<KoTag>();
    tag->SetText(kTagTitle, L"Grüße");
    tag->SetText(kTagAlbumArtist, L"The Band");
    tag->SetText(kTagTrackNumber, L"3");
    tag->SetText(kTagTotalTracks, L"12");
    tag->SetText(kTagArtist, std::wstring(L"First") + kTagValueSeparator + L"Second");
    return tag;
}

// The lines metaflac must export after WriteTags, in this order. Names are lowercase, the album
// artist is written as band and the track number is padded to two digits.
const std::vector<std::string> kWrittenComments{"title=Grüße", "artist=First", "band=The Band",
                                                "tracknumber=03", "totaltracks=12"};

// Every earlier comment goes, names the program does not know included; the vendor
// string and the audio stay. Comments that fit the padding are written in place.
TEST_F(FlacFiles, TagsThatFitThePaddingAreWrittenInPlace) {
    // The 8192 bytes of padding leave room for the new comments. MOOD is a name the provider does
    // not map, and it must still be removed.
    const fs::path flac =
        Flac("a.flac", {"--padding=8192", "-T", "TITLE=Old", "-T", "MOOD=calm", "-T", "GENRE=Jazz"});
    const std::string vendor = testsupport::Run({"metaflac", "--show-vendor-tag", flac.string()}).out;
    const auto size = fs::file_size(flac);
    // The inode is compared after writing: the same inode and the same size show the file was
    // changed in place, with the comments taken out of the padding, and not replaced.
    struct stat before {};
    ASSERT_EQ(::stat(flac.c_str(), &before), 0);

    ASSERT_EQ(provider_.WriteTags(codectest::WidePath(flac), AlbumTag(), L"flac"), KO_OK);
    EXPECT_EQ(Comments(flac), kWrittenComments);
    EXPECT_EQ(fs::file_size(flac), size);
    struct stat after {};
    ASSERT_EQ(::stat(flac.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(testsupport::Run({"metaflac", "--show-vendor-tag", flac.string()}).out, vendor);
    // flac -t decodes the whole file and checks it against its stored MD5, so the audio frames
    // must have survived the metadata rewrite.
    EXPECT_EQ(testsupport::Run({"flac", "-s", "-t", flac.string()}).exitCode, 0);
    EXPECT_TRUE(Decoded(flac) == raw_);
}

// flac keeps the speakers of a WAVE source's channels in a comment of their own: the decoder
// names them in its format, and new tags leave that comment in place (it describes the
// stream, it is no tag). A file without it has FLAC's own speakers for its count.
TEST_F(FlacFiles, TheSpeakersOfTheChannelsAreReadAndOutliveNewTags) {
    // Three sine channels in ffmpeg's 2.1 layout, front left, front right and LFE, whose mask is
    // 0x1 | 0x2 | 0x8 = 0xB.
    const fs::path wav = dir_ / "surround.wav";
    ASSERT_EQ(
        testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                          "aevalsrc=0.1*sin(2*PI*300*t)|0.2*sin(2*PI*500*t)|0.3*sin(2*PI*70*t):c=2.1:d=0.2",
                          "-c:a", "pcm_s16le", wav.string()})
            .exitCode,
        0);
    const fs::path flac = dir_ / "surround.flac";
    // The MOOD comment is there so that WriteTags has an earlier tag to drop while the mask
    // comment stays.
    ASSERT_EQ(testsupport::Run({"flac", "-s", "-f", "--channel-map=none", "-T", "MOOD=calm", "-o",
                                flac.string(), wav.string()})
                  .exitCode,
              0);
    const auto mask = [](const fs::path& file) {
        FlacDecoder d;
        EXPECT_EQ(d.Open(codectest::WidePath(file)), KO_OK);
        return d.GetOutputFormat().channelMask;
    };
    EXPECT_EQ(mask(flac), 0xBu);
    ASSERT_EQ(provider_.WriteTags(codectest::WidePath(flac), AlbumTag(), L"flac"), KO_OK);
    // The mask comment must stay first, ahead of every newly written comment.
    std::vector<std::string> comments{"WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x000B"};
    comments.insert(comments.end(), kWrittenComments.begin(), kWrittenComments.end());
    EXPECT_EQ(Comments(flac), comments);
    EXPECT_EQ(mask(flac), 0xBu);
    // A stereo file without the comment reports the same mask as ChannelMaskFor(2).
    EXPECT_EQ(mask(Flac("stereo.flac", {})), ChannelMaskFor(2));

    // Without the comment, each count of channels has the speakers flac -d writes into its WAVE
    // file (five and six: side speakers); mono and stereo it writes without a mask.
    for (int channels = 1; channels <= 8; ++channels) {
        SCOPED_TRACE(channels);
        const fs::path raw = dir_ / "count.raw";
        // 4410 frames of silence, a tenth of a second, for each channel count.
        WriteAll(raw, std::string(size_t(channels) * 2 * 4410, '\0'));
        const fs::path counted = dir_ / ("count" + std::to_string(channels) + ".flac");
        ASSERT_EQ(testsupport::Run({"flac", "-s", "-f", "--force-raw-format", "--endian=little",
                                    "--sign=signed", "--channels=" + std::to_string(channels), "--bps=16",
                                    "--sample-rate=44100", "-o", counted.string(), raw.string()})
                      .exitCode,
                  0);
        const fs::path wave = dir_ / "count.wav";
        ASSERT_EQ(
            testsupport::Run({"flac", "-s", "-f", "-d", "-o", wave.string(), counted.string()}).exitCode, 0);
        const std::string header = ReadAll(wave).substr(0, 44);
        // Bytes 20 and 21 of a WAVE header hold the format tag, and FE FF is 0xFFFE, the
        // extensible format. In that format the channel mask starts at byte 40, and two bytes of
        // it hold every mask these counts use.
        const bool extensible = header.substr(20, 2) == std::string("\xFE\xFF", 2);
        const uint32_t written = extensible
                                     ? uint32_t(uint8_t(header[40])) | uint32_t(uint8_t(header[41])) << 8
                                     : ChannelMaskFor(channels);
        EXPECT_EQ(mask(counted), written);
    }
}

// Without room the file is written anew beside the original and renamed over it: the
// audio and the file's permissions stay, and nothing is left beside it.
TEST_F(FlacFiles, TagsWithoutRoomRewriteTheFileThroughATemporaryFile) {
    // The first pass keeps the comment block but has no padding. The second removes the block with
    // --dont-use-padding so no padding takes its place, and WriteTags must create the block.
    for (const char* blocks : {"", "VORBIS_COMMENT"}) {
        SCOPED_TRACE(blocks);
        const fs::path flac = Flac("b.flac", {"--no-padding", "-T", "COMMENT=old"});
        if (*blocks) {
            ASSERT_EQ(testsupport::Run({"metaflac", "--remove", std::string("--block-type=") + blocks,
                                        "--dont-use-padding", flac.string()})
                          .exitCode,
                      0);
        }
        // An unusual mode shows that the rewritten file keeps the original's permissions.
        ASSERT_EQ(::chmod(flac.c_str(), 0640), 0);
        const auto size = fs::file_size(flac);
        ASSERT_EQ(provider_.WriteTags(codectest::WidePath(flac), AlbumTag(), L"flac"), KO_OK);
        EXPECT_EQ(Comments(flac), kWrittenComments);
        // A bigger file confirms that the comments did not fit and the file was written anew.
        EXPECT_GT(fs::file_size(flac), size);
        struct stat st {};
        ASSERT_EQ(::stat(flac.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(testsupport::Run({"flac", "-s", "-t", flac.string()}).exitCode, 0);
        EXPECT_TRUE(Decoded(flac) == raw_);
        // The comment block follows the stream information when it was missing.
        const std::string list = testsupport::Run({"metaflac", "--list", flac.string()}).out;
        EXPECT_LT(list.find("STREAMINFO"), list.find("VORBIS_COMMENT"));
        std::vector<std::string> left;
        // Only the files from SetUp and b.flac may remain, so a temporary file left beside b.flac
        // would fail here.
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"a.raw", "a.wav", "b.flac"}));
        // Removing b.flac makes the next pass encode a new file rather than write over this one.
        fs::remove(flac);
    }
}

// A file that is not FLAC gets KO_E_CODEC and keeps its bytes. A missing file or a directory gets
// KO_E_INVALID_ARG, and the missing file must not be created.
TEST_F(FlacFiles, TagsAreNotWrittenIntoWhatIsNoFlacFile) {
    WriteAll(dir_ / "x.flac", "not a flac file");
    EXPECT_EQ(provider_.WriteTags(codectest::WidePath(dir_ / "x.flac"), AlbumTag(), L"flac"), KO_E_CODEC);
    EXPECT_EQ(ReadAll(dir_ / "x.flac"), "not a flac file");
    EXPECT_EQ(provider_.WriteTags(codectest::WidePath(dir_ / "missing.flac"), AlbumTag(), L"flac"),
              KO_E_INVALID_ARG);
    EXPECT_FALSE(fs::exists(dir_ / "missing.flac"));
    EXPECT_EQ(provider_.WriteTags(codectest::WidePath(dir_.path()), AlbumTag(), L"flac"), KO_E_INVALID_ARG);
}

}  // namespace
