// The capture device plays at its own pace on its own thread and records every byte heard,
// in order and without gaps; pausing it stops the recording.
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sound/loop_buffer.h"
#include "platform/sound/test_devices.h"

using namespace platform::sound;

TEST(Capture, RecordsTheLoopInOrder) {
    auto capture = Capture::Create(8.0);
    // 80 frames of 2 bytes make 160 bytes a period, which is why the check below asks for
    // multiples of 160.
    const Format format{8000, 1, 16, 16, false, 4};  // 80 frames a period
    auto buffer = LoopBuffer::Create(format, 2000, capture->Factory()());
    ASSERT_TRUE(buffer);
    LockedRegion a, b;
    ASSERT_TRUE(buffer->Lock(0, 2000, a, b));
    std::vector<uint8_t> ramp(2000);
    // The uint8_t counter wraps every 256 bytes. 2000 is no multiple of 256, so a skipped or
    // repeated stretch of the loop breaks the match at index i % 2000.
    std::iota(ramp.begin(), ramp.end(), uint8_t{0});
    std::copy(ramp.begin(), ramp.end(), a.data);
    ASSERT_TRUE(buffer->Unlock(a, 2000, b, 0));
    ASSERT_TRUE(buffer->Play());
    // The first argument is a byte count and the second a time limit in milliseconds. 5000 bytes
    // is more than two passes of the 2000-byte loop.
    ASSERT_TRUE(capture->WaitHeard(5000, 10000));
    ASSERT_TRUE(buffer->Stop());
    const auto heard = capture->Heard();
    EXPECT_EQ(capture->GetFormat(), format);
    ASSERT_GE(heard.size(), 5000u);
    EXPECT_EQ(heard.size() % 160, 0u) << "whole periods";
    for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], ramp[i % 2000]) << i;
    // The play position is the byte count heard modulo the loop size, so the buffer's position
    // matches exactly what the device took.
    EXPECT_EQ(buffer->GetPlayPosition(), heard.size() % 2000);
    EXPECT_FALSE(capture->WaitHeard(heard.size() + 1, 200)) << "a paused device went on recording";
}

TEST(ManualClock, AdvancesOnlyARunningDevice) {
    auto clock = ManualClock::Create();
    // With no device created yet, advancing the clock plays nothing.
    EXPECT_TRUE(clock->Advance(4).empty());
    auto backend = clock->Factory()();
    auto buffer = LoopBuffer::Create(Format{8000, 2, 16, 16, false, 3}, 64, std::move(backend));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(clock->GetFormat().channels, 2);
    EXPECT_FALSE(clock->IsRunning());
    ASSERT_TRUE(buffer->Play());
    EXPECT_TRUE(clock->IsRunning());
    // Each frame is 4 bytes (2 channels of 16 bits), so 4 frames give 16 bytes.
    EXPECT_EQ(clock->Advance(4).size(), 16u);
}
