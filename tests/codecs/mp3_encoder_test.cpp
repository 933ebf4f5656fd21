// MP3 output through the provider manager: the provider found under the "mp3" key,
// lame started by the command-line encoder bridge with the settings' command line, and
// the files it makes read back by ffprobe and by the MP3 decoder.
#include "codecs/mp3/mp3_encoder.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "codecs/mp3/mp3_decoder.h"
#include "codecs/mp3/mp3_provider.h"
#include "codecs/mp3/mp3_settings.h"
#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "platform/process.h"
#include "providers/provider_groups.h"
#include "providers/provider_manager.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Lines;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

constexpr double kMp3FrameSamples = 1152;

class Mp3EncoderTest : public testing::Test {
protected:
    void SetUp() override {
        // The built-in PCM providers and the MP3 provider, as the program installs them.
        ResetProviderKeys();
        ASSERT_TRUE(InstallMp3Provider());
        KoRegisterObject<IKoProgramInfo>(mgr_, info_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr_, {});
        KoRegisterService<IKoProviderManager, KoProviderManager>(mgr_, {"KoProgramSettings"});
        fs::create_directories(providers_);
        fs::create_directories(out_);
        ASSERT_TRUE(Manager().SetProvidersFolder(Utf8ToWide(providers_.string())));
        lame_ = platform::FindProgramOnPath("lame");
        ASSERT_FALSE(lame_.empty()) << "lame is not installed";
    }
    void TearDown() override { ResetProviderKeys(); }

    KoProviderManager& Manager() {
        if (!manager_)
            manager_ =
                std::static_pointer_cast<KoProviderManager>(KoInterfaceRef<IKoProviderManager>(mgr_).Get());
        return *manager_;
    }

    // A program named `name` in the providers folder running the shell script `body`.
    void PutProgram(const std::string& name, const std::string& body) {
        testsupport::WriteAll(providers_ / name, "#!/bin/sh\n" + body);
        ASSERT_EQ(chmod((providers_ / name).c_str(), 0755), 0);
    }

    // A lame that notes its folder and arguments in `record_`, then runs the real one; asked for
    // its version, it says 3.100-rec.
    void PutRecordingLame(bool runReal) {
        PutProgram("lame", "if [ \"$*\" = --version ]; then echo 'LAME 64bits version 3.100-rec (test)'; exit 0; fi\n"
                           "pwd -P > '" + record_.string() + "'\nprintf '%s\\n' \"$@\" >> '" +
                               record_.string() + "'\n" +
                               (runReal ? "exec '" + lame_ + "' \"$@\"\n"
                                        // Like any encoder, it leaves its output file behind.
                                        : "for a in \"$@\"; do last=$a; done\ncat > \"$last\"\n"));
    }

    // Converts the source file into `output` as a batch track does, without the
    // temporary name: decoder, encoder for the "mp3" key, the chain, then blocks of
    // 1024 frames. False when a step fails or a block is invalid.
    bool Convert(const fs::path& source, const fs::path& output) {
        KoDecoderList decoders = Manager().OpenFile(Utf8ToWide(source.string()), nullptr);
        if (decoders.size() != 1) return false;
        std::shared_ptr<KoEncoderBase> encoder = Manager().CreateEncoder(Utf8ToWide(output.string()), L"mp3");
        if (!encoder) return false;
        int64_t frames = decoders.front()->GetTotalFrames();
        if (!Manager().ChainWithConversion(decoders.front(), encoder, &frames)) return false;
        encoder->SetTotalFrames(frames);
        for (int i = 0; i < 100000; ++i) {
            KoSoundDataPtr block = encoder->Read(1024);
            if (!block || !block->valid) return false;
            if (block->frameCount == 0) return true;
        }
        ADD_FAILURE() << "the conversion did not end";
        return false;
    }

    // Stores the output choice for the "mp3" key.
    void Choose(uint32_t rate, uint16_t channels, Mp3Settings settings) {
        auto record = std::make_shared<KoProviderFormat>(KoProviderFormat{
            kCodecMp3, MakeWaveFormat(rate, channels, 16, true), SerializeMp3Settings(settings)});
        ASSERT_TRUE(Manager().SaveLastFormat(L"mp3", &record));
    }

    // Checks the MP3 file: ffprobe and the MP3 decoder agree on rate, channels and length.
    void ExpectMp3(const fs::path& file, int rate, int channels, int64_t frames) {
        const codectest::ProbeInfo probe = codectest::Probe(file);
        EXPECT_EQ(probe.formatName, "mp3");
        EXPECT_EQ(probe.codecName, "mp3");
        EXPECT_EQ(probe.sampleRate, rate);
        EXPECT_EQ(probe.channels, channels);
        // The container's duration counts the encoder delay that decoding skips.
        EXPECT_NEAR(probe.duration - probe.startTime, double(frames) / rate, kMp3FrameSamples / rate);

        Mp3Decoder decoder;
        ASSERT_EQ(decoder.Open(Utf8ToWide(file.string())), KO_OK);
        EXPECT_EQ(decoder.GetOutputFormat(), MakeWaveFormat(rate, channels, 16, true));
        // A WAV -> MP3 -> PCM round trip keeps the exact length.
        EXPECT_EQ(decoder.GetTotalFrames(), frames);
        EXPECT_EQ(int64_t(codectest::DecodeAll(decoder, channels).size()), frames * channels);
    }

    std::vector<std::string> OutputFolderEntries() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename().string());
        return names;
    }

    std::shared_ptr<IKoProgramInfo> info_ =
        create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    ScratchDir dir_;
    ScopedEnv config_{"XDG_CONFIG_HOME", dir_.str() + "/config"};
    fs::path providers_ = dir_ / "providers";
    fs::path out_ = dir_ / "out";
    fs::path record_ = dir_ / "lame-args.txt";
    std::string lame_;
    KoProgramMgr mgr_;
    std::shared_ptr<KoProviderManager> manager_;
};

TEST_F(Mp3EncoderTest, DefaultSettingsRunLameWithTheirCommandLineInTheOutputFolder) {
    constexpr int64_t kFrames = 66150;
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "song.wav", {}, 44100, 2, kFrames));
    PutRecordingLame(true);

    EXPECT_EQ(Manager().GetFormatSummary(), L"MPEG Layer-3 (LAME ver. 3.100-rec), 44100 Hz, Stereo, 16 bit, VBR V5");
    ASSERT_TRUE(Convert(dir_ / "song.wav", out_ / "song.mp3"));

    const std::vector<std::string> expected{fs::canonical(out_).string(),
                                            "-S",
                                            "--noreplaygain",
                                            "--pad-id3v2",
                                            "-p",
                                            "--resample",
                                            "44100",
                                            "-q",
                                            "5",
                                            "-V",
                                            "5",
                                            "-",
                                            "song.mp3"};
    EXPECT_EQ(Lines(testsupport::ReadAll(record_)), expected);
    ExpectMp3(out_ / "song.mp3", 44100, 2, kFrames);
    EXPECT_EQ(OutputFolderEntries(), std::vector<std::string>{"song.mp3"});
}

TEST_F(Mp3EncoderTest, RealLameFromThePathWithAStoredChoice) {
    constexpr int64_t kFrames = 30000;
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "mono.wav", {}, 22050, 1, kFrames));
    Choose(22050, 1, {3, 2, kMp3Cbr, 64});
    EXPECT_EQ(Manager().GetFormatSummary(), L"MPEG Layer-3 (LAME ver. " + codectest::InstalledLameVersion() +
                                                L"), 22050 Hz, Mono, 16 bit, CBR 64 kbps");

    // Nothing in the providers folder: lame is found on PATH.
    ASSERT_TRUE(Convert(dir_ / "mono.wav", out_ / "Mono Track (1).mp3"));
    ExpectMp3(out_ / "Mono Track (1).mp3", 22050, 1, kFrames);
    EXPECT_EQ(codectest::Probe(out_ / "Mono Track (1).mp3").bitRate, 64000);
}

TEST_F(Mp3EncoderTest, StoredChoicesReachTheCommandLine) {
    struct Case {
        uint32_t rate;
        uint16_t channels;
        Mp3Settings settings;
        const wchar_t* summary;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {48000,
         1,
         {3, 2, kMp3Cbr, 192},
         L"48000 Hz, Mono, 16 bit, CBR 192 kbps",
         {"--resample", "48000", "-q", "2", "--cbr", "-b", "192"}},
        {32000,
         2,
         {3, 0, kMp3Abr, 320},
         L"32000 Hz, Stereo, 16 bit, ABR 320 kbps (High quality, bigger file)",
         {"--resample", "32000", "-q", "0", "--abr", "320"}},
        {8000,
         2,
         {3, 9, kMp3Vbr, 9},
         L"8000 Hz, Stereo, 16 bit, VBR V9 (Poor quality, smaller file)",
         {"--resample", "8000", "-q", "9", "-V", "9"}},
    };
    PutRecordingLame(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.summary));
        Choose(c.rate, c.channels, c.settings);
        EXPECT_EQ(Manager().GetFormatSummary(),
                  std::wstring(L"MPEG Layer-3 (LAME ver. 3.100-rec), ") + c.summary);
        std::shared_ptr<KoEncoderBase> encoder =
            Manager().CreateEncoder(Utf8ToWide((out_ / "x.mp3").string()), L"mp3");
        ASSERT_TRUE(encoder);
        EXPECT_EQ(encoder->GetOutputFormat(), MakeWaveFormat(c.rate, c.channels, 16, true));
        const WAVEFORMATEXTENSIBLE format = encoder->GetOutputFormat();
        encoder->SetSource(
            KoSampleSource([format](int32_t) { return CreateSampleBufferForFormat(0, format); }));
        EXPECT_TRUE(encoder->Read(1024)->valid);
        std::vector<std::string> expected{fs::canonical(out_).string(), "-S", "--noreplaygain", "--pad-id3v2",
                                          "-p"};
        expected.insert(expected.end(), c.options.begin(), c.options.end());
        expected.insert(expected.end(), {"-", "x.mp3"});
        EXPECT_EQ(Lines(testsupport::ReadAll(record_)), expected);
    }

    // A stored record the provider refuses falls back to the defaults.
    Choose(44100, 2, {3, 5, kMp3Vbr, 12});
    EXPECT_EQ(Manager().GetFormatSummary(), L"MPEG Layer-3 (LAME ver. 3.100-rec), 44100 Hz, Stereo, 16 bit, VBR V5");
}

// The version text names the lame that would encode: the one in the providers folder, else the
// one on PATH. It is asked once, with the one argument --version, and may answer on either
// stream; a lame that goes on running after its answer is ended, and so is what it started.
TEST_F(Mp3EncoderTest, VersionTextNamesTheLameThatWouldEncode) {
    const std::string runs = (dir_ / "runs.txt").string();
    const std::string nowhere = (dir_ / "nowhere").string();
    const std::string helper = (dir_ / "helper.pid").string();
    struct Case {
        const char* name;
        const char* path;    // PATH for the case, null: unchanged
        std::string script;  // the providers folder's lame, empty: none
        std::wstring expected;
    } cases[] = {
        {"on PATH", nullptr, "", L"ver. " + codectest::InstalledLameVersion()},
        {"in the folder", nullptr,
         "echo \"$#:$1\" >> '" + runs + "'\necho 'LAME 32bits version 3.99.5 (http://lame.sf.net)'\n",
         L"ver. 3.99.5"},
        {"on standard error, then still running", nullptr,
         "echo 'LAME 64bits version 3.100.2 (test)' >&2\nexec sleep 60\n", L"ver. 3.100.2"},
        {"saying no version", nullptr, "echo 'usage: lame [options] in out'\n", L"version unknown"},
        {"leaving a helper behind", nullptr,
         "sleep 600 & echo $! > '" + helper + "'\necho 'LAME 64bits version 3.100.4 (test)'\n",
         L"ver. 3.100.4"},
        {"nowhere", nowhere.c_str(), "", L"not installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ScopedEnv> path;
        if (c.path) path.emplace("PATH", c.path);
        // A folder of its own for each case: the answer is kept per program file.
        const fs::path folder = providers_ / c.name;
        fs::create_directories(folder);
        if (!c.script.empty()) {
            testsupport::WriteAll(folder / "lame", "#!/bin/sh\n" + c.script);
            ASSERT_EQ(chmod((folder / "lame").c_str(), 0755), 0);
        }
        ASSERT_TRUE(Manager().SetProvidersFolder(Utf8ToWide(folder.string())));
        const KoProviderPtr provider = Manager().FindEncoderProvider(L"mp3");
        ASSERT_TRUE(provider);
        for (int i = 0; i < 3; ++i) {
            std::wstring text;
            EXPECT_EQ(provider->GetVersionText(text), KO_OK);
            EXPECT_EQ(text, L"MPEG Layer-3 (LAME " + c.expected + L")");
        }
    }
    EXPECT_EQ(Lines(testsupport::ReadAll(runs)), std::vector<std::string>{"1:--version"});
    // What the program started goes with it, as with an encoding's program.
    const pid_t left = static_cast<pid_t>(std::stol(testsupport::ReadAll(helper)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (platform::ProcessRuns(left) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(platform::ProcessRuns(left));
    if (platform::ProcessRuns(left)) ::kill(left, SIGKILL);
}

TEST_F(Mp3EncoderTest, WithoutLameNoEncoderAndNoFile) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "song.wav", {}, 44100, 2, 4410));
    ScopedEnv path("PATH", (dir_ / "nowhere").string());
    EXPECT_FALSE(Manager().CreateEncoder(Utf8ToWide((out_ / "song.mp3").string()), L"mp3"));
    EXPECT_FALSE(Convert(dir_ / "song.wav", out_ / "song.mp3"));
    EXPECT_TRUE(OutputFolderEntries().empty());
}

TEST_F(Mp3EncoderTest, ALameThatFailsFailsTheConversion) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "song.wav", {}, 44100, 2, 44100));
    // Killed before it has read anything.
    PutProgram("lame", "kill -KILL $$\n");
    EXPECT_FALSE(Convert(dir_ / "song.wav", out_ / "a.mp3"));
    // Reads everything, then reports an error.
    PutProgram("lame", "cat > \"${12}\"\nexit 3\n");
    EXPECT_FALSE(Convert(dir_ / "song.wav", out_ / "b.mp3"));
}

}  // namespace
