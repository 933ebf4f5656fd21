// The sound output over the sound layer's test devices. With the manual clock every
// segment's refill is awaited, so the exact stream heard is checked: one buffer of silence,
// the data sample for sample after the gain, then silence; the end (or a failure) reported
// one buffer after the refill that found it; pause and resume continuing at the same
// sample. With the capture device the output runs on its own clock at rates whose segments
// are not whole frames at the raw computation (44056 Hz).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/sound_output.h"
#include "platform/sound/test_devices.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint32_t kTimeoutMs = 5000;

WAVEFORMATEXTENSIBLE Pcm16(uint32_t rate, uint16_t channels) {
    return MakeWaveFormat(rate, channels, 16, true);
}

// A 1 kHz tone, different per channel, as interleaved 16-bit PCM.
std::vector<uint8_t> Tone(uint32_t rate, uint16_t channels, uint32_t frames) {
    std::vector<int16_t> s(size_t{frames} * channels);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint16_t c = 0; c < channels; ++c)
            s[size_t{i} * channels + c] =
                static_cast<int16_t>(std::lround(20000.0 * std::sin(2 * M_PI * 1000.0 * i / rate + c)));
    std::vector<uint8_t> out(s.size() * 2);
    std::memcpy(out.data(), s.data(), out.size());
    return out;
}

std::vector<uint8_t> WithGain(std::vector<uint8_t> pcm, double gain) {
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, &pcm[i], 2);
        v = static_cast<int16_t>(std::clamp<long>(std::lround(v * gain), -32768, 32767));
        std::memcpy(&pcm[i], &v, 2);
    }
    return pcm;
}

// Hands out a byte vector, then reports the end; optionally fails at a given refill.
class VectorSource : public SoundPlayerCb {
public:
    explicit VectorSource(std::vector<uint8_t> data, uint32_t blockAlign)
        : data_(std::move(data)), blockAlign_(blockAlign) {}

    bool FillBuffer(uint8_t* destination, uint32_t bytes, uint32_t& written) override {
        std::lock_guard<std::mutex> guard(lock_);
        ++fills_;
        if (std::this_thread::get_id() != owner_) {
            ++refillThreadFills;
            if (!testsupport::HasSignalStack()) ++fillsWithoutCrashStack;
        }
        if (failAtFill_ != 0 && fills_ >= failAtFill_) {
            written = 0;
            return false;
        }
        EXPECT_EQ(bytes % blockAlign_, 0u) << "regions must be whole frames";
        const size_t n = std::min<size_t>(bytes / blockAlign_ * blockAlign_, data_.size() - offset_);
        std::memcpy(destination, data_.data() + offset_, n);
        offset_ += n;
        written = static_cast<uint32_t>(n);
        return true;
    }
    void NotifyTrackEnded() override { ended.Set(); }
    void NotifyError() override { failed.Set(); }

    void FailAtFill(int n) { failAtFill_ = n; }

    platform::Event ended{true};
    platform::Event failed{true};
    // Refills on the output's own thread, and how many of them ran without the signal stack
    // that lets a crash there be reported.
    int refillThreadFills = 0;
    int fillsWithoutCrashStack = 0;

private:
    std::thread::id owner_ = std::this_thread::get_id();
    std::mutex lock_;
    std::vector<uint8_t> data_;
    uint32_t blockAlign_;
    size_t offset_ = 0;
    int fills_ = 0;
    int failAtFill_ = 0;
};

// Drives an output with the manual clock, one step at a time, and keeps what was heard.
class ClockDriver {
public:
    explicit ClockDriver(DirectSoundPlayer& out)
        : segmentFrames_(out.GetSegmentBytes() / out.GetFormat().blockAlign) {}

    // Plays `frames` frames; when a segment end was passed, waits for its refill or for a
    // report. Returns false when neither came in time.
    bool Step(uint32_t frames, VectorSource& src) {
        clock->Written().Reset();
        auto part = clock->Advance(frames);
        heard.insert(heard.end(), part.begin(), part.end());
        const bool crossed = position_ % segmentFrames_ + frames >= segmentFrames_;
        position_ += part.empty() ? 0 : frames;
        if (!crossed || part.empty()) return true;
        ++segmentsPassed;
        platform::Event* waits[] = {&clock->Written(), &src.ended, &src.failed};
        return platform::WaitAny(waits, kTimeoutMs) >= 0;
    }
    bool StepSegment(VectorSource& src) { return Step(segmentFrames_, src); }
    uint32_t SegmentFrames() const { return segmentFrames_; }

    static std::shared_ptr<platform::sound::ManualClock> clock;
    std::vector<uint8_t> heard;
    int segmentsPassed = 0;

private:
    uint32_t segmentFrames_;
    uint64_t position_ = 0;
};
std::shared_ptr<platform::sound::ManualClock> ClockDriver::clock;

class SoundOutputTest : public ::testing::Test {
protected:
    void SetUp() override { ClockDriver::clock = platform::sound::ManualClock::Create(); }
    void TearDown() override { ClockDriver::clock.reset(); }
    std::unique_ptr<platform::sound::Backend> Device() { return ClockDriver::clock->Factory()(); }
};

}  // namespace

TEST_F(SoundOutputTest, ClampsBufferLengthAndSegments) {
    struct Case {
        uint32_t ms, segments, wantMs, wantSegments;
    } cases[] = {
        {50, 10, 100, 10}, {10000, 10, 4000, 10}, {800, 0, 800, 1}, {800, 16, 800, 10}, {800, 10, 800, 10}};
    VectorSource src({}, 4);
    for (const auto& c : cases) {
        DirectSoundPlayer out(Pcm16(44100, 2), &src, c.ms, c.segments, Device());
        ASSERT_TRUE(out.IsReady());
        EXPECT_EQ(out.GetBufferLength(), c.wantMs);
        EXPECT_EQ(out.GetSegmentCount(), c.wantSegments);
    }
}

TEST_F(SoundOutputTest, SegmentsAreWholeFramesComputedIn64Bits) {
    struct Case {
        uint32_t rate;
        uint16_t channels;
        uint16_t bits;
        bool integer;
        uint32_t ms, segments;
        uint32_t segmentFrames;
    } cases[] = {
        {44100, 2, 16, true, 800, 10, 3528},     {44056, 2, 16, true, 800, 10, 3524},  // 3524.48 frames
        {44100, 2, 16, true, 333, 7, 2072},       // an odd "Buffers" value: 47 ms
        {48000, 6, 24, true, 800, 10, 3840},      // packed 3-byte samples, 18 bytes a frame
        {192000, 8, 32, false, 4000, 1, 768000},  // 24 576 000 bytes: beyond 32-bit products
    };
    VectorSource src({}, 4);
    for (const auto& c : cases) {
        auto format = MakeWaveFormat(c.rate, c.channels, c.bits, c.integer);
        DirectSoundPlayer out(format, &src, c.ms, c.segments, Device());
        ASSERT_TRUE(out.IsReady()) << c.rate;
        EXPECT_EQ(out.GetSegmentBytes(), c.segmentFrames * format.blockAlign) << c.rate;
        EXPECT_EQ(out.GetBufferBytes(), out.GetSegmentBytes() * out.GetSegmentCount());
    }
}

TEST_F(SoundOutputTest, NotReadyWithoutCallbackOrDevice) {
    DirectSoundPlayer none(Pcm16(44100, 2), nullptr, 800, 10, Device());
    EXPECT_FALSE(none.IsReady());
    EXPECT_FALSE(none.Play());
    EXPECT_FALSE(none.Stop());
    EXPECT_EQ(none.GetVolume(), 0);
    none.SetVolume(50);
    EXPECT_TRUE(none.IsStopped());
    EXPECT_EQ(none.GetBufferLength(), 800u);

    VectorSource src({}, 4);
    WAVEFORMATEXTENSIBLE bad = Pcm16(44100, 2);
    bad.blockAlign = 3;
    EXPECT_FALSE(DirectSoundPlayer(bad, &src, 800, 10, Device()).IsReady());
    platform::sound::SetBackendFactory([] { return std::unique_ptr<platform::sound::Backend>(); });
    EXPECT_FALSE(DirectSoundPlayer(Pcm16(44100, 2), &src).IsReady());
    platform::sound::SetBackendFactory({});
}

TEST_F(SoundOutputTest, MonoPlaysFrontCentre) {
    VectorSource src({}, 2);
    auto format = Pcm16(44100, 1);
    format.channelMask = 0;
    DirectSoundPlayer out(format, &src, 800, 10, Device());
    ASSERT_TRUE(out.IsReady());
    EXPECT_EQ(out.GetFormat().channelMask, 4u);
    EXPECT_EQ(ClockDriver::clock->GetFormat().channelMask, 4u);
}

TEST_F(SoundOutputTest, VolumeInPercentAndHundredthsOfADecibel) {
    EXPECT_EQ(PercentToHundredths(100), 0);
    EXPECT_EQ(PercentToHundredths(50), -602);
    EXPECT_EQ(PercentToHundredths(1), -4000);
    EXPECT_EQ(PercentToHundredths(0), -10000);
    EXPECT_DOUBLE_EQ(LevelToDecibels(0.00001f), -100.0);
    EXPECT_NEAR(LevelToDecibels(50), -6.0206, 1e-4);

    VectorSource src({}, 4);
    DirectSoundPlayer out(Pcm16(44100, 2), &src, 800, 10, Device());
    for (int v = 0; v <= 100; ++v) {
        out.SetVolume(static_cast<float>(v));
        EXPECT_EQ(out.GetVolume(), v);
    }
}

TEST_F(SoundOutputTest, ToneComesOutSampleForSampleThenSilenceAndTheEndOneBufferLater) {
    const uint32_t rate = 44100;
    const auto tone = Tone(rate, 2, rate);  // 1 s
    VectorSource src(tone, 4);
    DirectSoundPlayer out(Pcm16(rate, 2), &src, 800, 10, Device());
    ASSERT_TRUE(out.IsReady());
    out.SetVolume(50);
    ASSERT_TRUE(out.Play());
    EXPECT_TRUE(out.Play()) << "already running";
    ClockDriver drive(out);
    // 44100 frames are 12.5 segments of 3528: the 13th refill finds the end, which is
    // reported when its segment has played once more, ten segments later.
    for (int step = 1; step < 13 + 10; ++step) {
        ASSERT_TRUE(drive.StepSegment(src)) << "no refill after segment " << step;
        ASSERT_FALSE(src.ended.Wait(0)) << "the end came at segment " << step;
    }
    ASSERT_TRUE(drive.StepSegment(src));
    ASSERT_TRUE(src.ended.Wait(kTimeoutMs));
    EXPECT_FALSE(src.failed.Wait(0));
    EXPECT_GT(src.refillThreadFills, 0);
    EXPECT_EQ(src.fillsWithoutCrashStack, 0);
    // Whatever plays until the output is stopped is silence.
    for (int i = 0; i < 12; ++i) drive.Step(drive.SegmentFrames(), src);
    ASSERT_TRUE(out.Stop());
    EXPECT_TRUE(out.Stop()) << "already stopped";

    const size_t bufferBytes = out.GetBufferBytes();
    const auto expected = WithGain(tone, std::pow(10.0, -602 / 2000.0));
    ASSERT_GE(drive.heard.size(), bufferBytes + expected.size());
    EXPECT_TRUE(std::all_of(drive.heard.begin(), drive.heard.begin() + bufferBytes,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), drive.heard.begin() + bufferBytes));
    EXPECT_TRUE(std::all_of(drive.heard.begin() + bufferBytes + expected.size(), drive.heard.end(),
                            [](uint8_t b) { return b == 0; }))
        << "something but silence after the end";
}

TEST_F(SoundOutputTest, PauseAndResumeContinueAtTheSameSample) {
    const uint32_t rate = 44056;
    const auto tone = Tone(rate, 2, rate / 2);
    VectorSource src(tone, 4);
    DirectSoundPlayer out(Pcm16(rate, 2), &src, 800, 10, Device());
    ASSERT_TRUE(out.Play());
    ClockDriver drive(out);
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(drive.StepSegment(src));
    ASSERT_TRUE(drive.Step(drive.SegmentFrames() / 3, src));  // pause inside a segment
    ASSERT_TRUE(out.Stop());
    EXPECT_TRUE(out.IsStopped());
    const size_t heardBeforePause = drive.heard.size();
    ASSERT_TRUE(drive.Step(1000, src));
    EXPECT_EQ(drive.heard.size(), heardBeforePause) << "a paused output moved on";
    ASSERT_TRUE(out.Play());
    while (!src.ended.Wait(0) && drive.segmentsPassed < 40) ASSERT_TRUE(drive.StepSegment(src));
    ASSERT_TRUE(src.ended.Wait(0));
    const size_t bufferBytes = out.GetBufferBytes();
    ASSERT_GE(drive.heard.size(), bufferBytes + tone.size());
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), drive.heard.begin() + bufferBytes));
    EXPECT_TRUE(std::all_of(drive.heard.begin() + bufferBytes + tone.size(), drive.heard.end(),
                            [](uint8_t b) { return b == 0; }));
}

// A refill thread that wakes late writes the end further into the buffer than its segment:
// the end is reported only once that has played, whatever the lateness.
TEST_F(SoundOutputTest, EndIsNeverReportedBeforeTheLastSampleOfALateRefillPlayed) {
    for (const uint32_t lateFrames : {0u, 1u, 700u, 2000u, 3527u}) {
        SCOPED_TRACE(lateFrames);
        SetUp();
        const auto tone = Tone(44100, 2, 44100 / 3 + 11);
        VectorSource src(tone, 4);
        DirectSoundPlayer out(Pcm16(44100, 2), &src, 800, 10, Device());
        ASSERT_TRUE(out.Play());
        ClockDriver drive(out);
        const uint32_t step = drive.SegmentFrames() + lateFrames;
        while (!src.ended.Wait(0) && drive.segmentsPassed < 60) ASSERT_TRUE(drive.Step(step, src));
        ASSERT_TRUE(src.ended.Wait(0));
        const size_t bufferBytes = out.GetBufferBytes();
        ASSERT_GE(drive.heard.size(), bufferBytes + tone.size()) << "the end came before the last sample";
        EXPECT_TRUE(std::equal(tone.begin(), tone.end(), drive.heard.begin() + bufferBytes));
        // Never much later either: within a buffer and a step of the last sample.
        EXPECT_LE(drive.heard.size(), 2 * bufferBytes + tone.size() + size_t{step} * 4);
        ASSERT_TRUE(out.Stop());
        TearDown();
    }
}

TEST_F(SoundOutputTest, FailureIsReportedOneBufferAfterTheRefillThatFoundIt) {
    const auto tone = Tone(44100, 2, 44100);
    VectorSource src(tone, 4);
    src.FailAtFill(3);
    DirectSoundPlayer out(Pcm16(44100, 2), &src, 800, 10, Device());
    ASSERT_TRUE(out.Play());
    ClockDriver drive(out);
    for (int step = 1; step < 3 + 10; ++step) {
        ASSERT_TRUE(drive.StepSegment(src));
        ASSERT_FALSE(src.failed.Wait(0)) << "the failure came at segment " << step;
    }
    ASSERT_TRUE(drive.StepSegment(src));
    ASSERT_TRUE(src.failed.Wait(kTimeoutMs));
    EXPECT_FALSE(src.ended.Wait(0));
}

TEST_F(SoundOutputTest, DestroyingARunningOutputEndsItsThread) {
    VectorSource src(Tone(44100, 2, 44100), 4);
    {
        DirectSoundPlayer out(Pcm16(44100, 2), &src, 800, 10, Device());
        ASSERT_TRUE(out.Play());
        ClockDriver drive(out);
        ASSERT_TRUE(drive.StepSegment(src));
    }
    EXPECT_FALSE(ClockDriver::clock->HasDevice());
}

// On the capture device's own clock, at twice real time: the whole tone is heard, also at a
// rate where 80 ms is not a whole number of frames.
class SoundOutputCapture : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SoundOutputCapture, WholeToneIsHeard) {
    const uint32_t rate = GetParam();
    auto capture = platform::sound::Capture::Create(2.0);
    const auto tone = Tone(rate, 2, rate);
    VectorSource src(tone, 4);
    DirectSoundPlayer out(Pcm16(rate, 2), &src, 800, 10, capture->Factory()());
    ASSERT_TRUE(out.IsReady());
    ASSERT_TRUE(out.Play());
    ASSERT_TRUE(src.ended.Wait(15000)) << "the end never came";
    ASSERT_TRUE(out.Stop());
    EXPECT_FALSE(src.failed.Wait(0));
    const auto heard = capture->Heard();
    const size_t bufferBytes = out.GetBufferBytes();
    ASSERT_GE(heard.size(), bufferBytes + tone.size());
    EXPECT_TRUE(std::all_of(heard.begin(), heard.begin() + bufferBytes, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), heard.begin() + bufferBytes));
    EXPECT_TRUE(std::all_of(heard.begin() + bufferBytes + tone.size(), heard.end(),
                            [](uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Rates, SoundOutputCapture, ::testing::Values(44100u, 44056u));
