// Conversions through the encoding manager inside one warm process (template,
// destination, decoder, effect queue, format conversion, WAV encoder, temporary file and
// final move): 60 s of 16-bit stereo at 44.1 kHz written again as WAV, once at 44.1 kHz
// and once at 48 kHz, to follow the chain's own cost from change to change. It is no
// comparison with other programs: a warm call here against a whole process there would
// leave out the program's start-up. bench/compare.sh times whole processes side by side.
// The counter "audio_s_per_s" is seconds of audio converted per second of wall time.
#include <benchmark/benchmark.h>
#include <QCoreApplication>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/language.h"
#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "engine/active_effects_queue.h"
#include "engine/encoding_destination.h"
#include "engine/encoding_mgr.h"
#include "engine/encoding_out_files.h"
#include "playlist/item_meta.h"
#include "providers/provider_manager.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 60;

fs::path Scratch() {
    static const fs::path dir = [] {
        std::string templ = (fs::temp_directory_path() / "quillet-encoding-bench-XXXXXX").string();
        return fs::path(::mkdtemp(templ.data()));
    }();
    return dir;
}

// A 16-bit stereo WAV of two tones and a little noise.
fs::path Input() {
    static const fs::path path = [] {
        const fs::path p = Scratch() / "in.wav";
        const auto frames = static_cast<uint32_t>(kSeconds * kRate);
        std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
        uint32_t seed = 1;
        for (uint32_t i = 0; i < frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = static_cast<int32_t>(seed >> 16) / 65536.0 * 0.02;
            const double t = static_cast<double>(i) / kRate;
            pcm[2 * i] =
                static_cast<int16_t>(std::lround(20000 * (0.5 * std::sin(2 * M_PI * 220 * t) + noise)));
            pcm[2 * i + 1] =
                static_cast<int16_t>(std::lround(20000 * (0.4 * std::sin(2 * M_PI * 3520 * t) + noise)));
        }
        std::ofstream out(p, std::ios::binary);
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        const uint32_t bytes = frames * 4;
        out.write("RIFF", 4);
        u32(36 + bytes);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(2);
        u32(kRate);
        u32(kRate * 4);
        u16(4);
        u16(16);
        out.write("data", 4);
        u32(bytes);
        out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(bytes));
        return p;
    }();
    return path;
}

// The services a batch needs, as the program registers them.
struct Program {
    explicit Program(uint32_t outputRate) {
        KoRegisterObject<IKoProgramInfo>(mgr, info, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr, {"KoProgramInfo"});
        KoRegisterService<IKoMultiLanguage, KoMultiLanguage>(mgr, {"KoProgramSettings", "KoProgramInfo"});
        mgr.GetInitParam("KoMultiLanguage")->SetInt("nodlls", 1);
        KoRegisterService<IKoPlaylistItemMeta, KoPlaylistItemMeta>(mgr, {"KoMultiLanguage"});
        KoRegisterService<IKoEncodingDestination, EncodingDestination>(mgr, {"KoProgramSettings"});
        KoRegisterService<IKoEncodingOutFiles, EncodingOutFiles>(mgr,
                                                                 {"KoProgramSettings", "KoPlaylistItemMeta"});
        KoRegisterService<IKoProviderManager, KoProviderManager>(mgr,
                                                                 {"KoProgramSettings", "KoMultiLanguage"});
        KoRegisterService<IKoActiveEffectsQueue, ActiveEffectsQueue>(mgr, {"KoProgramSettings"});
        KoRegisterService<IKoEncodingMgr, EncodingMgr>(mgr, {});

        auto destination = KoInterfaceRef<IKoEncodingDestination>(mgr).Get();
        destination->SetType(kDestinationSpecificFolder);
        destination->SetFolder(Utf8ToWide((Scratch() / "out").string()));
        destination->SetIfExist(kIfExistOverwrite);
        auto providers = KoInterfaceRef<IKoProviderManager>(mgr).Get();
        auto record = std::make_shared<KoProviderFormat>();
        record->format = MakeWaveFormat(outputRate, 2, 16, true);
        if (auto wav = providers->FindEncoderProvider(L"wav")) wav->MakeDefaultSettings(record);
        providers->SaveLastFormat(L"wav", &record);
    }

    std::shared_ptr<IKoProgramInfo> info = create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    KoProgramMgr mgr;
};

void SetRate(benchmark::State& state) {
    state.counters["audio_s_per_s"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EncodingMgr(benchmark::State& state) {
    const auto outputRate = static_cast<uint32_t>(state.range(0));
    Program program(outputRate);
    auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
    item->SetFileName(Utf8ToWide(Input().string()));
    item->SetLength(kSeconds);
    item->meta[MetaType::Title] = L"out";
    const KoEncodeItemList items{{1u, item}};
    auto encoder = KoInterfaceRef<IKoEncodingMgr>(program.mgr).Get();
    bool ok = true;
    auto connection =
        encoder->ConnectTrackFinished([&](KoTrackFinishedParam* const& r) { ok = ok && r->ok; });
    platform::Event cancel(true, false);
    for (auto _ : state) encoder->EncodeList(items, &cancel, nullptr);
    if (!ok) state.SkipWithError("a conversion failed");
    SetRate(state);
}
BENCHMARK(BM_EncodingMgr)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The settings store and the language service keep their files in a scratch home.
    setenv("XDG_CONFIG_HOME", (Scratch() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (Scratch() / "data").c_str(), 1);
    QCoreApplication app(argc, argv);  // the batch waits for its worker in a message loop
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(Scratch(), ec);
    return 0;
}
