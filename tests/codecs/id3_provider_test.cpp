// Id3Provider (codecs/id3): the ID3v2.3 tag and ID3v1.1 record it writes, read back
// byte by byte, through the program's own reader and through ffprobe; replacing the
// tags a file had without touching its audio; and what it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "codecs/id3/id3_provider.h"
#include "platform/text.h"
#include "providers/tag_readers.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ReadAll;
using testsupport::Run;
using testsupport::ScratchDir;

std::wstring W(const std::filesystem::path& p) {
    return platform::FromUtf8(p.string());
}

// The frames of the ID3v2.3 tag at the start of `bytes`: id -> contents (the first of
// each id), plus the tag's version and length.
struct Id3v2Frames {
    int version = 0;
    size_t length = 0;
    std::multimap<std::string, std::string> frames;
};

Id3v2Frames ParseId3v2(const std::string& bytes) {
    Id3v2Frames out;
    if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0) return out;
    out.version = bytes[3];
    const auto b = [&bytes](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    out.length = 10 + ((size_t{b(6)} << 21) | (size_t{b(7)} << 14) | (size_t{b(8)} << 7) | b(9));
    for (size_t at = 10; at + 10 <= out.length && bytes[at] != '\0';) {
        const size_t size = (size_t{b(at + 4)} << 24) | (size_t{b(at + 5)} << 16) | (size_t{b(at + 6)} << 8) | b(at + 7);
        out.frames.emplace(bytes.substr(at, 4), bytes.substr(at + 10, size));
        at += 10 + size;
    }
    return out;
}

// A text frame's contents as UTF-8: UTF-16 with its byte-order mark, or 8-bit text.
std::string FrameText(const std::string& body) {
    if (body.empty()) return {};
    if (body[0] == '\x01' && body.size() >= 3) {
        const bool le = body[1] == '\xFF';
        std::u16string units;
        for (size_t i = 3; i + 1 < body.size(); i += 2) {
            const auto lo = static_cast<uint8_t>(body[le ? i : i + 1]), hi = static_cast<uint8_t>(body[le ? i + 1 : i]);
            units.push_back(static_cast<char16_t>(lo | hi << 8));
        }
        while (!units.empty() && units.back() == 0) units.pop_back();
        return platform::ToUtf8(platform::Utf16ToWide(units));
    }
    return body.substr(1, body.find('\0', 1) - 1);
}

std::string FrameOf(const Id3v2Frames& tag, const std::string& id) {
    auto it = tag.frames.find(id);
    return it == tag.frames.end() ? "<none>" : FrameText(it->second);
}

// The last 128 bytes, when they are an ID3v1 record.
std::string Id3v1Of(const std::string& bytes) {
    if (bytes.size() < 128 || bytes.compare(bytes.size() - 128, 3, "TAG") != 0) return {};
    return bytes.substr(bytes.size() - 128);
}

std::string V1Field(const std::string& record, size_t at, size_t n) {
    const std::string field = record.substr(at, n);
    return field.substr(0, field.find('\0'));
}

// "key=value" lines of ffprobe's container tags.
std::map<std::string, std::string> ProbeTags(const std::filesystem::path& file) {
    std::map<std::string, std::string> tags;
    const auto r = Run({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "default=nw=1",
                        file.string()});
    for (const std::string& line : testsupport::Lines(r.out)) {
        const size_t eq = line.find('=');
        if (line.rfind("TAG:", 0) == 0 && eq != std::string::npos) tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
    }
    return tags;
}

// A short MP3 that lame tagged itself (ID3v2 and ID3v1), and its decoded samples.
bool MakeTaggedMp3(const std::filesystem::path& mp3) {
    const auto wav = mp3.parent_path() / "src.wav";
    return Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "0.5", "sine",
                "300-900"})
                   .exitCode == 0 &&
           Run({"lame", "--quiet", "--add-id3v2", "--tt", "Old title", "--ta", "Old artist", "--tn", "9",
                wav.string(), mp3.string()})
                   .exitCode == 0;
}

std::string DecodedPcm(const std::filesystem::path& file) {
    return Run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "s16le", "-"}).out;
}

class Id3ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveProgram("lame") || !testsupport::HaveProgram("sox") ||
            !testsupport::HaveProgram("ffmpeg"))
            GTEST_SKIP() << "needs lame, sox and ffmpeg";
        ASSERT_TRUE(MakeTaggedMp3(mp3_));
        audio_ = DecodedPcm(mp3_);
        ASSERT_FALSE(audio_.empty());
    }

    KoResult Write(const std::vector<std::pair<int32_t, std::wstring>>& fields) {
        auto tag = std::make_shared<KoTag>();
        for (const auto& [field, text] : fields) tag->SetText(field, text);
        return provider_.WriteTags(W(mp3_), tag, L"mp3");
    }

    ScratchDir dir_;
    std::filesystem::path mp3_ = dir_ / "t.mp3";
    std::string audio_;
    Id3Provider provider_;
};

TEST_F(Id3ProviderTest, FramesOfEveryField) {
    ASSERT_EQ(Write({{kTagTitle, L"\u00C6r\u00F8 \u65E5\u672C"},
                     {kTagArtist, L"Artist"},
                     {kTagAlbumArtist, L"Band"},
                     {kTagComposer, L"Composer"},
                     {kTagAlbum, L"Album"},
                     {kTagYear, L"2004"},
                     {kTagComment, L"Comment"},
                     {kTagCopyright, L"(c)"},
                     {kTagLyrics, L"La la"},
                     {kTagEncodedBy, L"Someone"},
                     {kTagEncoder, L"Quillet"},
                     {kTagGenre, L"Rock"},
                     {kTagTrackNumber, L"3/12"},
                     {kTagDiscNumber, L"1"}}),
              KO_OK);
    const std::string bytes = ReadAll(mp3_);
    const Id3v2Frames v2 = ParseId3v2(bytes);
    EXPECT_EQ(v2.version, 3);
    const std::pair<const char*, const char*> frames[] = {
        {"TIT2", "\xC3\x86r\xC3\xB8 \xE6\x97\xA5\xE6\x9C\xAC"},
        {"TPE1", "Artist"},
        {"TPE2", "Band"},
        {"TCOM", "Composer"},
        {"TALB", "Album"},
        {"TYER", "2004"},
        {"TCOP", "(c)"},
        {"TENC", "Someone"},
        {"TSSE", "Quillet"},
        {"TCON", "(17)"},
        {"TRCK", "3/12"},
        {"TPOS", "1"},
    };
    for (const auto& [id, text] : frames) {
        EXPECT_EQ(v2.frames.count(id), 1u) << id;
        EXPECT_EQ(FrameOf(v2, id), text) << id;
    }
    EXPECT_EQ(v2.frames.find("TIT2")->second[0], '\x01') << "UTF-16 text";
    EXPECT_EQ(v2.frames.count("COMM"), 1u);
    EXPECT_EQ(v2.frames.count("USLT"), 1u);

    const std::string v1 = Id3v1Of(bytes);
    ASSERT_FALSE(v1.empty());
    EXPECT_EQ(V1Field(v1, 3, 30), "\xC6r\xF8 ??");  // Windows-1252, unmappable characters as '?'
    EXPECT_EQ(V1Field(v1, 33, 30), "Artist");
    EXPECT_EQ(V1Field(v1, 63, 30), "Album");
    EXPECT_EQ(v1.substr(93, 4), "2004");
    EXPECT_EQ(V1Field(v1, 97, 28), "Comment");
    EXPECT_EQ(v1[125], '\0');
    EXPECT_EQ(v1[126], '\x03');
    EXPECT_EQ(v1[127], '\x11');

    // An independent reader agrees, and the audio is what lame made.
    const auto probed = ProbeTags(mp3_);
    EXPECT_EQ(probed.at("title"), "\xC3\x86r\xC3\xB8 \xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(probed.at("track"), "3/12");
    EXPECT_EQ(probed.at("genre"), "Rock");
    EXPECT_EQ(probed.at("album_artist"), "Band");
    EXPECT_EQ(DecodedPcm(mp3_), audio_);

    // The program's reader gives back what was written.
    const KoTagPtr back = ReadId3Tag(W(mp3_), nullptr, false);
    std::wstring text;
    back->GetText(kTagTitle, text);
    EXPECT_EQ(text, L"\u00C6r\u00F8 \u65E5\u672C");
    back->GetText(kTagLyrics, text);
    EXPECT_EQ(text, L"La la");
    back->GetText(kTagGenre, text);
    EXPECT_EQ(text, L"Rock");
    back->GetText(kTagTotalTracks, text);
    EXPECT_EQ(text, L"12");
}

// How the genre, number pairs and missing fields are written.
TEST_F(Id3ProviderTest, GenresAndNumberPairs) {
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, std::wstring>> fields;
        const char* tcon;
        const char* trck;
        char v1Genre;
        char v1Track;
    };
    const Case cases[] = {
        {"listed genre", {{kTagGenre, L"Synthpop"}}, "(147)", "<none>", '\x93', 0},
        {"same word in lower case", {{kTagGenre, L"rock"}}, "rock", "<none>", '\xFF', 0},
        {"genre outside the list", {{kTagGenre, L"Chiptune \u65E5\u672C"}}, "Chiptune \xE6\x97\xA5\xE6\x9C\xAC", "<none>", '\xFF', 0},
        {"number alone", {{kTagTrackNumber, L"7"}}, "<none>", "7", '\xFF', 7},
        {"total without a number", {{kTagTotalTracks, L"12"}, {kTagTitle, L"T"}}, "<none>", "<none>", '\xFF', 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(MakeTaggedMp3(mp3_));
        ASSERT_EQ(Write(c.fields), KO_OK) << c.name;
        const std::string bytes = ReadAll(mp3_);
        const Id3v2Frames v2 = ParseId3v2(bytes);
        EXPECT_EQ(FrameOf(v2, "TCON"), c.tcon) << c.name;
        EXPECT_EQ(FrameOf(v2, "TRCK"), c.trck) << c.name;
        const std::string v1 = Id3v1Of(bytes);
        ASSERT_FALSE(v1.empty()) << c.name;
        EXPECT_EQ(v1[127], c.v1Genre) << c.name;
        EXPECT_EQ(v1[126], c.v1Track) << c.name;
    }
}

// A date goes into the frames ID3v2.3 has for it: the year in four digits (TYER, and the
// ID3v1 record's year), day and month (TDAT, "DDMM") and time (TIME, "HHMM") where the date
// holds them. ffprobe joins them into one date again, and so does the program's reader.
TEST_F(Id3ProviderTest, DatesKeepTheirYearAndWhatVersion23Holds) {
    struct Case {
        const wchar_t* date;
        const char* tyer;
        const char* tdat;
        const char* time;
        const char* probed;   // ffprobe's date
        const wchar_t* back;  // the program's reader
    };
    const Case cases[] = {
        {L"2004", "2004", "<none>", "<none>", "2004", L"2004"},
        {L"2019-05-04", "2019", "0405", "<none>", "2019-05-04", L"2019-05-04"},
        {L"2019-05-04T18:30:12", "2019", "0405", "1830", "2019-05-04 18:30", L"2019-05-04T18:30"},
        {L"2019-05", "2019", "<none>", "<none>", "2019", L"2019"},
        {L"04.05.2019", "2019", "<none>", "<none>", "2019", L"2019"},
        {L"May 1998", "1998", "<none>", "<none>", "1998", L"1998"},
        {L"2019-13-04", "2019", "<none>", "<none>", "2019", L"2019"},
        // No year in four digits: the text as it stands, which only the program reads.
        {L"'98", "'98", "<none>", "<none>", "<none>", L"'98"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.date));
        ASSERT_TRUE(MakeTaggedMp3(mp3_));
        ASSERT_EQ(Write({{kTagTitle, L"T"}, {kTagYear, c.date}}), KO_OK);
        const std::string bytes = ReadAll(mp3_);
        const Id3v2Frames v2 = ParseId3v2(bytes);
        EXPECT_EQ(FrameOf(v2, "TYER"), c.tyer);
        EXPECT_EQ(FrameOf(v2, "TDAT"), c.tdat);
        EXPECT_EQ(FrameOf(v2, "TIME"), c.time);
        const std::string v1 = Id3v1Of(bytes);
        ASSERT_FALSE(v1.empty());
        EXPECT_EQ(v1.substr(93, 4), std::string(c.tyer).size() == 4 ? c.tyer : std::string(4, '\0'));
        const auto probed = ProbeTags(mp3_);
        EXPECT_EQ(probed.count("date") ? probed.at("date") : "<none>", c.probed);
        std::wstring text;
        ReadId3Tag(W(mp3_), nullptr, false)->GetText(kTagYear, text);
        EXPECT_EQ(text, c.back);
    }
}

// Only a title: one TIT2 frame (lame's frames are gone) and a record with only the title.
TEST_F(Id3ProviderTest, ReplacesTheTagsTheFileHad) {
    ASSERT_NE(Id3v1Of(ReadAll(mp3_)), "");
    ASSERT_EQ(Write({{kTagTitle, L"Only"}}), KO_OK);
    // A second write replaces the first: one ID3v2 tag, one ID3v1 record.
    ASSERT_EQ(Write({{kTagTitle, L"Second"}}), KO_OK);
    const std::string bytes = ReadAll(mp3_);
    const Id3v2Frames v2 = ParseId3v2(bytes);
    ASSERT_EQ(v2.frames.size(), 1u);
    EXPECT_EQ(FrameOf(v2, "TIT2"), "Second");
    EXPECT_NE(bytes.compare(v2.length, 3, "ID3"), 0) << "a second ID3v2 tag follows the first";
    EXPECT_EQ(bytes.find("ID3", v2.length), std::string::npos);
    const std::string v1 = Id3v1Of(bytes);
    EXPECT_EQ(V1Field(v1, 3, 30), "Second");
    EXPECT_EQ(V1Field(v1, 33, 30), "");
    EXPECT_EQ(bytes.find("TAG"), bytes.size() - 128) << "one ID3v1 record only";
    EXPECT_EQ(DecodedPcm(mp3_), audio_);
}

TEST_F(Id3ProviderTest, PicturesTravel) {
    auto tag = std::make_shared<KoTag>();
    const std::string png = "\x89PNG\r\n\x1A\n-not-really-an-image";
    tag->SetText(kTagTitle, L"Cover");
    tag->AddPicture(kPictureFrontCover, KoByteString(png.begin(), png.end()));
    ASSERT_EQ(provider_.WriteTags(W(mp3_), tag, L"mp3"), KO_OK);
    CoverArtOptions o;
    o.mode = kCoverArtEmbedded;
    o.typeFlags.fill(1);
    KoByteString back;
    ASSERT_EQ(ReadId3Tag(W(mp3_), &o, false)->GetPicture(kPictureFrontCover, back, 0), KO_OK);
    EXPECT_EQ(std::string(back.begin(), back.end()), png);
}

// Failures are reported, and a file that is not there stays missing.
TEST_F(Id3ProviderTest, Failures) {
    auto tag = std::make_shared<KoTag>();
    tag->SetText(kTagTitle, L"T");
    EXPECT_EQ(provider_.WriteTags(W(dir_ / "missing.mp3"), tag, L"mp3"), KO_E_IO);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.mp3"));
    std::filesystem::create_directory(dir_ / "folder.mp3");
    EXPECT_EQ(provider_.WriteTags(W(dir_ / "folder.mp3"), tag, L"mp3"), KO_E_IO);
    if (::geteuid() != 0) {
        // A folder the file cannot be rewritten in: the file is left as it was.
        const std::string before = ReadAll(mp3_);
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(provider_.WriteTags(W(mp3_), tag, L"mp3"), KO_E_IO);
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
        EXPECT_EQ(ReadAll(mp3_), before);
    }
}

TEST(Id3Provider, OffersTagWritingOnly) {
    Id3Provider provider;
    std::vector<std::wstring> extensions;
    for (const auto& f : provider.GetFormats()) {
        extensions.push_back(f.extension);
        EXPECT_EQ(f.kinds, kFormatTags);
        EXPECT_EQ(f.displayName, L"ID3v1.1/ID3v2");
    }
    EXPECT_EQ(extensions, (std::vector<std::wstring>{L"aac", L"ape", L"flac", L"mp3", L"mpc", L"tta", L"wv"}));
    EXPECT_EQ(provider.GetCodecId(), 0xBEEFF000u);
    std::wstring text;
    EXPECT_EQ(provider.GetVersionText(text), KO_E_NOT_SUPPORTED);
    EXPECT_EQ(provider.MakeDefaultSettings(nullptr), KO_E_NOT_SUPPORTED);
    EXPECT_TRUE(provider.OpenFile(L"/x.mp3", nullptr).empty());
    EXPECT_EQ(provider.CreateEncoder(nullptr), nullptr);
}

}  // namespace
