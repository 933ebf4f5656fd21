/*
 * Checks the WAV provider's three variants, plain PCM, IEEE float and extensible, from header
 * bytes to whole files. BuildWavHeader44 and BuildWavHeader68 are compared with set bytes and with
 * lengths the 32-bit size fields cannot hold; WaveExtEncoder writes a header, the samples and the
 * final sizes, and must fail when the disk fills; WaveExtDecoder must open only its own variant's
 * files, walk chunks in any order, cope with files cut short or written to a pipe, and seek in 64
 * bits. Files are built byte by byte from the Riff and Chunk helpers, or by sox, and ffprobe
 * checks them when present.
 */
#include "providers/wav_provider.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "pcm_file_helpers.h"
#include "providers/provider_format.h"

namespace {

using pcmtest::Chunk;
using pcmtest::Riff;
using pcmtest::W;
using testsupport::Bytes;
using testsupport::GetLe32;
using testsupport::Le16;
using testsupport::Le32;
using testsupport::Le64;
using testsupport::ReadAll;
using testsupport::WriteAll;

// Body of a 16-byte fmt chunk: format tag, channels, rate, bytes per second, block align and bits.
// Align is channels × bits / 8 in whole bytes, so Fmt16(1, 2, 44100, 16) has align 4 and 176400
// bytes a second, and a 12-bit mono one gets align 1.
std::string Fmt16(uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits) {
    const uint16_t align = static_cast<uint16_t>(ch * bits / 8);
    return Le16(tag) + Le16(ch) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits);
}
// Body of a 40-byte extensible fmt chunk: the 16 bytes above under tag 0xFFFE, an extension size
// of 22, the valid bits, speaker mask 3, then subFormat as a 32-bit value followed by 12 fixed
// bytes. The cases pass 1 for integer samples and 3 for the float one.
std::string FmtExt(uint16_t ch, uint32_t rate, uint16_t bits, uint16_t valid, uint32_t subFormat) {
    return Fmt16(0xFFFE, ch, rate, bits) + Le16(22) + Le16(valid) + Le32(3) + Le32(subFormat) +
           Bytes({0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
}

// 44100 Hz stereo 16-bit, the format most cases use; the last argument is true for integer formats
// and false for float ones throughout.
const WAVEFORMATEXTENSIBLE kCd = MakeWaveFormat(44100, 2, 16, true);

// Returns the decoder even when Open fails, so a case can check the result code written through
// result.
std::shared_ptr<WaveExtDecoder> OpenWith(CodecId codec, const std::filesystem::path& path, KoResult* result) {
    auto d = std::make_shared<WaveExtDecoder>(codec);
    *result = d->Open(W(path));
    return d;
}

// Headers for 441000 frames of kCd: the plain and extensible ones carry the same 14 bytes after
// the format tag, and the extensible one adds 24 bytes of extension before "data".
TEST(WavHeaders, Golden44And68ByteHeaders) {
    const std::string fmt =
        Bytes({0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00});
    const std::string expected44 = "RIFF" + Bytes({0xC4, 0xEA, 0x1A, 0x00}) + "WAVEfmt " +
                                   Bytes({16, 0, 0, 0, 1, 0}) + fmt + "data" +
                                   Bytes({0xA0, 0xEA, 0x1A, 0x00});
    const WavHeader44 h44 = BuildWavHeader44(441000, kCd);
    EXPECT_EQ(std::string(h44.begin(), h44.end()), expected44);

    const std::string expected68 =
        "RIFF" + Bytes({0xDC, 0xEA, 0x1A, 0x00}) + "WAVEfmt " + Bytes({40, 0, 0, 0, 0xFE, 0xFF}) + fmt +
        Bytes({22,   0,    16,   0,    3,    0,    0,    0,    1,    0,    0,    0,
               0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) +
        "data" + Bytes({0xA0, 0xEA, 0x1A, 0x00});
    const WavHeader68 h68 = BuildWavHeader68(441000, kCd);
    EXPECT_EQ(std::string(h68.begin(), h68.end()), expected68);
}

// Lengths the 32-bit size fields cannot carry: unknown (negative) or too large. The
// sizes never wrap; they are the largest whole frames below a RIFF size of 0xFFFFFFFF.
TEST(WavHeaders, LengthsTheSizeFieldsCannotHold) {
    // Six-byte frames, to check that the clamped sizes are whole frames for both widths.
    const auto six = MakeWaveFormat(48000, 2, 24, true);  // 6-byte frames
    struct Case {
        const char* name;
        int64_t frames;
        WAVEFORMATEXTENSIBLE format;
        uint32_t data44, data68;
    };
    // The clamped data size is the largest whole number of frames below the limit: for the 44-byte
    // header 0xFFFFFFFF − 36 rounds down to 0xFFFFFFD8, a multiple of both 4 and 6, making the
    // RIFF size 0xFFFFFFFC; for the 68-byte header 0xFFFFFFFF − 60 gives 0xFFFFFFC0 the same way.
    // The count that just fits the short header is still too large for the long one and is clamped
    // there.
    const Case cases[] = {
        {"unknown", -1, kCd, 0xFFFFFFD8u, 0xFFFFFFC0u},
        {"unknown, 6-byte frames", -1, six, 0xFFFFFFD8u, 0xFFFFFFC0u},
        {"0xFFFFFFFF frames", 0xFFFFFFFFll, kCd, 0xFFFFFFD8u, 0xFFFFFFC0u},
        {"just fits the short header", (0xFFFFFFFFll - 36) / 4, kCd, 0xFFFFFFD8u, 0xFFFFFFC0u},
        {"one frame", 1, kCd, 4, 4},
        {"none", 0, kCd, 0, 0},
    };
    for (const Case& c : cases) {
        const WavHeader44 h44 = BuildWavHeader44(c.frames, c.format);
        const std::string b44(h44.begin(), h44.end());
        // The data size sits at offset 40 in the short header and 64 in the long one, the RIFF
        // size at 4 in both.
        EXPECT_EQ(GetLe32(b44, 40), c.data44) << c.name;
        EXPECT_EQ(GetLe32(b44, 4), c.data44 + 36) << c.name;
        const WavHeader68 h68 = BuildWavHeader68(c.frames, c.format);
        const std::string b68(h68.begin(), h68.end());
        EXPECT_EQ(GetLe32(b68, 64), c.data68) << c.name;
        EXPECT_EQ(GetLe32(b68, 4), c.data68 + 60) << c.name;
        EXPECT_EQ(c.data44 % c.format.blockAlign, 0u) << c.name;
        EXPECT_EQ(c.data68 % c.format.blockAlign, 0u) << c.name;
    }
}

// Writes 4801 frames with each variant, then checks the file's size, its header fields, the
// samples, what ffprobe reports, and that the same variant decodes the file back.
TEST(WavEncoder, WritesEachVariantsHeaderAndRewritesSizesAtTheEnd) {
    struct Case {
        CodecId codec;
        WAVEFORMATEXTENSIBLE format;
        size_t header;
        // Expected format tag, the value at offset 34, block align and bytes per second.
        uint16_t tag, container, align;
        uint32_t avg;
        const char* ffprobeCodec;
        uint32_t mask;       // the extensible header's speakers
        const char* layout;  // as ffprobe names the channels (a plain header names none)
    };
    // One channel is mono, front centre, where a player puts it on both speakers.
    const Case cases[] = {
        {kCodecWavPcm, kCd, 44, 1, 16, 4, 176400, "pcm_s16le", 0, nullptr},
        {kCodecWavPcm, MakeWaveFormat(22050, 1, 8, true), 44, 1, 8, 1, 22050, "pcm_u8", 0, nullptr},
        {kCodecWavFloat, MakeWaveFormat(44100, 2, 32, false), 44, 3, 32, 8, 352800, "pcm_f32le", 0, nullptr},
        {kCodecWavExtensible, MakeWaveFormat(48000, 2, 24, true), 68, 0xFFFE, 24, 6, 288000, "pcm_s24le", 0x3,
         "stereo"},
        {kCodecWavExtensible, MakeWaveFormat(44100, 1, 16, true), 68, 0xFFFE, 16, 2, 88200, "pcm_s16le", 0x4,
         "mono"},
        {kCodecWavExtensible, MakeWaveFormat(96000, 6, 32, false), 68, 0xFFFE, 32, 24, 2304000, "pcm_f32le",
         0x3F, "5.1"},
    };
    testsupport::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ffprobeCodec);
        const auto path = dir / "out.wav";
        const int64_t frames = 4801;  // odd: 8-bit mono gets a pad byte
        const pcmtest::Signal s = pcmtest::MakeSignal(c.format, frames);
        WaveExtProvider provider(c.codec);
        ASSERT_TRUE(pcmtest::EncodeSignal(provider, s, W(path)));
        const std::string file = ReadAll(path);
        // Frames times align: 8-bit mono gives 4801 data bytes and one pad byte, so a 4846-byte
        // file whose RIFF size is 4846 − 8.
        const uint32_t data = static_cast<uint32_t>(frames * c.align);
        const size_t pad = data % 2;
        ASSERT_EQ(file.size(), c.header + data + pad);
        EXPECT_EQ(file.substr(4, 4), Le32(static_cast<uint32_t>(c.header - 8 + data + pad)));
        // Offsets 20 to 35 hold the fmt body's tag, bytes per second, align and bits; the
        // extensible header's speaker mask is at 40.
        EXPECT_EQ(file.substr(20, 2), Le16(c.tag));
        EXPECT_EQ(file.substr(28, 4), Le32(c.avg));
        EXPECT_EQ(file.substr(32, 2), Le16(c.align));
        EXPECT_EQ(file.substr(34, 2), Le16(c.container));
        // The data size comes right before the samples and leaves the pad byte out.
        EXPECT_EQ(file.substr(c.header - 4, 4), Le32(data));
        if (c.header == 68) {
            EXPECT_EQ(file.substr(40, 4), Le32(c.mask));
        }
        EXPECT_EQ(file.substr(c.header, data), s.interleaved);

        if (testsupport::HaveProgram("ffprobe")) {
            const std::string probe = pcmtest::Probe(path);
            EXPECT_NE(probe.find(std::string("codec_name=") + c.ffprobeCodec), std::string::npos) << probe;
            EXPECT_NE(probe.find("sample_rate=" + std::to_string(c.format.samplesPerSec)), std::string::npos)
                << probe;
            EXPECT_NE(probe.find("channels=" + std::to_string(c.format.channels)), std::string::npos)
                << probe;
            EXPECT_NE(probe.find("duration_ts=" + std::to_string(frames)), std::string::npos) << probe;
            if (c.layout) {
                EXPECT_NE(probe.find(std::string("channel_layout=") + c.layout + "\n"), std::string::npos)
                    << probe;
            }
        }

        // And the same variant reads it back.
        KoResult r;
        // Decoded in blocks of 777 frames, a size that does not divide 4801, so the last block is
        // short.
        auto d = OpenWith(c.codec, path, &r);
        ASSERT_EQ(r, KO_OK);
        EXPECT_EQ(d->GetTotalFrames(), frames);
        EXPECT_EQ(pcmtest::DecodeAll(*d, 777), s.interleaved);
    }
}

// An encoder destroyed after one block of 3000 frames leaves the sizes of an empty file, RIFF 36
// and data 0, not those of what it had written.
TEST(WavEncoder, ReleasedBeforeTheEndLeavesAHeaderForNoFrames) {
    testsupport::ScratchDir dir;
    const auto path = dir / "cut.wav";
    {
        WaveExtEncoder e(kCodecWavPcm);
        ASSERT_TRUE(e.SetOutputFormat(kCd));
        ASSERT_EQ(e.Open(W(path)), KO_OK);
        const pcmtest::Signal s = pcmtest::MakeSignal(kCd, 3000);
        e.SetSource(pcmtest::SourceOf(s));
        ASSERT_TRUE(e.Read(1024)->valid);
    }
    const std::string file = ReadAll(path);
    EXPECT_EQ(file.substr(4, 4), Le32(36));
    EXPECT_EQ(file.substr(40, 4), Le32(0));
}

// A disk that fills up while the samples go out fails the conversion, however far behind the file's
// writes run: some block, at the latest the end, comes back not valid. With room, every block is valid.
TEST(WavEncoder, AFullDiskFailsTheConversion) {
    // 529200 frames of 4 bytes are 2116800 bytes; with the 44-byte header the file needs 2116844,
    // so the limit of 2116000 falls just short and 4000000 leaves room.
    const int64_t frames = 44100 * 12;  // 2.1 MB of samples
    for (const uint64_t limit : {uint64_t{50000}, uint64_t{1500000}, uint64_t{2116000}, uint64_t{4000000}}) {
        SCOPED_TRACE(limit);
        testsupport::ScratchDir dir;
        const auto path = dir / "full.wav";
        const pcmtest::Signal s = pcmtest::MakeSignal(kCd, frames);
        bool allValid = true;
        {
            // The limit stays in force while the encoder runs and is destroyed, all within this
            // block.
            testsupport::FileSizeLimit full(limit);
            ASSERT_TRUE(full.Active());
            WaveExtEncoder e(kCodecWavPcm);
            ASSERT_TRUE(e.SetOutputFormat(kCd));
            ASSERT_EQ(e.Open(W(path)), KO_OK);
            e.SetSource(pcmtest::SourceOf(s));
            // Reads 4096-frame blocks until one is not valid or one holds no frames, which marks
            // the end; 130 blocks cover the signal, well inside 1000.
            for (int i = 0; i < 1000; ++i) {
                const KoSoundDataPtr b = e.Read(4096);
                ASSERT_TRUE(b);
                if (!b->valid) {
                    allValid = false;
                    break;
                }
                if (b->frameCount == 0) break;
            }
        }
        // When it fits, the bytes after the 44-byte header must be exactly the signal.
        const bool fits = limit >= 44 + static_cast<uint64_t>(frames) * 4;
        EXPECT_EQ(allValid, fits);
        if (fits) {
            EXPECT_EQ(ReadAll(path).substr(44), s.interleaved);
        }
    }
}

// BuildHeader takes the data size in bytes. For the extensible header 0xFFFFFFFF − 61 is even and
// adds 60 to 0xFFFFFFFE; one more is odd, and its pad byte would take the RIFF size past
// 0xFFFFFFFF; 5 GiB is past 32 bits. For the plain header the limits sit 24 higher: 0xFFFFFFFF −
// 37 plus 36 is 0xFFFFFFFE, while 0xFFFFFFFF − 35 plus 36 overflows.
TEST(WavEncoder, SizesBeyondWhatRiffCanHoldAreRefused) {
    WaveExtEncoder e(kCodecWavExtensible);
    ASSERT_TRUE(e.SetOutputFormat(kCd));
    std::vector<uint8_t> header;
    EXPECT_TRUE(e.BuildHeader(0xFFFFFFFFull - 60 - 1, header));  // even: no pad byte
    EXPECT_FALSE(e.BuildHeader(0xFFFFFFFFull - 60, header));     // odd: the pad byte does not fit
    EXPECT_FALSE(e.BuildHeader(5ull << 30, header));
    WaveExtEncoder p(kCodecWavPcm);
    ASSERT_TRUE(p.SetOutputFormat(kCd));
    EXPECT_TRUE(p.BuildHeader(0xFFFFFFFFull - 36 - 1, header));
    EXPECT_FALSE(p.BuildHeader(0xFFFFFFFFull - 35, header));
}

// Ten seconds of 44100 Hz stereo 16-bit: 441000 frames, 1764000 data bytes, and 44100 × 32 =
// 1411200 bits a second, read as 1411.2.
TEST(WavDecoder, TenSecondsOfCdAudioGiveLengthRateAndSettings) {
    if (!testsupport::HaveProgram("sox")) GTEST_SKIP();
    testsupport::ScratchDir dir;
    const auto src = dir / "src.wav";
    ASSERT_EQ(testsupport::Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer",
                                src.string(), "synth", "10", "pinknoise", "sine", "440"})
                  .exitCode,
              0);
    KoResult r;
    auto d = OpenWith(kCodecWavPcm, src, &r);
    ASSERT_EQ(r, KO_OK);
    EXPECT_EQ(d->GetTotalFrames(), 441000);
    EXPECT_FLOAT_EQ(d->GetDuration(), 10.0f);
    EXPECT_FLOAT_EQ(d->GetBitrate(), 1411.2f);
    EXPECT_EQ(d->GetDataSize(), 1764000);
    EXPECT_EQ(d->GetShortName(), L"WAV");
    EXPECT_EQ(d->GetSettings()->codecId, kCodecWavPcm);
    EXPECT_EQ(SerializeProviderFormat(*d->GetSettings()).size(), 45u);
}

// Files another program wrote (sox: 16-bit PCM, 24-bit extensible, IEEE float with a
// "fact" chunk) decode and re-encode to the same samples.
TEST(WavDecoder, FilesSoxWroteReencodeBitExactly) {
    if (!testsupport::HaveProgram("sox")) GTEST_SKIP();
    struct Case {
        const char* what;
        std::vector<std::string> format;
        CodecId codec;
        size_t header;
        int64_t frames;
        uint16_t align;
    };
    const Case cases[] = {
        {"16-bit",
         {"-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer"},
         kCodecWavPcm,
         44,
         441000,
         4},
        {"24-bit",
         {"-r", "48000", "-c", "2", "-b", "24", "-e", "signed-integer"},
         kCodecWavExtensible,
         68,
         480000,
         6},
        {"float",
         {"-r", "48000", "-c", "2", "-b", "32", "-e", "floating-point"},
         kCodecWavFloat,
         44,
         480000,
         8},
    };
    testsupport::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto src = dir / "src.wav";
        std::vector<std::string> argv = {"sox", "-n"};
        argv.insert(argv.end(), c.format.begin(), c.format.end());
        argv.insert(argv.end(), {src.string(), "synth", "10", "pinknoise", "sine", "440"});
        ASSERT_EQ(testsupport::Run(argv).exitCode, 0);
        // As the provider manager would: the first variant that opens the file.
        KoDecoderList decoders;
        // CreateWavExtProviders lists extensible first and float last, so a plain 16-bit file
        // falls to the PCM variant and sox's 24-bit file is taken by the extensible one.
        for (const auto& p : CreateWavExtProviders()) {
            decoders = p->OpenFile(W(src), nullptr);
            if (!decoders.empty()) {
                EXPECT_EQ(p->GetCodecId(), c.codec);
                break;
            }
        }
        ASSERT_EQ(decoders.size(), 1u);
        auto d = std::dynamic_pointer_cast<KoDecoderBase>(decoders.front());
        EXPECT_EQ(d->GetTotalFrames(), c.frames);
        EXPECT_FLOAT_EQ(d->GetDuration(), 10.0f);

        const auto out = dir / "out.wav";
        WaveExtEncoder e(c.codec);
        ASSERT_TRUE(e.SetOutputFormat(d->GetOutputFormat()));
        ASSERT_EQ(e.Open(W(out)), KO_OK);
        e.SetSource(d);
        ASSERT_TRUE(pcmtest::Pump(e));
        // Only the source's last data bytes are compared, so whatever precedes its samples, such
        // as the float file's fact chunk, is left out; the copy is just header and samples.
        const std::string a = ReadAll(src), b = ReadAll(out);
        const size_t data = static_cast<size_t>(c.frames) * c.align;
        ASSERT_EQ(b.size(), c.header + data);
        EXPECT_TRUE(a.substr(a.size() - data) == b.substr(c.header)) << "samples differ";
        if (testsupport::HaveProgram("ffprobe")) {
            const std::string probe = pcmtest::Probe(out);
            EXPECT_NE(probe.find("duration_ts=" + std::to_string(c.frames)), std::string::npos) << probe;
        }
    }
}

// Each fmt body is written with 96 data bytes and opened by all three variants. A variant returns
// KO_E_NOT_SUPPORTED for another variant's files and KO_E_INVALID_ARG for its own kind with a bad
// value: a 24-bit extensible float, an extensible fmt too short for its extension, a block align
// of 6 at offset 12 for 4-byte frames, a 12-bit container, or a rate of 4000. Plain PCM headers of
// 6 or 9 channels are taken by none.
TEST(WavDecoder, VariantsAcceptOnlyTheirOwnFiles) {
    testsupport::ScratchDir dir;
    struct Case {
        const char* what;
        std::string fmt;
        KoResult ext, pcm, flt;
    };
    const std::string data = Chunk("data", std::string(96, '\x01'));
    const Case cases[] = {
        {"pcm stereo", Fmt16(1, 2, 44100, 16), KO_E_NOT_SUPPORTED, KO_OK, KO_E_NOT_SUPPORTED},
        {"pcm 6 channels", Fmt16(1, 6, 44100, 16), KO_E_NOT_SUPPORTED, KO_E_NOT_SUPPORTED,
         KO_E_NOT_SUPPORTED},
        {"pcm 9 channels", Fmt16(1, 9, 44100, 16), KO_E_NOT_SUPPORTED, KO_E_NOT_SUPPORTED,
         KO_E_NOT_SUPPORTED},
        {"float", Fmt16(3, 2, 48000, 32), KO_E_NOT_SUPPORTED, KO_E_NOT_SUPPORTED, KO_OK},
        {"float 64", Fmt16(3, 1, 48000, 64), KO_E_NOT_SUPPORTED, KO_E_NOT_SUPPORTED, KO_E_NOT_SUPPORTED},
        {"ext 24 in 32", FmtExt(2, 44100, 32, 24, 1), KO_OK, KO_E_NOT_SUPPORTED,
         KO_E_NOT_SUPPORTED},
        {"ext 20 in 24", FmtExt(2, 44100, 24, 20, 1), KO_OK, KO_E_NOT_SUPPORTED, KO_E_NOT_SUPPORTED},
        {"ext float 24", FmtExt(2, 44100, 24, 24, 3), KO_E_INVALID_ARG, KO_E_NOT_SUPPORTED,
         KO_E_NOT_SUPPORTED},
        {"ext short fmt", Fmt16(0xFFFE, 2, 44100, 16) + Le16(0), KO_E_INVALID_ARG, KO_E_NOT_SUPPORTED,
         KO_E_NOT_SUPPORTED},
        {"bad block align", Fmt16(1, 2, 44100, 16).replace(12, 2, Le16(6)), KO_E_NOT_SUPPORTED,
         KO_E_INVALID_ARG, KO_E_NOT_SUPPORTED},
        {"12-bit container", Fmt16(1, 1, 44100, 12), KO_E_NOT_SUPPORTED, KO_E_INVALID_ARG,
         KO_E_NOT_SUPPORTED},
        {"rate too low", Fmt16(1, 1, 4000, 16), KO_E_NOT_SUPPORTED, KO_E_INVALID_ARG, KO_E_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        const auto path = dir / "f.wav";
        WriteAll(path, Riff(Chunk("fmt ", c.fmt) + data));
        KoResult r;
        OpenWith(kCodecWavExtensible, path, &r);
        EXPECT_EQ(r, c.ext) << c.what;
        OpenWith(kCodecWavPcm, path, &r);
        EXPECT_EQ(r, c.pcm) << c.what;
        OpenWith(kCodecWavFloat, path, &r);
        EXPECT_EQ(r, c.flt) << c.what;
    }
    // 20 valid bits in 24 are read as 24-bit samples.
    WriteAll(dir / "f.wav", Riff(Chunk("fmt ", FmtExt(2, 44100, 24, 20, 1)) + data));
    KoResult r;
    auto d = OpenWith(kCodecWavExtensible, dir / "f.wav", &r);
    EXPECT_EQ(d->GetOutputFormat().validBitsPerSample, 24);
    // 96 bytes of 24-bit stereo are 16 frames of 6 bytes.
    EXPECT_EQ(d->GetTotalFrames(), 16);
}

TEST(WavDecoder, MalformedFilesAndChunkWalking) {
    testsupport::ScratchDir dir;
    const std::string fmt = Chunk("fmt ", Fmt16(1, 2, 44100, 16));
    const std::string data = Chunk("data", std::string(40, '\x02'));
    struct Case {
        const char* what;
        std::string file;
        KoResult result;
    };
    // States 1000 data bytes but holds 40: 250 frames stated, 10 present.
    std::string overrun = Riff(fmt + "data" + Le32(1000) + std::string(40, '\x02'));
    std::string riffShorter = Riff(fmt + data);
    // Lowers the RIFF size by 20, so the 48-byte data chunk ends past it.
    riffShorter.replace(4, 4, Le32(static_cast<uint32_t>(riffShorter.size() - 8 - 20)));
    // A fmt size of 0xFFFFFFF0, far beyond the file.
    std::string hugeFmt = Riff("fmt " + Le32(0xFFFFFFF0u) + Fmt16(1, 2, 44100, 16) + data);
    const Case cases[] = {
        {"two fmt chunks", Riff(fmt + fmt + data), KO_E_INVALID_ARG},
        {"two data chunks", Riff(fmt + data + data), KO_E_INVALID_ARG},
        {"no data", Riff(fmt), KO_E_INVALID_ARG},
        {"no fmt", Riff(data), KO_E_INVALID_ARG},
        {"data past the file (cut short)", overrun, KO_OK},
        {"data past the RIFF chunk", riffShorter, KO_E_INVALID_ARG},
        {"fmt size beyond the file", hugeFmt, KO_E_INVALID_ARG},
        {"not RIFF", "RIFX" + Riff(fmt + data).substr(4), KO_E_INVALID_ARG},
        {"not WAVE", Riff(fmt + data).replace(8, 4, "AVI "), KO_E_INVALID_ARG},
        {"empty", "", KO_E_INVALID_ARG},
        {"list first", Riff(Chunk("LIST", "INFO" + Chunk("INAM", "x")) + fmt + data), KO_OK},
        {"odd chunk before fmt", Riff(Chunk("odd ", "abc") + fmt + data), KO_OK},
        {"data before fmt", Riff(data + fmt), KO_OK},
    };
    for (const Case& c : cases) {
        WriteAll(dir / "f.wav", c.file);
        KoResult r;
        OpenWith(kCodecWavPcm, dir / "f.wav", &r);
        EXPECT_EQ(r, c.result) << c.what;
    }
    // A file cut short keeps the length its data chunk states: what it holds goes out, then
    // the stream ends where the file does, which the damage tells with what is missing.
    WriteAll(dir / "f.wav", overrun);
    KoResult r;
    auto d = OpenWith(kCodecWavPcm, dir / "f.wav", &r);
    ASSERT_EQ(r, KO_OK);
    EXPECT_EQ(d->GetTotalFrames(), 250);
    KoSoundDataPtr b = d->Read(100);
    ASSERT_TRUE(b->valid);
    EXPECT_EQ(b->frameCount, 10);
    b = d->Read(100);
    EXPECT_TRUE(b->valid);
    EXPECT_EQ(b->frameCount, 0);
    EXPECT_TRUE(d->GetDamage().fatal.empty());
    // Times show whole milliseconds, cut rather than rounded: 10 frames at 44100 Hz are 0.2 ms,
    // the 240 missing 5.4 ms and the stated 250 5.7 ms, so both read 0:00.005.
    EXPECT_EQ(d->GetDamage().cutEnd, L"the file ends at 0:00.000, 0:00.005 short of its length of 0:00.005");
    // A stream written to a pipe states a size its writer could not know (ffmpeg's 0xFFFFFFFF,
    // 0x7FFFFFFF, sox's 0x7F000000 and 0x7FFFF000, GStreamer's 0x7FFF0000, which adds an empty
    // INFO list after the data): its data is the whole frames the file holds, and it ends
    // cleanly. So does ffmpeg's RF64 file written to a pipe, whose "ds64" sizes are 0.
    const std::string rf64 = "RF64" + Le32(0xFFFFFFFFu) + "WAVE" + Chunk("ds64", std::string(28, '\0')) +
                             fmt + "data" + Le32(0xFFFFFFFFu) + std::string(42, '\x02');
    // Most of these hold 42 data bytes, 10 whole frames with the 2 bytes of a partial one dropped;
    // GStreamer's holds 40 with its list after. The RF64 file's zeroed ds64 chunk stands where the
    // 64-bit RIFF and data sizes go.
    const std::pair<const char*, std::string> open[] = {
        {"ffmpeg", Riff(fmt + "data" + Le32(0xFFFFFFFFu) + std::string(42, '\x02'))},
        {"lame", Riff(fmt + "data" + Le32(0x7FFFFFFFu) + std::string(42, '\x02'))},
        {"sox", Riff(fmt + "data" + Le32(0x7F000000u) + std::string(42, '\x02'))},
        {"sox, no length", Riff(fmt + "data" + Le32(0x7FFFF000u) + std::string(42, '\x02'))},
        {"GStreamer",
         Riff(fmt + "data" + Le32(0x7FFF0000u) + std::string(40, '\x02') + Chunk("LIST", "INFO"))},
        {"RF64", rf64},
    };
    for (const auto& [writer, file] : open) {
        SCOPED_TRACE(writer);
        WriteAll(dir / "f.wav", file);
        d = OpenWith(kCodecWavPcm, dir / "f.wav", &r);
        ASSERT_EQ(r, KO_OK);
        EXPECT_EQ(d->GetTotalFrames(), 10);
        EXPECT_EQ(d->Read(100)->frameCount, 10);
        b = d->Read(100);
        EXPECT_TRUE(b->valid);
        EXPECT_EQ(b->frameCount, 0);
        EXPECT_EQ(d->GetDamage().fatal + d->GetDamage().cutEnd, L"");
        EXPECT_EQ(d->GetInfoText(), L"Encoding: lossless");
    }
    // The same size a little below sox's, and RF64's sizes stated: a file cut short.
    WriteAll(dir / "f.wav", Riff(fmt + "data" + Le32(0x7EFFFFFCu) + std::string(40, '\x02')));
    // 0x7EFFFFFC is taken as a real length, so the 40 bytes present are a file cut short.
    d = OpenWith(kCodecWavPcm, dir / "f.wav", &r);
    ASSERT_EQ(r, KO_OK);
    EXPECT_EQ(d->Read(100)->frameCount, 10);
    EXPECT_EQ(d->Read(100)->frameCount, 0);
    EXPECT_EQ(d->GetDamage().cutEnd.rfind(L"the file ends at 0:00.000, ", 0), 0u);
    std::string stated = rf64;
    // Offset 20 is the start of the ds64 body: the 64-bit RIFF size, set to what the file would be
    // with 400 data bytes, then the data size of 400, or 100 frames of which 10 are present. The
    // 90 missing and the 100 stated are 2.0 and 2.3 ms, both 0:00.002.
    stated.replace(20, 16, Le64(stated.size() - 8 + 400) + Le64(400));
    WriteAll(dir / "f.wav", stated);
    d = OpenWith(kCodecWavPcm, dir / "f.wav", &r);
    ASSERT_EQ(r, KO_OK);
    EXPECT_EQ(d->GetTotalFrames(), 100);
    EXPECT_EQ(d->Read(100)->frameCount, 10);
    EXPECT_EQ(d->Read(100)->frameCount, 0);
    EXPECT_EQ(d->GetDamage().cutEnd, L"the file ends at 0:00.000, 0:00.002 short of its length of 0:00.002");
    // A file of no samples whose header states none is no damage: its stream just ends.
    WriteAll(dir / "f.wav", Riff(fmt + Chunk("data", "")));
    d = OpenWith(kCodecWavPcm, dir / "f.wav", &r);
    ASSERT_EQ(r, KO_OK);
    EXPECT_EQ(d->GetTotalFrames(), 0);
    b = d->Read(100);
    EXPECT_TRUE(b->valid);
    EXPECT_EQ(b->frameCount, 0);
    EXPECT_EQ(d->GetDamage().fatal + d->GetDamage().cutEnd, L"");
    // A file that is not there is refused with KO_E_INVALID_ARG.
    d = OpenWith(kCodecWavPcm, dir / "missing.wav", &r);
    EXPECT_EQ(r, KO_E_INVALID_ARG);
    // An INFO list with nothing in it adds no line to the info text.
    WriteAll(dir / "f.wav", Riff(Chunk("LIST", "INFO") + fmt + data));
    d = OpenWith(kCodecWavPcm, dir / "f.wav", &r);
    EXPECT_EQ(d->GetInfoText(), L"Encoding: lossless");
}

// Chunks the decoder does not know are listed with the size and offset of their data: after the
// 12-byte RIFF header and the 24-byte fmt chunk, junk's data starts at 44; 28 + 8 bytes later the
// next chunk's data starts at 80. That name, ending in two NUL bytes, is shown as "  ab".
TEST(WavDecoder, UnknownChunksAreListedWithTheirDataOffset) {
    testsupport::ScratchDir dir;
    const std::string fmt = Chunk("fmt ", Fmt16(1, 2, 44100, 16));
    WriteAll(dir / "f.wav",
             Riff(fmt + Chunk("junk", std::string(28, '\0')) + Chunk(std::string("ab\0\0", 4), "xyz") +
                  Chunk("data", std::string(8, '\0'))));
    KoResult r;
    auto d = OpenWith(kCodecWavPcm, dir / "f.wav", &r);
    ASSERT_EQ(r, KO_OK);
    EXPECT_EQ(d->GetInfoText(),
              L"Unknown chunk: \"junk\", size/offset - 28/44 bytes\n"
              L"Unknown chunk: \"  ab\", size/offset - 3/80 bytes\n"
              L"Encoding: lossless");
}

// Seeks to one frame 2.5 GiB into a 3 GiB data chunk, past what a signed 32-bit offset can reach,
// and reads it back; seeks outside the data must fail.
TEST(WavDecoder, SeeksPastTwoGibibytesIn64Bits) {
    testsupport::ScratchDir dir;
    const auto path = dir / "big.wav";
    // A sparse file: 3 GiB of data, of which only one frame holds anything.
    const uint32_t dataBytes = 3u << 30;
    const std::string head = Riff(Chunk("fmt ", Fmt16(1, 2, 44100, 16)) + "data" + Le32(dataBytes));
    std::string header = head;
    // The RIFF size counts the header after its first 8 bytes plus all 3 GiB of data.
    header.replace(4, 4, Le32(static_cast<uint32_t>(head.size() - 8 + dataBytes)));
    WriteAll(path, header);
    const int64_t frame = int64_t{5} << 27;  // byte offset 2.5 GiB, beyond 31 bits
    // The 44-byte header plus 671088640 frames of 4 bytes.
    const uint64_t at = header.size() + static_cast<uint64_t>(frame) * 4;
    ASSERT_LT(at + 4, header.size() + uint64_t{dataBytes});
    {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // ftruncate extends the file to its full stated size without writing the data.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(header.size() + uint64_t{dataBytes})), 0);
        ASSERT_EQ(::pwrite(fd, "\x11\x22\x33\x44", 4, static_cast<off_t>(at)), 4);
        ::close(fd);
    }
    KoResult r;
    auto d = OpenWith(kCodecWavPcm, path, &r);
    ASSERT_EQ(r, KO_OK);
    EXPECT_EQ(d->GetTotalFrames(), int64_t{dataBytes} / 4);
    ASSERT_EQ(d->SeekSample(frame), KO_OK);
    KoSoundDataPtr b = d->Read(1);
    ASSERT_TRUE(b->valid);
    ASSERT_EQ(b->frameCount, 1);
    // Output is one plane per channel: the left sample's bytes come first in the file, the right's
    // after.
    EXPECT_EQ(std::memcmp(b->planes[0].get(), "\x11\x22", 2), 0);
    EXPECT_EQ(std::memcmp(b->planes[1].get(), "\x33\x44", 2), 0);
    // One frame past the end and a negative frame both fail with KO_E_IO.
    EXPECT_EQ(d->SeekSample(int64_t{dataBytes} / 4 + 1), KO_E_IO);
    EXPECT_EQ(d->SeekSample(-1), KO_E_IO);
}

// A file that another program cuts short while it is read hands out what it still holds,
// then ends the stream there, and says where and how much of the length is missing.
TEST(WavDecoder, AFileCutShortWhileOpenEndsWhereItEnds) {
    testsupport::ScratchDir dir;
    const auto path = dir / "cut.wav";
    // One second of CD audio, 176400 bytes.
    const uint32_t dataBytes = 44100 * 4;
    WriteAll(path, Riff(Chunk("fmt ", Fmt16(1, 2, 44100, 16)) + Chunk("data", std::string(dataBytes, '\1'))));
    KoResult r;
    auto d = OpenWith(kCodecWavPcm, path, &r);
    ASSERT_EQ(r, KO_OK);
    KoSoundDataPtr b = d->Read(11025);
    ASSERT_TRUE(b->valid);
    EXPECT_EQ(b->frameCount, 11025);
    // Leaves 22050 whole frames and two bytes of the next, while the decoder has already handed
    // out 11025.
    ASSERT_EQ(::truncate(path.c_str(), 44 + 22050 * 4 + 2), 0);
    b = d->Read(44100);
    ASSERT_TRUE(b->valid);
    // The rest of the whole frames come out; the partial frame does not, and the next read ends
    // the stream.
    EXPECT_EQ(b->frameCount, 11025);
    b = d->Read(44100);
    EXPECT_TRUE(b->valid);
    EXPECT_EQ(b->frameCount, 0);
    // 0.5 s of the stated 1.0 s remains.
    EXPECT_EQ(d->GetDamage().cutEnd, L"the file ends at 0:00.500, 0:00.500 short of its length of 0:01.000");
    EXPECT_EQ(d->GetDamage().fatal, L"");
    EXPECT_EQ(d->GetDamage().skipped, 0);
}

// Counts each variant's presets, checks that DescribeSettings accepts every extensible preset and
// refuses bad settings, a record of another codec and a rate of 44000, then builds default
// settings from an empty record and from a float format, and round-trips a record through its
// stored form.
TEST(WavProvider, SettingsPresetsAndDefaults) {
    WaveExtProvider ext(kCodecWavExtensible), pcm(kCodecWavPcm), flt(kCodecWavFloat);
    int count = 0;
    pcm.EnumPresets([&](const KoProviderFormatPtr&) { ++count; }, nullptr);
    EXPECT_EQ(count, 48);
    count = 0;
    ext.EnumPresets(
        [&](const KoProviderFormatPtr& r) {
            ++count;
            std::wstring text;
            EXPECT_EQ(ext.DescribeSettings(r, text), KO_OK);
        },
        nullptr);
    EXPECT_EQ(count, 384);
    count = 0;
    flt.EnumPresets([&](const KoProviderFormatPtr&) { ++count; }, nullptr);
    EXPECT_EQ(count, 24);

    std::wstring text;
    auto record = MakeProviderFormat(kCodecWavExtensible, kCd, nullptr);
    // Extensible settings are four bytes; a first byte of 2 and a single byte are both refused.
    record->settings = {2, 0, 0, 0};
    EXPECT_EQ(ext.DescribeSettings(record, text), KO_E_INVALID_ARG);
    record->settings = {0};
    EXPECT_EQ(ext.DescribeSettings(record, text), KO_E_INVALID_ARG);
    record->settings = {0, 0, 0, 0};
    EXPECT_EQ(ext.DescribeSettings(record, text), KO_OK);
    EXPECT_EQ(pcm.DescribeSettings(record, text), KO_E_INVALID_ARG);  // not its codec
    record->format = MakeWaveFormat(22050, 2, 16, true);
    EXPECT_EQ(ext.DescribeSettings(record, text), KO_OK);
    record->format = MakeWaveFormat(44000, 2, 16, true);
    EXPECT_EQ(ext.DescribeSettings(record, text), KO_E_INVALID_ARG);

    // An empty record gets the float variant's codec and a default of 44100 Hz stereo 32-bit
    // float.
    auto empty = std::make_shared<KoProviderFormat>();
    ASSERT_EQ(flt.MakeDefaultSettings(empty), KO_OK);
    EXPECT_EQ(empty->codecId, kCodecWavFloat);
    EXPECT_EQ(empty->format, MakeWaveFormat(44100, 2, 32, false));
    EXPECT_EQ(empty->settings, KoByteString{0});
    auto floatExt = std::make_shared<KoProviderFormat>();
    floatExt->format = MakeWaveFormat(48000, 2, 32, false);
    ASSERT_EQ(ext.MakeDefaultSettings(floatExt), KO_OK);
    // Given a float format, the extensible variant's default settings start with 1 rather than 0.
    EXPECT_EQ(floatExt->settings, (KoByteString{1, 0, 0, 0}));
    // The stored form of every variant's record is read back.
    KoProviderFormat back;
    EXPECT_TRUE(ParseProviderFormat(SerializeProviderFormat(*empty), back));
    EXPECT_EQ(back, *empty);

    std::wstring version;
    EXPECT_EQ(ext.GetVersionText(version), KO_OK);
    EXPECT_EQ(version, L"Wave Format Extensible");
    ASSERT_EQ(pcm.GetFormats().size(), 1u);
    EXPECT_EQ(pcm.GetFormats()[0].extension, L"wav");
    EXPECT_EQ(pcm.GetFormats()[0].kinds, kFormatEncode | kFormatDecode);
    // The order in which the provider manager tries them: extensible first, float last.
    const auto providers = CreateWavExtProviders();
    ASSERT_EQ(providers.size(), 3u);
    EXPECT_EQ(providers.front()->GetCodecId(), kCodecWavExtensible);
    EXPECT_EQ(providers.back()->GetCodecId(), kCodecWavFloat);
}

// The extensible variant refuses a plain PCM file with an empty list, while the PCM variant opens
// it, reads the LIST INFO chunk's IART as the artist, and keeps the path it was given.
TEST(WavProvider, OpenFileReadsTheTag) {
    testsupport::ScratchDir dir;
    const auto path = dir / "t.wav";
    WriteAll(path, Riff(Chunk("fmt ", Fmt16(1, 2, 44100, 16)) + Chunk("data", std::string(8, '\0')) +
                        Chunk("LIST", "INFO" + Chunk("IART", "Bob"))));
    WaveExtProvider pcm(kCodecWavPcm), ext(kCodecWavExtensible);
    EXPECT_TRUE(ext.OpenFile(W(path), nullptr).empty());
    const KoDecoderList decoders = pcm.OpenFile(W(path), nullptr);
    ASSERT_EQ(decoders.size(), 1u);
    std::wstring artist;
    ASSERT_EQ(decoders.front()->GetTag()->GetText(kTagArtist, artist), KO_OK);
    EXPECT_EQ(artist, L"Bob");
    EXPECT_EQ(decoders.front()->GetFilePath(), W(path));
}

}  // namespace
