// Fixtures of the FFmpeg decoder tests and the conformance suite: the system's FFmpeg
// libraries loaded as the program loads them, running the Debian tools, decoding a
// stage to the end as float, Debian's ffmpeg program (and speexdec; sox for the WAV files
// the program writes) as the independent decoders to compare with, the place a damage note
// names, and what a stream recorder keeps of an Ogg stream it joined.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/ffmpeg/ffmpeg_api.h"
#include "providers/effect_base.h"
#include "tests/codecs/ogg_pages.h"
#include "tests/codecs/ogg_recordings.h"
#include "tests/providers/ogg_page_maker.h"
#include "tests/support/test_support.h"

namespace codectest {

inline bool LoadSystemFfmpeg() {
    const FfmpegFileNames n = SystemFfmpegFileNames();
    return LoadFfmpegLibraries(L"", n.avformat, n.avcodec, n.avutil, n.resample, L"", L"", L"");
}

// Runs a program quietly; true when it exits with 0.
inline bool Tool(std::vector<std::string> argv) {
    if (argv.front() == "ffmpeg") argv.insert(argv.begin() + 1, {"-nostdin", "-v", "error", "-y"});
    return testsupport::Run(argv).exitCode == 0;
}

// A stage's samples to its end as interleaved float, whatever its sample format (8-bit
// unsigned, 16- to 32-bit integer, float). An invalid block ends the reading: it sets
// `*failed` when given, and fails the test otherwise.
inline std::vector<float> DecodeAnyFloat(KoEffectBase& stage, bool* failed = nullptr,
                                         int32_t blockFrames = 4096) {
    const WAVEFORMATEXTENSIBLE f = stage.GetOutputFormat();
    const int bytes = f.bitsPerSample / 8;
    const double scale = std::ldexp(1.0, f.validBitsPerSample - 1);
    std::vector<float> out;
    if (failed) *failed = false;
    for (int i = 0; i < 100000; ++i) {
        KoSoundDataPtr b = stage.Read(blockFrames);
        if (!b || !b->valid) {
            if (failed)
                *failed = true;
            else
                ADD_FAILURE() << "an invalid block";
            return out;
        }
        if (b->frameCount == 0) return out;
        EXPECT_LE(b->frameCount, blockFrames);
        for (int32_t n = 0; n < b->frameCount; ++n)
            for (int c = 0; c < f.channels; ++c) {
                const uint8_t* p = b->planes[c].get() + size_t(n) * bytes;
                if (IsFloatFormat(f)) {
                    float v;
                    std::memcpy(&v, p, 4);
                    out.push_back(v);
                } else if (bytes == 1) {
                    out.push_back(float((int(p[0]) - 128) / scale));
                } else {
                    int32_t v = 0;
                    std::memcpy(&v, p, size_t(bytes));
                    v = int32_t(uint32_t(v) << (32 - 8 * bytes)) >> (32 - 8 * bytes);
                    out.push_back(float(v / scale));
                }
            }
    }
    ADD_FAILURE() << "the stream did not end";
    return out;
}

// What Debian's ffmpeg program decodes the file's first audio stream to, as
// interleaved float at the stream's own rate and channels.
inline std::vector<float> ReferenceDecode(const std::filesystem::path& file,
                                          const std::filesystem::path& scratch) {
    const std::filesystem::path raw = scratch / (file.filename().string() + ".f32");
    if (!Tool({"ffmpeg", "-i", file.string(), "-map", "0:a:0", "-f", "f32le", raw.string()})) return {};
    const std::string bytes = testsupport::ReadAll(raw);
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

// ReferenceDecode of several files in one run of ffmpeg, which takes long to start: the
// samples of each file in the order given, none for any where the run fails.
inline std::vector<std::vector<float>> ReferenceDecodeAll(const std::vector<std::filesystem::path>& files,
                                                          const std::filesystem::path& scratch) {
    std::vector<std::string> argv{"ffmpeg"};
    for (const std::filesystem::path& file : files) argv.insert(argv.end(), {"-i", file.string()});
    for (size_t i = 0; i < files.size(); ++i)
        argv.insert(argv.end(), {"-map", std::to_string(i) + ":a:0", "-f", "f32le",
                                 (scratch / (files[i].filename().string() + ".f32")).string()});
    std::vector<std::vector<float>> decoded(files.size());
    if (!Tool(argv)) return decoded;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string bytes = testsupport::ReadAll(scratch / (files[i].filename().string() + ".f32"));
        decoded[i].resize(bytes.size() / 4);
        std::memcpy(decoded[i].data(), bytes.data(), decoded[i].size() * 4);
    }
    return decoded;
}

// What sox reads from a WAV file the program wrote, as interleaved float: the samples ffmpeg
// gives, for a small part of the time ffmpeg takes to start.
inline std::vector<float> WavSamples(const std::filesystem::path& file) {
    const testsupport::RunResult r = testsupport::Run({"sox", file.string(), "-t", "f32", "-"});
    if (r.exitCode != 0) return {};
    std::vector<float> samples(r.out.size() / 4);
    std::memcpy(samples.data(), r.out.data(), samples.size() * 4);
    return samples;
}

// What speexdec decodes a Speex file to (the first link of a chained one), as interleaved
// float.
inline std::vector<float> SpeexdecDecode(const std::filesystem::path& file,
                                         const std::filesystem::path& scratch) {
    const std::filesystem::path raw = scratch / (file.filename().string() + ".speexdec.raw");
    if (!Tool({"speexdec", "--quiet", file.string(), raw.string()})) return {};
    const std::string bytes = testsupport::ReadAll(raw);
    std::vector<float> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        int16_t v;
        std::memcpy(&v, bytes.data() + 2 * i, 2);
        samples[i] = float(v) / 32768.0f;
    }
    return samples;
}

// The time stamp ffmpeg gives the first packet of a file's first audio stream, in the
// stream's time base.
inline int64_t FirstPacketPts(const std::filesystem::path& file) {
    const std::string out =
        testsupport::Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts",
                          "-read_intervals", "%+#1", "-of", "csv=p=0", file.string()})
            .out;
    return out.empty() ? 0 : std::stoll(out);
}

// 16-bit samples of a float signal that came from 16-bit samples.
inline std::vector<int16_t> ToS16(const std::vector<float>& samples) {
    std::vector<int16_t> out;
    out.reserve(samples.size());
    for (float v : samples) out.push_back(static_cast<int16_t>(std::lround(v * 32768.0f)));
    return out;
}

// The first loss a damage note counts, "... m:ss.mmm: N samples lost, replaced by silence"
// (the time may close a parenthesis): its time in milliseconds and N; false when the note
// counts none.
inline bool NotedLoss(const std::wstring& note, int64_t& ms, int64_t& frames) {
    const size_t end = note.find(L" samples lost, replaced by silence");
    if (end == std::wstring::npos) return false;
    const size_t colon = note.rfind(L": ", end);
    const size_t time = colon == std::wstring::npos ? colon : note.rfind(L':', colon - 1);  // m:ss.mmm
    if (time == std::wstring::npos || time + 7 > colon || time == 0) return false;
    const size_t from = note.find_last_not_of(L"0123456789", time - 1) + 1;
    if (from >= time) return false;
    ms = std::stoll(note.substr(from, time - from)) * 60000 + std::stoll(note.substr(time + 1, 2)) * 1000 +
         std::stoll(note.substr(time + 4, 3));
    frames = std::stoll(note.substr(colon + 2, end - colon - 2));
    return true;
}

// What a recorder that joins a running Ogg stream (an Internet radio's) keeps of it: the
// stream's header pages (those before its first page with a granule position), then its
// pages from the first that starts at or after `percent` % of the bytes (with
// `continued`: the first there that begins with the rest of a packet) to its end, bytes
// unchanged: page numbers and granule positions jump after the headers. Empty when there is
// no such page.
inline std::string RecorderCapture(const std::string& bytes, int percent, bool continued = false) {
    const size_t join = oggtest::PageFrom(bytes, percent / 100.0, continued ? 1 : 0);
    return join < oggtest::Pages(bytes).size() ? oggtest::Recording(bytes, join) : std::string();
}

// Where the first page of audio after the header pages starts its stream, in samples, by
// the Speex header's frame size and frames per packet: its granule position less the
// packets that end on it (Speex's pages begin with a whole packet).
inline int64_t SpeexFirstPageStart(const std::string& bytes) {
    const std::vector<oggtest::Page> pages = oggtest::Pages(bytes);
    size_t first = 0;
    while (first < pages.size() && pages[first].granule == 0) ++first;
    if (first == pages.size()) return -1;
    int32_t frameSize = 0, framesPerPacket = 0;
    const size_t header = pages[0].offset + 27 + uint8_t(bytes[pages[0].offset + 26]);
    std::memcpy(&frameSize, bytes.data() + header + 56, 4);
    std::memcpy(&framesPerPacket, bytes.data() + header + 64, 4);
    const oggtest::Page& p = pages[first];
    int64_t packets = 0;
    for (size_t i = 0; i < uint8_t(bytes[p.offset + 26]); ++i)
        packets += uint8_t(bytes[p.offset + 27 + i]) < 255;
    return p.granule - packets * frameSize * framesPerPacket;
}

// An Ogg file of at least two pages behind a Skeleton stream, as a muxer that adds one writes
// it: the Skeleton's head page, the file's first page, a bone naming the file's stream, the
// Skeleton's end page, then the rest of the file.
inline std::string BehindSkeleton(const std::string& ogg) {
    const std::vector<oggtest::Page> pages = oggtest::Pages(ogg);
    if (pages.size() < 2) return {};
    const uint32_t serial = 0x5CE1E701;
    std::string bone = std::string("fisbone\0", 8) + std::string(44, '\0');
    bone[8] = 44;
    std::memcpy(&bone[12], &pages[0].serial, 4);
    const std::string head = std::string("fishead\0\3\0\0\0", 12) + std::string(52, '\0');
    return oggmake::Page(serial, 0, oggmake::kFirst, 0, {head}) + ogg.substr(pages[0].offset, pages[0].size) +
           oggmake::Page(serial, 1, 0, 0, {bone}) + oggmake::Page(serial, 2, oggmake::kLast, 0, {}) +
           ogg.substr(pages[1].offset);
}

// Ogg files that start at a later position, joined and chained, made in `dir` as users get
// them: a.opus, a.spx, a.ogg, a.oga and b8.oga (Ogg FLAC of 8 kHz mono), 5 s of a tone each;
// ffmpeg's segment muxer's segments of each (seg_opus_N.opus, seg_spx_N.spx, seg_vorbis_N.ogg,
// seg_flac_N.oga, each one's first page stating where the whole stream was, its pages numbered
// on from its headers), stream copies from a time (copyts.opus, copyts.oga) or given an offset
// (offset.opus), a Speex copy whose first position is negative (cut.spx), the segments joined
// again (join.*, a chain of links that each start later), Ogg FLAC chained at two rates
// ("two rates.oga"), and Opus and Speex behind a Skeleton stream (skeleton.opus, skeleton.spx).
inline void MakeOggFilesThatStartLater(const std::filesystem::path& dir) {
    const auto path = [&dir](const std::string& name) { return (dir / name).string(); };
    const auto run = [](std::vector<std::string> argv) { return testsupport::Run(argv).exitCode == 0; };
    ASSERT_TRUE(run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path("s48.wav"), "synth", "5", "sine",
                     "440", "gain", "-6"}));
    ASSERT_TRUE(run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path("s44.wav"), "synth", "5", "sine",
                     "440", "gain", "-6"}));
    ASSERT_TRUE(run({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", path("m16.wav"), "synth", "5", "sine",
                     "440", "gain", "-6"}));
    ASSERT_TRUE(run({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", path("m8.wav"), "synth", "5", "sine",
                     "440", "gain", "-6"}));
    ASSERT_TRUE(run({"opusenc", "--quiet", path("s48.wav"), path("a.opus")}));
    ASSERT_TRUE(run({"speexenc", "--quiet", "-w", path("m16.wav"), path("a.spx")}));
    ASSERT_TRUE(run({"oggenc", "-Q", "-o", path("a.ogg"), path("s44.wav")}));
    ASSERT_TRUE(run({"flac", "-s", "--ogg", "-o", path("a.oga"), path("s44.wav")}));
    ASSERT_TRUE(run({"flac", "-s", "--ogg", "--serial-number=4242", "-o", path("b8.oga"), path("m8.wav")}));
    const auto ffmpeg = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    };
    ASSERT_TRUE(ffmpeg({"-i", path("a.opus"), "-c", "copy", "-f", "segment", "-segment_time", "2",
                        path("seg_opus_%d.opus")}));
    ASSERT_TRUE(ffmpeg(
        {"-i", path("a.spx"), "-c", "copy", "-f", "segment", "-segment_time", "2", path("seg_spx_%d.spx")}));
    ASSERT_TRUE(ffmpeg({"-i", path("a.ogg"), "-c", "copy", "-f", "segment", "-segment_time", "2",
                        path("seg_vorbis_%d.ogg")}));
    ASSERT_TRUE(ffmpeg({"-i", path("a.oga"), "-c", "copy", "-f", "segment", "-segment_time", "2",
                        "-segment_format", "oga", path("seg_flac_%d.oga")}));
    ASSERT_TRUE(ffmpeg({"-ss", "2", "-i", path("a.opus"), "-c", "copy", "-copyts", path("copyts.opus")}));
    ASSERT_TRUE(ffmpeg({"-ss", "2", "-i", path("a.oga"), "-c", "copy", "-copyts", path("copyts.oga")}));
    ASSERT_TRUE(ffmpeg({"-i", path("a.opus"), "-c", "copy", "-output_ts_offset", "10", path("offset.opus")}));
    ASSERT_TRUE(ffmpeg({"-ss", "1.3", "-t", "2.2", "-i", path("a.spx"), "-c", "copy", path("cut.spx")}));
    const auto joined = [&](const std::string& name, const std::vector<std::string>& parts) {
        std::string bytes;
        for (const std::string& part : parts) bytes += testsupport::ReadAll(dir / part);
        testsupport::WriteAll(dir / name, bytes);
    };
    joined("join.opus", {"seg_opus_0.opus", "seg_opus_1.opus", "seg_opus_2.opus"});
    joined("join.spx", {"seg_spx_0.spx", "seg_spx_1.spx", "seg_spx_2.spx"});
    joined("join.ogg", {"seg_vorbis_0.ogg", "seg_vorbis_1.ogg", "seg_vorbis_2.ogg"});
    joined("join.oga", {"seg_flac_0.oga", "seg_flac_1.oga", "seg_flac_2.oga"});
    joined("two rates.oga", {"a.oga", "b8.oga"});
    const auto skeleton = [&](const std::string& from, const std::string& name) {
        const std::string bytes = testsupport::ReadAll(dir / from);
        ASSERT_GT(oggtest::Pages(bytes).size(), 2u);
        testsupport::WriteAll(dir / name, BehindSkeleton(bytes));
    };
    skeleton("a.opus", "skeleton.opus");
    skeleton("a.spx", "skeleton.spx");
}

}  // namespace codectest
