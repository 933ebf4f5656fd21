// WAV to MP3 batches through the encoding manager with the MP3 provider installed as
// the program installs it: the track's outcome as the log shows it, the lame command
// line in the output folder, and what is left in that folder when lame is missing or
// fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/id3/id3_provider.h"
#include "codecs/mp3/mp3_decoder.h"
#include "codecs/mp3/mp3_provider.h"
#include "core/language.h"
#include "core/program_info.h"
#include "core/settings.h"
#include "core/ui_mgr.h"
#include "core/utilities.h"
#include "engine/active_effects_queue.h"
#include "engine/encoding_destination.h"
#include "engine/encoding_mgr.h"
#include "engine/encoding_out_files.h"
#include "platform/process.h"
#include "playlist/item_meta.h"
#include "providers/provider_groups.h"
#include "providers/provider_manager.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Lines;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

// Fixture that runs real WAV-to-MP3 batches through the encoding manager, with the output folder,
// the provider folder and the user's configuration all inside one scratch directory.
class Mp3ConversionTest : public testing::Test {
protected:
    // Each KoRegisterService call names the services it depends on; MP3 and ID3 providers are
    // installed between two ResetProviderKeys calls, here and in the destructor, so each test
    // starts and ends with them reset.
    Mp3ConversionTest() {
        ResetProviderKeys();
        InstallMp3Provider();
        InstallId3Provider();
        KoRegisterObject<IKoProgramInfo>(mgr_, info_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr_, {"KoProgramInfo"});
        KoRegisterService<IKoMultiLanguage, KoMultiLanguage>(mgr_, {"KoProgramSettings", "KoProgramInfo"});
        mgr_.GetInitParam("KoMultiLanguage")->SetInt("nodlls", 1);
        KoRegisterService<IKoPlaylistItemMeta, KoPlaylistItemMeta>(mgr_, {"KoMultiLanguage"});
        KoRegisterService<IKoEncodingDestination, EncodingDestination>(mgr_, {"KoProgramSettings"});
        KoRegisterService<IKoEncodingOutFiles, EncodingOutFiles>(
            mgr_, {"KoMultiLanguage", "KoProgramSettings", "KoPlaylistItemMeta"});
        KoRegisterService<IKoProviderManager, KoProviderManager>(mgr_,
                                                                 {"KoProgramSettings", "KoMultiLanguage"});
        KoRegisterService<IKoActiveEffectsQueue, ActiveEffectsQueue>(mgr_, {"KoProgramSettings"});
        KoRegisterObject<IKoUiMgr>(mgr_, ui_, {});
        KoRegisterService<IKoEncodingMgr, EncodingMgr>(
            mgr_, {"KoEncodingDestination", "KoEncodingOutFiles", "KoProviderManager", "KoUiMgr",
                   "KoMultiLanguage", "KoActiveEffectsQueue"});

        // The output folder must exist before the destination points at it, and the provider
        // folder before encoder scripts are written there.
        fs::create_directories(out_);
        fs::create_directories(providers_);
        KoInterfaceRef<IKoEncodingDestination>(mgr_).Get()->SetType(kDestinationSpecificFolder);
        KoInterfaceRef<IKoEncodingDestination>(mgr_).Get()->SetFolder(Utf8ToWide(out_.string()));
        // The provider folder is where PutProgram puts its scripts, and the tests' recorded
        // arguments show that the provider runs a lame placed there.
        Providers()->SetProvidersFolder(Utf8ToWide(providers_.string()));
        // Empty when lame is not on PATH; wrapper scripts exec this path, and the tests that need
        // the real encoder assert it is non-empty.
        lame_ = platform::FindProgramOnPath("lame");
    }
    ~Mp3ConversionTest() override { ResetProviderKeys(); }

    std::shared_ptr<IKoProviderManager> Providers() { return KoInterfaceRef<IKoProviderManager>(mgr_).Get(); }

    // Writes a shell script into the provider folder; the ASSERT only leaves this helper, so a
    // failed chmod still lets the calling test go on.
    void PutProgram(const std::string& name, const std::string& body) {
        testsupport::WriteAll(providers_ / name, "#!/bin/sh\n" + body);
        // Mode 0755 makes the script executable; without it the provider could not start it.
        ASSERT_EQ(chmod((providers_ / name).c_str(), 0755), 0);
    }

    // Converts the WAV files, titled "Song", "Song 2"...; each track's outcome, or a
    // failure when the batch does not end within 150 s. `stopAfterMs` >= 0: the user
    // presses Stop that long after the first track started.
    std::vector<KoTrackFinishedParam> ConvertAll(const std::vector<fs::path>& wavs, int stopAfterMs = -1) {
        // Selects MP3 as the output format for the batch.
        EXPECT_TRUE(Providers()->SaveLastFormat(L"mp3", nullptr));
        KoEncodeItemList items;
        for (size_t i = 0; i < wavs.size(); ++i) {
            auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
            item->SetFileName(Utf8ToWide(wavs[i].string()));
            // The title sets the output name: "Song.mp3" for the first track, "Song 2.mp3" for the
            // second.
            item->meta[MetaType::Title] = i == 0 ? L"Song" : L"Song " + std::to_wstring(i + 1);
            // Ids count from 1, which the track-started handler below relies on to find the first
            // track.
            items.emplace_back(static_cast<uint32_t>(i + 1), item);
        }
        auto encoder = KoInterfaceRef<IKoEncodingMgr>(mgr_).Get();
        std::vector<KoTrackFinishedParam> outcomes;
        // Scoped connections disconnect on return, so the handlers, which capture locals by
        // reference, never run after those locals are gone.
        boost::signals2::scoped_connection finished =
            encoder->ConnectTrackFinished([&](KoTrackFinishedParam* const& r) { outcomes.push_back(*r); });
        boost::signals2::scoped_connection logged =
            encoder->ConnectLog([this](const std::wstring& line) { log_.push_back(WideToUtf8(line)); });
        QTimer stop;
        stop.setSingleShot(true);
        QObject::connect(&stop, &QTimer::timeout, [this] { cancel_.Set(); });
        // The stop timer starts when track 1 starts, not when the batch is queued, so stopAfterMs
        // is measured from the encoder's start.
        boost::signals2::scoped_connection started =
            encoder->ConnectTrackStarted([&](const PlaylistItemPtr&, const uint32_t& id) {
                if (id == 1 && stopAfterMs >= 0) stop.start(stopAfterMs);
            });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // Setting cancel_ makes EncodeList return even when an encoder hangs, so a stuck batch
        // fails the test instead of blocking it.
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            ADD_FAILURE() << "the batch did not end in time";
            cancel_.Set();
        });
        watchdog.start(150000);
        // Outcomes and log lines are collected by the signal handlers while EncodeList runs.
        encoder->EncodeList(items, &cancel_, nullptr);
        return outcomes;
    }

    // Converts one file; when there is not exactly one outcome it returns a failed outcome whose
    // message says so, so assertions on ok and message report it.
    KoTrackFinishedParam Convert(const fs::path& wav) {
        const std::vector<KoTrackFinishedParam> outcomes = ConvertAll({wav});
        if (outcomes.size() == 1) return outcomes.front();
        KoTrackFinishedParam none;
        none.message = L"no track finished";
        return none;
    }

    std::vector<std::string> OutputFolderEntries() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename().string());
        // Directory iteration order is unspecified; sorting makes the comparison with the expected
        // names stable.
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchDir dir_;
    // HOME and the XDG folders point into the scratch directory, so settings and data the services
    // write never touch the real user's files.
    ScopedEnv home_{"HOME", dir_.str()};
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    const fs::path out_ = dir_ / "out";
    const fs::path providers_ = dir_ / "providers";
    const fs::path record_ = dir_ / "lame-args.txt";
    std::string lame_;
    std::vector<std::string> log_;
    platform::Event cancel_{true, false};
    std::shared_ptr<IKoProgramInfo> info_ =
        create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    std::shared_ptr<KoUiMgrEmpty> ui_ = std::make_shared<KoUiMgrEmpty>();
    // Declared last, so it is destroyed first: its services go away while info_, ui_, cancel_ and
    // the environment overrides above still exist.
    KoProgramMgr mgr_;
};

TEST_F(Mp3ConversionTest, WavToMp3WithTheDefaultSettings) {
    ASSERT_FALSE(lame_.empty()) << "lame is not installed";
    // 44433 frames is not a whole number of 1152-sample MP3 frames, so the exact length check
    // below fails if delay or padding is not trimmed.
    constexpr int64_t kFrames = 44100 + 333;
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "plain.wav", {}, 44100, 2, kFrames));
    // The source carries an artist in its LIST/INFO chunk.
    ASSERT_EQ(testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", (dir_ / "plain.wav").string(), "-c",
                                "copy", "-metadata", "artist=Singer", (dir_ / "song.wav").string()})
                  .exitCode,
              0);
    // The wrapper records its working directory (symlinks resolved), then each argument on its own
    // line, and then runs the installed lame with the same arguments.
    PutProgram("lame", "pwd -P > '" + record_.string() + "'\nprintf '%s\\n' \"$@\" >> '" + record_.string() +
                           "'\nexec '" + lame_ + "' \"$@\"\n");
    // The version is the installed lame's, which the recording lame runs.
    EXPECT_EQ(Providers()->GetFormatSummary(), L"MPEG Layer-3 (LAME ver. " + codectest::InstalledLameVersion() +
                                                   L"), 44100 Hz, Stereo, 16 bit, VBR V5");

    const KoTrackFinishedParam outcome = Convert(dir_ / "song.wav");
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    EXPECT_EQ(outcome.outputPath, Utf8ToWide((out_ / "Song.mp3").string()));
    EXPECT_EQ(OutputFolderEntries(), std::vector<std::string>{"Song.mp3"});

    // lame wrote the temporary file beside the output, named by the batch.
    const std::vector<std::string> args = Lines(testsupport::ReadAll(record_));
    // 13 lines: the directory plus 12 arguments, the last of them the output file.
    ASSERT_EQ(args.size(), 13u);
    // canonical matches pwd -P, which resolves any symlink in the scratch path.
    EXPECT_EQ(args[0], fs::canonical(out_).string());
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end() - 1),
              (std::vector<std::string>{"-S", "--noreplaygain", "--pad-id3v2", "-p", "--resample", "44100",
                                        "-q", "5", "-V", "5", "-"}));
    // A bare file name, so lame writes relative to its working directory, the output folder.
    EXPECT_EQ(args.back().find('/'), std::string::npos);
    EXPECT_EQ(fs::path(args.back()).extension(), ".mp3");

    const codectest::ProbeInfo probe = codectest::Probe(out_ / "Song.mp3");
    EXPECT_EQ(probe.formatName, "mp3");
    EXPECT_EQ(probe.codecName, "mp3");
    // The duration from ffprobe may differ by up to one MPEG frame, 1152 samples at 44100 Hz,
    // about 26 ms.
    EXPECT_NEAR(probe.duration - probe.startTime, double(kFrames) / 44100, 1152.0 / 44100);
    Mp3Decoder decoder;
    ASSERT_EQ(decoder.Open(outcome.outputPath), KO_OK);
    EXPECT_EQ(decoder.GetTotalFrames(), kFrames);

    // The track's tags went in as ID3v2 and ID3v1, and an independent reader finds them.
    const std::string bytes = testsupport::ReadAll(out_ / "Song.mp3");
    // "ID3" followed by major version 3: an ID3v2.3 tag at the file's start.
    EXPECT_EQ(bytes.compare(0, 4, "ID3\x03"), 0);
    EXPECT_EQ(bytes.compare(bytes.size() - 128, 3, "TAG"), 0);
    const auto artist = testsupport::Run({"ffprobe", "-v", "error", "-show_entries", "format_tags=artist", "-of",
                                          "default=nw=1:nk=1", (out_ / "Song.mp3").string()});
    EXPECT_EQ(artist.out, "Singer\n");
    // No log line mentions tags, so writing the tags raised no message.
    for (const std::string& line : log_) EXPECT_EQ(line.find("tags"), std::string::npos) << line;
}

TEST_F(Mp3ConversionTest, WithoutLameTheTrackFailsAndLeavesNoFile) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "song.wav", {}, 44100, 2, 4410));
    // PATH points at a directory that is never created, and the provider folder holds no lame, so
    // no encoder can be found.
    ScopedEnv path("PATH", (dir_ / "nowhere").string());
    const KoTrackFinishedParam outcome = Convert(dir_ / "song.wav");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, L"Error creating output file");
    EXPECT_TRUE(OutputFolderEntries().empty());
}

TEST_F(Mp3ConversionTest, ALameThatFailsLeavesNoPartialFile) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "song.wav", {}, 44100, 2, 44100));
    // Writes part of its output, then fails.
    PutProgram("lame", "head -c 5000 > \"${12}\"\nexit 3\n");
    const KoTrackFinishedParam outcome = Convert(dir_ / "song.wav");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message,
              L"Encoder error: the encoder program ended (exit code 3) before it had read all of its input");
    EXPECT_TRUE(OutputFolderEntries().empty());
}

// Encoder programs that misbehave on the first track of a batch of two and run lame on
// the second: each failure has its message, leaves no file, and the batch goes on.
TEST_F(Mp3ConversionTest, FailingEncoderProgramsFailTheirTrackOnly) {
    ASSERT_FALSE(lame_.empty()) << "lame is not installed";
    // 3 s of stereo sound is more than the pipe holds; 0.1 s fits into it.
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "long.wav", {}, 44100, 2, 3 * 44100));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "short.wav", {}, 44100, 2, 4410));
    // hangs marks the cases that only the no-progress limit can end, which get the shorter 10 s
    // limit below.
    struct Case {
        const char* name;
        const char* body;  // the output file is "$out"
        const char* wav;
        const wchar_t* message;
        bool hangs = false;
    };
    const Case cases[] = {
        {"hangs without reading", "exec sleep 600", "long.wav",
         L"Encoder error: the encoder program made no progress for 10 s and was stopped", true},
        {"hangs after reading", "cat > \"$out\"\nexec sleep 600", "long.wav",
         L"Encoder error: the encoder program did not finish within 10 s after the end of its input and was "
         L"stopped",
         true},
        {"exits 0 after part of the input", "head -c 1000 > \"$out\"\nexit 0", "short.wav",
         L"Encoder error: the encoder program ended (exit code 0) before it had read all of its input"},
        {"exits 0 with an empty file", "cat > /dev/null\n: > \"$out\"\nexit 0", "long.wav",
         L"Encoder error: the encoder program left an empty file"},
        // The bridge makes the file before the program starts; this one takes it away.
        {"exits 0 without a file", "cat > /dev/null\nrm -f \"$out\"\nexit 0", "short.wav",
         L"Encoder error: the encoder program wrote no file"},
        {"exits 0 without writing", "cat > /dev/null\nexit 0", "short.wav",
         L"Encoder error: the encoder program left an empty file"},
        {"crashes mid-stream", "head -c 300000 > \"$out\"\nkill -SEGV $$", "long.wav",
         L"Encoder error: the encoder program ended (signal 11) before it had read all of its input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit also holds for the second track's lame, which a busy machine may
        // start slowly at its lower priority: long for the hung cases, longer still
        // where nothing hangs.
        mgr_.GetInitParam("KoProviderManager")->SetInt("EncoderNoProgressMs", c.hangs ? 10000 : 60000);
        // Each case starts with an empty output folder and no marker, so the script treats the
        // first track as the one to break.
        fs::remove_all(out_);
        fs::create_directories(out_);
        const fs::path marker = dir_ / "first-track-done";
        fs::remove(marker);
        // The loop leaves the last argument, the output file, in $out; the marker exists only once
        // the first track has run, so the second track gets the real lame.
        PutProgram("lame", "for a in \"$@\"; do out=$a; done\n"
                           "if [ -e '" + marker.string() + "' ]; then exec '" + lame_ + "' \"$@\"; fi\n"
                           ": > '" + marker.string() + "'\n" + c.body + "\n");
        // Two tracks: the failure must stay with the first, and the batch must go on to the
        // second.
        const auto outcomes = ConvertAll({dir_ / c.wav, dir_ / "short.wav"});
        ASSERT_EQ(outcomes.size(), 2u);
        EXPECT_FALSE(outcomes[0].ok);
        EXPECT_EQ(outcomes[0].message, c.message);
        EXPECT_TRUE(outcomes[1].ok) << WideToUtf8(outcomes[1].message);
        // Only the second track's file remains; the first track's file, whether partial, empty or
        // absent, is gone.
        EXPECT_EQ(OutputFolderEntries(), std::vector<std::string>{"Song 2.mp3"});
    }
}

// Stop during a track whose encoder program hangs ends the track at once as cancelled,
// long before the no-progress limit would.
TEST_F(Mp3ConversionTest, StopEndsATrackWhoseEncoderHangs) {
    // With a 120 s limit, only Stop can end the hung track within the test's time.
    mgr_.GetInitParam("KoProviderManager")->SetInt("EncoderNoProgressMs", 120000);
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "long.wav", {}, 44100, 2, 3 * 44100));
    // One encoder that never reads its input and one that reads all of it, then hangs.
    for (const char* body : {"exec sleep 600", "cat > /dev/null\nexec sleep 600"}) {
        SCOPED_TRACE(body);
        // cancel_ was set by the previous round's Stop and must be cleared before the next batch.
        cancel_.Reset();
        PutProgram("lame", std::string(body) + "\n");
        // Stop is pressed 300 ms after the first track starts; the second track never finishes, so
        // exactly one outcome is expected.
        const auto outcomes = ConvertAll({dir_ / "long.wav", dir_ / "long.wav"}, 300);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_FALSE(outcomes[0].ok);
        EXPECT_EQ(outcomes[0].message, L"Canceled by user");
        // A cancelled track leaves no file in the output folder.
        EXPECT_TRUE(OutputFolderEntries().empty());
    }
}

}  // namespace
