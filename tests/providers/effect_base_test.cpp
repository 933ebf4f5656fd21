/*
 * Tests the stage chain built on KoEffectBase. A stage pulls blocks from a shared source when Read
 * is called. It reconfigures when its formats change and reports readiness once its formats are
 * set. KoResamplerBase stages also hold an input format, and their CanConvert test decides which
 * format pairs are accepted. A Read under way holds back a reconfiguration until it finishes.
 * VisualizationWrapper passes each block along and gives a sink its own copy, but only of blocks
 * that carry frames in the sink's format.
 */
#include "providers/effect_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

const WAVEFORMATEXTENSIBLE kStereo = MakeWaveFormat(44100, 2, 16, true);
const WAVEFORMATEXTENSIBLE kMono = MakeWaveFormat(44100, 1, 16, true);

// Counts calls to Reconfigure and still runs the base version, so the test sees exactly when a
// format change triggers one.
class CountingStage : public KoEffectBase {
public:
    CountingStage() : KoEffectBase("Counting") {}
    void Reconfigure() override {
        ++reconfigured;
        KoEffectBase::Reconfigure();
    }
    int reconfigured = 0;
};

// Hands out blocks of up to `frames` frames until `total` frames have gone, then the end.
class Generator : public KoEffectBase {
public:
    Generator(int total, bool* destroyed = nullptr)
        : KoEffectBase("Generator"), left_(total), destroyed_(destroyed) {
        SetOutputFormat(kStereo);
    }
    ~Generator() override {
        if (destroyed_) *destroyed_ = true;
    }
    KoSoundDataPtr Read(int32_t frames) override {
        // lock_ is not declared here, so it comes from KoEffectBase; Read holds it the way the
        // base stage does while producing a block.
        std::lock_guard guard(lock_);
        KoSoundDataPtr b = CreateSampleBufferForFormat(frames, outputFormat_);
        // Blocks shrink to what is left and then hold zero frames, which marks the end. With 2500
        // frames and reads of 1024 the counts are 1024, 1024, 452 and then 0.
        b->frameCount = std::min(frames, left_);
        left_ -= b->frameCount;
        return b;
    }

private:
    int left_;
    bool* destroyed_;
};

// A conversion stage that only joins formats of equal channel counts.
class SameChannels : public KoResamplerBase {
public:
    SameChannels() : KoResamplerBase("SameChannels") {}
    bool CanConvert(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out) override {
        return in.channels == out.channels;
    }
    // Overrides without calling the base, so only the count changes.
    void Reconfigure() override { ++reconfigured; }
    int reconfigured = 0;
};

TEST(EffectBase, SameOutputFormatDoesNotReconfigure) {
    CountingStage s;
    // A new stage has no output format and is not ready.
    EXPECT_FALSE(s.IsReady());
    EXPECT_TRUE(s.SetOutputFormat(kStereo));
    EXPECT_EQ(s.reconfigured, 1);
    EXPECT_TRUE(s.SetOutputFormat(kStereo));
    EXPECT_EQ(s.reconfigured, 1);
    EXPECT_TRUE(s.SetOutputFormat(kMono));
    EXPECT_EQ(s.reconfigured, 2);
    WAVEFORMATEXTENSIBLE bad = kMono;
    bad.blockAlign = 7;
    // Mono 16-bit frames take 2 bytes, so a blockAlign of 7 does not match. The format is refused
    // and the stage keeps kMono.
    EXPECT_FALSE(s.SetOutputFormat(bad));
    EXPECT_EQ(s.GetOutputFormat(), kMono);
    EXPECT_TRUE(s.IsReady());
}

TEST(EffectBase, ReadWithoutSourceOrFormat) {
    CountingStage s;
    // With no output format, Read gives an invalid block with zero frames. Once a format is set
    // but no source is attached, Read gives a valid, empty block with the requested capacity.
    KoSoundDataPtr notSet = s.Read(1024);
    ASSERT_TRUE(notSet);
    EXPECT_FALSE(notSet->valid);
    EXPECT_EQ(notSet->frameCount, 0);

    s.SetOutputFormat(kStereo);
    KoSoundDataPtr end = s.Read(1024);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->frameCapacity, 1024);
    EXPECT_EQ(end->frameCount, 0);
    EXPECT_TRUE(end->valid);
}

TEST(EffectBase, PullsFromItsSourceAndKeepsTheChainAlive) {
    bool destroyed = false;
    auto tail = std::make_shared<CountingStage>();
    {
        auto head = std::make_shared<Generator>(2500, &destroyed);
        tail->SetSource(head);
    }
    tail->SetOutputFormat(kStereo);
    int total = 0;
    for (int guard = 0; guard < 10; ++guard) {
        KoSoundDataPtr b = tail->Read(1024);
        ASSERT_TRUE(b && b->valid);
        EXPECT_LE(b->frameCount, 1024);
        if (b->frameCount == 0) break;
        total += b->frameCount;
    }
    EXPECT_EQ(total, 2500);
    EXPECT_FALSE(destroyed);
    tail->ClearSource();
    // ClearSource dropped the last reference, so the generator's destructor ran.
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(tail->HasSource());
}

TEST(EffectBase, NotReadyStagePassesAnInvalidBlock) {
    auto head = std::make_shared<Generator>(100);
    SameChannels conversion;
    conversion.SetSource(head);
    conversion.SetOutputFormat(kStereo);  // no input format yet: not ready
    KoSoundDataPtr b = conversion.Read(64);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->valid);
    // With both formats set the stage is ready and passes 64 of the generator's 100 frames
    // through.
    conversion.SetInputFormat(kStereo);
    b = conversion.Read(64);
    EXPECT_TRUE(b->valid);
    EXPECT_EQ(b->frameCount, 64);
}

TEST(EffectBase, ConversionStageChecksTheFormatPair) {
    SameChannels a;
    EXPECT_TRUE(a.SetInputFormat(kStereo));
    EXPECT_FALSE(a.SetOutputFormat(kMono));
    EXPECT_TRUE(a.SetOutputFormat(kStereo));
    EXPECT_TRUE(a.IsReady());

    SameChannels b;
    EXPECT_TRUE(b.SetOutputFormat(kMono));
    // With mono output already set, a stereo input is refused and the stage stays unready.
    // MapPosition still returns the position unchanged.
    EXPECT_FALSE(b.SetInputFormat(kStereo));
    EXPECT_FALSE(b.IsReady());
    EXPECT_EQ(b.MapPosition(12345), 12345);
}

TEST(EffectBase, SameInputFormatStillReconfigures) {
    SameChannels s;
    s.SetInputFormat(kStereo);
    // Unlike SetOutputFormat, setting the same input format again runs Reconfigure a second time.
    s.SetInputFormat(kStereo);
    EXPECT_EQ(s.reconfigured, 2);
}

TEST(EffectBase, ReconfigureWaitsForAReadUnderWay) {
    auto stage = std::make_shared<CountingStage>();
    stage->SetOutputFormat(kStereo);
    std::promise<void> entered;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    std::atomic<bool> reading{false};
    // The source signals that it has been entered, then blocks until released. The 10-second waits
    // bound the test if the stage deadlocks.
    stage->SetSource(KoSampleSource([&](int32_t n) {
        reading = true;
        entered.set_value();
        releaseFuture.wait_for(std::chrono::seconds(10));
        reading = false;
        return CreateSampleBufferForFormat(n, kStereo);
    }));
    std::thread reader([&] { stage->Read(16); });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto reconfigured = std::async(std::launch::async, [&] {
        stage->SetOutputFormat(kMono);
        return reading.load();
    });
    // SetOutputFormat must still be blocked 50 ms later because the reader is inside the source.
    EXPECT_EQ(reconfigured.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(reconfigured.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // reading was already false when SetOutputFormat returned, so the reconfiguration waited for
    // the read to leave the source.
    EXPECT_FALSE(reconfigured.get());
    reader.join();
}

// A sink that counts the blocks it sees and marks them.
class MarkingSink : public KoEffectBase {
public:
    MarkingSink() : KoEffectBase("Marking") {}
    KoSoundDataPtr Read(int32_t frames) override {
        KoSoundDataPtr b = KoEffectBase::Read(frames);
        ++seen;
        // Marking the block shows whether the sink was given the chain's own block or a copy.
        b->discontinuity = true;
        return b;
    }
    int seen = 0;
};

TEST(VisualizationWrapper, WithoutSinkPassesBlocksUnchanged) {
    auto head = std::make_shared<Generator>(10);
    // With no sink set, the wrapper passes its source's blocks through unchanged.
    VisualizationWrapper tap;
    tap.SetOutputFormat(kStereo);
    tap.SetSource(head);
    KoSoundDataPtr b = tap.Read(8);
    EXPECT_EQ(b->frameCount, 8);
    EXPECT_FALSE(b->discontinuity);
}

TEST(VisualizationWrapper, SinkSeesEveryBlockWithFramesOnly) {
    auto head = std::make_shared<Generator>(10);
    auto sink = std::make_shared<MarkingSink>();
    VisualizationWrapper tap;
    tap.SetOutputFormat(kStereo);
    tap.SetSink(sink);
    // SetSink gives the sink the wrapper's output format at once.
    EXPECT_EQ(sink->GetOutputFormat(), kStereo);
    tap.SetSource(head);
    KoSoundDataPtr b = tap.Read(8);
    EXPECT_EQ(b->frameCount, 8);
    EXPECT_FALSE(b->discontinuity);  // the sink marked its own copy; the chain's block goes on as it was
    tap.Read(8);
    EXPECT_EQ(sink->seen, 2);
    KoSoundDataPtr end = tap.Read(8);
    EXPECT_EQ(end->frameCount, 0);
    // The end block with zero frames is not shown to the sink.
    EXPECT_EQ(sink->seen, 2);

    tap.SetSource(KoSampleSource([](int32_t) { return MakeInvalidSoundData(); }));
    EXPECT_FALSE(tap.Read(8)->valid);
    // An invalid block passes through to the caller without reaching the sink.
    EXPECT_EQ(sink->seen, 2);

    tap.SetOutputFormat(kMono);
    // A change to another format the sink can take is passed on to the sink.
    EXPECT_EQ(sink->GetOutputFormat(), kMono);
    // Another format reaches a sink only through the installed conversion; without one it sees nothing.
    const WAVEFORMATEXTENSIBLE floats = MakeWaveFormat(44100, 2, 32, false);
    tap.SetOutputFormat(floats);
    EXPECT_EQ(tap.GetSinkFormat(), kStereo);
    EXPECT_EQ(sink->GetOutputFormat(), kStereo);
    tap.SetSource(KoSampleSource([floats](int32_t n) {
        KoSoundDataPtr block = CreateSampleBufferForFormat(n, floats);
        block->frameCount = n;
        return block;
    }));
    EXPECT_EQ(tap.Read(8)->frameCount, 8);
    // The float blocks pass through with all 8 frames, yet the sink's count stays at 2.
    EXPECT_EQ(sink->seen, 2);
}

}  // namespace
