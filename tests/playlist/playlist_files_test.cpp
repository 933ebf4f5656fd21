/*
 * Tests writing the manager's current playlist to M3U, M3U8 and own-format files, and reading
 * lists back through AddPathItems, with a fake provider manager that decodes only WAV files. The
 * tests check the exact bytes written, the code pages and byte order marks, relative and
 * Windows-style paths, file URIs for names no plain line can carry, folder lines, lines cut short
 * by NUL bytes, lists that name themselves, and the stop test. The fixture gives each test scratch
 * configuration and data folders and one program manager with its services, and ScopedCwd runs
 * part of a test in another current folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <set>

#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "engine/navigate_volume.h"
#include "playlist/item_values.h"
#include "playlist/m3u_text.h"
#include "playlist/path_collect.h"
#include "playlist/playlist_files.h"
#include "playlist/playlist_mgr.h"
#include "tests/playlist/fake_providers.h"
#include "tests/playlist/item_paths.h"
#include "tests/support/test_support.h"

namespace {

using playlisttest::ItemPaths;
using playlisttest::WavOnlyProviderManager;
using playlisttest::WriteWav;
using testsupport::Bytes;
using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteAll;

class PlaylistFiles : public ::testing::Test {
protected:
    PlaylistFiles() {
        ResetSupportedAudioFilterForTesting();
        KoRegisterObject<IKoProgramInfo>(mgr_, info_, {});
        KoRegisterObject<IKoProviderManager>(mgr_, providers_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr_, {"KoProgramInfo"});
        KoRegisterService<IKoPlaybackNavigate, KoPlaybackNavigate>(mgr_, {"KoProgramSettings"});
        KoRegisterService<IKoPlaylistMgr, KoPlaylistMgr>(mgr_, {"KoPlaybackNavigate", "KoProgramSettings"});
        mgr_.GetInitParam("KoPlaylistMgr")->SetInt("StoreState", 0);
    }

    std::shared_ptr<IKoPlaylistMgr> Mgr() { return KoInterfaceRef<IKoPlaylistMgr>(mgr_).Get(); }
    std::wstring Path(const std::string& name) const { return Utf8ToWide((dir_ / name).string()); }

    // Reads a path the way a user adds it: decoding mode, no unknown files, and an optional stop
    // test.
    PlaylistItemList Read(const std::string& name, const StopTest& stop = {}) {
        PlaylistItemList items;
        AddPathItems(items, mgr_, Path(name), kItemModeDecode, false, stop);
        return items;
    }

    static std::vector<std::wstring> Sources(const PlaylistItemList& items) {
        return ItemPaths(items, MetaType::SourcePath);
    }

    ScratchDir dir_;
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    std::shared_ptr<IKoProgramInfo> info_ =
        create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    std::shared_ptr<WavOnlyProviderManager> providers_ = std::make_shared<WavOnlyProviderManager>();
    // Declared last so it is destroyed first, while the scratch environment variables are still
    // set.
    KoProgramMgr mgr_;
};

// Runs in another current folder and comes back.
class ScopedCwd {
public:
    // The old folder is taken before the change, so the destructor goes back even when the test
    // fails in between.
    explicit ScopedCwd(const std::filesystem::path& to) : from_(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~ScopedCwd() { std::filesystem::current_path(from_); }

private:
    std::filesystem::path from_;
};

TEST_F(PlaylistFiles, M3u8IsWrittenWithBomCrlfAndExtinfAndReadBack) {
    WriteWav(dir_ / "a.wav", 8000, 1, 24000);          // 3 s
    WriteWav(dir_ / "Ünïcode b.wav", 8000, 2, 12000);  // 1.5 s
    WriteWav(dir_ / "c.wav", 8000, 1, 800);
    auto m = Mgr();
    for (const auto& item : Read("a.wav")) m->AddItem(item, 0);
    for (const auto& item : Read("Ünïcode b.wav")) {
        item->meta[MetaType::AlbumArtist] = L"Ärtist";
        m->AddItem(item, 0);
    }
    // No length is given, so the line below gets an empty length field and the file name as its
    // title.
    m->AddItem(PlaylistItemFromFile(Path("c.wav"), -1), 0);
    // A cue track path names no file of its own; it is written with its length 10.
    const std::wstring cue = MakeCueTrackPath(1, Path("album.cue"));
    m->AddItem(PlaylistItemFromFile(cue, 10), 0);

    ASSERT_TRUE(WritePlaylistFile(Path("list.m3u8"), mgr_));
    // Ends with the separator, so file names can be appended directly.
    const std::string d = (dir_ / "").string();
    // Lengths are whole seconds (1.5 s is written as 2), and an album artist goes before the
    // title, joined by " - ".
    const std::string expected =
        "\xEF\xBB\xBF#EXTM3U\r\n"
        "#EXTINF:3,Tone a\r\n" +
        d +
        "a.wav\r\n"
        "#EXTINF:2,Ärtist - Tone Ünïcode b\r\n" +
        d +
        "Ünïcode b.wav\r\n"
        "#EXTINF:,c.wav\r\n" +
        d +
        "c.wav\r\n"
        "#EXTINF:10,album.cue\r\n" +
        WideToUtf8(cue) + "\r\n";
    EXPECT_EQ(ReadAll(dir_ / "list.m3u8"), expected);

    // The cue track names no file and is skipped; the rest come back as they were.
    const auto items = Read("list.m3u8");
    // Four items were written, but the cue line finds no file, so three items come back.
    EXPECT_EQ(Sources(items),
              (std::vector<std::wstring>{Path("a.wav"), Path("Ünïcode b.wav"), Path("c.wav")}));
    std::wstring title, seconds;
    items[1]->GetMeta(MetaType::Title, title);
    items[1]->GetMeta(MetaType::LengthSeconds, seconds);
    EXPECT_EQ(title, L"Tone Ünïcode b");
    EXPECT_EQ(seconds, L"2");
}

TEST_F(PlaylistFiles, M3uIsSingleByteTextWithCrlf) {
    auto m = Mgr();
    for (const char* name : {"café.wav", "€.wav", "ŝ.wav"}) {
        WriteWav(dir_ / name, 8000, 1, 8000);
        for (const auto& item : Read(name)) m->AddItem(item, 0);
    }
    ASSERT_TRUE(WritePlaylistFile(Path("list.M3U"), mgr_));
    const std::string d = (dir_ / "").string();
    // Windows-1252 where every character of a line fits; a line with others is written in UTF-8.
    EXPECT_EQ(ReadAll(dir_ / "list.M3U"),
              "#EXTM3U\r\n"
              "#EXTINF:1,Tone caf\xE9\r\n" +
                  d +
                  "caf\xE9.wav\r\n"
                  "#EXTINF:1,Tone \x80\r\n" +
                  d +
                  "\x80.wav\r\n"
                  "#EXTINF:1,Tone \xC5\x9D\r\n" +
                  d + "\xC5\x9D.wav\r\n");
    // Each line is decoded on its own, so a file mixing single-byte and UTF-8 lines reads back
    // whole.
    EXPECT_EQ(Sources(Read("list.M3U")),
              (std::vector<std::wstring>{Path("café.wav"), Path("€.wav"), Path("ŝ.wav")}));
}

TEST_F(PlaylistFiles, OwnPlaylistFiles) {
    // An empty playlist: its name, no items, current index -1.
    ASSERT_TRUE(WritePlaylistFile(Path("empty.dzrpl"), mgr_));
    // A new manager holds one empty playlist named "New Playlist", and the own format writes that
    // playlist.
    EXPECT_EQ(ReadAll(dir_ / "empty.dzrpl"),
              Bytes({0x0a, 0x0c}) + "New Playlist" +
                  Bytes({0x18, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}));
    ASSERT_TRUE(WritePlaylistFile(Path("empty.m3u"), mgr_));
    EXPECT_EQ(ReadAll(dir_ / "empty.m3u"), "#EXTM3U\r\n");
    // An extension with no format fails and creates no file.
    EXPECT_FALSE(WritePlaylistFile(Path("empty.txt"), mgr_));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "empty.txt"));

    WriteWav(dir_ / "a.wav", 8000, 1, 8000);
    auto m = Mgr();
    for (const auto& item : Read("a.wav")) m->AddItem(item, 0);
    // A stream item with no path survives the own format and keeps its type.
    m->AddItem(std::make_shared<PlaylistItem>(kItemTypeStream), 0);
    ASSERT_TRUE(WritePlaylistFile(Path("two.dzrpl"), mgr_));
    // The same bytes under the other own extension, in upper case, must read the same.
    std::filesystem::copy_file(dir_ / "two.dzrpl", dir_ / "two.DZL");
    for (const char* name : {"two.dzrpl", "two.DZL"}) {
        const auto items = Read(name);
        ASSERT_EQ(items.size(), 2u) << name;
        EXPECT_EQ(items[1]->itemType, kItemTypeStream);
        uint32_t id = 0;
        auto original = m->GetItemAt(0, id);
        auto expected = original->meta;
        // The own format keeps every text except LengthSamples.
        expected.erase(MetaType::LengthSamples);
        EXPECT_EQ(items[0]->meta, expected);
    }
    // A header with nothing after it: reading adds nothing.
    WriteAll(dir_ / "bad.dzrpl", "\x16\x00\x00\x00\x00\x00\x00\x00serialization::archive");
    EXPECT_TRUE(Read("bad.dzrpl").empty());
}

// Writing and reading a list moves items, not playlist entries: neither draws on the
// item ids, so both work when the ids have run out.
TEST_F(PlaylistFiles, OwnPlaylistFilesNeedNoFreshItemIds) {
    WriteWav(dir_ / "a.wav", 8000, 1, 8000);
    for (const auto& item : Read("a.wav")) Mgr()->AddItem(item, 0);
    // Writing and reading both happen while the next item id is at its highest; the saved counter
    // is restored before any assertion can end the test.
    const int32_t saved = PeekNextItemId();
    SetNextItemIdForTesting(INT32_MAX);
    ASSERT_TRUE(WritePlaylistFile(Path("one.dzrpl"), mgr_));
    const auto items = Read("one.dzrpl");
    SetNextItemIdForTesting(saved);
    EXPECT_EQ(Sources(items), std::vector<std::wstring>{Path("a.wav")});
}

TEST_F(PlaylistFiles, M3uLinesRelativePathsAndCodePages) {
    std::filesystem::create_directories(dir_ / "sub" / "deeper dir");
    WriteWav(dir_ / "café.wav", 8000, 1, 800);
    WriteWav(dir_ / "naïve.wav", 8000, 1, 800);
    WriteWav(dir_ / "sub" / "rel.wav", 8000, 1, 800);
    WriteWav(dir_ / "sub" / "deeper dir" / "win.wav", 8000, 1, 800);
    WriteWav(dir_ / "moved.wav", 8000, 1, 800);
    WriteAll(dir_ / "list.m3u",
             "#EXTM3U\r\n"
             "#EXTINF:1,Windows-1252\r\n"
             "caf\xE9.wav\r\n"
             "na\xC3\xAFve.wav\n"  // UTF-8, and a line feed alone
             "\t sub/rel.wav  \r\n"
             "sub\\deeper dir\\win.wav\r\n"  // written on Windows
             "D:\\Music\\moved.wav\r\n"      // a Windows path: the file moved with its list
             "# a comment\r\n"
             "missing.wav\r\n"
             "\r\n"
             "#EXTINF:1,no file follows\r\n");
    // Relative paths lie in the list's folder, wherever the program runs.
    const std::vector<std::wstring> expected{Path("café.wav"), Path("naïve.wav"), Path("sub/rel.wav"),
                                             Path("sub/deeper dir/win.wav"), Path("moved.wav")};
    // The list's folder, one below it, and the root: the result must not depend on the current
    // folder.
    for (const auto& cwd : {dir_.path(), dir_ / "sub", std::filesystem::path("/")}) {
        SCOPED_TRACE(cwd);
        ScopedCwd in(cwd);
        EXPECT_EQ(Sources(Read("list.m3u")), expected);
    }
    // A list named by a relative path itself.
    ScopedCwd in(dir_ / "sub");
    PlaylistItemList items;
    // The list's own relative path is taken from the current folder; its lines are then resolved
    // from the list's folder.
    AddPathItems(items, mgr_, L"../list.m3u", kItemModeDecode, false, {});
    EXPECT_EQ(Sources(items).size(), expected.size());
}

// Names that no line can carry as they are (a line break, a backslash, blanks at an end)
// are written as file URIs and read back; URIs that other players write are read too.
TEST_F(PlaylistFiles, FileUrisCarryEveryName) {
    const std::vector<std::string> names{"line\nbreak.wav", "cr\rname.wav",     " blank ends .wav",
                                         "#hash.wav",       "file:odd.wav",     "per%20cent é.wav",
                                         "AC\\DC.wav",      "back\\slash\\.wav"};
    for (const std::string& name : names) {
        WriteWav(dir_ / name, 8000, 1, 800);
        Mgr()->AddItem(PlaylistItemFromFile(Path(name), -1), 0);
    }
    for (const char* list : {"names.m3u8", "names.m3u"}) {
        SCOPED_TRACE(list);
        ASSERT_TRUE(WritePlaylistFile(Path(list), mgr_));
        const std::string text = ReadAll(dir_ / list);
        // Some name forces a URI in both encodings.
        EXPECT_NE(text.find("file://"), std::string::npos);
        std::vector<std::wstring> expected;
        for (const std::string& name : names) expected.push_back(Path(name));
        EXPECT_EQ(Sources(Read(list)), expected);
    }
    const std::string d = dir_.str();
    WriteAll(dir_ / "uris.m3u8", "file://" + d +
                                     "/line%0Abreak.wav\n"
                                     "FILE://localhost" +
                                     d +
                                     "/per%2520cent%20%C3%A9.wav\n"
                                     "file:" +
                                     d +
                                     "/cr%0Dname.wav\n"
                                     "file://otherhost" +
                                     d + "/cr%0Dname.wav\n");
    // Percent escapes are decoded once (%2520 gives %20), the scheme's case is ignored,
    // "localhost" and the single-colon form are accepted, and the URI naming another host adds
    // nothing.
    EXPECT_EQ(
        Sources(Read("uris.m3u8")),
        (std::vector<std::wstring>{Path("line\nbreak.wav"), Path("per%20cent é.wav"), Path("cr\rname.wav")}));
}

// A line with a backslash names the file of that very name where there is one; where there is
// none, the backslash separates folders as in lists made on Windows.
TEST_F(PlaylistFiles, ABackslashSeparatesFoldersOnlyWhereNoFileHasTheName) {
    std::filesystem::create_directories(dir_ / "AC");
    // A file whose name holds a backslash, next to a folder AC that holds DC.wav.
    WriteWav(dir_ / "AC\\DC.wav", 8000, 1, 800);
    WriteWav(dir_ / "AC" / "DC.wav", 8000, 1, 800);
    WriteWav(dir_ / "AC" / "Other.wav", 8000, 1, 800);
    // The first line matches the file with the backslash in its name; no file is named
    // AC\Other.wav, so the second line goes into the folder; the third, absolute, again matches
    // the file.
    WriteAll(dir_ / "list.m3u", "AC\\DC.wav\r\nAC\\Other.wav\r\n" + dir_.str() + "/AC\\DC.wav\r\n");
    EXPECT_EQ(Sources(Read("list.m3u")),
              (std::vector<std::wstring>{Path("AC\\DC.wav"), Path("AC/Other.wav"), Path("AC\\DC.wav")}));
}

TEST(M3uPathLine, NamesEveryPathOnALineOfItsOwn) {
    // A URI is used only for absolute paths that a plain line cannot carry; empty, relative and
    // cue paths stay as they are. Each URI must decode back to its path.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"", L""},
        {L"/m/a.wav", L"/m/a.wav"},
        {L"/m/AC\\DC.wav", L"file:///m/AC%5CDC.wav"},
        {L"/m/a\nb.wav", L"file:///m/a%0Ab.wav"},
        {L"/m/ end.wav ", L"file:///m/%20end.wav%20"},
        {L"rel\\a.wav", L"rel\\a.wav"},  // a URI names absolute paths only
        {L"\\\\.\\CUE?01:/m/a.cue", L"\\\\.\\CUE?01:/m/a.cue"},
    };
    for (const auto& [path, line] : cases) {
        EXPECT_EQ(M3uPathLine(path), line) << WideToUtf8(path);
        std::wstring back;
        if (line.starts_with(L"file:")) {
            EXPECT_TRUE(M3uFileUriPath(line, back) && back == path);
        }
    }
}

TEST_F(PlaylistFiles, AUtf8ListHonoursItsByteOrderMark) {
    WriteWav(dir_ / "ä.wav", 8000, 1, 800);
    // The mark makes an .m3u file read as UTF-8.
    WriteAll(dir_ / "bom.m3u", "\xEF\xBB\xBF#EXTM3U\n" + (dir_ / "ä.wav").string() + "\n");
    EXPECT_EQ(Sources(Read("bom.m3u")), (std::vector<std::wstring>{Path("ä.wav")}));
    std::string utf16 = "\xFF\xFE";
    // Little-endian UTF-16 with its byte order mark; each character is split into a low byte, then
    // a high byte, which holds for these characters only because they all fit in 16 bits.
    for (wchar_t c : L"#EXTM3U\r\n" + Path("ä.wav") + L"\r\n") {
        utf16.push_back(static_cast<char>(c & 0xff));
        utf16.push_back(static_cast<char>(c >> 8));
    }
    utf16.resize(utf16.size() - 2);  // the string's own terminator
    WriteAll(dir_ / "wide.m3u8", utf16);
    EXPECT_EQ(Sources(Read("wide.m3u8")), (std::vector<std::wstring>{Path("ä.wav")}));
}

TEST_F(PlaylistFiles, AFolderLineAddsItsSupportedFiles) {
    const auto music = dir_ / "music";
    std::filesystem::create_directories(music / "sub");
    std::filesystem::create_directories(dir_ / "elsewhere");
    WriteWav(music / "a.wav", 8000, 1, 800);
    WriteWav(music / "sub" / "b.wav", 8000, 1, 800);
    WriteAll(music / "notes.txt", "text");
    WriteAll(music / "broken.wav", "not a wave");
    WriteWav(dir_ / "elsewhere" / "z.wav", 8000, 1, 800);
    std::filesystem::create_directory_symlink(dir_ / "elsewhere", music / "link");
    std::filesystem::create_symlink(music / "a.wav", music / "alias.wav");
    WriteAll(dir_ / "list.m3u8", (music.string() + "\n"));

    // The linked folder is not followed, so z.wav is missing; the file link alias.wav is added;
    // the text file and the broken WAV are skipped.
    const auto sources = Sources(Read("list.m3u8"));
    EXPECT_EQ(
        std::set<std::wstring>(sources.begin(), sources.end()),
        (std::set<std::wstring>{Path("music/a.wav"), Path("music/sub/b.wav"), Path("music/alias.wav")}));
    // Exactly three, so no file was added twice.
    EXPECT_EQ(sources.size(), 3u);
}

// A NUL byte inside a line (raw, or %00 in a file URI) cuts the name short for the system:
// the line names nothing, and neither the folder before the byte nor the file is added.
// Before, such a folder line read the folder again from every sub-folder, without end.
TEST_F(PlaylistFiles, ALineWithANulByteNamesNothing) {
    const auto music = dir_ / "music";
    std::filesystem::create_directories(music / "sub");
    WriteWav(music / "a.wav", 8000, 1, 800);
    WriteWav(music / "sub" / "b.wav", 8000, 1, 800);
    WriteWav(dir_ / "kept.wav", 8000, 1, 800);
    const std::string m = music.string();
    const std::string nul(1, '\0');
    // Five lines: the folder, then a NUL and more; the folder, a slash and a NUL; a URI with %00;
    // a.wav with a NUL inside the name; and last a plain path to kept.wav.
    WriteAll(dir_ / "list.m3u8", m + nul + "x\n" + m + "/" + nul + "\n" + "file://" + m + "/%00x\n" + m +
                                     "/a.wav" + nul + ".txt\n" + (dir_ / "kept.wav").string() + "\n");
    int steps = 0;
    // The stop test is only a guard against an endless read; fewer than 1000 calls show that the
    // read ended by itself.
    const auto items = Read("list.m3u8", [&] { return ++steps > 100000; });
    EXPECT_EQ(Sources(items), (std::vector<std::wstring>{Path("kept.wav")}));
    EXPECT_LT(steps, 1000);
}

TEST_F(PlaylistFiles, AListThatNamesItselfIsReadOnce) {
    WriteWav(dir_ / "x.wav", 8000, 1, 800);
    WriteWav(dir_ / "y.wav", 8000, 1, 800);
    const std::string d = (dir_ / "").string();
    // a names itself, then b, then x.wav; b names a through "./", then y.wav, then itself.
    WriteAll(dir_ / "a.m3u8", d + "a.m3u8\n" + d + "b.m3u8\n" + d + "x.wav\n");
    WriteAll(dir_ / "b.m3u8", d + "./a.m3u8\n" + d + "y.wav\n" + d + "b.m3u8\n");
    // Reading a skips a, and while it reads b it skips a under its other spelling and b itself,
    // adding y, then x: every list already being read is passed over.
    EXPECT_EQ(Sources(Read("a.m3u8")), (std::vector<std::wstring>{Path("y.wav"), Path("x.wav")}));
    // Reading again works: nothing stays marked.
    EXPECT_EQ(Read("b.m3u8").size(), 2u);
}

TEST_F(PlaylistFiles, TheStopTestEndsReading) {
    std::string list;
    for (int i = 0; i < 5; ++i) {
        WriteWav(dir_ / (std::to_string(i) + ".wav"), 8000, 1, 800);
        list += (dir_ / (std::to_string(i) + ".wav")).string() + "\n";
    }
    WriteAll(dir_ / "list.m3u8", list);
    int calls = 0;
    // Stops after six calls: some of the five files are added, but not all.
    const auto items = Read("list.m3u8", [&] { return ++calls > 6; });
    EXPECT_GT(items.size(), 0u);
    EXPECT_LT(items.size(), 5u);
}

}  // namespace
