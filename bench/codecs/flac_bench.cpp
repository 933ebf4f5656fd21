// FLAC in the program beside Debian's flac on the same input (one minute of 16-bit
// stereo pink noise at 44.1 kHz, made by sox at start): a whole WAV to FLAC conversion
// through the program's own services (decoding, the command-line encoder bridge running
// flac at level 5, the check of what it wrote, the final move) beside flac encoding the
// WAV file itself with the same options and the same lower priority the bridge gives
// encoders (and reading it through a pipe from cat, as from the bridge); and the FLAC
// decoder reading the file to its end beside `flac -d` writing it to /dev/null.
#include <benchmark/benchmark.h>
#include <QApplication>

#include <cstdlib>
#include <string>

#include "app/program_entry.h"
#include "bench/codecs/bench_files.h"
#include "codecs/flac/flac_decoder.h"
#include "core/program_mgr.h"
#include "core/utilities.h"
#include "engine/encoding_destination.h"
#include "engine/encoding_mgr.h"
#include "playlist/playlist_model.h"
#include "providers/provider_manager_iface.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr int64_t kFrames = int64_t{kSeconds} * kRate;

const std::string& InputWav() {
    static const std::string path = [] {
        const std::string p = codecbench::Folder() + "/in.wav";
        codecbench::RunQuiet({"sox", "-R", "-n", "-r", std::to_string(kRate), "-c", "2", "-b", "16", p, "synth",
                              std::to_string(kSeconds), "pinknoise", "vol", "0.3"});
        return p;
    }();
    return path;
}

const std::string& InputFlac() {
    static const std::string path = [] {
        const std::string p = codecbench::Folder() + "/in.flac";
        codecbench::RunQuiet({"flac", "--silent", "--force", "-5", "-o", p, InputWav()});
        return p;
    }();
    return path;
}

void BM_ProgramWavToFlac(benchmark::State& state) {
    KoProgramMgr mgr;
    InstallProgramHooks();
    RegisterProgramInterfaces(mgr, nullptr, L"quillet --no-langs");
    auto destination = KoInterfaceRef<IKoEncodingDestination>(mgr).Get();
    destination->SetType(kDestinationSpecificFolder);
    destination->SetFolder(Utf8ToWide(codecbench::Folder() + "/out"));
    destination->SetIfExist(kIfExistOverwrite);
    KoInterfaceRef<IKoProviderManager>(mgr).Get()->SaveLastFormat(L"flac", nullptr);
    auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
    item->SetFileName(Utf8ToWide(InputWav()));
    item->SetLength(kSeconds);
    item->meta[MetaType::Title] = L"out";
    auto encoder = KoInterfaceRef<IKoEncodingMgr>(mgr).Get();
    bool ok = true;
    auto connection = encoder->ConnectTrackFinished([&](KoTrackFinishedParam* const& r) { ok = ok && r->ok; });
    platform::Event cancel(true, false);
    for (auto _ : state) encoder->EncodeList({{1u, item}}, &cancel, nullptr);
    if (!ok) state.SkipWithError("a conversion failed");
    codecbench::Report(state, kFrames, kRate);
}
BENCHMARK(BM_ProgramWavToFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlacAlone(benchmark::State& state) {
    bool ok = true;
    for (auto _ : state)
        ok = ok && codecbench::RunQuiet({"flac", "--silent", "--force", "--verify", "--compression-level-5",
                                         "--padding=16384", "-o", codecbench::Folder() + "/alone.flac", InputWav()},
                                        10);
    if (!ok) state.SkipWithError("flac failed");
    codecbench::Report(state, kFrames, kRate);
}
BENCHMARK(BM_FlacAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same, with the WAV stream coming through a pipe from cat, as it comes from the
// bridge: what reading a pipe instead of a file costs flac itself.
void BM_FlacFromPipe(benchmark::State& state) {
    bool ok = true;
    const std::string command = "cat '" + InputWav() +
                                "' | nice -n 10 flac --silent --force --verify --compression-level-5 "
                                "--padding=16384 --ignore-chunk-sizes -o '" +
                                codecbench::Folder() + "/piped.flac' -";
    for (auto _ : state) ok = ok && codecbench::RunQuiet({"sh", "-c", command});
    if (!ok) state.SkipWithError("flac failed");
    codecbench::Report(state, kFrames, kRate);
}
BENCHMARK(BM_FlacFromPipe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlacDecoder(benchmark::State& state) {
    const std::wstring path = Utf8ToWide(InputFlac());
    int64_t frames = 0;
    for (auto _ : state) frames = codecbench::DecodeFile<FlacDecoder>(path);
    if (frames != kFrames) state.SkipWithError("the file did not decode whole");
    codecbench::Report(state, kFrames, kRate);
}
BENCHMARK(BM_FlacDecoder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlacDashD(benchmark::State& state) {
    bool ok = true;
    for (auto _ : state)
        ok = ok && codecbench::RunQuiet({"flac", "--silent", "--force", "-d", "-o", "/dev/null", InputFlac()});
    if (!ok) state.SkipWithError("flac -d failed");
    codecbench::Report(state, kFrames, kRate);
}
BENCHMARK(BM_FlacDashD)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The program's settings and data go to the benchmark's folder; no display is needed.
    setenv("XDG_CONFIG_HOME", (codecbench::Folder() + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (codecbench::Folder() + "/data").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
