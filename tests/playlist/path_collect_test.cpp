/*
 * Tests how playlist items are collected from paths, with a fake provider manager that opens only
 * WAV files. It covers the open-dialog filters built from the providers, the supported-file test,
 * adding one path under each item mode and with the unknown-file switch, a media probe that
 * supplies a video stream's length, and folder scans with their order and stop test. The fixture
 * resets the cached audio filter and the probe on both ends, so no test sees another's.
 */
#include <gtest/gtest.h>

#include "core/utilities.h"
#include "playlist/media_probe.h"
#include "playlist/path_collect.h"
#include "tests/playlist/fake_providers.h"
#include "tests/playlist/item_paths.h"
#include "tests/support/test_support.h"

namespace {

using playlisttest::WavOnlyProviderManager;
using playlisttest::WriteWav;
using testsupport::ScratchDir;
using testsupport::WriteAll;

// Ends each part with a NUL, the form of a dialog filter list; callers add one more NUL to close
// the list.
std::wstring Nul(std::initializer_list<const wchar_t*> parts) {
    std::wstring out;
    for (const wchar_t* part : parts) {
        out += part;
        out += L'\0';
    }
    return out;
}

class PathCollect : public ::testing::Test {
protected:
    PathCollect() {
        ResetSupportedAudioFilterForTesting();
        KoRegisterObject<IKoProviderManager>(mgr_, providers_, {});
    }
    ~PathCollect() override {
        SetMediaProbe({});
        ResetSupportedAudioFilterForTesting();
    }
    std::wstring Path(const std::string& name) const { return Utf8ToWide((dir_ / name).string()); }

    ScratchDir dir_;
    std::shared_ptr<WavOnlyProviderManager> providers_ = std::make_shared<WavOnlyProviderManager>();
    KoProgramMgr mgr_;
};

TEST_F(PathCollect, AudioFilterAndSupportedFiles) {
    int32_t index = -1;
    // The providers' own filter text follows the built pairs unchanged.
    const std::wstring providerText = providers_->GetOpenFilter(false, false);
    // A pattern inside a description's parentheses that a semicolon follows counts as well.
    EXPECT_EQ(
        BuildAudioFileFilter(mgr_, &index),
        Nul({L"All files", L"*.*", L"All audio files", L"*.wav;*.tst;*.tst;*.t2"}) + providerText + L'\0');
    // The index counts pairs from 1 and points at the all-audio pair; the bare manager below has
    // no such pair and gets 0.
    EXPECT_EQ(index, 2);

    EXPECT_TRUE(IsSupportedAudioFile(mgr_, L"/m/song.WAV"));
    EXPECT_TRUE(IsSupportedAudioFile(mgr_, L"/m/x.t2"));
    EXPECT_TRUE(IsSupportedAudioFile(mgr_, L"/m/x.ts"));  // a plain substring test of the filter
    EXPECT_FALSE(IsSupportedAudioFile(mgr_, L"/m/x.mp3"));
    // No dot, so there is no extension to find in the filter.
    EXPECT_FALSE(IsSupportedAudioFile(mgr_, L"/m/wav"));

    // No provider manager is registered here, so only the all-files pair is built.
    KoProgramMgr bare;
    EXPECT_EQ(BuildAudioFileFilter(bare, &index), Nul({L"All files", L"*.*"}) + L'\0');
    EXPECT_EQ(index, 0);
}

TEST_F(PathCollect, PlaylistFilters) {
    std::wstring extension;
    EXPECT_EQ(BuildPlaylistFileFilter(mgr_, true, extension),
              Nul({L" playlists (*.dzrpl)", L"*.dzrpl", L"Playlists (*.m3u)", L"*.m3u",
                   L"Playlists in Utf-8 (*.m3u8)", L"*.m3u8"}) +
                  L'\0');
    // With true each format gets its own pair, and extension receives the first pair's extension
    // without its dot; with false a single pair covers every readable type, .dzl included.
    EXPECT_EQ(extension, L"dzrpl");
    EXPECT_EQ(BuildPlaylistFileFilter(mgr_, false, extension),
              Nul({L"Playlist files (*.dzl;*.dzrpl;*.m3u;*.m3u8)", L"*.dzrpl;*.dzl;*.m3u;*.m3u8"}) + L'\0');
}

TEST_F(PathCollect, OnePath) {
    // 16000 frames at 8000 Hz make 2 seconds, the length checked below.
    WriteWav(dir_ / "a.wav", 8000, 1, 16000);
    WriteAll(dir_ / "b.bin", "data");
    PlaylistItemList items;
    AddPathItems(items, mgr_, Path("a.wav"), kItemModeDecode, false, {});
    ASSERT_EQ(items.size(), 1u);
    std::wstring text;
    items[0]->GetMeta(MetaType::LengthSeconds, text);
    EXPECT_EQ(text, L"2");

    // Files no decoder opens become items only when unknown files are wanted.
    AddPathItems(items, mgr_, Path("b.bin"), kItemModeDecode, false, {});
    EXPECT_EQ(items.size(), 1u);
    // With unknown files wanted, the file becomes an item with no length.
    AddPathItems(items, mgr_, Path("b.bin"), kItemModeDecode, true, {});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_FALSE(items[1]->GetMeta(MetaType::LengthSeconds, text));
    // A file that does not exist is never added, even with unknown files wanted.
    AddPathItems(items, mgr_, Path("gone.bin"), kItemModeDecode, true, {});
    EXPECT_EQ(items.size(), 2u);

    // Another item mode adds files without asking the decoders.
    const int opened = providers_->opened;
    // Mode 0 adds the file without asking any decoder, so the open count stays the same and no
    // title is read.
    AddPathItems(items, mgr_, Path("a.wav"), 0, true, {});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(providers_->opened, opened);
    EXPECT_FALSE(items[2]->GetMeta(MetaType::Title, text));

    // A stop test that is true from its first call adds nothing.
    AddPathItems(items, mgr_, Path("a.wav"), kItemModeDecode, true, [] { return true; });
    EXPECT_EQ(items.size(), 3u);
}

TEST_F(PathCollect, FilesWithVideoTakeTheProbesLength) {
    WriteAll(dir_ / "clip.wav", "not audio");
    SetMediaProbe([](const std::wstring& path, MediaProbeResult& out) {
        // The video stream's 42000000 becomes the length text "42", one second per million.
        out.streams = {{kProbeStreamAudio, 0}, {kProbeStreamVideo, 42000000}};
        // The probe answers only for .wav, and the file is not real audio, so the length can come
        // only from the probe.
        return PathExtension(path) == L"wav";
    });
    PlaylistItemList items;
    AddPathItems(items, mgr_, Path("clip.wav"), kItemModeDecode, false, {});
    ASSERT_EQ(items.size(), 1u);
    std::wstring text;
    items[0]->GetMeta(MetaType::LengthSeconds, text);
    EXPECT_EQ(text, L"42");
}

TEST_F(PathCollect, FolderScanIsDepthFirstAndSkipsUnsupportedFiles) {
    std::filesystem::create_directories(dir_ / "top" / "sub" / "deeper");
    WriteWav(dir_ / "top" / "1.wav", 8000, 1, 800);
    WriteWav(dir_ / "top" / "sub" / "2.wav", 8000, 1, 800);
    WriteWav(dir_ / "top" / "sub" / "deeper" / "3.wav", 8000, 1, 800);
    WriteWav(dir_ / "top" / "sub" / "4.WAV", 8000, 1, 800);
    WriteAll(dir_ / "top" / "x.bin", "x");
    WriteAll(dir_ / "top" / "y.tst", "y");  // supported by name, opened by nothing: skipped
    PlaylistItemList items;
    ScanFolder(items, mgr_, Path("top"), {});
    std::vector<std::wstring> sources;
    for (const auto& item : items) {
        std::wstring path;
        item->GetMeta(MetaType::SourcePath, path);
        sources.push_back(path);
    }
    ASSERT_EQ(sources.size(), 4u);
    // The sub-folder's items stay together, where the sub-folder was met.
    auto at = [&](const std::string& name) {
        // The position in sources, or sources.size() when the path is missing.
        return std::find(sources.begin(), sources.end(), Path(name)) - sources.begin();
    };
    const auto two = at("top/sub/2.wav"), three = at("top/sub/deeper/3.wav"), four = at("top/sub/4.WAV");
    EXPECT_LT(at("top/1.wav"), 4);
    // The three items from the sub-folder sit in three consecutive places.
    EXPECT_EQ(std::max({two, three, four}) - std::min({two, three, four}), 2);

    int calls = 0;
    items.clear();
    // The stop test is true from its second call, so at most one item gets in.
    ScanFolder(items, mgr_, Path("top"), [&] { return ++calls > 1; });
    EXPECT_LE(items.size(), 1u);
}

TEST_F(PathCollect, FolderEntriesComeInTheOrderOfAFileManager) {
    std::filesystem::create_directories(dir_ / "album" / "Disc 10");
    std::filesystem::create_directories(dir_ / "album" / "disc 2");
    // Made out of order, so that the file system's own order is unlikely to be the answer.
    for (const char* name : {"track 10.wav", "track 2.wav", "Track 1.wav", "Disc 10/b.wav", "Disc 10/A.wav",
                             "disc 2/x.wav", "t119.wav", "t167.wav", "t118.wav", "t9.wav"})
        WriteWav(dir_ / "album" / name, 8000, 1, 80);
    PlaylistItemList items;
    ScanFolder(items, mgr_, Path("album"), {});
    std::vector<std::wstring> expected;
    // Digit runs compare by value (t9 before t118, disc 2 before Disc 10), letters ignore case (A
    // before b, Track 1 before track 2), and a folder's entries appear where the folder itself
    // sorts.
    for (const char* name : {"disc 2/x.wav", "Disc 10/A.wav", "Disc 10/b.wav", "t9.wav", "t118.wav",
                             "t119.wav", "t167.wav", "Track 1.wav", "track 2.wav", "track 10.wav"})
        expected.push_back(Path(std::string("album/") + name));
    EXPECT_EQ(playlisttest::ItemPaths(items, MetaType::SourcePath), expected);
}

}  // namespace
