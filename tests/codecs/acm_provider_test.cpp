// The ACM providers over real files: compressed WAV files made by sox and ffmpeg decode
// exactly as Debian's ffmpeg decodes them, for the length their "fact" chunk states;
// PCM files go through the PCM converter; files no driver converts are left to the
// program's own WAV reader; seeks land on the frame; damage is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/acm/acm_provider.h"
#include "codecs/ffmpeg/ffmpeg_api.h"
#include "core/program_mgr.h"
#include "core/utilities.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/ffmpeg_fixtures.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Le16;
using testsupport::Le32;

// One codec case: `name` names the files and, with '-' made '_', the test; `channels` sets both
// the tone source and the channel count the decoder must report.
struct Fixture {
    const char* name;
    int channels;
    // Makes {OUT} from the 16-bit source {IN}.
    std::vector<std::string> tool;
};

// Lets gtest print a parameter by its name in test output instead of dumping the struct's bytes.
void PrintTo(const Fixture& f, std::ostream* os) {
    *os << f.name;
}

// Five sox encodings and one MP3 in a WAV container made by ffmpeg; mono and stereo both appear,
// so per-channel block layouts are covered.
const Fixture kFixtures[] = {
    {"ima-adpcm", 2, {"sox", "-R", "{IN}", "-e", "ima-adpcm", "{OUT}"}},
    {"ms-adpcm", 2, {"sox", "-R", "{IN}", "-e", "ms-adpcm", "{OUT}"}},
    {"gsm", 1, {"sox", "-R", "{IN}", "-e", "gsm-full-rate", "{OUT}"}},
    {"a-law", 2, {"sox", "-R", "{IN}", "-e", "a-law", "{OUT}"}},
    {"u-law", 1, {"sox", "-R", "{IN}", "-e", "u-law", "{OUT}"}},
    {"mp3", 2, {"ffmpeg", "-i", "{IN}", "-c:a", "libmp3lame", "-b:a", "64k", "-f", "wav", "{OUT}"}},
};

// The frame count of a WAV file's "fact" chunk, -1 without one.
int64_t FactFrames(const fs::path& file) {
    // Walks the RIFF chunks from offset 12, past "RIFF", the RIFF size and "WAVE"; each chunk is a
    // 4-byte id, a little-endian 32-bit size, then its contents.
    const std::string b = testsupport::ReadAll(file);
    for (size_t p = 12; p + 8 <= b.size();) {
        const uint32_t size = testsupport::GetLe32(b, p + 4);
        // The count is only read when its 4 bytes lie inside the file; a found count is an
        // unsigned 32-bit value, so it is never -1.
        if (b.compare(p, 4, "fact") == 0 && p + 12 <= b.size()) return testsupport::GetLe32(b, p + 8);
        // Chunks are padded to an even length: a 3-byte chunk advances p by 8 + 3 + 1 = 12.
        p += 8 + size + (size & 1);
    }
    return -1;
}

// Reinterprets raw bytes as 16-bit samples in the host's byte order; an odd trailing byte is
// dropped by the halving.
std::vector<int16_t> S16(const std::string& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// A WAVE file of the given chunks (id and contents each).
std::string Wave(const std::vector<std::pair<std::string, std::string>>& chunks) {
    // Each chunk gets a little-endian size of its unpadded contents; an odd-sized chunk gets a pad
    // byte that the RIFF size counts but the chunk size does not, so {"junk", "abc"} adds 8 + 3 +
    // 1 = 12 bytes.
    std::string body = "WAVE";
    for (const auto& [id, data] : chunks) {
        body += id + Le32(static_cast<uint32_t>(data.size())) + data;
        if (data.size() & 1) body += '\0';
    }
    return "RIFF" + Le32(static_cast<uint32_t>(body.size())) + body;
}

// An 18-byte fmt body with a zero extra-size field. Block align is channels * bits / 8: stereo
// 16-bit gives 4, and with no `avg` the byte rate is 44100 * 4 = 176400. Mono 4-bit gives an align
// of 0 by integer division.
std::string PcmFmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t avg = 0) {
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    return Le16(tag) + Le16(channels) + Le32(rate) + Le32(avg ? avg : rate * align) + Le16(align) + Le16(bits) + Le16(0);
}

class AcmTest : public testing::Test {
protected:
    // The reference decodes and the libavcodec drivers both need the system's FFmpeg, loaded once
    // for the suite.
    static void SetUpTestSuite() { ASSERT_TRUE(codectest::LoadSystemFfmpeg()); }

    void SetUp() override {
        RegisterAcmProviders(providers_, mgr_);
        ASSERT_GE(providers_.size(), 6u) << "the PCM converter and the five libavcodec drivers";
    }

    // The first provider that opens the file, as the provider manager asks them.
    std::shared_ptr<KoDecoderBase> Open(const fs::path& file) {
        // Tries providers in registration order, so the PCM converter, registered first, gets the
        // first chance. The first non-empty list wins and its first decoder is cast for its
        // inspection methods; the result is null if no provider opens the file.
        for (const auto& p : providers_) {
            KoDecoderList list = p->OpenFile(Utf8ToWide(file.string()), nullptr);
            if (!list.empty()) return std::dynamic_pointer_cast<KoDecoderBase>(list.front());
        }
        return nullptr;
    }

    // Writes a tone of `frames` frames at 8000 Hz, then runs the fixture's tool on it. EXPECT
    // rather than ASSERT lets a tool failure be reported while the path is still returned.
    fs::path Make(const Fixture& f, int64_t frames = 20000) {
        const fs::path source = dir_ / (std::string(f.name) + ".src.wav");
        const fs::path out = dir_ / (std::string(f.name) + ".wav");
        EXPECT_TRUE(codectest::MakeToneFiles(source, {}, 8000, f.channels, frames));
        std::vector<std::string> argv = f.tool;
        // Only whole arguments equal to a placeholder are replaced; every other argument passes
        // through unchanged.
        for (auto& a : argv) a = a == "{IN}" ? source.string() : a == "{OUT}" ? out.string() : a;
        EXPECT_TRUE(codectest::Tool(argv)) << f.name;
        return out;
    }

    testsupport::ScratchDir dir_;
    KoProgramMgr mgr_;
    KoProviderList providers_;
};

class AcmFixtureTest : public AcmTest, public testing::WithParamInterface<Fixture> {};

TEST_P(AcmFixtureTest, DecodesAsFfmpegForTheLengthOfItsFactChunk) {
    const fs::path file = Make(GetParam());
    const int64_t fact = FactFrames(file);
    // Without a positive fact count, the length comparison below would have nothing to check
    // against.
    ASSERT_GT(fact, 0) << "the tools write a fact chunk for compressed data";
    auto decoder = Open(file);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->GetShortName(), L"ACM");
    EXPECT_EQ(decoder->GetCompressionKind(), kCompressionLossy);
    EXPECT_EQ(decoder->GetTotalFrames(), fact);
    EXPECT_NE(decoder->GetInfoText().find(L"Encoding: lossy\nused ACM ver. "), std::wstring::npos);
    const WAVEFORMATEXTENSIBLE out = decoder->GetOutputFormat();
    EXPECT_EQ(out.validBitsPerSample, 16);
    EXPECT_EQ(out.channels, GetParam().channels);

    const std::vector<int16_t> ours = codectest::DecodeAll(*decoder, out.channels, 1000);
    // ffmpeg may decode more samples than the fact chunk counts, from a final part-filled block.
    // The reference is trimmed to fact * channels samples so that only the stated length is
    // compared.
    std::vector<int16_t> reference = S16(codectest::FfmpegDecode(file, 16));
    ASSERT_GE(reference.size(), static_cast<size_t>(fact * out.channels));
    reference.resize(static_cast<size_t>(fact * out.channels));
    // Comparing with == keeps a failure message short: only the two sizes are printed, not the
    // vectors.
    EXPECT_TRUE(ours == reference) << ours.size() << " samples against " << reference.size();
    EXPECT_EQ(decoder->GetDamage().skipped, 0);
}

TEST_P(AcmFixtureTest, SeeksToTheFrame) {
    const fs::path file = Make(GetParam());
    auto decoder = Open(file);
    ASSERT_TRUE(decoder);
    const int channels = GetParam().channels;
    const std::vector<int16_t> whole = codectest::DecodeAll(*decoder, channels);
    // A second decoder seeks (SeekSample leaves the range position alone): into the
    // middle of a block, back, and forward again.
    decoder = Open(file);
    // 7777 and 12345 fall inside blocks for these codecs, and 0 is a seek backward. Each target
    // plus 500 stays within the 20000 frames made, so the slice of `whole` is always in range.
    for (int64_t target : {int64_t{7777}, int64_t{0}, int64_t{12345}}) {
        ASSERT_EQ(decoder->SeekSample(target), KO_OK);
        KoSoundDataPtr block = decoder->Read(500);
        ASSERT_TRUE(block && block->valid);
        ASSERT_EQ(block->frameCount, 500);
        std::vector<int16_t> got;
        codectest::AppendBlock(got, *block, channels);
        // The 500 frames read must equal the whole decode starting at sample index target *
        // channels.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + target * channels)) << target;
    }
}

// gtest test names allow only letters, digits and underscores, so "ima-adpcm" becomes "ima_adpcm".
INSTANTIATE_TEST_SUITE_P(Tools, AcmFixtureTest, testing::ValuesIn(kFixtures),
                         [](const auto& info) { std::string n = info.param.name; std::replace(n.begin(), n.end(), '-', '_'); return n; });

TEST_F(AcmTest, PcmGoesThroughThePcmConverterOfTheFirstProvider) {
    // 8-bit PCM is unsigned and 16-bit is signed, so both paths through the converter are checked.
    // An odd count of 3001 frames at 22050 Hz stereo leaves a partial final read.
    for (int bits : {8, 16}) {
        const fs::path file = dir_ / ("pcm" + std::to_string(bits) + ".wav");
        ASSERT_TRUE(codectest::MakeChannelTones(file, {}, 22050, 2, bits, 3001));
        auto decoder = Open(file);
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->GetSettings()->codecId, kCodecAcmFirst);
        EXPECT_EQ(decoder->GetCompressionKind(), kCompressionLossless);
        EXPECT_EQ(decoder->GetTotalFrames(), 3001);
        EXPECT_EQ(decoder->GetOutputFormat().validBitsPerSample, bits);
        // The bytes must equal ffmpeg's decode at the same bit depth, read in pieces of 999
        // frames.
        EXPECT_EQ(codectest::DecodeAllBytes(*decoder, 999), codectest::FfmpegDecode(file, bits)) << bits;
    }
}

TEST_F(AcmTest, FilesNoDriverConvertsAreLeftToTheWavReader) {
    struct Case {
        const char* name;
        std::string bytes;
        KoResult expected;
    };
    // 400 bytes is a whole number of frames for the 2-channel 16-bit and 32-bit cases below.
    const std::string data(400, '\x10');
    // An extensible fmt body: 2 channels at 44100 Hz, align 6, 24 bits, 22 extra bytes, 24 valid
    // bits, channel mask 3, then the 16-byte subformat GUID, which the case name marks as float.
    std::string extensibleFloat24 = Le16(0xFFFE) + Le16(2) + Le32(44100) + Le32(44100 * 6) + Le16(6) + Le16(24) +
                                    Le16(22) + Le16(24) + Le32(3) + Le32(3) + Le16(0) + Le16(0x10) +
                                    testsupport::Bytes({0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71});
    // Each case states what AcmDecoder::Open returns for that file. Only the nine-channel file is
    // "not supported"; every other case is an invalid argument. The 24-bit data is cut to 396
    // bytes (66 frames of 6), and the nine-channel data is 20 frames of 18 bytes.
    const Case cases[] = {
        {"float", Wave({{"fmt ", PcmFmt(3, 2, 44100, 32)}, {"data", data}}), KO_E_INVALID_ARG},
        {"24-bit", Wave({{"fmt ", PcmFmt(1, 2, 44100, 24)}, {"data", data.substr(0, 396)}}), KO_E_INVALID_ARG},
        {"extensible float in 24 bits", Wave({{"fmt ", extensibleFloat24}, {"data", data}}), KO_E_INVALID_ARG},
        {"two data chunks", Wave({{"fmt ", PcmFmt(1, 2, 44100, 16)}, {"data", data}, {"data", data}}), KO_E_INVALID_ARG},
        {"nine channels", Wave({{"fmt ", PcmFmt(1, 9, 44100, 16)}, {"data", data.substr(0, 18 * 20)}}), KO_E_NOT_SUPPORTED},
        {"unknown tag", Wave({{"fmt ", PcmFmt(0x1234, 1, 8000, 8)}, {"data", data}}), KO_E_INVALID_ARG},
        {"rate out of range", Wave({{"fmt ", PcmFmt(1, 1, 1000, 16)}, {"data", data}}), KO_E_INVALID_ARG},
        {"fmt shorter than its extra bytes", Wave({{"fmt ", PcmFmt(0x11, 1, 8000, 4).substr(0, 16) + Le16(2)}, {"data", data}}), KO_E_INVALID_ARG},
        {"no data", Wave({{"fmt ", PcmFmt(1, 2, 44100, 16)}}), KO_E_INVALID_ARG},
    };
    for (const Case& c : cases) {
        const fs::path file = dir_ / "case.wav";
        testsupport::WriteAll(file, c.bytes);
        // A fresh decoder over every driver for each case, so no state carries over between files
        // written to the same path.
        AcmDecoder decoder(std::make_shared<const std::vector<AcmDriverPtr>>(AcmDrivers()), kCodecAcmFirst);
        EXPECT_EQ(decoder.Open(Utf8ToWide(file.string())), c.expected) << c.name;
        // No provider may open the file either, leaving it to the WAV reader.
        EXPECT_FALSE(Open(file)) << c.name;
    }
}

TEST_F(AcmTest, OtherChunksAreListedInTheInfoText) {
    const fs::path file = dir_ / "chunks.wav";
    // The 100-byte data chunk holds 50 frames at a block align of 2.
    testsupport::WriteAll(file, Wave({{"fmt ", PcmFmt(1, 1, 8000, 16)}, {"junk", "abc"}, {"data", std::string(100, 0)}}));
    auto decoder = Open(file);
    ASSERT_TRUE(decoder);
    // The offset 46 is 12 bytes of RIFF header, plus the 26-byte fmt chunk, plus the 8-byte "junk"
    // header. The size 3 is unpadded.
    EXPECT_EQ(decoder->GetInfoText().substr(0, 48), L"Unknown chunk: \"junk\", size/offset - 3/46 bytes\n");
    EXPECT_EQ(decoder->GetTotalFrames(), 50);
}

// A block codec without a "fact" chunk and with no average rate in its header: the
// length comes from the whole blocks, never from a division by that average.
TEST_F(AcmTest, LengthWithoutFactChunkComesFromTheBlocks) {
    // The stereo IMA ADPCM fixture. Renaming "fact" keeps every offset while hiding the count.
    const fs::path made = Make(kFixtures[0]);
    std::string bytes = testsupport::ReadAll(made);
    const size_t fact = bytes.find("fact");
    ASSERT_NE(fact, std::string::npos);
    bytes.replace(fact, 4, "junk");
    const size_t fmt = bytes.find("fmt ");
    // In the fmt chunk, the byte rate sits at 16 bytes past the id: id 4, size 4, tag 2, channels
    // 2, rate 4. Block align follows at 20.
    bytes.replace(fmt + 16, 4, Le32(0));  // average bytes per second
    const fs::path file = dir_ / "nofact.wav";
    testsupport::WriteAll(file, bytes);
    auto decoder = Open(file);
    ASSERT_TRUE(decoder);
    const uint32_t align = testsupport::GetLe16(bytes, fmt + 20);
    const uint32_t dataSize = testsupport::GetLe32(bytes, bytes.find("data") + 4);
    // Each IMA block starts with a 4-byte header per channel holding one sample; the rest are
    // 4-bit samples, two per byte, shared across both channels. An align of 512 would give (512 -
    // 8) * 2 / 2 + 1 = 505 frames.
    const int64_t perBlock = (align - 4 * 2) * 2 / 2 + 1;
    // Integer division drops a trailing part block, so only whole blocks count.
    EXPECT_EQ(decoder->GetTotalFrames(), int64_t{dataSize / align} * perBlock);
    EXPECT_EQ(codectest::DecodeAll(*decoder, 2).size(), static_cast<size_t>(decoder->GetTotalFrames() * 2));
}

// Written to a pipe from a pipe, sox leaves the data's size and the "fact" chunk's count at what it
// could not know: the file holds its whole blocks, as ffmpeg decodes them, with no word of a cut.
TEST_F(AcmTest, AStreamWrittenToAPipeIsTheBlocksItHolds) {
    const fs::path source = dir_ / "pipe.src.wav", file = dir_ / "pipe.wav";
    ASSERT_TRUE(codectest::MakeToneFiles(source, dir_ / "pipe.raw", 8000, 1, 20000));
    // Piping both input and output through cat gives sox a non-seekable output, so it cannot go
    // back and write the real sizes into the header.
    ASSERT_TRUE(codectest::Tool({"sh", "-c",
                                 "cat '" + (dir_ / "pipe.raw").string() +
                                     "' | sox -t s16 -r 8000 -c 1 - -t wav -e gsm-full-rate - | cat > '" +
                                     file.string() + "'"}));
    ASSERT_GT(FactFrames(file), 1000000) << "sox's placeholder";
    auto decoder = Open(file);
    ASSERT_TRUE(decoder);
    const std::vector<int16_t> reference = S16(codectest::FfmpegDecode(file, 16));
    // The length must match what ffmpeg decodes from the blocks present, not the header's huge
    // count.
    EXPECT_EQ(decoder->GetTotalFrames(), int64_t(reference.size()));
    EXPECT_TRUE(codectest::DecodeAll(*decoder, 1, 1000) == reference);
    // Joining the two texts checks that both are empty: no cut is reported and there is no fatal
    // error.
    EXPECT_EQ(decoder->GetDamage().cutEnd + decoder->GetDamage().fatal, L"");
}

// A file whose data holds less than its "fact" chunk counts ends where its data does, and says so.
TEST_F(AcmTest, AFileShorterThanItsFactChunkEndsWhereItsDataDoes) {
    // The mono GSM fixture. Its fact count, 8 bytes past the id, is raised by 5000 frames, which
    // the data cannot hold.
    const fs::path made = Make(kFixtures[2]);
    std::string bytes = testsupport::ReadAll(made);
    const size_t fact = bytes.find("fact");
    bytes.replace(fact + 8, 4, Le32(testsupport::GetLe32(bytes, fact + 8) + 5000));
    const fs::path file = dir_ / "long-fact.wav";
    testsupport::WriteAll(file, bytes);
    auto decoder = Open(file);
    ASSERT_TRUE(decoder);
    bool failed = false;
    const std::vector<float> samples = codectest::DecodeAnyFloat(*decoder, &failed);
    EXPECT_FALSE(failed);
    // Fewer frames come out than the reported length, and reading ends without a failure.
    EXPECT_LT(int64_t(samples.size()) / decoder->GetOutputFormat().channels, decoder->GetTotalFrames());
    EXPECT_NE(decoder->GetDamage().cutEnd.find(L" short of its length of "), std::wstring::npos)
        << WideToUtf8(decoder->GetDamage().cutEnd);
    EXPECT_EQ(decoder->GetDamage().fatal, L"");
}

// A stream that neither takes nor gives anything would be asked again for ever, with
// the rest of the data still to come (the data is longer than one read of the file).
TEST_F(AcmTest, AConversionWithoutProgressFailsTheBlock) {
    struct Stuck final : AcmStream {
        // The default-constructed result is the stream that neither takes nor gives.
        AcmConversion Convert(const uint8_t*, size_t, bool, std::vector<uint8_t>&) override { return {}; }
        void Reset() override {}
        int64_t FramesPerBlock() const override { return 1; }
        bool BlocksStandAlone() const override { return true; }
    };
    struct StuckDriver final : AcmDriver {
        std::wstring LongName() const override { return L"stuck"; }
        const std::vector<uint16_t>& FormatTags() const override { return tags; }
        const std::vector<KoByteString>& Formats() const override { return formats; }
        std::unique_ptr<AcmStream> Open(const KoByteString&, const WAVEFORMATEXTENSIBLE&) const override {
            return std::make_unique<Stuck>();
        }
        // Claiming the PCM tag makes a plain PCM file open with this driver alone.
        std::vector<uint16_t> tags{kWaveTagPcm};
        std::vector<KoByteString> formats;
    };
    const fs::path file = dir_ / "stuck.wav";
    testsupport::WriteAll(file, Wave({{"fmt ", PcmFmt(1, 1, 8000, 16)}, {"data", std::string(200000, 0)}}));
    AcmDecoder decoder(std::make_shared<const std::vector<AcmDriverPtr>>(std::vector<AcmDriverPtr>{std::make_shared<StuckDriver>()}),
                       kCodecAcmFirst);
    ASSERT_EQ(decoder.Open(Utf8ToWide(file.string())), KO_OK);
    KoSoundDataPtr block = decoder.Read(4096);
    ASSERT_TRUE(block);
    // Read hands back a block marked invalid instead of looping, and the fatal damage text names
    // the cause.
    EXPECT_FALSE(block->valid);
    EXPECT_NE(decoder.GetDamage().fatal.find(L"no progress"), std::wstring::npos);
}

TEST_F(AcmTest, ProvidersDescribeTheirFormats) {
    std::vector<std::wstring> names;
    for (const auto& p : providers_) {
        std::wstring name;
        // Every provider must give a version text, at least one preset whose description states a
        // bit rate, and default settings that carry its own codec id.
        ASSERT_EQ(p->GetVersionText(name), KO_OK);
        names.push_back(name);
        int presets = 0;
        ASSERT_EQ(p->EnumPresets([&](const KoProviderFormatPtr& record) {
            std::wstring text;
            EXPECT_EQ(p->DescribeSettings(record, text), KO_OK);
            EXPECT_NE(text.find(L" kbps"), std::wstring::npos);
            ++presets;
        }, nullptr), KO_OK);
        EXPECT_GT(presets, 0) << WideToUtf8(name);
        auto record = std::make_shared<KoProviderFormat>();
        ASSERT_EQ(p->MakeDefaultSettings(record), KO_OK) << WideToUtf8(name);
        EXPECT_EQ(record->codecId, p->GetCodecId());
        std::wstring text;
        EXPECT_EQ(p->DescribeSettings(record, text), KO_OK);
    }
    // The PCM converter is registered first and holds the first ACM codec id.
    EXPECT_EQ(providers_.front()->GetCodecId(), kCodecAcmFirst);
    // A-law and mu-law say which they are.
    auto g711 = std::find_if(providers_.begin(), providers_.end(), [](const KoProviderPtr& p) {
        std::wstring n;
        p->GetVersionText(n);
        return n.find(L"G.711") != std::wstring::npos;
    });
    ASSERT_NE(g711, providers_.end());
    std::vector<std::wstring> texts;
    (*g711)->EnumPresets([&](const KoProviderFormatPtr& r) {
        std::wstring t;
        (*g711)->DescribeSettings(r, t);
        texts.push_back(t);
    }, nullptr);
    // 8000 Hz * 8 bits * 1 channel = 64000 bit/s, shown as 64 kbps.
    EXPECT_EQ(texts.front(), L"A-Law, 8000 Hz, 8 bits, mono, 64 kbps");
    // 44100 * 8 * 2 = 705600 bit/s, shown with one decimal as 705.6 kbps.
    EXPECT_EQ(texts.back(), L"\u00B5-Law, 44100 Hz, 8 bits, stereo, 705.6 kbps");
    // Foreign records are refused.
    auto foreign = std::make_shared<KoProviderFormat>();
    foreign->codecId = kCodecFlac;
    std::wstring text;
    // A record carrying another codec's id is refused rather than described.
    EXPECT_EQ(providers_.front()->DescribeSettings(foreign, text), KO_E_INVALID_ARG);
}

// Listing the drivers and reading PCM files (or refusing float ones) never loads FFmpeg,
// which a batch of plain WAV files would otherwise pay for in start-up and memory; the
// first compressed file loads it, once.
TEST(AcmFfmpegLoad, OnlyACompressedFileLoadsFfmpeg) {
    // Puts FFmpeg back to not loaded, so the counter below sees the first use.
    ResetFfmpegLibraries();
    // Whatever happens below, a later first use still loads the system's libraries.
    auto loads = std::make_shared<int>(0);
    SetFfmpegLoadOnFirstUse([loads] {
        ++*loads;
        codectest::LoadSystemFfmpeg();
    });
    testsupport::ScratchDir dir;
    const fs::path pcm = dir.path() / "pcm.wav", ima = dir.path() / "ima.wav", flt = dir.path() / "float.wav";
    ASSERT_TRUE(codectest::MakeToneFiles(pcm, {}, 8000, 2, 4000));
    ASSERT_TRUE(codectest::Tool({"sox", "-R", pcm.string(), "-e", "ima-adpcm", ima.string()}));
    testsupport::WriteAll(flt, Wave({{"fmt ", PcmFmt(3, 2, 44100, 32)}, {"data", std::string(400, 0)}}));

    KoProgramMgr mgr;
    KoProviderList providers;
    RegisterAcmProviders(providers, mgr);
    EXPECT_EQ(providers.size(), 6u) << "the PCM converter and the five libavcodec drivers";
    // The first provider opens the PCM file and decodes all 4000 stereo frames without a load.
    const KoDecoderList opened = providers.front()->OpenFile(Utf8ToWide(pcm.string()), nullptr);
    ASSERT_EQ(opened.size(), 1u);
    auto decoder = std::dynamic_pointer_cast<KoDecoderBase>(opened.front());
    ASSERT_TRUE(decoder);
    EXPECT_EQ(codectest::DecodeAll(*decoder, 2).size(), 4000u * 2);
    // The float file is refused, still without a load.
    EXPECT_TRUE(providers.front()->OpenFile(Utf8ToWide(flt.string()), nullptr).empty());
    EXPECT_EQ(*loads, 0);

    // The IMA file is the first to need a libavcodec driver, so the load happens here, exactly
    // once.
    EXPECT_EQ(providers.front()->OpenFile(Utf8ToWide(ima.string()), nullptr).size(), 1u);
    EXPECT_EQ(*loads, 1);
    // Asking the PCM decoder for its info text afterwards does not load FFmpeg again.
    EXPECT_NE(decoder->GetInfoText().find(L"Encoding: lossless\nused ACM ver. "), std::wstring::npos);
    EXPECT_EQ(*loads, 1);
}

}  // namespace
