// A folder named on the command line, listed by the program as it starts: its media
// files become tracks in the order a file manager shows them, an audio file through its
// decoder and a video file as one track from the media probe, with the same values the
// decoders and a full FFmpeg probe give; other files are left out.
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/ffmpeg/ffmpeg_probe.h"
#include "playlist/item_values.h"
#include "playlist/playlist_mgr.h"
#include "providers/provider_manager_iface.h"
#include "tests/app/program_run.h"
#include "tests/codecs/codec_fixtures.h"

namespace {

namespace fs = std::filesystem;
using programtest::ProgramRun;
using programtest::WaitFor;

class FolderListingTest : public ProgramRun {
protected:
    // Starts the program with the folder and hands its tracks, once `count` are listed, to `check`.
    void ListFolder(const fs::path& folder, int count,
                    const std::function<void(const std::vector<PlaylistItemPtr>&)>& check) {
        const std::wstring line =
            L"quillet --native-skin --convert-files \"" + Utf8ToWide(folder.string()) + L"\"";
        Register(line);
        Run(line, [&] {
            auto playlists = Service<IKoPlaylistMgr>();
            ASSERT_TRUE(WaitFor([&] { return playlists->GetItemCount() >= count; }));
            std::vector<PlaylistItemPtr> items;
            for (int32_t i = 0; i < playlists->GetItemCount(); ++i) {
                uint32_t id = 0;
                items.push_back(playlists->GetItemAt(i, id));
            }
            check(items);
        });
    }

    static std::wstring Source(const PlaylistItemPtr& item) {
        std::wstring path;
        if (item) item->GetMeta(MetaType::SourcePath, path);
        return path;
    }
};

TEST_F(FolderListingTest, MediaFilesBecomeTracksTheVideoOneFromTheProbe) {
    const fs::path folder = dir_ / "library";
    fs::create_directories(folder);
    ASSERT_TRUE(codectest::MakeToneFiles(folder / "a tone.wav", {}, 44100, 2, 44100));
    ASSERT_EQ(testsupport::Run({"lame", "--quiet", "-b", "128", (folder / "a tone.wav").string(),
                                (folder / "b song.mp3").string()})
                  .exitCode,
              0);
    ASSERT_EQ(testsupport::Run({"ffmpeg",
                                "-nostdin",
                                "-v",
                                "error",
                                "-y",
                                "-f",
                                "lavfi",
                                "-i",
                                "testsrc=size=64x48:rate=25",
                                "-f",
                                "lavfi",
                                "-i",
                                "sine=frequency=440",
                                "-t",
                                "2.2",
                                "-c:v",
                                "mpeg4",
                                "-c:a",
                                "aac",
                                (folder / "c clip.mp4").string()})
                  .exitCode,
              0);
    testsupport::WriteAll(folder / "d notes.txt", "Not audio, and not named like audio.\n");

    ListFolder(folder, 3, [&](const std::vector<PlaylistItemPtr>& items) {
        ASSERT_EQ(items.size(), 3u);
        const std::vector<fs::path> files{folder / "a tone.wav", folder / "b song.mp3",
                                          folder / "c clip.mp4"};
        for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(Source(items[i]), Utf8ToWide(files[i].string()));

        // What the tracks were made of before: the decoders' values for the audio files,
        // the full probe's length for the video file.
        auto providers = Service<IKoProviderManager>();
        std::vector<PlaylistItemPtr> expected;
        for (size_t i = 0; i < 2; ++i) {
            const KoDecoderList decoders = providers->OpenFile(Utf8ToWide(files[i].string()), nullptr);
            ASSERT_EQ(decoders.size(), 1u) << files[i];
            expected.push_back(PlaylistItemFromDecoder(decoders.front()));
        }
        FfFile probe;
        ASSERT_TRUE(probe.ProbeMediaFile(Utf8ToWide(files[2].string()), FfInputDepth::kStreamInfo));
        ASSERT_TRUE(probe.GetVideoStream());
        ASSERT_GT(probe.Info().duration, 0);
        expected.push_back(PlaylistItemFromFile(Utf8ToWide(files[2].string()),
                                                static_cast<double>(probe.Info().duration) / 1e6));
        for (size_t i = 0; i < files.size(); ++i) {
            MetaTexts listed = items[i]->meta;
            listed.erase(MetaType::EncodedBy);  // the program's stamp on a listed track
            EXPECT_TRUE(listed == expected[i]->meta) << files[i];
            EXPECT_EQ(items[i]->itemType, kItemTypeFile);
        }
        // A track from the probe has a length and no decoder's values.
        std::wstring text;
        EXPECT_TRUE(items[2]->GetMeta(MetaType::LengthSeconds, text));
        EXPECT_EQ(text, L"2");
        EXPECT_FALSE(items[2]->GetMeta(MetaType::SampleRate, text));
        EXPECT_TRUE(items[0]->GetMeta(MetaType::SampleRate, text));
        EXPECT_EQ(text, L"44100");
    });
}

TEST_F(FolderListingTest, EntriesComeInTheOrderOfAFileManager) {
    const fs::path folder = dir_ / "album";
    fs::create_directories(folder);
    for (const char* name : {"track 10.wav", "track 2.wav", "Track 1.wav"})
        ASSERT_TRUE(codectest::MakeToneFiles(folder / name, {}, 8000, 1, 800));
    ListFolder(folder, 3, [&](const std::vector<PlaylistItemPtr>& items) {
        std::vector<std::wstring> names;
        for (const auto& item : items) names.push_back(PathFileName(Source(item)));
        EXPECT_EQ(names, (std::vector<std::wstring>{L"Track 1.wav", L"track 2.wav", L"track 10.wav"}));
    });
}

}  // namespace
