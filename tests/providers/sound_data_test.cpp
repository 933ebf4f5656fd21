/*
 * Checks the three sample-block factories. CreateSampleBuffer allocates planes filled with
 * silence. CreateSampleBufferForOverwrite sizes each plane for one channel's samples.
 * CreateSampleBufferForFormat takes the channel count and container width from a wave format. Each
 * factory returns a null pointer when the frame count, channel count or sample width is refused,
 * or when the byte size would not fit.
 */
#include "providers/sound_data.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Compares each of the plane's planeBytes bytes with value, so the plane must exist when
// planeBytes is above 0.
bool AllBytes(const KoSoundData& b, int plane, uint8_t value) {
    return std::all_of(b.planes[plane].get(), b.planes[plane].get() + b.planeBytes,
                       [value](uint8_t x) { return x == value; });
}

TEST(SoundData, CreatesSilentPlanesSizedForTheBlock) {
    KoSoundDataPtr b = CreateSampleBuffer(1024, 2, 2);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->frameCapacity, 1024);
    EXPECT_EQ(b->frameCount, 0);
    EXPECT_TRUE(b->valid);
    EXPECT_FALSE(b->discontinuity);
    // Here planeBytes is 1024 frames x 2 channels x 2 bytes = 4096, and each allocated plane is
    // that large.
    EXPECT_EQ(b->planeBytes, 4096);
    EXPECT_TRUE(AllBytes(*b, 0, 0));
    EXPECT_TRUE(AllBytes(*b, 1, 0));
    // Planes past the requested channel count stay null.
    for (int c = 2; c < kMaxChannels; ++c) EXPECT_FALSE(b->planes[c]);
}

TEST(SoundData, EightBitPlanesHoldUnsignedSilence) {
    KoSoundDataPtr b = CreateSampleBuffer(10, 1, 1);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->planeBytes, 10);
    // One-byte samples are unsigned, so silence is the midpoint 0x80 rather than 0.
    EXPECT_TRUE(AllBytes(*b, 0, 0x80));
}

TEST(SoundData, ZeroFramesIsAValidEmptyBlock) {
    KoSoundDataPtr b = CreateSampleBuffer(0, 2, 4);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->valid);
    EXPECT_EQ(b->planeBytes, 0);
    // Even with no frames, a plane is allocated for each channel.
    EXPECT_TRUE(b->planes[0] && b->planes[1]);
}

// Both ways of making a block keep the same limits.
TEST(SoundData, RefusesArgumentsOutsideTheLimits) {
    // The arguments are frames, channels and bytes per sample. Widths of 1, 2, 3, 4 and 8 bytes
    // and up to 8 channels pass; 0, 5 or 16 bytes, 0 or 9 channels and negative frames are
    // refused.
    for (auto create : {&CreateSampleBuffer, &CreateSampleBufferForOverwrite}) {
        EXPECT_FALSE(create(5, 2, 5));
        EXPECT_FALSE(create(5, 2, 0));
        EXPECT_FALSE(create(5, 2, 16));
        EXPECT_FALSE(create(5, 0, 2));
        EXPECT_FALSE(create(5, 9, 2));
        EXPECT_FALSE(create(-1, 2, 2));
        for (int bytes : {1, 2, 3, 4, 8}) EXPECT_TRUE(create(4, 8, bytes));
    }
}

TEST(SoundData, RefusesSizesThatDoNotFitInsteadOfWrapping) {
    // 2^28 frames x 8 channels x 8 bytes would wrap to 0 in 32 bits.
    EXPECT_FALSE(CreateSampleBuffer(1 << 28, 8, 8));
    EXPECT_FALSE(CreateSampleBuffer(0x7FFFFFFF, 2, 2));
    // For overwrite a plane is 2^29 x 8 = 2^32 bytes, which would also wrap to 0 in 32 bits.
    EXPECT_FALSE(CreateSampleBufferForOverwrite(1 << 29, 2, 8));
}

// A block that its maker fills whole holds one channel's samples per plane.
TEST(SoundData, BlocksForOverwriteHoldOnePlaneOfSamplesEach) {
    KoSoundDataPtr b = CreateSampleBufferForOverwrite(1024, 6, 3);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->frameCapacity, 1024);
    EXPECT_EQ(b->frameCount, 0);
    EXPECT_TRUE(b->valid);
    // Unlike CreateSampleBuffer, a plane here is frames x bytes only: 1024 x 3 = 3072.
    EXPECT_EQ(b->planeBytes, 1024 * 3);
    EXPECT_TRUE(b->planes[5]);
    EXPECT_FALSE(b->planes[6]);
}

TEST(SoundData, ForFormatUsesChannelsAndContainerBytes) {
    KoSoundDataPtr b = CreateSampleBufferForFormat(100, MakeWaveFormat(44100, 6, 24, true));
    ASSERT_TRUE(b);
    // A 24-bit format uses 3-byte containers, so 100 x 6 x 3 = 1800 bytes per plane.
    EXPECT_EQ(b->planeBytes, 100 * 6 * 3);
    EXPECT_TRUE(b->planes[5]);
    EXPECT_FALSE(b->planes[6]);
    EXPECT_FALSE(CreateSampleBufferForFormat(100, WAVEFORMATEXTENSIBLE{}));
    // 40 bits would need 5-byte samples, a width the factories refuse.
    WAVEFORMATEXTENSIBLE odd = MakeWaveFormat(44100, 2, 40, true);
    EXPECT_FALSE(CreateSampleBufferForFormat(100, odd));
}

}  // namespace
