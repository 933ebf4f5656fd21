// The SDL2 back-end on SDL's dummy driver: the device pulls the buffer on its own thread
// (notifications fire), and once Stop returns it no longer reads it. Every layout the
// sound layer knows opens, the ones SDL has no format for included.
#include <gtest/gtest.h>

#include "platform/sound/loop_buffer.h"
#include "tests/support/test_support.h"

using namespace platform::sound;

TEST(SdlBackend, DummyDevicePullsTheBufferUntilStopped) {
    testsupport::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    const Format format{44100, 2, 16, 16, false, 3};
    auto buffer = LoopBuffer::Create(format, 4410 * 4, CreateSdlBackend());
    ASSERT_TRUE(buffer);
    platform::Event played(true);
    ASSERT_TRUE(buffer->SetNotificationPositions({{1999, &played}}));
    ASSERT_TRUE(buffer->Play());
    EXPECT_TRUE(played.Wait(5000)) << "the device never reached byte 1999";
    ASSERT_TRUE(buffer->Stop());
    const uint32_t stoppedAt = buffer->GetPlayPosition();
    EXPECT_EQ(stoppedAt % 4, 0u);
    played.Reset();
    EXPECT_FALSE(played.Wait(300)) << "a stopped device went on reading";
    EXPECT_EQ(buffer->GetPlayPosition(), stoppedAt);
}

TEST(SdlBackend, OpensEveryLayout) {
    testsupport::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    const Format formats[] = {
        {8000, 1, 8, 8, false, 4},   {48000, 6, 24, 24, false, 0x3F}, {96000, 2, 32, 24, false, 3},
        {44100, 8, 32, 32, true, 0}, {22050, 1, 64, 64, true, 4},
    };
    for (const auto& f : formats) {
        auto buffer = LoopBuffer::Create(f, f.BlockAlign() * 1000, CreateSdlBackend());
        ASSERT_TRUE(buffer) << f.containerBits << " x" << f.channels;
        EXPECT_TRUE(buffer->Play());
        EXPECT_TRUE(buffer->Stop());
    }
}

TEST(SdlBackend, DefaultFactoryIsSdlAndCanBeReplaced) {
    testsupport::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    bool asked = false;
    SetBackendFactory([&] {
        asked = true;
        return CreateSdlBackend();
    });
    EXPECT_TRUE(CreateBackend());
    EXPECT_TRUE(asked);
    SetBackendFactory({});
    EXPECT_TRUE(CreateBackend());
}
