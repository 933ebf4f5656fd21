/*
 * Tests building, serialising, validating and comparing extensible wave format records. Golden
 * byte arrays fix the serialised layout of one integer and one float format, and reading them back
 * must give the same record. A table of single changes to a 44100 Hz stereo 16-bit format maps out
 * what IsValidWaveFormat accepts. The last test shows how WaveFormatEquals treats the extension
 * part.
 */
#include "providers/audio_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Copies the serialised bytes into a vector so EXPECT_EQ can compare them and print both arrays on
// failure.
std::vector<uint8_t> Bytes(const WAVEFORMATEXTENSIBLE& f) {
    const WaveFormatBytes b = WaveFormatToBytes(f);
    return {b.begin(), b.end()};
}

TEST(AudioFormat, GoldenBytesOfIntegerStereo) {
    const std::vector<uint8_t> expected = {0xFE, 0xFF, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1,
                                           0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x16, 0x00, 0x10, 0x00,
                                           0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    const WAVEFORMATEXTENSIBLE f = MakeWaveFormat(44100, 2, 16, true);
    EXPECT_EQ(Bytes(f), expected);
    EXPECT_TRUE(IsValidWaveFormat(f));
    // Reading the golden bytes must yield a record equal to the one built, so serialising and
    // reading agree.
    EXPECT_EQ(WaveFormatFromBytes(expected.data()), f);
}

TEST(AudioFormat, GoldenBytesOfFloatStereo) {
    const std::vector<uint8_t> expected = {0xFE, 0xFF, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x20, 0x62,
                                           0x05, 0x00, 0x08, 0x00, 0x20, 0x00, 0x16, 0x00, 0x20, 0x00,
                                           0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    const WAVEFORMATEXTENSIBLE f = MakeWaveFormat(44100, 2, 32, false);
    EXPECT_EQ(Bytes(f), expected);
    EXPECT_TRUE(IsFloatFormat(f));
    EXPECT_EQ(WaveFormatFromBytes(expected.data()), f);
}

TEST(AudioFormat, ChannelMasksForOneToEightChannels) {
    // One mask per channel count from 1 to 8, indexed by count minus one. Counts outside that
    // range give a zero mask.
    const uint32_t expected[] = {0x1, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    for (int ch = 1; ch <= 8; ++ch) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(ChannelMaskFor(ch), expected[ch - 1]);
        // MakeWaveFormat must store the same mask that ChannelMaskFor returns.
        EXPECT_EQ(MakeWaveFormat(48000, static_cast<uint16_t>(ch), 16, true).channelMask, expected[ch - 1]);
    }
    EXPECT_EQ(ChannelMaskFor(0), 0u);
    EXPECT_EQ(ChannelMaskFor(9), 0u);
}

TEST(AudioFormat, MakeRoundsValidBitsUpToContainer) {
    // 20 valid bits round up to a 24-bit container. blockAlign is 6 channels × 3 bytes = 18, and
    // avgBytesPerSec is 18 × 48000 = 864000.
    const WAVEFORMATEXTENSIBLE f = MakeWaveFormat(48000, 6, 20, true);
    EXPECT_EQ(f.bitsPerSample, 24);
    EXPECT_EQ(f.validBitsPerSample, 20);
    EXPECT_EQ(f.blockAlign, 18);
    EXPECT_EQ(f.avgBytesPerSec, 864000u);
    EXPECT_EQ(f.channelMask, 0x3Fu);
    EXPECT_TRUE(IsValidWaveFormat(f));
    // 12 bits round up to 16, the next whole byte.
    EXPECT_EQ(MakeWaveFormat(44100, 1, 12, true).bitsPerSample, 16);

    const WAVEFORMATEXTENSIBLE fl = MakeWaveFormat(96000, 2, 32, false);
    EXPECT_EQ(fl.subFormat, kSubFormatFloat);
    // Float 32-bit stereo gives 2 × 4 = 8 bytes per block.
    EXPECT_EQ(fl.blockAlign, 8);
}

// One validity case: a change applied to a freshly made format, and whether the result must be
// accepted.
struct ValidityCase {
    const char* name;
    void (*change)(WAVEFORMATEXTENSIBLE&);
    bool valid;
};

// Rates from 6000 to 192000 inclusive and 1 to 8 channels pass. Valid bits must lie between 1 and
// the container size, and the tag, extra size, block align and average rate must match what
// MakeWaveFormat writes.
const ValidityCase kValidity[] = {
    {"unchanged", [](WAVEFORMATEXTENSIBLE&) {}, true},
    {"rate 6000", [](WAVEFORMATEXTENSIBLE& f) { f = MakeWaveFormat(6000, 2, 16, true); }, true},
    {"rate 192000", [](WAVEFORMATEXTENSIBLE& f) { f = MakeWaveFormat(192000, 2, 16, true); }, true},
    {"rate 5999", [](WAVEFORMATEXTENSIBLE& f) { f = MakeWaveFormat(5999, 2, 16, true); }, false},
    {"rate 192001", [](WAVEFORMATEXTENSIBLE& f) { f = MakeWaveFormat(192001, 2, 16, true); }, false},
    {"0 channels", [](WAVEFORMATEXTENSIBLE& f) { f = MakeWaveFormat(44100, 0, 16, true); }, false},
    {"9 channels", [](WAVEFORMATEXTENSIBLE& f) { f = MakeWaveFormat(44100, 9, 16, true); }, false},
    {"valid bits above container", [](WAVEFORMATEXTENSIBLE& f) { f.validBitsPerSample = 17; }, false},
    {"valid bits 0", [](WAVEFORMATEXTENSIBLE& f) { f.validBitsPerSample = 0; }, false},
    {"format tag 1", [](WAVEFORMATEXTENSIBLE& f) { f.formatTag = 1; }, false},
    {"extra size 0", [](WAVEFORMATEXTENSIBLE& f) { f.extraSize = 0; }, false},
    {"block align off", [](WAVEFORMATEXTENSIBLE& f) { f.blockAlign = 5; }, false},
    {"average bytes off", [](WAVEFORMATEXTENSIBLE& f) { f.avgBytesPerSec += 1; }, false},
    {"24 in 32",
     [](WAVEFORMATEXTENSIBLE& f) {
         f = MakeWaveFormat(44100, 2, 32, true);
         f.validBitsPerSample = 24;
     },
     true},
    {"container 72 bits",
     [](WAVEFORMATEXTENSIBLE& f) {
         // The container size is checked on its own: 72 bits is refused even though 64 valid bits
         // fit inside it.
         f = MakeWaveFormat(44100, 1, 72, true);
         f.validBitsPerSample = 64;
     },
     false},
    {"mask and sub-format not examined",
     [](WAVEFORMATEXTENSIBLE& f) {
         // Zeroing the mask and the sub-format still leaves the record valid.
         f.channelMask = 0;
         f.subFormat = KoGuid{};
     },
     true},
};

TEST(AudioFormat, ValidityRules) {
    for (const auto& c : kValidity) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same 44100 Hz stereo 16-bit integer format, so each differs
        // from the others by its change alone.
        WAVEFORMATEXTENSIBLE f = MakeWaveFormat(44100, 2, 16, true);
        c.change(f);
        EXPECT_EQ(IsValidWaveFormat(f), c.valid);
    }
    // A null pointer is reported as invalid.
    EXPECT_FALSE(IsValidWaveFormat(nullptr));
}

TEST(AudioFormat, EqualsComparesTheWholeRecord) {
    const WAVEFORMATEXTENSIBLE a = MakeWaveFormat(44100, 2, 16, true);
    WAVEFORMATEXTENSIBLE b = a;
    EXPECT_TRUE(WaveFormatEquals(&a, &b));
    // Null on either side compares unequal.
    EXPECT_FALSE(WaveFormatEquals(&a, nullptr));
    EXPECT_FALSE(WaveFormatEquals(nullptr, &b));
    b.channelMask = 0x4;
    EXPECT_FALSE(WaveFormatEquals(&a, &b));
    b = a;
    // Setting extraSize to 0 on one side only makes the records differ.
    b.extraSize = 0;
    EXPECT_FALSE(WaveFormatEquals(&a, &b));
    // With no extension only the first 18 bytes count.
    WAVEFORMATEXTENSIBLE c = b;
    // Only the mask differs, and it lies past those 18 bytes, so b and c compare equal.
    c.channelMask = 0x4;
    EXPECT_TRUE(WaveFormatEquals(&b, &c));
}

}  // namespace
