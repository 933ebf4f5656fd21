/*
 * Checks the koraw container through KorawProvider and KorawDecoder. A file is a 60-byte header,
 * then the extra bytes, then the samples XORed with kKorawScramble. The header holds a fixed
 * 8-byte opening, the 40-byte wave format, a 64-bit data length stored least significant byte
 * first, and a 32-bit extra length. Header and Scrambled build files by hand, so the tests can
 * compare the encoder's output byte for byte and can give the decoder malformed headers.
 */
#include "providers/koraw_provider.h"

#include <gtest/gtest.h>

#include "ape/ape_tag.h"
#include "pcm_file_helpers.h"
#include "providers/koraw_header.h"

namespace {

using pcmtest::W;
using testsupport::ReadAll;
using testsupport::WriteAll;

// Serializes a header with the given format, data length and extra length; the first test pins its
// size at 60 bytes.
std::string Header(const WAVEFORMATEXTENSIBLE& f, uint64_t data, int32_t extra) {
    KorawHeader h;
    h.format = f;
    h.dataLength = data;
    h.extraLength = extra;
    const auto b = SerializeKorawHeader(h);
    return std::string(b.begin(), b.end());
}

// XOR with the same byte both scrambles and unscrambles, so the expected file bytes are built the
// same way the decoder undoes them.
std::string Scrambled(std::string s) {
    for (char& c : s) c = static_cast<char>(c ^ kKorawScramble);
    return s;
}

const WAVEFORMATEXTENSIBLE kCd = MakeWaveFormat(44100, 2, 16, true);

TEST(Koraw, HeaderBytesAndScrambleByteArePinned) {
    const std::string h = Header(kCd, 0x0102030405060708ull, 0);
    ASSERT_EQ(h.size(), 60u);
    EXPECT_EQ(h.substr(0, 8), std::string("\x6B\x6F\x72\x61\x77\x01\x00\x00", 8));
    const WaveFormatBytes f = WaveFormatToBytes(kCd);
    EXPECT_EQ(h.substr(8, 40), std::string(f.begin(), f.end()));
    // 0x0102030405060708 appears reversed, so the data length is stored least significant byte
    // first.
    EXPECT_EQ(h.substr(48, 8), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    EXPECT_EQ(h.substr(56, 4), std::string(4, '\0'));
    EXPECT_EQ(kKorawScramble, 0x5C);
}

TEST(Koraw, RoundTripsEveryWidthExactly) {
    const WAVEFORMATEXTENSIBLE formats[] = {
        MakeWaveFormat(44100, 2, 16, true), MakeWaveFormat(8000, 1, 8, true),
        MakeWaveFormat(48000, 6, 24, true), MakeWaveFormat(96000, 2, 32, false)};
    testsupport::ScratchDir dir;
    KorawProvider provider;
    for (const auto& f : formats) {
        SCOPED_TRACE(f.validBitsPerSample);
        const pcmtest::Signal s = pcmtest::MakeSignal(f, 5000, f.channels);
        const auto path = dir / "a.koraw";
        ASSERT_TRUE(pcmtest::EncodeSignal(provider, s, W(path)));
        const std::string file = ReadAll(path);
        // There are no extra bytes, so the file is exactly 60 header bytes plus the samples.
        ASSERT_EQ(file.size(), 60 + s.interleaved.size());
        // The first 48 bytes do not depend on the data length, while bytes 48 to 55 must hold the
        // sample byte count.
        EXPECT_EQ(file.substr(0, 48), Header(f, 0, 0).substr(0, 48));
        EXPECT_EQ(file.substr(48, 8), Header(f, s.interleaved.size(), 0).substr(48, 8));
        EXPECT_EQ(file.substr(60), Scrambled(s.interleaved));

        const KoDecoderList decoders = provider.OpenFile(W(path), nullptr);
        ASSERT_EQ(decoders.size(), 1u);
        auto d = std::dynamic_pointer_cast<KorawDecoder>(decoders.front());
        EXPECT_EQ(d->GetTotalFrames(), 5000);
        EXPECT_EQ(d->GetOutputFormat(), f);
        EXPECT_EQ(pcmtest::DecodeAll(*d, 333), s.interleaved);
        EXPECT_EQ(d->GetSettings()->settings, KoByteString{0});
    }
}

TEST(Koraw, TwentyFourBitsInAWideContainerAreStoredPacked) {
    WAVEFORMATEXTENSIBLE wide = MakeWaveFormat(44100, 2, 32, true);
    wide.validBitsPerSample = 24;
    testsupport::ScratchDir dir;
    KorawProvider provider;
    const pcmtest::Signal s = pcmtest::MakeSignal(wide, 1000);
    ASSERT_TRUE(pcmtest::EncodeSignal(provider, s, W(dir / "w.koraw")));
    // 1000 frames × 2 channels × 3 bytes = 6000. The 24 valid bits take three bytes each rather
    // than the container's four, so the decoder reports a block align of 6.
    ASSERT_EQ(s.interleaved.size(), 6000u);
    KorawDecoder d;
    ASSERT_EQ(d.Open(W(dir / "w.koraw")), KO_OK);
    EXPECT_EQ(d.GetTotalFrames(), 1000);
    EXPECT_EQ(d.GetOutputFormat().blockAlign, 6);
    EXPECT_EQ(pcmtest::DecodeAll(d), s.interleaved);
}

TEST(Koraw, TenSecondsGiveDurationAndBitrate) {
    testsupport::ScratchDir dir;
    const auto path = dir / "ten.koraw";
    // 441000 frames of 4 bytes each (2 channels × 16 bits) make 1764000 data bytes.
    WriteAll(path, Header(kCd, 441000 * 4, 0) + std::string(441000 * 4, '\0'));
    KorawDecoder d;
    ASSERT_EQ(d.Open(W(path)), KO_OK);
    EXPECT_EQ(d.GetTotalFrames(), 441000);
    // 441000 / 44100 = 10 s. The bitrate is 44100 × 2 × 16 = 1411200 bits per second, reported as
    // 1411.2.
    EXPECT_FLOAT_EQ(d.GetDuration(), 10.0f);
    EXPECT_FLOAT_EQ(d.GetBitrate(), 1411.2f);
    EXPECT_EQ(d.GetDataSize(), 441000 * 4);
    EXPECT_EQ(d.GetInfoText(), L"");
}

TEST(Koraw, ExtraBytesTrailingTagsAndSeeks) {
    testsupport::ScratchDir dir;
    const auto path = dir / "x.koraw";
    std::string samples;
    for (int i = 0; i < 400; ++i) samples += static_cast<char>(i * 7);
    // 400 bytes are 100 frames of 4 bytes. The 16 extra bytes of 0xEE lie between the header and
    // the samples and must be skipped when decoding.
    WriteAll(path, Header(kCd, samples.size(), 16) + std::string(16, '\xEE') + Scrambled(samples));
    {
        // The tag set goes out of scope before the provider opens the file.
        auto tags = CreateApeTagSet(W(path));
        tags->SetTextW(L"Title", L"Tagged");
        ASSERT_EQ(tags->Save(false), ApeError::Success);
    }
    KorawProvider provider;
    const KoDecoderList decoders = provider.OpenFile(W(path), nullptr);
    ASSERT_EQ(decoders.size(), 1u);
    std::wstring title;
    EXPECT_EQ(decoders.front()->GetTag()->GetText(kTagTitle, title), KO_OK);
    EXPECT_EQ(title, L"Tagged");
    auto d = std::dynamic_pointer_cast<KorawDecoder>(decoders.front());
    EXPECT_EQ(pcmtest::DecodeAll(*d), samples);
    KorawDecoder fresh;
    ASSERT_EQ(fresh.Open(W(path)), KO_OK);
    // Frame 50 starts at byte 50 × 4 = 200. Frame 101 lies past the 100 frames and is refused with
    // KO_E_IO.
    ASSERT_EQ(fresh.SeekSample(50), KO_OK);
    EXPECT_EQ(pcmtest::DecodeAll(fresh), samples.substr(200));
    EXPECT_EQ(fresh.SeekSample(101), KO_E_IO);
}

TEST(Koraw, MalformedHeadersAreRefusedAtOnce) {
    testsupport::ScratchDir dir;
    struct Case {
        const char* what;
        std::string file;
        KoResult result;
    };
    WAVEFORMATEXTENSIBLE bad = kCd;
    bad.blockAlign = 3;
    // Passes the format rules (4-bit containers exist) but has no frame size.
    WAVEFORMATEXTENSIBLE fourBit = MakeWaveFormat(8000, 1, 8, true);
    fourBit.bitsPerSample = 4;
    fourBit.validBitsPerSample = 4;
    fourBit.blockAlign = 0;
    fourBit.avgBytesPerSec = 0;
    ASSERT_TRUE(IsValidWaveFormat(fourBit));
    // Only the first six bytes change, and this case expects KO_OK, so neither the opening bytes
    // nor the version are checked.
    std::string otherMagic = Header(kCd, 8, 0) + std::string(8, '\0');
    otherMagic.replace(0, 6, "ZZZZZ\x07");
    // The "more data" case claims 8 bytes with only 4 present. In the wrapping case, adding the 60
    // header bytes and the 4 extra bytes to 2^64 - 60 gives 2^64 + 4, which is 4 in 64-bit
    // arithmetic. Nine data bytes are not a multiple of the block align of 4.
    const Case cases[] = {
        {"59 bytes", Header(kCd, 0, 0).substr(0, 59), KO_E_INVALID_ARG},
        {"empty file", "", KO_E_INVALID_ARG},
        {"more data than the file", Header(kCd, 8, 0) + std::string(4, '\0'), KO_E_INVALID_ARG},
        {"huge length", Header(kCd, ~0ull - 3, 0) + std::string(64, '\0'), KO_E_INVALID_ARG},
        {"length that wraps with the extra bytes", Header(kCd, ~0ull - 59, 4) + std::string(64, '\0'),
         KO_E_INVALID_ARG},
        {"negative extra", Header(kCd, 0, -8) + std::string(64, '\0'), KO_E_INVALID_ARG},
        {"extra past the file", Header(kCd, 0, 0x7FFFFFFF), KO_E_INVALID_ARG},
        {"not whole frames", Header(kCd, 9, 0) + std::string(9, '\0'), KO_E_INVALID_ARG},
        {"invalid format", Header(bad, 0, 0), KO_E_INVALID_ARG},
        {"zero block align", Header(fourBit, 0, 0), KO_E_INVALID_ARG},
        {"other magic and version", otherMagic, KO_OK},
        {"no frames", Header(kCd, 0, 0), KO_OK},
    };
    for (const Case& c : cases) {
        WriteAll(dir / "m.koraw", c.file);
        KorawDecoder d;
        EXPECT_EQ(d.Open(W(dir / "m.koraw")), c.result) << c.what;
    }
    KorawDecoder d;
    // A file that cannot be opened is reported as KO_E_INVALID_ARG, the same as a malformed
    // header.
    EXPECT_EQ(d.Open(L"/nonexistent/m.koraw"), KO_E_INVALID_ARG);
}

TEST(Koraw, ProviderSettings) {
    KorawProvider p;
    std::wstring text;
    auto rec = std::make_shared<KoProviderFormat>();
    // The defaults are the koraw codec with kCd, 44.1 kHz stereo 16-bit.
    ASSERT_EQ(p.MakeDefaultSettings(rec), KO_OK);
    EXPECT_EQ(rec->codecId, kCodecKoRaw);
    EXPECT_EQ(rec->format, kCd);
    EXPECT_EQ(p.DescribeSettings(rec, text), KO_OK);
    KoProviderFormat back;
    // The settings survive a serialize-and-parse round trip unchanged.
    ASSERT_TRUE(ParseProviderFormat(SerializeProviderFormat(*rec), back));
    EXPECT_EQ(back, *rec);
    rec->codecId = kCodecRawPcm;
    // A record with another codec id is refused rather than described.
    EXPECT_EQ(p.DescribeSettings(rec, text), KO_E_INVALID_ARG);
    EXPECT_EQ(p.EnumPresets([](const KoProviderFormatPtr&) {}, nullptr), KO_E_NOT_SUPPORTED);
    ASSERT_EQ(p.GetFormats().size(), 1u);
    EXPECT_EQ(p.GetFormats()[0].extension, L"koraw");
    EXPECT_EQ(p.GetFormats()[0].displayName, L"Brenmoor Internal Format");
}

}  // namespace
