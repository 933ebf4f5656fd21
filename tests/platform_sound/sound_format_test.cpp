// The sample helpers of the sound layer: which layouts a device takes, the gain of a
// volume in hundredths of a decibel applied with rounding and saturation per layout, the
// silence of each layout and the layout SDL is fed.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sound/sound.h"

using platform::sound::Format;

namespace {

// Builds an integer layout at 48000 Hz with the last field zero; the valid bits may be fewer than
// the container bits, and the channel count defaults to one.
Format Int(uint16_t container, uint16_t valid, uint16_t channels = 1) {
    return Format{48000, channels, container, valid, false, 0};
}
// Builds a float layout: the valid bits equal the container bits and the float flag is set.
Format Float(uint16_t container, uint16_t channels = 1) {
    return Format{48000, channels, container, container, true, 0};
}

// Each int is cut to its low byte, so the tables can write samples byte by byte in little-endian
// order.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

}  // namespace

// The rejected cases differ from an accepted one in one field each: zero or nine channels, valid
// bits above the container or zero, a 12-bit container, 64-bit integers, a 16-bit float, or a rate
// of 999 or 768001 Hz.
TEST(SoundFormat, SupportedLayouts) {
    struct Case {
        Format format;
        bool supported;
    } cases[] = {
        {Int(8, 8), true},
        {Int(16, 16, 2), true},
        {Int(24, 24, 6), true},
        {Int(32, 24, 8), true},
        {Int(32, 32), true},
        {Float(32, 2), true},
        {Float(64), true},
        {Int(16, 16, 0), false},
        {Int(16, 16, 9), false},
        {Int(16, 17), false},
        {Int(16, 0), false},
        {Int(12, 12), false},
        {Int(64, 64), false},
        {Format{48000, 1, 16, 16, true, 0}, false},
        {Format{999, 1, 16, 16, false, 0}, false},
        {Format{768001, 1, 16, 16, false, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::sound::IsSupported(c.format), c.supported)
            << c.format.containerBits << "/" << c.format.validBits << " x" << c.format.channels;
    }
}

// The volume is in hundredths of a decibel. -2000 is -20 dB, a gain of exactly 0.1. -602 is about
// half. -10000 and anything lower give silence, and a positive volume is held at a gain of 1.
TEST(SoundFormat, GainOfVolume) {
    EXPECT_EQ(platform::sound::GainOf(0), 1.0);
    EXPECT_EQ(platform::sound::GainOf(-10000), 0.0);
    EXPECT_EQ(platform::sound::GainOf(-20000), 0.0);
    EXPECT_EQ(platform::sound::GainOf(700), 1.0);
    EXPECT_NEAR(platform::sound::GainOf(-602), 0.5, 0.0005);
    EXPECT_NEAR(platform::sound::GainOf(-2000), 0.1, 1e-12);
}

// Each result is rounded to the nearest integer and kept within the signed range of the valid
// bits. 8-bit samples are unsigned around 128, so for -602, 255 is +127, which becomes +64, giving
// 192.
TEST(SoundFormat, VolumeRoundsAndSaturatesPerLayout) {
    struct Case {
        Format format;
        std::vector<uint8_t> in;
        int32_t hundredths;
        std::vector<uint8_t> out;
    } cases[] = {
        // 8-bit unsigned: 255 is +127, 0 is -128; half of each around 128.
        {Int(8, 8), Bytes({255, 0, 128, 129}), -602, Bytes({128 + 64, 128 - 64, 128, 129})},
        // 16-bit: 1000 * 0.1 = 100; -32768 * 0.1 = -3276.8 -> -3277.
        {Int(16, 16), Bytes({0xE8, 0x03, 0x00, 0x80}), -2000, Bytes({100, 0, 0x33, 0xF3})},
        // Packed 24-bit: 0x7FFFFF * 0.1 = 838860.7 -> 838861 = 0x0CCCCD.
        {Int(24, 24), Bytes({0xFF, 0xFF, 0x7F}), -2000, Bytes({0xCD, 0xCC, 0x0C})},
        // 24 valid bits in 32: -8388608 * 0.1 -> -838861, sign-extended into the top byte.
        {Int(32, 24), Bytes({0x00, 0x00, 0x80, 0xFF}), -2000, Bytes({0x33, 0x33, 0xF3, 0xFF})},
        // Silence at the minimum volume, also for 8-bit.
        {Int(8, 8), Bytes({255, 3}), -10000, Bytes({128, 128})},
        {Int(16, 16), Bytes({0xFF, 0x7F}), -10000, Bytes({0, 0})},
        // Full volume leaves every byte alone.
        {Int(32, 32), Bytes({1, 2, 3, 4}), 0, Bytes({1, 2, 3, 4})},
    };
    // The input is copied, so the case table stays as it is while the copy is scaled in place.
    for (auto& c : cases) {
        std::vector<uint8_t> data = c.in;
        platform::sound::ApplyVolume(data.data(), data.size(), c.format, c.hundredths);
        EXPECT_EQ(data, c.out) << c.format.containerBits << "/" << c.format.validBits << " at "
                               << c.hundredths;
    }
}

TEST(SoundFormat, FloatVolumeScales) {
    float f[2] = {1.0f, -0.5f};
    // sizeof f is 8 bytes, so both floats are scaled: 1.0 becomes 0.1 and -0.5 becomes -0.05.
    platform::sound::ApplyVolume(reinterpret_cast<uint8_t*>(f), sizeof f, Float(32), -2000);
    EXPECT_FLOAT_EQ(f[0], 0.1f);
    EXPECT_FLOAT_EQ(f[1], -0.05f);
    double d = 0.25;
    platform::sound::ApplyVolume(reinterpret_cast<uint8_t*>(&d), sizeof d, Float(64), -10000);
    EXPECT_EQ(d, 0.0);
}

// The same buffer is filled twice. The second fill turns every 0x80 into 0, which shows that each
// byte is written.
TEST(SoundFormat, SilencePerLayout) {
    std::vector<uint8_t> data(6, 0x55);
    platform::sound::FillSilence(data.data(), data.size(), Int(8, 8));
    EXPECT_EQ(data, std::vector<uint8_t>(6, 0x80));
    platform::sound::FillSilence(data.data(), data.size(), Int(16, 16));
    EXPECT_EQ(data, std::vector<uint8_t>(6, 0));
}

// Narrower integers are shifted left by the container bits minus the valid bits after sign
// extension. For 32/20, 1 becomes 1 << 12 = 4096. Unsigned 8-bit becomes (x - 128) << 8, so 255
// gives 127 * 256 = 32512.
TEST(SoundFormat, DeviceLayoutHoldsEverySampleExactly) {
    struct Case {
        Format format;
        Format device;
        std::vector<uint8_t> in;
        std::vector<int64_t> out;  // device samples (floats compared as float values)
    } cases[] = {
        // The three layouts SDL takes stay as they are.
        {Int(16, 16), Int(16, 16), Bytes({0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF}), {-32768, 32767, -1}},
        {Int(32, 32),
         Int(32, 32),
         Bytes({0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00}),
         {-2147483648LL, 1}},
        // Narrower integers move to the top of 16 or 32 bits.
        {Int(8, 8), Int(16, 16), Bytes({0, 128, 255, 127}), {-32768, 0, 32512, -256}},
        {Int(16, 12), Int(16, 16), Bytes({0xFF, 0xFF, 0xFF, 0x07}), {-16, 32752}},
        {Int(24, 24),
         Int(32, 32),
         Bytes({0x00, 0x00, 0xC0, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}),
         {-1073741824, 2147483392, -256}},
        {Int(32, 24),
         Int(32, 32),
         Bytes({0x00, 0x00, 0x40, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0xFF}),
         {1073741824, -256, -2147483648LL}},
        {Int(32, 20), Int(32, 32), Bytes({0x01, 0x00, 0x00, 0x00}), {4096}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format.containerBits) + "/" + std::to_string(c.format.validBits));
        EXPECT_EQ(platform::sound::DeviceLayout(c.format), c.device);
        // The output holds one device container per expected sample. Every integer case is mono,
        // so samples and frames are the same count.
        std::vector<uint8_t> out(c.out.size() * c.device.containerBits / 8);
        platform::sound::ToDeviceLayout(c.in.data(), c.out.size(), c.format, out.data());
        // Each output sample is read back through memcpy into a signed 16- or 32-bit value, so the
        // top bit reads as the sign.
        for (size_t i = 0; i < c.out.size(); ++i) {
            int64_t v = 0;
            if (c.device.containerBits == 16) {
                int16_t s;
                std::memcpy(&s, &out[2 * i], 2);
                v = s;
            } else {
                int32_t s;
                std::memcpy(&s, &out[4 * i], 4);
                v = s;
            }
            EXPECT_EQ(v, c.out[i]) << i;
        }
    }
    // Floats stay; doubles become the nearest float.
    EXPECT_EQ(platform::sound::DeviceLayout(Float(32, 2)), Float(32, 2));
    // A 64-bit float layout maps to 32-bit floats with the same channel count and rate.
    EXPECT_EQ(platform::sound::DeviceLayout(Float(64, 2)), Float(32, 2));
    const double d[3] = {0.25, -1.0, 0.1};
    float f[3];
    // The count is one frame of three channels, so all three doubles are converted.
    platform::sound::ToDeviceLayout(reinterpret_cast<const uint8_t*>(d), 1, Float(64, 3),
                                    reinterpret_cast<uint8_t*>(f));
    EXPECT_EQ(f[0], 0.25f);
    EXPECT_EQ(f[1], -1.0f);
    // 0.1 has no exact double or float, so this checks that the double is rounded to the nearest
    // float.
    EXPECT_EQ(f[2], 0.1f);
}
