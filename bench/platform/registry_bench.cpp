// Cost of the settings file: a read when the file is unchanged (a stat), a write of an equal value
// (lock, re-read, no rewrite) and a real change (lock, re-read, temporary file, fsync, rename),
// each on a store of a realistic size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/registry.h"

namespace {

struct Store {
    std::string dir;
    Store() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quillet-bench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        for (int k = 0; k < 20; ++k)
            for (int v = 0; v < 10; ++v)
                platform::RegSetValue(platform::Hive::CurrentUser,
                                      L"Software\\Brenmoor\\Quillet\\Key" + std::to_wstring(k),
                                      L"Value" + std::to_wstring(v), platform::RegDword(k * v));
    }
    ~Store() { std::filesystem::remove_all(dir); }
};

void BM_ReadUnchangedStore(benchmark::State& state) {
    Store store;
    platform::RegValue v;
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::RegQueryValue(platform::Hive::CurrentUser,
                                                         L"Software\\Brenmoor\\Quillet\\Key7", L"Value3", v));
}
BENCHMARK(BM_ReadUnchangedStore);

void BM_WriteEqualValue(benchmark::State& state) {
    Store store;
    for (auto _ : state)
        platform::RegSetValue(platform::Hive::CurrentUser, L"Software\\Brenmoor\\Quillet\\Key7", L"Value3",
                              platform::RegDword(21));
}
BENCHMARK(BM_WriteEqualValue);

void BM_WriteChangedValue(benchmark::State& state) {
    Store store;
    uint32_t n = 0;
    for (auto _ : state)
        platform::RegSetValue(platform::Hive::CurrentUser, L"Software\\Brenmoor\\Quillet\\Key7", L"Value3",
                              platform::RegDword(++n));
}
BENCHMARK(BM_WriteChangedValue)->Unit(benchmark::kMicrosecond);

}  // namespace

// Parsing a store that holds one binary value of the given size, written over many
// continuation lines: the time grows with the size, not with its square.
void BM_ParseLongBinaryValue(benchmark::State& state) {
    platform::RegDocument doc;
    platform::RegValue value;
    value.type = platform::kRegBinary;
    value.data.assign(static_cast<size_t>(state.range(0)), 0x5A);
    doc.SetValue(L"Software\\Brenmoor\\Quillet", L"Blob", value);
    const std::string text = doc.Serialize();
    for (auto _ : state) {
        platform::RegDocument parsed;
        benchmark::DoNotOptimize(parsed.Parse(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ParseLongBinaryValue)->Arg(16 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

namespace {

// A store of one key holding `count` values, or a chain of `count` keys each below the last.
std::string WideStore(int count) {
    platform::RegDocument doc;
    for (int i = 0; i < count; ++i)
        doc.SetValue(L"HKEY_CURRENT_USER\\Software\\Brenmoor\\Quillet\\Many", L"Value" + std::to_wstring(i),
                     platform::RegDword(static_cast<uint32_t>(i)));
    return doc.Serialize();
}

std::string DeepStore(int levels) {
    std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software";
    for (int i = 0; i < levels; ++i) text += "\\k";
    return text + "]\n\"v\"=dword:00000001\n";
}

}  // namespace

// Loading a store whose one key holds many values (each line looked up by its name): the
// time grows with the count, not with its square.
void BM_ParseManyValues(benchmark::State& state) {
    const std::string text = WideStore(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        platform::RegDocument parsed;
        benchmark::DoNotOptimize(parsed.Parse(text));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ParseManyValues)->Arg(8000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

// A change to such a store: lock, read, parse, write and rename the whole file.
void BM_ChangeManyValuesStore(benchmark::State& state) {
    Store store;
    const std::string file = platform::RegHiveFile(platform::Hive::CurrentUser);
    const std::string text = WideStore(static_cast<int>(state.range(0)));
    FILE* f = std::fopen(file.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    uint32_t n = 0;
    for (auto _ : state)
        platform::RegSetValue(platform::Hive::CurrentUser, L"Software\\Brenmoor\\Quillet\\Key7", L"Value3",
                              platform::RegDword(++n));
}
BENCHMARK(BM_ChangeManyValuesStore)->Arg(8000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Loading a store that holds one key nested `levels` deep.
void BM_ParseDeepKey(benchmark::State& state) {
    const std::string text = DeepStore(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        platform::RegDocument parsed;
        benchmark::DoNotOptimize(parsed.Parse(text));
    }
}
BENCHMARK(BM_ParseDeepKey)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
