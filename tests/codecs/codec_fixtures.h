// Fixtures shared by the codec tests: test signals made by sox at test time (as WAV
// and as raw samples of the same signal), decoding a stage to the end, what ffprobe
// says about a file, and locating a decoded block in a reference signal or lining two
// decodings up.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/utilities.h"
#include "providers/effect_base.h"
#include "tests/support/test_support.h"

namespace codectest {

// A path as the program's wide-string interfaces take it.
inline std::wstring WidePath(const std::filesystem::path& p) {
    return Utf8ToWide(p.string());
}

// The bytes of the chunk `id` of a WAV file ("data": the samples as headerless bytes).
inline std::string WavChunk(const std::string& wav, const char (&id)[5]) {
    for (size_t at = 12; at + 8 <= wav.size();) {
        uint32_t size = 0;
        std::memcpy(&size, wav.data() + at + 4, 4);
        if (wav.compare(at, 4, id) == 0) return wav.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return {};
}

// The channels a WAV file's header states; 0 without one.
inline int WavChannels(const std::filesystem::path& wav) {
    const std::string format = WavChunk(testsupport::ReadAll(wav), "fmt ");
    return format.size() >= 4 ? uint8_t(format[2]) | uint8_t(format[3]) << 8 : 0;
}

// A rising sweep (a second, different one on the right channel) at half scale, of 150 to
// 1500 Hz unless `sweep` names others, `frames` frames long, as a 16-bit WAV file made by sox.
// Unlike a steady tone, a sweep matches itself at one offset only, so alignments can be checked.
inline bool MakeToneWav(const std::filesystem::path& wav, int rate, int channels, int64_t frames,
                        const std::string& sweep) {
    // The rate and channels belong to the generated input, so that no resampling
    // changes the length.
    // -R: sox dithers with a fixed seed, so that every run makes the same file.
    std::vector<std::string> argv{"sox",
                                  "-R",
                                  "-r",
                                  std::to_string(rate),
                                  "-c",
                                  std::to_string(channels),
                                  "-n",
                                  "-b",
                                  "16",
                                  "-e",
                                  "signed-integer",
                                  "-t",
                                  "wav",
                                  wav.string()};
    if (frames == 0) {
        // sox takes a synth of length 0 for one without end.
        argv.insert(argv.end(), {"trim", "0", "0"});
    } else {
        argv.insert(argv.end(), {"synth", std::to_string(frames) + "s", "sine", sweep});
        if (channels > 1) argv.insert(argv.end(), {"sine", "1200-300"});
        argv.insert(argv.end(), {"vol", "0.5"});
    }
    return testsupport::Run(argv).exitCode == 0;
}

// The sweep of MakeToneWav as a WAV file and, when `raw` is not empty, as headerless
// little-endian samples of that WAV. A signal of a few MB is made once in a run; later calls
// copy it.
inline bool MakeToneFiles(const std::filesystem::path& wav, const std::filesystem::path& raw, int rate,
                          int channels, int64_t frames, const std::string& sweep = "150-1500") {
    static std::mutex lock;
    // Never destroyed: a forked child that exits must not take it with it.
    static auto* made = new std::map<std::tuple<int, int, int64_t, std::string>, std::string>;
    const std::tuple<int, int, int64_t, std::string> signal{rate, channels, frames, sweep};
    const auto put = [](const std::filesystem::path& file, const std::string& bytes) {
        testsupport::WriteAll(file, bytes);
        std::error_code error;
        return std::filesystem::file_size(file, error) == bytes.size() && !error;
    };
    std::string bytes;
    {
        std::lock_guard guard(lock);
        if (auto it = made->find(signal); it != made->end()) bytes = it->second;
    }
    if (!bytes.empty()) {
        if (!put(wav, bytes)) return false;
    } else {
        if (!MakeToneWav(wav, rate, channels, frames, sweep)) return false;
        bytes = testsupport::ReadAll(wav);
        std::lock_guard guard(lock);
        if (bytes.size() <= (8u << 20)) made->emplace(signal, bytes);
    }
    return raw.empty() || put(raw, WavChunk(bytes, "data"));
}

// Headerless signed 16-bit little-endian samples.
inline std::vector<int16_t> S16Samples(const std::string& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

inline std::vector<int16_t> ReadRawS16(const std::filesystem::path& raw) {
    return S16Samples(testsupport::ReadAll(raw));
}

// Appends a block of 16-bit planes to interleaved samples.
inline void AppendBlock(std::vector<int16_t>& out, const KoSoundData& block, int channels) {
    for (int32_t f = 0; f < block.frameCount; ++f)
        for (int c = 0; c < channels; ++c) {
            int16_t v;
            std::memcpy(&v, block.planes[c].get() + f * 2, 2);
            out.push_back(v);
        }
}

// Reads the stage in blocks of `blockFrames` until it ends. Fails the test on an
// invalid block, and on a stream that does not end within `maxBlocks` blocks.
inline std::vector<int16_t> DecodeAll(KoEffectBase& stage, int channels, int32_t blockFrames = 4096,
                                      int maxBlocks = 100000) {
    std::vector<int16_t> out;
    for (int i = 0; i < maxBlocks; ++i) {
        KoSoundDataPtr block = stage.Read(blockFrames);
        EXPECT_TRUE(block && block->valid);
        if (!block || !block->valid || block->frameCount == 0) return out;
        EXPECT_LE(block->frameCount, blockFrames);
        AppendBlock(out, *block, channels);
    }
    ADD_FAILURE() << "the stream did not end";
    return out;
}

// The tone of each channel in MakeChannelTones. The fourth is low, as the low-frequency
// channel of a 5.1 layout carries nothing else.
inline constexpr int kChannelToneHz[8] = {440, 660, 880, 70, 1100, 1320, 1540, 1760};

// `frames` frames of `channels` channels at `bits` bits (8-bit unsigned, 16 and 24
// signed), each channel its own tone (kChannelToneHz, so that a channel in the wrong
// place shows), as a WAV file and, when `raw` is not empty, headerless.
inline bool MakeChannelTones(const std::filesystem::path& wav, const std::filesystem::path& raw, int rate,
                             int channels, int bits, int64_t frames) {
    std::vector<std::string> argv{"sox",
                                  "-R",
                                  "-r",
                                  std::to_string(rate),
                                  "-c",
                                  std::to_string(channels),
                                  "-n",
                                  "-b",
                                  std::to_string(bits),
                                  "-e",
                                  bits == 8 ? "unsigned-integer" : "signed-integer",
                                  "-t",
                                  "wav",
                                  wav.string(),
                                  "synth",
                                  std::to_string(frames) + "s"};
    for (int c = 0; c < channels; ++c) argv.insert(argv.end(), {"sine", std::to_string(kChannelToneHz[c])});
    argv.insert(argv.end(), {"vol", "0.5"});
    if (testsupport::Run(argv).exitCode != 0) return false;
    return raw.empty() || testsupport::Run({"sox", wav.string(), "-t", "raw", raw.string()}).exitCode == 0;
}

// A WavPack file of `wav` as GStreamer's wavpackenc writes it (32-bit containers, whatever the
// source's width), titled `title` in an ID3v1 tag after its blocks.
inline bool MakeGStreamerWavPack(const std::filesystem::path& wav, const std::filesystem::path& wv,
                                 const std::string& title) {
    return testsupport::Run({"gst-launch-1.0",
                             "-q",
                             "filesrc",
                             "location=" + wav.string(),
                             "!",
                             "wavparse",
                             "!",
                             "audioconvert",
                             "!",
                             "taginject",
                             "tags=title=" + title,
                             "!",
                             "wavpackenc",
                             "!",
                             "id3mux",
                             "write-v1=true",
                             "write-v2=false",
                             "!",
                             "filesink",
                             "location=" + wv.string()})
               .exitCode == 0;
}

// Appends a block's samples as interleaved bytes of `bytesPerSample` each.
inline void AppendBlockBytes(std::string& out, const KoSoundData& block, int channels, int bytesPerSample) {
    for (int32_t f = 0; f < block.frameCount; ++f)
        for (int c = 0; c < channels; ++c)
            out.append(reinterpret_cast<const char*>(block.planes[c].get()) + size_t(f) * bytesPerSample,
                       size_t(bytesPerSample));
}

// Reads the stage to its end as interleaved bytes of its output format. Fails the test
// on an invalid block, and on a stream that does not end within `maxBlocks` blocks.
inline std::string DecodeAllBytes(KoEffectBase& stage, int32_t blockFrames = 4096, int maxBlocks = 100000) {
    const WAVEFORMATEXTENSIBLE format = stage.GetOutputFormat();
    std::string out;
    for (int i = 0; i < maxBlocks; ++i) {
        KoSoundDataPtr block = stage.Read(blockFrames);
        EXPECT_TRUE(block && block->valid);
        if (!block || !block->valid || block->frameCount == 0) return out;
        EXPECT_LE(block->frameCount, blockFrames);
        AppendBlockBytes(out, *block, format.channels, format.bitsPerSample / 8);
    }
    ADD_FAILURE() << "the stream did not end";
    return out;
}

// ffmpeg's decoding of a file as headerless samples: unsigned 8-bit, signed 16 or
// 24-bit little-endian, or 32-bit float (bits 32).
inline std::string FfmpegDecode(const std::filesystem::path& file, int bits) {
    const char* codec = bits == 8    ? "pcm_u8"
                        : bits == 16 ? "pcm_s16le"
                        : bits == 24 ? "pcm_s24le"
                                     : "pcm_f32le";
    const char* format = bits == 8 ? "u8" : bits == 16 ? "s16le" : bits == 24 ? "s24le" : "f32le";
    return testsupport::Run({"ffmpeg", "-v", "error", "-i", file.string(), "-c:a", codec, "-f", format, "-"})
        .out;
}

// mpg123's decoding of an MPEG audio file, gapless, in the file's own channels.
inline std::vector<int16_t> Mpg123Decode(const std::filesystem::path& file) {
    return S16Samples(testsupport::Run({"mpg123", "-q", "-s", file.string()}).out);
}

// Frames ffmpeg decodes from a file as stereo 16-bit samples; -1 when it cannot.
inline int64_t DecodedFrames(const std::filesystem::path& file) {
    const testsupport::RunResult r =
        testsupport::Run({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "s16le", "-ac", "2", "-"});
    return r.exitCode == 0 ? static_cast<int64_t>(r.out.size() / 4) : -1;
}

struct ProbeInfo {
    std::string formatName;
    std::string codecName;
    int sampleRate = 0;
    int channels = 0;
    int64_t bitRate = 0;   // the stream's, bits per second
    double duration = -1;  // the container's, encoder delay and padding included
    double startTime = 0;  // the encoder delay the demuxer skips
};

inline ProbeInfo Probe(const std::filesystem::path& file) {
    const auto r =
        testsupport::Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "format=format_name,duration:stream=codec_name,sample_rate,channels,bit_rate,"
                          "start_time",
                          "-of", "default=nw=1", file.string()});
    ProbeInfo info;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(at, end - at);
        at = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (value == "N/A") continue;
        if (key == "format_name") info.formatName = value;
        if (key == "codec_name") info.codecName = value;
        if (key == "sample_rate") info.sampleRate = std::stoi(value);
        if (key == "channels") info.channels = std::stoi(value);
        if (key == "bit_rate") info.bitRate = std::stoll(value);
        if (key == "duration") info.duration = std::stod(value);
        if (key == "start_time") info.startTime = std::stod(value);
    }
    return info;
}

// The version the installed lame names in its first line ("LAME 64bits version 3.100 (...)"),
// the word after "version"; empty without lame.
inline std::wstring InstalledLameVersion() {
    const std::string out = testsupport::Run({"lame", "--version"}).out;
    const std::string line = out.substr(0, out.find('\n'));
    const size_t at = line.find("version ");
    if (at == std::string::npos) return {};
    const std::string rest = line.substr(at + 8);
    return Utf8ToWide(rest.substr(0, rest.find(' ')));
}

// The frame offset in `reference` (interleaved) within [center - radius, center +
// radius] where `block` (interleaved) fits best, by the mean squared difference.
inline int64_t BestOffset(const std::vector<int16_t>& reference, const std::vector<int16_t>& block,
                          int channels, int64_t center, int64_t radius, double* error = nullptr) {
    const int64_t frames = static_cast<int64_t>(block.size()) / channels;
    const int64_t total = static_cast<int64_t>(reference.size()) / channels;
    int64_t best = -1;
    double bestError = std::numeric_limits<double>::max();
    for (int64_t offset = std::max<int64_t>(0, center - radius);
         offset <= center + radius && offset + frames <= total; ++offset) {
        double sum = 0;
        for (int64_t i = 0; i < frames * channels; ++i) {
            const double d = double(reference[offset * channels + i]) - block[i];
            sum += d * d;
        }
        if (sum < bestError) {
            bestError = sum;
            best = offset;
        }
    }
    if (error) *error = frames ? bestError / double(frames * channels) : 0;
    return best;
}

// The lag in frames, within ±maxLag, at which `b` lines up best with `a` by the
// cross-correlation of their first channels (interleaved, `channels` each): b[i + lag] goes
// with a[i].
inline int64_t CorrelationLag(const std::vector<float>& a, const std::vector<float>& b, int channels,
                              int64_t maxLag) {
    const int64_t na = static_cast<int64_t>(a.size()) / channels,
                  nb = static_cast<int64_t>(b.size()) / channels;
    int64_t best = 0;
    double bestSum = -std::numeric_limits<double>::max();
    for (int64_t lag = -maxLag; lag <= maxLag; ++lag) {
        double sum = 0;
        for (int64_t i = std::max<int64_t>(0, -lag); i < na && i + lag < nb; ++i)
            sum += double(a[i * channels]) * b[(i + lag) * channels];
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

// How far `b` lies from `a` (interleaved, over their common length): the ratio of a's power
// to the power of their difference, in decibels.
inline double SignalToDifferenceDb(const std::vector<float>& a, const std::vector<float>& b) {
    double signal = 0, difference = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        signal += double(a[i]) * a[i];
        difference += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    }
    return 10 * std::log10(signal / std::max(difference, 1e-30));
}

// Mean squared sample value.
inline double Power(const std::vector<int16_t>& samples) {
    double sum = 0;
    for (int16_t s : samples) sum += double(s) * s;
    return samples.empty() ? 0 : sum / double(samples.size());
}

}  // namespace codectest
