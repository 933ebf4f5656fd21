// The SDL2 back-end on SDL's dummy driver: the device pulls the buffer on its own thread
// (notifications fire), and once Stop returns it no longer reads it. Every layout the
// sound layer knows opens, the ones SDL has no format for included. On SDL's disk driver,
// what SDL is given is the buffer's samples bit for bit in the layouts SDL takes, and
// exactly widened in the others.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(SdlBackend, SdlGetsTheSamplesInItsOwnLayout) {
    testsupport::ScratchDir dir;
    struct Case {
        Format format;
        Format device;
    } cases[] = {
        {{44100, 2, 16, 16, false, 3}, {44100, 2, 16, 16, false, 3}},
        {{48000, 1, 32, 32, true, 4}, {48000, 1, 32, 32, true, 4}},
        {{96000, 2, 32, 24, false, 3}, {96000, 2, 32, 32, false, 3}},
        {{8000, 1, 8, 8, false, 4}, {8000, 1, 16, 16, false, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format.containerBits) + "/" + std::to_string(c.format.validBits));
        const std::string file = (dir / ("out" + std::to_string(c.format.sampleRate) + ".raw")).string();
        std::string written;
        std::vector<uint8_t> ring;
        {
            testsupport::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
            testsupport::ScopedEnv output("SDL_DISKAUDIOFILE", file);
            testsupport::ScopedEnv delay("SDL_DISKAUDIODELAY", "0");
            // A ramp of bytes, so that every sample differs and a lost or moved bit shows.
            auto buffer = LoopBuffer::Create(c.format, c.format.BlockAlign() * 3000, CreateSdlBackend());
            ASSERT_TRUE(buffer);
            LockedRegion first, second;
            ASSERT_TRUE(buffer->Lock(0, buffer->Size(), first, second));
            for (uint32_t i = 0; i < first.bytes; ++i) first.data[i] = static_cast<uint8_t>(i * 7 + i / 251);
            ASSERT_TRUE(buffer->Unlock(first, first.bytes, second, 0));
            ring.assign(first.data, first.data + first.bytes);
            platform::Event played(true);
            ASSERT_TRUE(buffer->SetNotificationPositions({{buffer->Size() - 1, &played}}));
            ASSERT_TRUE(buffer->Play());
            ASSERT_TRUE(played.Wait(5000)) << "the device never played the whole buffer";
            ASSERT_TRUE(buffer->Stop());
        }  // the device closes its file
        written = testsupport::ReadAll(file);
        const size_t frames = ring.size() / c.format.BlockAlign();
        std::vector<uint8_t> want(frames * c.device.BlockAlign());
        ToDeviceLayout(ring.data(), frames, c.format, want.data());
        if (c.format == c.device) {
            EXPECT_EQ(want, ring);
        }
        // SDL writes silence while the device is paused: the buffer's pass comes after it.
        EXPECT_NE(written.find(std::string(want.begin(), want.end())), std::string::npos)
            << "written " << written.size() << " bytes";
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
