// The looping output buffer driven by the manual clock: written bytes come out in order
// and loop, notifications fire exactly when their byte has played, Stop keeps the play
// position, the volume applies to what is heard only, and the locking rules hold.
#include <cstring>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sound/loop_buffer.h"
#include "platform/sound/test_devices.h"

using namespace platform::sound;

namespace {

// Sizes in these tests are counted in this format's 4-byte frames. A 400-byte ring holds 100
// frames, and Advance(n) returns 4n bytes.
const Format kStereo16{48000, 2, 16, 16, false, 3};  // 4 bytes a frame

// Each test gets its own ManualClock. The buffer's device comes from the clock's factory, so the
// test decides when bytes play and can see what was written.
class LoopBufferTest : public ::testing::Test {
protected:
    std::unique_ptr<LoopBuffer> Make(uint32_t bytes, const Format& format = kStereo16) {
        return LoopBuffer::Create(format, bytes, clock_->Factory()());
    }

    // Writes a byte ramp over the whole ring.
    static std::vector<uint8_t> FillRamp(LoopBuffer& buffer) {
        // A lock of the whole ring from offset 0 puts every byte in the first region, so only that
        // region is filled and the second is unlocked with 0 bytes.
        LockedRegion a, b;
        EXPECT_TRUE(buffer.Lock(0, buffer.Size(), a, b));
        std::vector<uint8_t> ramp(buffer.Size());
        // The ramp starts at 1 and wraps at 256 because it is uint8_t, so values repeat within a
        // 400-byte ring; the tests compare by index.
        std::iota(ramp.begin(), ramp.end(), uint8_t{1});
        std::copy(ramp.begin(), ramp.end(), a.data);
        EXPECT_TRUE(buffer.Unlock(a, a.bytes, b, 0));
        return ramp;
    }

    std::shared_ptr<ManualClock> clock_ = ManualClock::Create();
};

}  // namespace

TEST_F(LoopBufferTest, SizeIsWholeFramesAndStartsSilent) {
    // Sizes round down to whole frames: 4801 and 4803 both give 4800. A size of 0 rounds up to one
    // 4-byte frame. In the 8-bit mono format one byte is a frame, and an untouched buffer plays
    // 0x80. A 12-bit format and a null device are both refused.
    EXPECT_EQ(Make(4801)->Size(), 4800u);
    EXPECT_EQ(Make(0)->Size(), 4u);
    EXPECT_EQ(Make(4803)->Size(), 4800u);
    auto eight = Make(10, Format{8000, 1, 8, 8, false, 4});
    ASSERT_TRUE(eight);
    ASSERT_TRUE(eight->Play());
    EXPECT_EQ(clock_->Advance(10), std::vector<uint8_t>(10, 0x80));
    EXPECT_FALSE(Make(400, Format{48000, 2, 12, 12, false, 3}));
    EXPECT_FALSE(LoopBuffer::Create(kStereo16, 400, nullptr));
}

TEST_F(LoopBufferTest, PlaysWhatWasWrittenAndLoops) {
    auto buffer = Make(400);
    const auto ramp = FillRamp(*buffer);
    EXPECT_TRUE(clock_->Advance(10).empty()) << "a stopped buffer must not move";
    ASSERT_TRUE(buffer->Play());
    std::vector<uint8_t> heard;
    for (int i = 0; i < 3; ++i) {
        // Three passes give 840 bytes, wrapping the 400-byte ring twice. The play position ends at
        // 840 mod 400 = 40.
        auto part = clock_->Advance(70);  // 280 bytes: parts straddle the end of the ring
        heard.insert(heard.end(), part.begin(), part.end());
    }
    ASSERT_EQ(heard.size(), 840u);
    for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], ramp[i % 400]) << i;
    EXPECT_EQ(buffer->GetPlayPosition(), 840u % 400u);
}

TEST_F(LoopBufferTest, NotificationFiresOnceItsBytePlayed) {
    auto buffer = Make(400);
    platform::Event first(true), last(true);
    // Positions are byte offsets. An event fires once the frame holding its byte has played: 49
    // frames cover bytes 0..195, and the 50th plays 196..199, reaching 199. The events are
    // manual-reset, so each stays set until its Reset.
    ASSERT_TRUE(buffer->SetNotificationPositions({{199, &first}, {399, &last}}));
    ASSERT_TRUE(buffer->Play());
    EXPECT_FALSE(buffer->SetNotificationPositions({})) << "refused while playing";
    clock_->Advance(49);  // bytes 0..195
    EXPECT_FALSE(first.Wait(0));
    clock_->Advance(1);  // bytes 196..199
    EXPECT_TRUE(first.Wait(0));
    EXPECT_FALSE(last.Wait(0));
    first.Reset();
    clock_->Advance(50);  // bytes 200..399, back to 0
    EXPECT_EQ(buffer->GetPlayPosition(), 0u);
    EXPECT_TRUE(last.Wait(0));
    EXPECT_FALSE(first.Wait(0));
    last.Reset();
    // 100 frames are exactly one 400-byte pass, so both positions are crossed again.
    clock_->Advance(100);  // one whole pass passes both
    EXPECT_TRUE(first.Wait(0));
    EXPECT_TRUE(last.Wait(0));
}

TEST_F(LoopBufferTest, StopKeepsThePlayPosition) {
    auto buffer = Make(400);
    const auto ramp = FillRamp(*buffer);
    ASSERT_TRUE(buffer->Play());
    clock_->Advance(25);
    ASSERT_TRUE(buffer->Stop());
    EXPECT_TRUE(buffer->Stop()) << "stopping a stopped buffer succeeds";
    EXPECT_FALSE(buffer->IsPlaying());
    EXPECT_TRUE(clock_->Advance(25).empty());
    // 25 frames are 100 bytes. Stop keeps that position, and Play resumes from byte 100; calling
    // Play on a buffer already playing also succeeds.
    EXPECT_EQ(buffer->GetPlayPosition(), 100u);
    ASSERT_TRUE(buffer->Play());
    EXPECT_TRUE(buffer->Play());
    auto part = clock_->Advance(1);
    EXPECT_EQ(part, std::vector<uint8_t>(ramp.begin() + 100, ramp.begin() + 104));
}

TEST_F(LoopBufferTest, VolumeAppliesToWhatIsHeardOnly) {
    auto buffer = Make(8);
    LockedRegion a, b;
    ASSERT_TRUE(buffer->Lock(0, 8, a, b));
    const int16_t samples[4] = {1000, -1000, 32767, -32768};
    std::memcpy(a.data, samples, 8);
    ASSERT_TRUE(buffer->Unlock(a, 8, b, 0));
    // At -2000 the heard samples are scaled to a tenth with rounding: 1000 gives 100, 32767 gives
    // 3277 and -32768 gives -3277. Volumes are clamped to the range -10000..0.
    buffer->SetVolume(-2000);
    EXPECT_EQ(buffer->GetVolume(), -2000);
    ASSERT_TRUE(buffer->Play());
    auto heard = clock_->Advance(2);
    int16_t out[4];
    std::memcpy(out, heard.data(), 8);
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[1], -100);
    EXPECT_EQ(out[2], 3277);
    EXPECT_EQ(out[3], -3277);
    buffer->SetVolume(0);
    heard = clock_->Advance(2);
    // The 8-byte ring has looped, so this pass plays the same stored samples at full volume.
    EXPECT_EQ(std::memcmp(heard.data(), samples, 8), 0) << "the ring itself was not scaled";
    buffer->SetVolume(123);
    EXPECT_EQ(buffer->GetVolume(), 0);
    buffer->SetVolume(-12345);
    EXPECT_EQ(buffer->GetVolume(), -10000);
}

TEST_F(LoopBufferTest, LockSplitsAtTheEndAndUnlockChecksRegions) {
    auto buffer = Make(400);
    LockedRegion a, b;
    // Lock(300, 200) on a 400-byte ring yields 100 bytes from offset 300, then 100 bytes from the
    // start. b.data + 300 == a.data shows both regions lie in one ring.
    ASSERT_TRUE(buffer->Lock(300, 200, a, b));
    EXPECT_EQ(a.bytes, 100u);
    EXPECT_EQ(b.bytes, 100u);
    EXPECT_EQ(b.data + 300, a.data);
    EXPECT_TRUE(buffer->Unlock(a, 100, b, 100));
    // Unlock refuses a count larger than its locked region, and a region that does not point into
    // the ring.
    EXPECT_FALSE(buffer->Unlock(a, 101, b, 0));
    LockedRegion foreign{reinterpret_cast<uint8_t*>(&a), 4};
    EXPECT_FALSE(buffer->Unlock(foreign, 4, b, 0));
    ASSERT_TRUE(buffer->Lock(0, 400, a, b));
    EXPECT_EQ(a.bytes, 400u);
    EXPECT_EQ(b.bytes, 0u);
    // An offset equal to the size, or a length beyond it, is refused. So is a notification at
    // offset 400 or one with a null event.
    EXPECT_FALSE(buffer->Lock(400, 4, a, b));
    EXPECT_FALSE(buffer->Lock(0, 404, a, b));
    platform::Event e;
    EXPECT_FALSE(buffer->SetNotificationPositions({{400, &e}}));
    EXPECT_FALSE(buffer->SetNotificationPositions({{0, nullptr}}));
}

TEST_F(LoopBufferTest, WritesAreAnnouncedToTheDevice) {
    auto buffer = Make(400);
    EXPECT_EQ(clock_->WriteCount(), 0u);
    LockedRegion a, b;
    ASSERT_TRUE(buffer->Lock(0, 8, a, b));
    ASSERT_TRUE(buffer->Unlock(a, 8, b, 0));
    // Each Unlock that commits bytes counts one write and sets the clock's auto-reset Written
    // event. Destroying the buffer detaches its device from the clock.
    EXPECT_EQ(clock_->WriteCount(), 1u);
    EXPECT_TRUE(clock_->Written().Wait(0));
    EXPECT_FALSE(clock_->Written().Wait(0)) << "auto-reset";
    EXPECT_TRUE(clock_->HasDevice());
    buffer.reset();
    EXPECT_FALSE(clock_->HasDevice());
}
