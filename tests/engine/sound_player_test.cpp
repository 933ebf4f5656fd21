// The sound player with real services: WAV files made by sox, opened through the provider
// manager, chained by the active effect queue and played through the sound output. With
// the capture device, through the playback service, what is heard is the decoded source
// in the output format (also at 44056 Hz, whose segments are not whole frames at the raw
// computation) and the service moves on at the end. With the manual clock, the player
// itself: pause and resume, volume and mute, seeking, a chain swap that keeps the sound,
// mono output, the buffer settings and the crossfade settings.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/program_info.h"
#include "core/settings.h"
#include "engine/active_effects_queue.h"
#include "engine/navigate_volume.h"
#include "engine/playback.h"
#include "engine/sound_player.h"
#include "platform/sound/test_devices.h"
#include "platform/window/message_loop.h"
#include "playlist/playlist_mgr.h"
#include "providers/pcm_layout.h"
#include "providers/provider_manager.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

// How long each refill wait in StepSegment may take before the step counts as failed.
constexpr uint32_t kTimeoutMs = 5000;

// Records what the player reports.
class TestCallback : public PlayerWrapperCb {
public:
    // Stores the code before setting the event, so a test that sees `ended` can read `followUp`
    // right away; a track that plays to its end is expected to report 0.
    void PostTrackEnded(int code) override {
        followUp = code;
        ended.Set();
    }
    // Only sets the event; StepSegment also wakes on it, so an error ends a step's wait instead of
    // a timeout.
    void PostError() override { failed.Set(); }
    void PostItemChanged(const PlaylistItemPtr&, uint32_t) override {}
    // Counted so a test can require that a chain swap left the state untouched (zero emits).
    void EmitState() override { ++stateEmits; }

    platform::Event ended{true};
    platform::Event failed{true};
    // Stays -1 until the player reports an end.
    int followUp = -1;
    int stateEmits = 0;
};

// Builds a service manager with the playback services and points every new sound backend at the
// manual clock, so tests decide exactly when each segment plays.
class SoundPlayerTest : public ::testing::Test {
protected:
    // Each service is registered with the names of the services it depends on. Volume starts at
    // 100 so what is heard can match the decoded source byte for byte. The factory reads `clock_`
    // on each call, so a test that replaces `clock_` gets the new clock for the next player, and
    // each device made is counted.
    SoundPlayerTest() {
        KoRegisterObject<IKoProgramInfo>(mgr_, info_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr_, {"KoProgramInfo"});
        KoRegisterService<IKoPlaybackNavigate, KoPlaybackNavigate>(mgr_, {"KoProgramSettings"});
        KoRegisterService<IKoPlaybackVolume, KoPlaybackVolume>(mgr_, {"KoProgramSettings"});
        KoRegisterService<IKoPlaylistMgr, KoPlaylistMgr>(mgr_, {"KoPlaybackNavigate", "KoProgramSettings"});
        KoRegisterService<IKoProviderManager, KoProviderManager>(mgr_, {"KoProgramSettings"});
        KoRegisterService<IKoActiveEffectsQueue, ActiveEffectsQueue>(mgr_, {"KoProgramSettings"});
        KoRegisterService<IKoPlayback, KoPlayback>(mgr_, {"KoPlaylistMgr"});
        Volume()->SetVolume(100);
        platform::sound::SetBackendFactory([this]() -> std::unique_ptr<platform::sound::Backend> {
            ++devicesMade_;
            return clock_->Factory()();
        });
    }
    // Clears the factory, whose lambda captures `this`, so no later test can call into a destroyed
    // fixture.
    ~SoundPlayerTest() override { platform::sound::SetBackendFactory({}); }

    std::shared_ptr<IKoPlaybackVolume> Volume() { return KoInterfaceRef<IKoPlaybackVolume>(mgr_).Get(); }
    std::shared_ptr<IKoProgramSettings> Settings() { return KoInterfaceRef<IKoProgramSettings>(mgr_).Get(); }

    // A sine file made by sox, or an empty path when sox is missing.
    std::filesystem::path MakeWav(uint32_t rate, int channels, double seconds,
                                  const std::string& name = "tone.wav",
                                  const std::vector<std::string>& sampleFormat = {"-b", "16"}) {
        // The tone is a 1 kHz sine at half amplitude, made by sox from the null input;
        // `sampleFormat` is inserted before the output path, so it sets the file's sample
        // encoding. The path is returned even when sox fails; the failure shows only as a failed
        // expectation.
        const auto path = dir_ / name;
        std::vector<std::string> args = {
            "sox", "-D", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels)};
        args.insert(args.end(), sampleFormat.begin(), sampleFormat.end());
        for (const std::string& a :
             {path.string(), std::string("synth"), std::to_string(seconds), std::string("sine"),
              std::string("1000"), std::string("vol"), std::string("0.5")})
            args.push_back(a);
        auto r = testsupport::Run(args);
        EXPECT_EQ(r.exitCode, 0);
        return path;
    }

    static PlaylistItemPtr Item(const std::filesystem::path& path) {
        auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
        item->meta[MetaType::SourcePath] = path.wstring();
        return item;
    }

    // The file decoded by its provider, interleaved in its own format.
    std::vector<uint8_t> Decoded(const std::filesystem::path& path,
                                 WAVEFORMATEXTENSIBLE* formatOut = nullptr) {
        // The file is opened through the provider manager as the player would open it, and exactly
        // one decoder is expected. With none, the result is empty.
        auto decoders = KoInterfaceRef<IKoProviderManager>(mgr_).Get()->OpenFile(path.wstring(), nullptr);
        EXPECT_EQ(decoders.size(), 1u);
        if (decoders.empty()) return {};
        auto decoder = decoders.front();
        const auto format = decoder->GetOutputFormat();
        if (formatOut) *formatOut = format;
        std::vector<uint8_t> out;
        for (;;) {
            // Reads 4096 frames at a time until a block with no frames, which marks the end; an
            // invalid or missing block also stops the loop but fails the test.
            auto block = decoder->Read(4096);
            EXPECT_TRUE(block && block->valid);
            if (!block || !block->valid || block->frameCount == 0) break;
            PcmArray bytes;
            size_t n = 0;
            // Each block is packed in the decoder's own output format, and only the `n` bytes the
            // packer reports are appended.
            EXPECT_TRUE(PackInterleavedPcm(*block, bytes, format, &n));
            out.insert(out.end(), bytes.get(), bytes.get() + n);
        }
        return out;
    }

    // Plays segment after segment on the manual clock, waiting for each refill.
    bool StepSegment(uint32_t segmentFrames, TestCallback& cb) {
        // Reset before advancing, so only a refill caused by this step can wake the wait below.
        clock_->Written().Reset();
        auto part = clock_->Advance(segmentFrames);
        heard_.insert(heard_.end(), part.begin(), part.end());
        // An empty part means the output is paused or stopped; nothing will refill, so there is
        // nothing to wait for.
        if (part.empty()) return true;
        platform::Event* waits[] = {&clock_->Written(), &cb.ended, &cb.failed};
        // WaitAny returns a negative value when none of the three events came within the timeout.
        return platform::WaitAny(waits, kTimeoutMs) >= 0;
    }

    ScratchDir dir_;
    // Settings and data files go to the scratch directory; these members rely on `dir_` being
    // declared, and so built, before them.
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    std::shared_ptr<IKoProgramInfo> info_ =
        create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    KoProgramMgr mgr_;
    std::shared_ptr<platform::sound::ManualClock> clock_ = platform::sound::ManualClock::Create();
    // Lets a test check that a chain swap reuses the output (still 1) and that an item with no
    // decoder opens none (0).
    std::atomic<int> devicesMade_{0};
    std::vector<uint8_t> heard_;
};

// Zero bytes are silence for the 16-bit signed formats used here; an empty range counts as
// silence.
bool IsSilence(std::vector<uint8_t>::const_iterator begin, std::vector<uint8_t>::const_iterator end) {
    return std::all_of(begin, end, [](uint8_t b) { return b == 0; });
}

}  // namespace

TEST_F(SoundPlayerTest, PauseAndResumeContinueAtTheSameSample) {
    if (!testsupport::HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    const auto path = MakeWav(44056, 2, 0.5);
    const auto source = Decoded(path);
    TestCallback cb;
    auto player = std::dynamic_pointer_cast<SoundPlayerWrapper>(CreateSoundPlayer(cb, Item(path), mgr_));
    ASSERT_TRUE(player);
    EXPECT_EQ(player->GetState(), KoPlayerState::Playing);
    EXPECT_EQ(player->GetBufferLength(), 800u);
    EXPECT_TRUE(player->IsSeekable());
    EXPECT_EQ(devicesMade_, 1);
    // 80 ms of 44056 Hz is 3524.48 frames; the segment is rounded down to 3524 whole frames.
    const uint32_t segmentFrames = 3524;  // 80 ms at 44056 Hz, whole frames

    for (int i = 0; i < 12; ++i) ASSERT_TRUE(StepSegment(segmentFrames, cb));
    EXPECT_EQ(player->Pause(), KoPlayerState::Paused);
    EXPECT_EQ(player->GetState(), KoPlayerState::Paused);
    // While paused, advancing the clock plays nothing at all.
    EXPECT_TRUE(clock_->Advance(500).empty()) << "a paused output moved on";
    EXPECT_EQ(player->Resume(), KoPlayerState::Playing);
    for (int i = 0; i < 40 && !cb.ended.Wait(0); ++i) ASSERT_TRUE(StepSegment(segmentFrames, cb));
    ASSERT_TRUE(cb.ended.Wait(0));
    EXPECT_EQ(cb.followUp, 0);
    EXPECT_FALSE(cb.failed.Wait(0));

    // 3524 frames × 4 bytes (stereo 16-bit) × 10 segments = 140960 bytes: the first buffer, which
    // holds only silence.
    const size_t bufferBytes = size_t{segmentFrames} * 4 * 10;
    ASSERT_GE(heard_.size(), bufferBytes + source.size());
    EXPECT_TRUE(IsSilence(heard_.begin(), heard_.begin() + bufferBytes));
    EXPECT_TRUE(std::equal(source.begin(), source.end(), heard_.begin() + bufferBytes));
    EXPECT_TRUE(IsSilence(heard_.begin() + bufferBytes + source.size(), heard_.end()));
}

TEST_F(SoundPlayerTest, VolumeAndMuteApplyWhilePlaying) {
    if (!testsupport::HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    const auto path = MakeWav(44100, 2, 1.0);
    const auto source = Decoded(path);
    TestCallback cb;
    auto player = CreateSoundPlayer(cb, Item(path), mgr_);
    ASSERT_TRUE(player);
    const uint32_t segmentFrames = 3528;
    // The buffer starts as ten segments of silence, so the source begins in the eleventh.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(StepSegment(segmentFrames, cb));  // the silent first pass
    Volume()->SetVolume(50);
    heard_.clear();
    ASSERT_TRUE(StepSegment(segmentFrames, cb));
    // 50 % is −602 hundredths of a decibel; 10^(−602/2000) ≈ 0.5 as an amplitude factor.
    const double gain = std::pow(10.0, -602 / 2000.0);
    // The segment heard now holds the source's first segment, refilled before the change, yet it
    // must already carry the new gain.
    ASSERT_EQ(heard_.size(), size_t{segmentFrames} * 4);
    for (size_t i = 0; i < heard_.size(); i += 2) {
        int16_t in, out;
        std::memcpy(&in, &source[i], 2);
        std::memcpy(&out, &heard_[i], 2);
        ASSERT_EQ(out, std::lround(in * gain)) << i;
    }
    Volume()->SetMute(true);
    heard_.clear();
    ASSERT_TRUE(StepSegment(segmentFrames, cb));
    EXPECT_TRUE(IsSilence(heard_.begin(), heard_.end()));
    Volume()->SetMute(false);
    Volume()->SetVolume(100);
    heard_.clear();
    ASSERT_TRUE(StepSegment(segmentFrames, cb));
    // The third segment of the source (offset 2 × 3528 × 4 bytes) comes back unchanged at full
    // volume.
    EXPECT_TRUE(std::equal(heard_.begin(), heard_.end(), source.begin() + 2 * segmentFrames * 4));
}

// Sources wider than 16 bits play at their own precision: the buffer gets the decoder's
// own samples (the device layer widens them once for SDL).
TEST_F(SoundPlayerTest, WideSourcesPlayAtTheirOwnPrecision) {
    if (!testsupport::HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    struct Case {
        std::vector<std::string> sox;
        uint16_t valid;
        bool isFloat;
    } cases[] = {
        {{"-b", "24"}, 24, false},
        {{"-e", "floating-point", "-b", "32"}, 32, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valid);
        // A fresh clock per case, because the backend factory reads `clock_` when the player opens
        // its device.
        clock_ = platform::sound::ManualClock::Create();
        heard_.clear();
        const auto path = MakeWav(48000, 2, 0.3, "wide.wav", c.sox);
        WAVEFORMATEXTENSIBLE format{};
        const auto source = Decoded(path, &format);
        TestCallback cb;
        auto player = CreateSoundPlayer(cb, Item(path), mgr_);
        ASSERT_TRUE(player);
        const platform::sound::Format device = clock_->GetFormat();
        // The device keeps the decoder's container width, so no narrowing to 16 bits happens on
        // the way.
        EXPECT_EQ(device.containerBits, format.bitsPerSample);
        EXPECT_EQ(device.validBits, c.valid);
        EXPECT_EQ(device.isFloat, c.isFloat);
        const uint32_t segmentFrames = 3840;
        for (int i = 0; i < 40 && !cb.ended.Wait(0); ++i) ASSERT_TRUE(StepSegment(segmentFrames, cb));
        ASSERT_TRUE(cb.ended.Wait(0));
        // The decoded source packs 24 bits in a 32-bit container to three bytes.
        const size_t width = format.bitsPerSample / 8;
        const size_t packed = format.validBitsPerSample == 24 ? 3 : width;
        const size_t samples = source.size() / packed;
        // 3840 frames are 80 ms at 48 kHz; ten stereo segments of `width`-byte samples make the
        // initial silent buffer.
        const size_t bufferBytes = size_t{segmentFrames} * 2 * width * 10;
        ASSERT_GE(heard_.size(), bufferBytes + samples * width);
        for (size_t i = 0; i < samples; ++i) {
            int32_t want = 0, got = 0;
            // Samples are copied into the low bytes of an int32; a 3-byte value is then shifted up
            // 8 and arithmetically back down to sign-extend it. With a 4-byte container, equality
            // means the container must hold the 24-bit value sign-extended in its low bits.
            std::memcpy(&want, &source[i * packed], packed);
            std::memcpy(&got, &heard_[bufferBytes + i * width], width);
            if (packed == 3) {
                want = static_cast<int32_t>(static_cast<uint32_t>(want) << 8) >> 8;
                if (width == 3) got = static_cast<int32_t>(static_cast<uint32_t>(got) << 8) >> 8;
            }
            ASSERT_EQ(got, want) << i;
        }
    }
}

TEST_F(SoundPlayerTest, SeekingAndPosition) {
    if (!testsupport::HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    const auto path = MakeWav(44100, 2, 2.0);
    TestCallback cb;
    auto player = CreateSoundPlayer(cb, Item(path), mgr_);
    ASSERT_TRUE(player);
    float duration = 0;
    EXPECT_FLOAT_EQ(player->GetPosition(duration), 0.0f);
    EXPECT_NEAR(duration, 2.0f, 1e-3);
    // The position is a fraction: 0.5 of this 2 s file is 1 s.
    EXPECT_EQ(player->SetPosition(0.5f), KoPlayerState::Playing);
    ASSERT_TRUE(StepSegment(3528, cb));  // the refill reads from the new position
    // After one 3528-frame segment (80 ms at 44.1 kHz) the reported position is about 1.08 s.
    EXPECT_NEAR(player->GetPosition(duration), 1.0f + 0.08f, 0.01f);
}

TEST_F(SoundPlayerTest, ChainSwapWithTheSameFormatKeepsTheSound) {
    if (!testsupport::HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    const auto path = MakeWav(44100, 1, 0.5);
    const auto source = Decoded(path);
    TestCallback cb;
    auto player = CreateSoundPlayer(cb, Item(path), mgr_);
    ASSERT_TRUE(player);
    // A mono source plays through a one-channel output whose channel mask is 4.
    EXPECT_EQ(clock_->GetFormat().channelMask, 4u) << "mono plays front centre";
    const uint32_t segmentFrames = 3528;
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(StepSegment(segmentFrames, cb));
    // An effect updated with a rebuild: the chain is rebuilt, the output stays.
    KoInterfaceRef<IKoActiveEffectsQueue>(mgr_).Get()->UpdateEffect(0, true);
    EXPECT_EQ(devicesMade_, 1);
    EXPECT_EQ(cb.stateEmits, 0);
    for (int i = 0; i < 40 && !cb.ended.Wait(0); ++i) ASSERT_TRUE(StepSegment(segmentFrames, cb));
    ASSERT_TRUE(cb.ended.Wait(0));
    // Mono 16-bit is 2 bytes a frame, so the silent first buffer is 3528 × 2 × 10 bytes.
    const size_t bufferBytes = size_t{segmentFrames} * 2 * 10;
    ASSERT_GE(heard_.size(), bufferBytes + source.size());
    EXPECT_TRUE(std::equal(source.begin(), source.end(), heard_.begin() + bufferBytes));
}

TEST_F(SoundPlayerTest, BufferSettingsFromTheStartUpParameter) {
    if (!testsupport::HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    const auto path = MakeWav(8000, 1, 0.2);
    TestCallback cb;
    // The value carries the buffer length in milliseconds in the high 16 bits and the segment
    // count in the low 16 bits: here 400 ms in 4 segments.
    mgr_.GetInitParam("KoPlayback")->SetInt("Buffers", (400 << 16) | 4);
    EXPECT_EQ(CreateSoundPlayer(cb, Item(path), mgr_)->GetBufferLength(), 400u);
    // With a segment count of 0 the length is ignored as well, and the player falls back to 800
    // ms.
    mgr_.GetInitParam("KoPlayback")->SetInt("Buffers", 400 << 16);  // no segment count: defaults
    EXPECT_EQ(CreateSoundPlayer(cb, Item(path), mgr_)->GetBufferLength(), 800u);
}

TEST_F(SoundPlayerTest, ItemsWithoutADecoderMakeNoPlayer) {
    TestCallback cb;
    EXPECT_FALSE(CreateSoundPlayer(cb, Item(dir_ / "missing.wav"), mgr_));
    testsupport::WriteAll(dir_ / "noise.wav", "not a wave file at all");
    EXPECT_FALSE(CreateSoundPlayer(cb, Item(dir_ / "noise.wav"), mgr_));
    auto stream = std::make_shared<PlaylistItem>(kItemTypeStream);
    stream->meta[MetaType::SourcePath] = L"http://radio.example/stream";
    EXPECT_FALSE(CreateSoundPlayer(cb, stream, mgr_));
    EXPECT_FALSE(CreateSoundPlayer(cb, std::make_shared<PlaylistItem>(kItemTypeFile), mgr_));
    // None of these items reached the point of opening a sound device.
    EXPECT_EQ(devicesMade_, 0);
}

TEST_F(SoundPlayerTest, CrossfadeLengthFollowsTheSettings) {
    auto item = Item(dir_ / "missing.wav");
    // A proxy whose item has no decoder still answers reads with a valid, empty block.
    DecoderProxy proxy(mgr_, item);
    EXPECT_FALSE(proxy.HasDecoder());
    EXPECT_EQ(proxy.GetCrossfadeLength(), 0.0f);
    auto valid = proxy.Read(100);
    ASSERT_TRUE(valid);
    EXPECT_TRUE(valid->valid);
    EXPECT_EQ(valid->frameCount, 0) << "no decoder: the end at once";
    Settings()->SetInt(L"Playback\\CrossfadeEnabled", 1);
    // Enabling crossfade with no duration set gives 2 s; a duration in milliseconds is converted,
    // and 9000 ms is limited to 5 s.
    EXPECT_FLOAT_EQ(proxy.GetCrossfadeLength(), 2.0f);
    Settings()->SetInt(L"Playback\\CrossfadeDuration", 1500);
    EXPECT_FLOAT_EQ(proxy.GetCrossfadeLength(), 1.5f);
    Settings()->SetInt(L"Playback\\CrossfadeDuration", 9000);
    EXPECT_FLOAT_EQ(proxy.GetCrossfadeLength(), 5.0f);
    Settings()->SetInt(L"Playback\\CrossfadeEnabled", 0);
    EXPECT_FLOAT_EQ(proxy.GetCrossfadeLength(), 0.0f);
}

// Through the playback service on the capture device's own clock, at twice real time; a file cut
// short (an interrupted download) plays what it holds and ends as a whole one does, without an
// error.
struct CaptureCase {
    uint32_t rate;
    // Whether the file is truncated partway through after sox writes it.
    bool cut;
};
// The fixture's services and manual clock, plus one CaptureCase per instance.
class SoundPlayerCapture : public SoundPlayerTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(SoundPlayerCapture, WhatIsHeardIsTheDecodedSource) {
    if (!testsupport::HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    auto capture = platform::sound::Capture::Create(2.0);
    // Replaces the fixture's manual-clock factory, so the player runs on the capture device's
    // clock.
    platform::sound::SetBackendFactory(capture->Factory());
    const uint32_t rate = GetParam().rate;
    const auto path = MakeWav(rate, 2, 1.0);
    if (GetParam().cut) {
        // Six tenths of its frames, and a part of the next one (after sox's 44-byte header).
        testsupport::WriteAll(path, testsupport::ReadAll(path).substr(0, 44 + size_t{rate} * 4 * 6 / 10 + 3));
    }
    WAVEFORMATEXTENSIBLE sourceFormat{};
    const auto source = Decoded(path, &sourceFormat);
    ASSERT_EQ(sourceFormat.bitsPerSample, 16);
    ASSERT_EQ(source.size(), size_t{rate} * 4 * (GetParam().cut ? 6 : 10) / 10);

    auto playlists = KoInterfaceRef<IKoPlaylistMgr>(mgr_).Get();
    const uint32_t id = playlists->AddItem(Item(path), 0);
    // The playback service plays the playlist's playing item, so the file is added and selected
    // before Play.
    playlists->SetPlayingItem(playlists->GetCurrentPlaylistId(), id);
    RegisterSoundPlayerFactory(mgr_);
    auto playback = KoInterfaceRef<IKoPlayback>(mgr_).Get();
    std::vector<std::string> events;
    bool offThread = false;
    const auto ui = std::this_thread::get_id();
    boost::signals2::scoped_connection started =
        playback->ConnectItemStarted([&](const PlaylistItemPtr& item, const uint32_t&) {
            // Item-started fires with a null item when playback stops, so an end to end run
            // records exactly "started" then "stopped".
            events.push_back(item ? "started" : "stopped");
            // Any delivery off the test's own thread is remembered; both signals must arrive on
            // the thread that pumps the message loop.
            offThread |= std::this_thread::get_id() != ui;
        });
    boost::signals2::scoped_connection errors = playback->ConnectItemError(
        [&](const PlaylistItemPtr&, const std::wstring&) { events.push_back("error"); });
    playback->Play();
    EXPECT_EQ(playback->GetState(), KoPlayerState::Playing);
    EXPECT_EQ(playback->GetBufferLength(), 800u);
    // Pumps the message loop so the playback service's posted reports reach the connected
    // handlers.
    ASSERT_TRUE(win::PumpUntil([&] { return events.size() >= 2; }, 15s)) << "playback never ended";
    EXPECT_EQ(events, (std::vector<std::string>{"started", "stopped"}));
    EXPECT_FALSE(offThread);
    EXPECT_EQ(playback->GetState(), KoPlayerState::Stopped);

    const auto heard = capture->Heard();
    EXPECT_EQ(capture->GetFormat().sampleRate, rate);
    EXPECT_EQ(capture->GetFormat().containerBits, 16);
    // Integer division drops the fraction of a frame as the output does: at 44056 Hz, 3524 frames
    // × 4 bytes × 10 segments.
    const size_t bufferBytes = size_t{rate} * 80 / 1000 * 4 * 10;
    ASSERT_GE(heard.size(), bufferBytes + source.size());
    EXPECT_TRUE(IsSilence(heard.begin(), heard.begin() + bufferBytes));
    const auto diff = std::mismatch(source.begin(), source.end(), heard.begin() + bufferBytes);
    EXPECT_TRUE(diff.first == source.end()) << "differs from byte " << (diff.first - source.begin());
    EXPECT_TRUE(IsSilence(heard.begin() + bufferBytes + source.size(), heard.end()));
}

// A whole-frame rate, a rate whose 80 ms segment is not a whole number of frames, and a truncated
// file.
INSTANTIATE_TEST_SUITE_P(Rates, SoundPlayerCapture,
                         ::testing::Values(CaptureCase{44100u, false}, CaptureCase{44056u, false},
                                           CaptureCase{44100u, true}));
