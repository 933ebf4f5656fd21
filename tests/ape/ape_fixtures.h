// Shared fixtures of the Monkey's Audio tests: PCM test signals, encoding into memory and
// decoding with ffmpeg, the independent decoder the files are checked against.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ape/ape_codec.h"

namespace apetest {

enum class Signal { Sine, Noise, Square, OneChannelSilent, ChannelsEqual, Silence, RandomBytes };
const char* SignalName(Signal s);

// Interleaved little-endian PCM (8-bit unsigned) of `blocks` blocks.
std::vector<uint8_t> MakePcm(Signal signal, int bits, int channels, int rate, int64_t blocks, uint32_t seed = 1);

ApeWaveFormat Format(int bits, int channels, int rate);

// Encodes `pcm` into a memory stream, announcing `maxAudioBytes` (the PCM's size unless
// given). The error of the first step that failed is stored in *error.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& pcm, const ApeWaveFormat& format, int32_t level,
                            ApeError* error, std::optional<int64_t> maxAudioBytes = std::nullopt);

// A decoder of a file held in memory (the whole file, or blocks [start, finish)).
std::unique_ptr<IApeUnpacker> OpenInMemory(const std::vector<uint8_t>& file, ApeError* error, int64_t start = -1,
                                           int64_t finish = -1);

struct Decoded {
    std::vector<uint8_t> pcm;
    ApeError firstError = ApeError::Success;  // the first error a ReadBlocks returned
    int callsWithErrors = 0;
    int64_t firstErrorBlock = -1;  // where the first read that returned an error began
};
// Reads a decoder to its end, `chunk` blocks a call.
Decoded ReadToEnd(IApeUnpacker& unpacker, int64_t chunk = 4096);

// Decodes a file with ffmpeg to raw PCM of `bits` bits; nullopt when ffmpeg fails.
std::optional<std::vector<uint8_t>> FfmpegDecode(const std::filesystem::path& file, int bits);
// True when ffmpeg decodes the file (held in memory) to exactly `pcm`.
bool FfmpegDecodesTo(const std::vector<uint8_t>& file, int bits, const std::vector<uint8_t>& pcm);

void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::filesystem::path& p);

}  // namespace apetest

namespace apetest {
// The MD5 of a current-layout file as its descriptor should hold it: WAV header data,
// frame data, the WAV terminating data, then the header and the seek table.
std::array<uint8_t, 16> RecomputeMd5(const std::vector<uint8_t>& file);
}  // namespace apetest
