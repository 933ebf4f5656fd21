// Helpers shared by the tests of the PCM file formats and their tags: generated sample
// sources, a pump that runs a chain into an encoder, whole-file decoding, ffprobe
// queries, fixture tools, RIFF chunk bytes and a tag's field texts.
#pragma once

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/text.h"
#include "providers/pcm_layout.h"
#include "providers/provider_base.h"
#include "providers/tag.h"
#include "tests/support/test_support.h"

namespace pcmtest {

inline std::wstring W(const std::filesystem::path& p) {
    return platform::FromUtf8(p.string());
}

// A field's text, or "<none>" when the tag does not hold it.
inline std::wstring Text(IKoTag& tag, int32_t field) {
    std::wstring text;
    return tag.GetText(field, text) == KO_OK ? text : L"<none>";
}

// A RIFF chunk: its id, little-endian size, data and (with `pad`) the pad byte of an odd size.
inline std::string Chunk(const std::string& id, const std::string& data, bool pad = true) {
    return id + testsupport::Le32(static_cast<uint32_t>(data.size())) + data +
           (pad && data.size() % 2 ? std::string(1, '\0') : "");
}

// A RIFF WAVE file around `body`, its size field off by `sizeDelta`.
inline std::string Riff(const std::string& body, int64_t sizeDelta = 0) {
    return "RIFF" + testsupport::Le32(static_cast<uint32_t>(body.size() + 4 + sizeDelta)) + "WAVE" + body;
}

// Interleaved bytes of random samples for `frames` frames of the format's packed layout.
struct Signal {
    WAVEFORMATEXTENSIBLE format{};
    std::vector<KoSoundDataPtr> blocks;
    std::string interleaved;  // what a file holds
};

inline Signal MakeSignal(const WAVEFORMATEXTENSIBLE& format, int64_t frames, uint32_t seed = 1) {
    Signal s;
    s.format = format;
    std::mt19937 rng(seed);
    const int bytes = format.bitsPerSample / 8;
    for (int64_t done = 0; done < frames;) {
        const int n = static_cast<int>(std::min<int64_t>(frames - done, 1000 + rng() % 500));
        KoSoundDataPtr b = CreateSampleBufferForFormat(n, format);
        for (int c = 0; c < format.channels; ++c) {
            uint8_t* p = b->planes[c].get();
            for (int i = 0; i < n * bytes; ++i) p[i] = static_cast<uint8_t>(rng());
            // 24 valid bits in 32: the top byte repeats the sign of the value.
            if (bytes == 4 && format.validBitsPerSample == 24)
                for (int i = 0; i < n; ++i) p[i * 4 + 3] = (p[i * 4 + 2] & 0x80) ? 0xFF : 0x00;
            // Floats stay finite so that every tool agrees on them.
            if (IsFloatFormat(format) && bytes == 4)
                for (int i = 0; i < n; ++i) p[i * 4 + 3] = static_cast<uint8_t>(p[i * 4 + 3] & 0x3F);
        }
        b->frameCount = n;
        PcmArray packed;
        size_t size = 0;
        PackInterleavedPcm(*b, packed, format, &size);
        s.interleaved.append(reinterpret_cast<const char*>(packed.get()), size);
        s.blocks.push_back(b);
        done += n;
    }
    return s;
}

// A source handing out the signal's blocks (whatever frame count is asked), then the end.
inline KoSampleSource SourceOf(const Signal& s) {
    auto next = std::make_shared<size_t>(0);
    auto blocks = s.blocks;
    const auto format = s.format;
    return [next, blocks, format](int32_t) -> KoSoundDataPtr {
        if (*next < blocks.size()) return blocks[(*next)++];
        auto end = CreateSampleBufferForFormat(0, format);
        end->frameCount = 0;
        return end;
    };
}

// Pulls the encoder until the end block; false on an invalid block or when it never ends.
inline bool Pump(KoEncoderBase& encoder, int maxBlocks = 1000000) {
    for (int i = 0; i < maxBlocks; ++i) {
        KoSoundDataPtr b = encoder.Read(1024);
        if (!b || !b->valid) return false;
        if (b->frameCount == 0) return true;
    }
    return false;
}

// Opens an encoder of the provider for the format, feeds it the signal and finishes.
inline bool EncodeSignal(KoProviderBase& provider, const Signal& s, const std::wstring& path) {
    auto record = std::make_shared<KoProviderFormat>();
    record->format = s.format;
    std::unique_ptr<KoEncoderBase> encoder = provider.CreateEncoder(record);
    auto* in = dynamic_cast<KoEncoderBaseInt*>(encoder.get());
    if (!in || !in->SetOutputFormat(s.format) || in->Open(path) != KO_OK) return false;
    in->SetSource(SourceOf(s));
    return Pump(*in);
}

// Every frame a decoder gives, packed and interleaved, read in blocks of `frames`.
inline std::string DecodeAll(KoDecoderBase& decoder, int32_t frames = 1024, bool* ok = nullptr) {
    std::string out;
    if (ok) *ok = true;
    const WAVEFORMATEXTENSIBLE format = decoder.GetOutputFormat();
    for (int guard = 0; guard < 10000000; ++guard) {
        KoSoundDataPtr b = decoder.Read(frames);
        if (!b || !b->valid) {
            if (ok) *ok = false;
            break;
        }
        if (b->frameCount == 0) break;
        PcmArray packed;
        size_t size = 0;
        PackInterleavedPcm(*b, packed, format, &size);
        out.append(reinterpret_cast<const char*>(packed.get()), size);
    }
    return out;
}

// Runs a tool that makes a fixture (sox, ffmpeg, lame); true when it succeeded.
inline bool Tool(const std::vector<std::string>& argv) {
    return testsupport::Run(argv).exitCode == 0;
}

// "key=value" lines of ffprobe's first audio stream, e.g. codec_name, sample_rate.
inline std::string Probe(const std::filesystem::path& file) {
    return testsupport::Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                             "stream=codec_name,sample_rate,channels,channel_layout,bits_per_sample,duration_"
                             "ts,codec_tag_string",
                             "-of", "default=nw=1", file.string()})
        .out;
}

}  // namespace pcmtest
