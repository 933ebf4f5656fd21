/*
 * Checks the byte layout of a stored provider format record: the codec id as four little-endian
 * bytes, then the wave format bytes from WaveFormatToBytes, then the codec's settings bytes.
 * Parsing needs at least one settings byte, leaves the record untouched when it fails, and does
 * not validate the wave format.
 */
#include "providers/provider_format.h"

#include <gtest/gtest.h>

namespace {

// Copies the fixed-size wave format bytes into a byte string so they can be compared.
KoByteString FormatBytes(const WAVEFORMATEXTENSIBLE& f) {
    const WaveFormatBytes b = WaveFormatToBytes(f);
    return {b.begin(), b.end()};
}

TEST(ProviderFormat, GoldenBytes) {
    const WAVEFORMATEXTENSIBLE format = MakeWaveFormat(44100, 2, 16, true);
    KoProviderFormat record;
    record.codecId = kCodecMusepack;  // 0xBEEF3004
    record.format = format;
    record.settings = {0x00, 0x00, 0xA0, 0x40};

    // The codec id 0xBEEF3004 is written low byte first.
    KoByteString expected = {0x04, 0x30, 0xEF, 0xBE};
    const KoByteString formatBytes = FormatBytes(format);
    expected.insert(expected.end(), formatBytes.begin(), formatBytes.end());
    expected.insert(expected.end(), {0x00, 0x00, 0xA0, 0x40});

    const KoByteString bytes = SerializeProviderFormat(record);
    // The id and the settings take 4 bytes each, so the wave format accounts for the other 40 of
    // the 48.
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(bytes, expected);

    KoProviderFormat parsed;
    ASSERT_TRUE(ParseProviderFormat(bytes, parsed));
    EXPECT_EQ(parsed, record);
}

// 44 bytes hold the id and format with no settings byte, so parsing fails and keeps the record.
// One more byte is enough: the settings become that byte, and the filler gives the id 0xABABABAB.
TEST(ProviderFormat, FortyFourBytesAreRefusedFortyFiveAccepted) {
    KoProviderFormat original;
    original.codecId = kCodecWavPcm;
    original.settings = {1, 2, 3};
    KoByteString bytes(44, 0xAB);

    KoProviderFormat record = original;
    EXPECT_FALSE(ParseProviderFormat(bytes, record));
    EXPECT_EQ(record, original);
    EXPECT_FALSE(ParseProviderFormat(KoByteString{}, record));
    EXPECT_EQ(record, original);

    bytes.push_back(0x5A);
    ASSERT_TRUE(ParseProviderFormat(bytes, record));
    EXPECT_EQ(record.codecId, 0xABABABABu);
    EXPECT_EQ(record.settings, KoByteString{0x5A});
}

// 01 0E EF BE is read little-endian as the extensible WAV codec id, and the all-zero format after
// it is taken as it is, with no validity check.
TEST(ProviderFormat, ZeroFormatParsesWithoutChecks) {
    KoByteString bytes = {0x01, 0x0E, 0xEF, 0xBE};
    bytes.resize(45, 0);
    KoProviderFormat record;
    ASSERT_TRUE(ParseProviderFormat(bytes, record));
    EXPECT_EQ(record.codecId, kCodecWavExtensible);
    EXPECT_EQ(record.format.formatTag, 0);
    EXPECT_FALSE(IsFormatSet(record.format));
}

// A record with default settings serialises to 45 bytes and reads back with the single settings
// byte 0.
TEST(ProviderFormat, RecordWithoutSettingsStillReadsBack) {
    KoProviderFormat record;
    record.codecId = kCodecRawPcm;
    record.format = MakeWaveFormat(48000, 1, 24, true);
    const KoByteString bytes = SerializeProviderFormat(record);
    ASSERT_EQ(bytes.size(), 45u);
    KoProviderFormat parsed;
    ASSERT_TRUE(ParseProviderFormat(bytes, parsed));
    EXPECT_EQ(parsed.codecId, kCodecRawPcm);
    EXPECT_EQ(parsed.format, record.format);
    EXPECT_EQ(parsed.settings, KoByteString{0});
}

// The parameter is stored as four little-endian bytes: 3000 is 0x0BB8, giving B8 0B 00 00. Without
// a parameter the settings are empty.
TEST(ProviderFormat, MakeWithOneParameter) {
    const uint32_t value = 3000;
    const WAVEFORMATEXTENSIBLE format = MakeWaveFormat(44100, 2, 16, true);
    KoProviderFormatPtr record = MakeProviderFormat(kCodecApe, format, &value);
    EXPECT_EQ(record->codecId, 0xBEEF1011u);
    EXPECT_EQ(record->format, format);
    EXPECT_EQ(record->settings, (KoByteString{0xB8, 0x0B, 0x00, 0x00}));
    EXPECT_TRUE(MakeProviderFormat(kCodecApe, format, nullptr)->settings.empty());
    KoProviderFormat fresh;
    EXPECT_EQ(fresh.codecId, kCodecNone);
    EXPECT_FALSE(IsFormatSet(fresh.format));
}

}  // namespace
