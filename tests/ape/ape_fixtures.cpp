/*
 * Builds test material for the codec tests and checks on encoder output: repeatable PCM signals,
 * encoding into memory and decoding back through the packer and unpacker, decoding with ffmpeg in
 * a child process, and an MD5 recomputed from a file's sections. Encode drives a packer through
 * BeginStream, PutBytes and EndFile, in that order, into an ApeMemoryStream. OpenInMemory wraps
 * those bytes back into stream info and an unpacker, which ReadToEnd then drains. FfmpegDecodesTo
 * chains WriteFile into a scratch directory with FfmpegDecode.
 */
#include "tests/ape/ape_fixtures.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/support/test_support.h"

namespace apetest {

// Names a signal for test names and messages; a value outside the enum falls through the switch to
// "?".
const char* SignalName(Signal s) {
    switch (s) {
        case Signal::Sine: return "Sine";
        case Signal::Noise: return "Noise";
        case Signal::Square: return "Square";
        case Signal::OneChannelSilent: return "OneChannelSilent";
        case Signal::ChannelsEqual: return "ChannelsEqual";
        case Signal::Silence: return "Silence";
        case Signal::RandomBytes: return "RandomBytes";
    }
    return "?";
}

// The buffer holds blocks × channels × bits/8 bytes. mt19937 is deterministic, so the same seed
// gives the same bytes on every run. Noise is drawn block by block and channel by channel within
// each block, so changing the loop order changes every noise signal.
std::vector<uint8_t> MakePcm(Signal signal, int bits, int channels, int rate, int64_t blocks, uint32_t seed) {
    const int bytes = bits / 8;
    std::vector<uint8_t> pcm(static_cast<size_t>(blocks * channels * bytes));
    std::mt19937 rng(seed);
    // RandomBytes ignores the sample format and fills each byte straight from the generator.
    if (signal == Signal::RandomBytes) {
        for (auto& b : pcm) b = static_cast<uint8_t>(rng());
        return pcm;
    }
    // This is the format's signed range: 16 bits gives 32767 and -32768, and 8 bits gives 127 and
    // -128.
    const int64_t maxValue = (int64_t{1} << (bits - 1)) - 1;
    const int64_t minValue = -maxValue - 1;
    // The value is uniform over the whole range, taken by modulo of its width (65536 for 16 bits).
    // uint32_t also holds the 24-bit width of 16777216.
    auto noise = [&] { return minValue + static_cast<int64_t>(rng() % static_cast<uint32_t>(maxValue - minValue + 1)); };
    for (int64_t i = 0; i < blocks; ++i) {
        int64_t shared = 0;
        for (int c = 0; c < channels; ++c) {
            int64_t v = 0;
            switch (signal) {
                case Signal::Sine:
                    // Channel 0 is a 440 Hz tone and channel 1 a 770 Hz tone, both at 80% of full
                    // scale, so stereo channels differ.
                    v = std::llround(0.8 * double(maxValue) * std::sin(2 * M_PI * (440.0 + 330.0 * c) * double(i) / rate));
                    break;
                case Signal::Noise: v = noise(); break;
                // The signal flips between the extremes every 50 blocks, with channel 1 in
                // opposite phase to channel 0.
                case Signal::Square: v = ((i / 50) % 2 == 0) != (c == 1) ? maxValue : minValue; break;
                // The last channel is zero. With one channel that is the only channel, so a mono
                // source of this signal is pure silence.
                case Signal::OneChannelSilent: v = c == channels - 1 ? 0 : noise(); break;
                case Signal::ChannelsEqual:
                    if (c == 0) shared = noise();
                    v = shared;
                    break;
                case Signal::Silence:
                case Signal::RandomBytes: v = 0; break;
            }
            uint8_t* p = &pcm[static_cast<size_t>((i * channels + c) * bytes)];
            // 8-bit samples are stored unsigned with 128 as zero, so -128 becomes 0 and 127
            // becomes 255. Wider samples are written as little-endian two's complement; for
            // example, -1 at 16 bits gives the bytes FF FF.
            if (bits == 8) {
                p[0] = static_cast<uint8_t>(v + 128);
            } else {
                for (int b = 0; b < bytes; ++b) p[b] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * b));
            }
        }
    }
    return pcm;
}

ApeWaveFormat Format(int bits, int channels, int rate) {
    ApeWaveFormat f;
    FillPcmWaveFormat(&f, rate, bits, channels);
    return f;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& pcm, const ApeWaveFormat& format, int32_t level,
                            ApeError* error, std::optional<int64_t> maxAudioBytes) {
    ApeMemoryStream stream;
    auto packer = CreateApePacker();
    ApeError e = packer->BeginStream(&stream, format, maxAudioBytes.value_or(static_cast<int64_t>(pcm.size())),
                                     level, nullptr, -1);
    // Each step runs only if every earlier step succeeded, and an empty source skips PutBytes. The
    // stream's bytes are returned even after a failure, so callers must check *error.
    if (e == ApeError::Success && !pcm.empty()) e = packer->PutBytes(pcm.data(), static_cast<int64_t>(pcm.size()));
    if (e == ApeError::Success) e = packer->EndFile(nullptr, 0, 0);
    if (error) *error = e;
    return stream.Bytes();
}

std::unique_ptr<IApeUnpacker> OpenInMemory(const std::vector<uint8_t>& file, ApeError* error, int64_t start,
                                           int64_t finish) {
    *error = ApeError::Success;
    // A failed open returns nullptr without creating an unpacker; the status is left in *error.
    auto info = std::make_unique<ApeStreamInfo>(error, std::make_unique<ApeMemoryStream>(file));
    if (*error != ApeError::Success) return nullptr;
    return CreateApeUnpacker(std::move(info), start, finish, error);
}

// Reading goes on after a failing call as long as blocks still come back, so one bad frame does
// not hide the rest. The first call that yields no blocks ends the loop.
Decoded ReadToEnd(IApeUnpacker& unpacker, int64_t chunk) {
    Decoded d;
    const int64_t align = unpacker.QueryInfo(ApeInfoId::BlockAlign);
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk * align));
    for (;;) {
        int64_t got = 0;
        const ApeError e = unpacker.ReadBlocks(buffer.data(), chunk, &got);
        // This is the first block of the current read, computed from the bytes collected so far.
        // With align 4 and 8192 bytes held, at is 2048.
        const int64_t at = static_cast<int64_t>(d.pcm.size()) / align;
        if (e != ApeError::Success) {
            if (d.callsWithErrors++ == 0) {
                d.firstError = e;
                d.firstErrorBlock = at;
            }
        }
        if (got <= 0) break;
        d.pcm.insert(d.pcm.end(), buffer.begin(), buffer.begin() + got * align);
    }
    return d;
}

std::optional<std::vector<uint8_t>> FfmpegDecode(const std::filesystem::path& file, int bits) {
    // 8-bit output is unsigned and wider output is signed little-endian, matching MakePcm's
    // layout. For example, 24 bits asks for s24le with the pcm_s24le codec.
    const std::string format = bits == 8 ? "u8" : "s" + std::to_string(bits) + "le";
    const auto r = testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", format, "-c:a",
                                     "pcm_" + format, "-"});
    // Any non-zero exit counts as failure, whatever ffmpeg wrote to standard output.
    if (r.exitCode != 0) return std::nullopt;
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

bool FfmpegDecodesTo(const std::vector<uint8_t>& file, int bits, const std::vector<uint8_t>& pcm) {
    testsupport::ScratchDir dir;
    WriteFile(dir / "x.ape", file);
    const auto decoded = FfmpegDecode(dir / "x.ape", bits);
    return decoded && *decoded == pcm;
}

void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace apetest

#include "ape/ape_checksum.h"

namespace apetest {

// Section offsets are running sums of the descriptor's byte counts in file order: descriptor,
// header, seek table, WAV header, frames, terminating data. Hashing then takes them in a different
// order, so each part is located by its offset, not by its place in the hash.
std::array<uint8_t, 16> RecomputeMd5(const std::vector<uint8_t>& file) {
    const ApeDescriptor d = ApeDescriptor::Parse(file.data());
    const size_t header = d.descriptorBytes;
    const size_t table = header + d.headerBytes;
    const size_t wavHeader = table + d.seekTableBytes;
    const size_t frames = wavHeader + d.wavHeaderBytes;
    Md5State md5;
    md5.Update(file.data() + wavHeader, d.wavHeaderBytes);
    md5.Update(file.data() + frames, d.frameDataBytes);
    md5.Update(file.data() + frames + d.frameDataBytes, d.terminatingBytes);
    md5.Update(file.data() + header, d.headerBytes);
    md5.Update(file.data() + table, d.seekTableBytes);
    return md5.Final();
}

}  // namespace apetest
