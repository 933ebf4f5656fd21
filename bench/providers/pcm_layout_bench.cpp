// Throughput of moving PCM between interleaved and planar layouts, in interleaved bytes
// per second, beside a plain memcpy of the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "providers/pcm_layout.h"

namespace {

// Each format is built with MakeWaveFormat; the Memcpy runs pass 4 and 18 bytes per frame to match
// the 2×16-bit and 6×24-bit frames.
WAVEFORMATEXTENSIBLE Stereo16() {
    return MakeWaveFormat(44100, 2, 16, true);
}
WAVEFORMATEXTENSIBLE Packed24x6() {
    return MakeWaveFormat(48000, 6, 24, true);
}
WAVEFORMATEXTENSIBLE In32x6() {
    // validBitsPerSample is lowered after construction, so samples sit in 32-bit containers and
    // carry 24 valid bits.
    WAVEFORMATEXTENSIBLE f = MakeWaveFormat(48000, 6, 32, true);
    f.validBitsPerSample = 24;
    return f;
}

void Deinterleave(benchmark::State& state, const WAVEFORMATEXTENSIBLE& format) {
    const int32_t frames = static_cast<int32_t>(state.range(0));
    // The interleaved size, for example 16384 frames × 18 bytes = 294,912 bytes for the 6-channel
    // 24-bit case.
    const size_t bytes = static_cast<size_t>(frames) * format.blockAlign;
    PcmArray data = std::make_shared<uint8_t[]>(bytes);
    // The truncated i*7 gives a varying byte pattern rather than a constant buffer.
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7);
    // The block is made once, outside the loop, so only the conversion itself is timed.
    KoSoundDataPtr block = CreateSampleBufferForFormat(frames, format);
    for (auto _ : state) {
        DeinterleaveBuffer(data, bytes, block, format);
        benchmark::DoNotOptimize(block->planes[0].get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void Interleave(benchmark::State& state, const WAVEFORMATEXTENSIBLE& format) {
    const int32_t frames = static_cast<int32_t>(state.range(0));
    KoSoundDataPtr block = CreateSampleBufferForFormat(frames, format);
    // frameCount is set to the full size, so each pack covers every frame of the block.
    block->frameCount = frames;
    PcmArray out;
    // PackInterleavedPcm fills in this count. The rate uses the value from the last iteration, and
    // it stays 0 if no iteration runs.
    size_t bytes = 0;
    for (auto _ : state) {
        PackInterleavedPcm(*block, out, format, &bytes);
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// The same number of bytes as the interleaved stream, copied once.
void Memcpy(benchmark::State& state, size_t bytesPerFrame) {
    const size_t bytes = static_cast<size_t>(state.range(0)) * bytesPerFrame;
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        // Makes the copy count as a write to memory, so the loop is not reduced to nothing.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

BENCHMARK_CAPTURE(Deinterleave, s16_stereo, Stereo16())->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(Interleave, s16_stereo, Stereo16())->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(Memcpy, s16_stereo_bytes, 4)->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(Deinterleave, s24_packed_6ch, Packed24x6())->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(Interleave, s24_packed_6ch, Packed24x6())->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(Interleave, s24in32_to_packed_6ch, In32x6())->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(Memcpy, s24_6ch_bytes, 18)->Arg(1024)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
