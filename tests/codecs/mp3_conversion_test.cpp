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

class Mp3ConversionTest : public testing::Test {
protected:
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

        fs::create_directories(out_);
        fs::create_directories(providers_);
        KoInterfaceRef<IKoEncodingDestination>(mgr_).Get()->SetType(kDestinationSpecificFolder);
        KoInterfaceRef<IKoEncodingDestination>(mgr_).Get()->SetFolder(Utf8ToWide(out_.string()));
        Providers()->SetProvidersFolder(Utf8ToWide(providers_.string()));
        lame_ = platform::FindProgramOnPath("lame");
    }
    ~Mp3ConversionTest() override { ResetProviderKeys(); }

    std::shared_ptr<IKoProviderManager> Providers() { return KoInterfaceRef<IKoProviderManager>(mgr_).Get(); }

    void PutProgram(const std::string& name, const std::string& body) {
        testsupport::WriteAll(providers_ / name, "#!/bin/sh\n" + body);
        ASSERT_EQ(chmod((providers_ / name).c_str(), 0755), 0);
    }

    // Converts one WAV file titled "Song" to MP3; the track's outcome, or a failure
    // when the batch does not end within 60 s.
    KoTrackFinishedParam Convert(const fs::path& wav) {
        EXPECT_TRUE(Providers()->SaveLastFormat(L"mp3", nullptr));
        auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
        item->SetFileName(Utf8ToWide(wav.string()));
        item->meta[MetaType::Title] = L"Song";
        auto encoder = KoInterfaceRef<IKoEncodingMgr>(mgr_).Get();
        KoTrackFinishedParam outcome;
        outcome.message = L"no track finished";
        boost::signals2::scoped_connection finished =
            encoder->ConnectTrackFinished([&](KoTrackFinishedParam* const& r) { outcome = *r; });
        boost::signals2::scoped_connection logged =
            encoder->ConnectLog([this](const std::wstring& line) { log_.push_back(WideToUtf8(line)); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            ADD_FAILURE() << "the batch did not end in time";
            cancel_.Set();
        });
        watchdog.start(60000);
        encoder->EncodeList({{1, item}}, &cancel_, nullptr);
        return outcome;
    }

    std::vector<std::string> OutputFolderEntries() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchDir dir_;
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
    KoProgramMgr mgr_;
};

TEST_F(Mp3ConversionTest, WavToMp3WithTheDefaultSettings) {
    ASSERT_FALSE(lame_.empty()) << "lame is not installed";
    constexpr int64_t kFrames = 44100 + 333;
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "plain.wav", {}, 44100, 2, kFrames));
    // The source carries an artist in its LIST/INFO chunk.
    ASSERT_EQ(testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", (dir_ / "plain.wav").string(), "-c",
                                "copy", "-metadata", "artist=Singer", (dir_ / "song.wav").string()})
                  .exitCode,
              0);
    PutProgram("lame", "pwd -P > '" + record_.string() + "'\nprintf '%s\\n' \"$@\" >> '" + record_.string() +
                           "'\nexec '" + lame_ + "' \"$@\"\n");
    EXPECT_EQ(Providers()->GetFormatSummary(),
              L"MPEG Layer-3 (LAME ver. 3.98.4), 44100 Hz, Stereo, 16 bit, VBR V5");

    const KoTrackFinishedParam outcome = Convert(dir_ / "song.wav");
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    EXPECT_EQ(outcome.outputPath, Utf8ToWide((out_ / "Song.mp3").string()));
    EXPECT_EQ(OutputFolderEntries(), std::vector<std::string>{"Song.mp3"});

    // lame wrote the temporary file beside the output, named by the batch.
    const std::vector<std::string> args = Lines(testsupport::ReadAll(record_));
    ASSERT_EQ(args.size(), 13u);
    EXPECT_EQ(args[0], fs::canonical(out_).string());
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end() - 1),
              (std::vector<std::string>{"-S", "--noreplaygain", "--pad-id3v2", "-p", "--resample", "44100",
                                        "-q", "5", "-V", "5", "-"}));
    EXPECT_EQ(args.back().find('/'), std::string::npos);
    EXPECT_EQ(fs::path(args.back()).extension(), ".mp3");

    const codectest::ProbeInfo probe = codectest::Probe(out_ / "Song.mp3");
    EXPECT_EQ(probe.formatName, "mp3");
    EXPECT_EQ(probe.codecName, "mp3");
    EXPECT_NEAR(probe.duration - probe.startTime, double(kFrames) / 44100, 1152.0 / 44100);
    Mp3Decoder decoder;
    ASSERT_EQ(decoder.Open(outcome.outputPath), KO_OK);
    EXPECT_EQ(decoder.GetTotalFrames(), kFrames);

    // The track's tags went in as ID3v2 and ID3v1, and an independent reader finds them.
    const std::string bytes = testsupport::ReadAll(out_ / "Song.mp3");
    EXPECT_EQ(bytes.compare(0, 4, "ID3\x03"), 0);
    EXPECT_EQ(bytes.compare(bytes.size() - 128, 3, "TAG"), 0);
    const auto artist = testsupport::Run({"ffprobe", "-v", "error", "-show_entries", "format_tags=artist", "-of",
                                          "default=nw=1:nk=1", (out_ / "Song.mp3").string()});
    EXPECT_EQ(artist.out, "Singer\n");
    for (const std::string& line : log_) EXPECT_EQ(line.find("tags"), std::string::npos) << line;
}

TEST_F(Mp3ConversionTest, WithoutLameTheTrackFailsAndLeavesNoFile) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "song.wav", {}, 44100, 2, 4410));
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
    EXPECT_EQ(outcome.message, L"Processing error");
    EXPECT_TRUE(OutputFolderEntries().empty());
}

}  // namespace
