// One track converted as the conversion worker does it, in the process, on real files:
// open the source through the provider manager, build the effect queue's chain on it,
// create the encoder of the stored output choice, join the two through a format
// conversion and pull the audio through.
#include <gtest/gtest.h>

#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "engine/active_effects_queue.h"
#include "providers/provider_manager.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::GetLe16;
using testsupport::GetLe32;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

// Each test starts from a fresh one-second sox tone whose file name holds a space. The test is
// skipped when sox is missing. HiddenFormats is set before the provider manager is first created.
class ConversionPipeline : public testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
        KoRegisterObject<IKoProgramInfo>(mgr_, info_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr_, {});
        KoRegisterService<IKoProviderManager, KoProviderManager>(mgr_, {"KoProgramSettings"});
        KoRegisterService<IKoActiveEffectsQueue, ActiveEffectsQueue>(mgr_, {"KoProgramSettings"});
        mgr_.GetInitParam("KoProviderManager")->SetString("HiddenFormats", L"koraw");
        source_ = (dir_ / "in put.wav").string();
        // One second of a 16-bit stereo tone at 44100 Hz.
        ASSERT_EQ(testsupport::Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", source_, "synth", "1",
                                    "sine", "440", "vol", "0.5"})
                      .exitCode,
                  0);
    }

    // ok is set only when the encoder hands back a zero-frame block. expectedFrames starts as the
    // decoder's length and is rescaled by ChainWithConversion to the output rate.
    struct Converted {
        bool ok = false;
        int64_t expectedFrames = 0;
        int64_t framesWritten = 0;
    };

    // The stored choice for `key`, then one track converted to `out`.
    Converted Convert(const std::wstring& key, CodecId codec, const WAVEFORMATEXTENSIBLE& format,
                      const KoByteString& settings, const std::wstring& out) {
        Converted r;
        auto providers = KoInterfaceRef<IKoProviderManager>(mgr_).Get();
        auto record = std::make_shared<KoProviderFormat>(KoProviderFormat{codec, format, settings});
        // Stores the output choice under key. The encoder created below is expected to take
        // exactly this format.
        EXPECT_TRUE(providers->SaveLastFormat(key, &record));

        KoDecoderList decoders = providers->OpenFile(Utf8ToWide(source_), nullptr);
        EXPECT_EQ(decoders.size(), 1u);
        if (decoders.size() != 1) return r;
        std::shared_ptr<IKoDecoder> decoder = decoders.front();
        r.expectedFrames = decoder->GetTotalFrames();

        WAVEFORMATEXTENSIBLE chainFormat{};
        // With an empty queue the chain keeps the decoder's format and wraps it in the
        // visualization tap.
        auto chain = KoInterfaceRef<IKoActiveEffectsQueue>(mgr_).Get()->BuildChain(decoder, chainFormat);
        EXPECT_TRUE(chain);
        auto encoder = providers->CreateEncoder(out, L"");
        EXPECT_TRUE(encoder);
        if (!chain || !encoder) return r;
        EXPECT_EQ(encoder->GetOutputFormat(), format);
        // Joins chain and encoder through whatever conversion the two formats need, and rescales
        // the frame count. For the 48 kHz tests, 44100 source frames become 48000.
        if (!providers->ChainWithConversion(chain, encoder, &r.expectedFrames)) return r;
        encoder->SetTotalFrames(r.expectedFrames);
        // At most 10000 reads of 1024 frames, so a stage that never ends cannot hang the test. An
        // invalid block ends the run with ok still false.
        for (int guard = 0; guard < 10000; ++guard) {
            KoSoundDataPtr block = encoder->Read(1024);
            if (!block->valid) return r;
            if (block->frameCount == 0) {
                r.ok = true;
                break;
            }
        }
        // Read after the loop, so the count covers every block pulled through.
        r.framesWritten = encoder->GetFramesWritten();
        // Releases the chain the queue built, before the next conversion builds another.
        KoInterfaceRef<IKoActiveEffectsQueue>(mgr_).Get()->ResetChain();
        return r;
    }

    std::shared_ptr<IKoProgramInfo> info_ =
        create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    ScratchDir dir_;
    ScopedEnv config_{"XDG_CONFIG_HOME", dir_.str() + "/config"};
    ScopedEnv data_{"XDG_DATA_HOME", dir_.str() + "/data"};
    KoProgramMgr mgr_;
    std::string source_;
};

TEST_F(ConversionPipeline, StereoCdToMono48k24BitWav) {
    const auto out = dir_ / "out" / "result.wav";
    const auto format = MakeWaveFormat(48000, 1, 24, true);
    const Converted r = Convert(L"wav", kCodecWavExtensible, format, {0, 0, 0, 0}, Utf8ToWide(out.string()));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.expectedFrames, 48000);
    EXPECT_EQ(r.framesWritten, 48000);

    const std::string bytes = testsupport::ReadAll(out);
    // 48000 mono frames of 3 bytes give 144000 data bytes after a 68-byte header. The RIFF size
    // below leaves out the first 8 bytes.
    ASSERT_EQ(bytes.size(), 68u + 48000u * 3u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(GetLe32(bytes, 4), 60u + 48000u * 3u);
    // The offsets read, in order, are the extensible format tag, channels, rate, bytes per second
    // (48000 * 3), block align, container bits, valid bits, channel mask, then the data chunk tag
    // and its size.
    EXPECT_EQ(GetLe16(bytes, 20), 0xFFFE);
    EXPECT_EQ(GetLe16(bytes, 22), 1);
    EXPECT_EQ(GetLe32(bytes, 24), 48000u);
    EXPECT_EQ(GetLe32(bytes, 28), 144000u);
    EXPECT_EQ(GetLe16(bytes, 32), 3);
    EXPECT_EQ(GetLe16(bytes, 34), 24);
    EXPECT_EQ(GetLe16(bytes, 38), 24);
    EXPECT_EQ(GetLe32(bytes, 40), 0x4u);  // mono: front centre
    EXPECT_EQ(bytes.substr(60, 4), "data");
    EXPECT_EQ(GetLe32(bytes, 64), 144000u);

    if (!testsupport::HaveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    const auto probe = testsupport::Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                         "stream=codec_name,sample_rate,channels,bits_per_sample,duration_ts",
                                         "-of", "default=noprint_wrappers=1", out.string()});
    ASSERT_EQ(probe.exitCode, 0);
    for (const char* line : {"codec_name=pcm_s24le", "sample_rate=48000", "channels=1", "bits_per_sample=24",
                             "duration_ts=48000"})
        EXPECT_NE(probe.out.find(line), std::string::npos) << line << "\n" << probe.out;
}

TEST_F(ConversionPipeline, StereoCdToMono48k24BitKoraw) {
    const auto out = dir_ / "out" / "result.koraw";
    const auto format = MakeWaveFormat(48000, 1, 24, true);
    const Converted r = Convert(L"koraw", kCodecKoRaw, format, {0}, Utf8ToWide(out.string()));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.framesWritten, 48000);

    // Read back through the provider manager: the same format and length.
    auto providers = KoInterfaceRef<IKoProviderManager>(mgr_).Get();
    KoDecoderList decoders = providers->OpenFile(Utf8ToWide(out.string()), nullptr);
    ASSERT_EQ(decoders.size(), 1u);
    EXPECT_EQ(decoders.front()->GetTotalFrames(), 48000);
    EXPECT_EQ(decoders.front()->GetOutputFormat(), format);
    // The 60-byte header plus 144000 bytes of 24-bit mono samples.
    EXPECT_EQ(std::filesystem::file_size(out), 60u + 48000u * 3u);
}

TEST_F(ConversionPipeline, EqualFormatsNeedNoConversion) {
    const auto out = dir_ / "same.wav";
    const Converted r = Convert(L"wav", kCodecWavExtensible, MakeWaveFormat(44100, 2, 16, true), {0, 0, 0, 0},
                                Utf8ToWide(out.string()));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.expectedFrames, 44100);
    EXPECT_EQ(r.framesWritten, 44100);
    // The samples come through unchanged: compare with the source's data chunk.
    const std::string in = testsupport::ReadAll(source_);
    const std::string written = testsupport::ReadAll(out);
    ASSERT_EQ(written.size(), 68u + 44100u * 4u);
    // The source's data chunk is its last 44100 * 4 = 176400 bytes, and the output header is 68
    // bytes, so equal tails mean the samples passed unchanged.
    EXPECT_EQ(written.substr(68), in.substr(in.size() - 44100u * 4u));
}

}  // namespace
