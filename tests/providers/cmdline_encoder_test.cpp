#include "providers/cmdline_encoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/temp_path.h"
#include "core/utilities.h"
#include "platform/fs.h"
#include "platform/temp_output.h"
#include "providers/encoder_version.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::GetLe16;
using testsupport::GetLe32;
using testsupport::Lines;
using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

// A test providers folder holding stub encoder programs: each records its arguments
// and working folder, then does what its body says.
class StubPrograms {
public:
    std::string Make(const std::string& name, const std::string& body) {
        const auto path = dir_ / "providers" / name;
        std::filesystem::create_directories(path.parent_path());
        testsupport::WriteAll(path,
                              "#!/bin/sh\n"
                              "pwd > '" +
                                  Log("pwd") +
                                  "'\n"
                                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                  Log("args") +
                                  "'\n"
                                  "for a in \"$@\"; do last=$a; done\n" +
                                  body + "\n");
        chmod(path.c_str(), 0755);
        return path.string();
    }
    // cat: copies its standard input into the file named by its last argument.
    std::string Copier(int exitCode = 0) {
        return Make("copier", "cat > \"$last\"\nexit " + std::to_string(exitCode));
    }
    std::string Log(const std::string& what) const { return (dir_ / ("log." + what)).string(); }
    std::filesystem::path Out(const std::string& relative) const {
        auto p = dir_ / "out" / relative;
        std::filesystem::create_directories(p.parent_path());
        return p;
    }
    const ScratchDir& Dir() const { return dir_; }

private:
    ScratchDir dir_;
};

// A source of `frames` frames counting up from 1 in every channel (low byte first).
KoSampleSource CountingSource(const WAVEFORMATEXTENSIBLE& format, int64_t frames) {
    auto left = std::make_shared<int64_t>(frames);
    auto next = std::make_shared<uint32_t>(1);
    return [format, left, next](int32_t n) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(n, *left));
        KoSoundDataPtr block = CreateSampleBufferForFormat(count, format);
        block->frameCount = count;
        const int width = format.bitsPerSample / 8;
        for (int32_t f = 0; f < count; ++f, ++*next)
            for (int c = 0; c < format.channels; ++c)
                for (int b = 0; b < width; ++b)
                    block->planes[c][f * width + b] = b < 3 ? static_cast<uint8_t>(*next >> (8 * b)) : 0;
        *left -= count;
        return block;
    };
}

struct Result {
    bool allValid = true;
    bool ended = false;
    int blocks = 0;
};

// Pulls blocks until the end or an invalid block (at most `limit` blocks).
Result Drain(KoCmdlineEncoder& e, int32_t frames = 1024, int limit = 100000) {
    Result r;
    for (; r.blocks < limit; ++r.blocks) {
        KoSoundDataPtr b = e.Read(frames);
        if (!b->valid) {
            r.allValid = false;
            return r;
        }
        if (b->frameCount == 0) {
            r.ended = true;
            return r;
        }
    }
    return r;
}

// Waits up to half a minute for a file another process writes to hold at least `bytes` bytes.
bool WaitForSize(const std::filesystem::path& file, std::uintmax_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (std::error_code error; std::filesystem::file_size(file, error) < bytes || error;) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::unique_ptr<KoCmdlineEncoder> MakeEncoder(const std::string& program, const std::wstring& templ,
                                              bool extensible, const WAVEFORMATEXTENSIBLE& format,
                                              int64_t frames) {
    auto e = std::make_unique<KoCmdlineEncoder>(Utf8ToWide(program), templ, extensible);
    EXPECT_TRUE(e->SetOutputFormat(format));
    e->SetSource(CountingSource(format, frames));
    e->SetTotalFrames(frames);
    return e;
}

TEST(EncoderArguments, TemplateSplitting) {
    struct Case {
        std::wstring templ, name;
        std::vector<std::wstring> args;
    } cases[] = {
        {L"-S %s", L"a b.mp3", {L"-S", L"a b.mp3"}},
        {L"  -q  5   %s ", L"x.ogg", {L"-q", L"5", L"x.ogg"}},
        {L"--out=%s -", L"x.flac", {L"--out=x.flac", L"-"}},
        {L"%s %s", L"n.wv", {L"n.wv", L"n.wv"}},
        // Text inserted for "%s" is not searched again.
        {L"-o %s", L"100%s.mp3", {L"-o", L"100%s.mp3"}},
        {L"", L"n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildEncoderArguments(c.templ, c.name), c.args) << c.templ;
}

TEST(CmdlineEncoder, ArgumentsWorkingFolderAndExtensibleHeader) {
    StubPrograms stubs;
    const auto program = stubs.Copier();
    const auto out = stubs.Out("sub dir/a b.mp3");
    const auto format = MakeWaveFormat(44100, 2, 16, true);
    auto e = MakeEncoder(program, L"-S --preset %s", true, format, 1000);
    ASSERT_EQ(e->Open(Utf8ToWide(out.string())), KO_OK);
    const Result r = Drain(*e, 300);
    EXPECT_TRUE(r.allValid && r.ended);

    EXPECT_EQ(Lines(ReadAll(stubs.Log("args"))), (std::vector<std::string>{"-S", "--preset", "a b.mp3"}));
    EXPECT_EQ(Lines(ReadAll(stubs.Log("pwd"))), std::vector<std::string>{out.parent_path().string()});

    const std::string bytes = ReadAll(out);
    ASSERT_EQ(bytes.size(), 68u + 4000u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(GetLe32(bytes, 4), 4000u + 60u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(GetLe32(bytes, 16), 40u);
    EXPECT_EQ(GetLe16(bytes, 20), 0xFFFE);
    EXPECT_EQ(GetLe16(bytes, 22), 2);
    EXPECT_EQ(GetLe32(bytes, 24), 44100u);
    EXPECT_EQ(GetLe32(bytes, 28), 176400u);
    EXPECT_EQ(GetLe16(bytes, 32), 4);
    EXPECT_EQ(GetLe16(bytes, 34), 16);
    EXPECT_EQ(GetLe16(bytes, 36), 22);
    EXPECT_EQ(GetLe16(bytes, 38), 16);
    EXPECT_EQ(GetLe32(bytes, 40), 3u);
    EXPECT_EQ(GetLe32(bytes, 44), 1u);  // integer PCM sub-format
    EXPECT_EQ(bytes.substr(60, 4), "data");
    EXPECT_EQ(GetLe32(bytes, 64), 4000u);
    // Interleaved frames: frame 1 in both channels, then frame 2.
    EXPECT_EQ(bytes.substr(68, 8), std::string("\x01\x00\x01\x00\x02\x00\x02\x00", 8));
    EXPECT_EQ(e->GetFramesWritten(), 1000);
}

TEST(CmdlineEncoder, PlainHeaderAndPacked24) {
    StubPrograms stubs;
    const auto program = stubs.Copier();
    const auto out = stubs.Out("t.flac");
    // 24 valid bits in a 32-bit container go down the pipe as 3-byte samples.
    auto format = MakeWaveFormat(48000, 1, 24, true);
    format.bitsPerSample = 32;
    format.blockAlign = 4;
    format.avgBytesPerSec = 4 * 48000;
    auto e = MakeEncoder(program, L"- -o %s", false, format, 5);
    ASSERT_EQ(e->Open(Utf8ToWide(out.string())), KO_OK);
    EXPECT_TRUE(Drain(*e).ended);
    const std::string bytes = ReadAll(out);
    ASSERT_EQ(bytes.size(), 44u + 15u);  // 15 data bytes and nothing after them
    EXPECT_EQ(GetLe32(bytes, 4), 15u + 36u);
    EXPECT_EQ(GetLe32(bytes, 16), 16u);
    EXPECT_EQ(GetLe16(bytes, 20), 1);
    EXPECT_EQ(GetLe32(bytes, 28), 144000u);
    EXPECT_EQ(GetLe16(bytes, 32), 3);
    EXPECT_EQ(GetLe16(bytes, 34), 24);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(GetLe32(bytes, 40), 15u);
    EXPECT_EQ(bytes.substr(44, 6), std::string("\x01\x00\x00\x02\x00\x00", 6));
    EXPECT_EQ(bytes.substr(56, 3), std::string("\x05\x00\x00", 3));
}

// A program that keeps the mask of every extensible header as a tag (flac) gets the plain
// header for the layouts it names, by channel count, and the extensible header, with its mask,
// for any other layout.
TEST(CmdlineEncoder, ExtensibleHeaderOnlyForLayoutsOtherThanThePlainOnes) {
    StubPrograms stubs;
    const auto program = stubs.Copier();
    const std::vector<uint32_t> plain = {0x1, 0x3, 0, 0x33};
    const struct {
        uint16_t channels;
        uint32_t mask;
        std::vector<uint32_t> plain;
        size_t header;
    } cases[] = {
        {2, 0x3, plain, 44},   {1, 0x1, plain, 44}, {4, 0x33, plain, 44}, {2, 0x3, {}, 68},
        {4, 0x107, plain, 68}, {3, 0x7, plain, 68}, {5, 0x37, plain, 68},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.channels << " channels, mask " << c.mask << ", plain masks " << c.plain.size());
        const auto out = stubs.Out("t.flac");
        auto format = MakeWaveFormat(44100, c.channels, 16, true);
        format.channelMask = c.mask;
        auto e = MakeEncoder(program, L"- -o %s", true, format, 3);
        e->SetPlainHeaderMasks(c.plain);
        ASSERT_EQ(e->Open(Utf8ToWide(out.string())), KO_OK);
        EXPECT_TRUE(Drain(*e).ended);
        const std::string bytes = ReadAll(out);
        ASSERT_EQ(bytes.size(), c.header + 3u * 2 * c.channels);
        EXPECT_EQ(GetLe16(bytes, 22), c.channels);
        if (c.header == 44) {
            EXPECT_EQ(GetLe16(bytes, 20), 1);
        } else {
            EXPECT_EQ(GetLe16(bytes, 20), 0xFFFE);
            EXPECT_EQ(GetLe32(bytes, 40), c.mask);
        }
    }
}

// A program that reads its input to the end (flac --ignore-chunk-sizes, oggenc
// --ignorelength, wavpack -i) would take a RIFF pad byte for one more sample: none is sent.
TEST(CmdlineEncoder, NoPadByteAfterAnOddByteCount) {
    StubPrograms stubs;
    const auto program = stubs.Copier();
    for (int frames : {3, 2}) {
        const auto out = stubs.Out("p" + std::to_string(frames) + ".wav");
        auto e = MakeEncoder(program, L"%s", false, MakeWaveFormat(8000, 1, 8, true), frames);
        ASSERT_EQ(e->Open(Utf8ToWide(out.string())), KO_OK);
        EXPECT_TRUE(Drain(*e).ended);
        EXPECT_EQ(ReadAll(out).size(), 44u + unsigned(frames)) << frames;
    }
    // The real encoders: an odd number of 8-bit mono samples comes back exactly.
    const std::string wav = (stubs.Dir() / "odd.wav").string();
    ASSERT_EQ(testsupport::Run({"sox", "-R", "-r", "8000", "-c", "1", "-n", "-b", "8", "-e",
                                "unsigned-integer", wav, "synth", "167s", "sine", "440"})
                  .exitCode,
              0);
    struct Real {
        const char* program;
        std::wstring templ;
        const char* extension;
    } reals[] = {
        {"flac", L"--silent --output-name=%s --force --ignore-chunk-sizes -", "flac"},
        {"wavpack", L"-q -i -y - -o %s", "wv"},
    };
    for (const Real& r : reals) {
        SCOPED_TRACE(r.program);
        const auto out = stubs.Out(std::string("odd.") + r.extension);
        KoCmdlineEncoder e(Utf8ToWide(platform::FindProgramOnPath(r.program)), r.templ, true);
        const WAVEFORMATEXTENSIBLE format = MakeWaveFormat(8000, 1, 8, true);
        ASSERT_TRUE(e.SetOutputFormat(format));
        e.SetSource(CountingSource(format, 167));
        e.SetTotalFrames(-1);  // unknown: the program reads to the end of the pipe
        ASSERT_EQ(e.Open(Utf8ToWide(out.string())), KO_OK);
        EXPECT_TRUE(Drain(e).ended);
        const auto probe = testsupport::Run({"ffprobe", "-v", "error", "-show_entries", "stream=duration_ts",
                                             "-of", "default=nw=1:nk=1", out.string()});
        EXPECT_EQ(probe.out, "167\n");
    }
}

// A program that reads headerless PCM gets the samples alone, and nothing after them.
TEST(CmdlineEncoder, HeaderlessPipeCarriesTheSamplesAlone) {
    StubPrograms stubs;
    const auto program = stubs.Copier();
    const auto out = stubs.Out("raw.spx");
    auto e = MakeEncoder(program, L"--rate 8000 - %s", false, MakeWaveFormat(8000, 1, 8, true), 3);
    e->SetSendWaveHeader(false);
    ASSERT_EQ(e->Open(Utf8ToWide(out.string())), KO_OK);
    EXPECT_TRUE(Drain(*e).ended);
    EXPECT_EQ(ReadAll(out), std::string("\x01\x02\x03", 3));
}

TEST(CmdlineEncoder, ExitCodeDecides) {
    StubPrograms stubs;
    struct Case {
        std::string body;
        bool ok;
        std::wstring failure;
    } cases[] = {
        {"cat > \"$last\"; exit 0", true, L""},
        {"cat > \"$last\"; exit 2", false, L"the encoder program failed (exit code 2)"},
        {"cat > \"$last\"; kill -TERM $$", false, L"the encoder program failed (signal 15)"},
        // Exit 0 is no success without a file, with an empty one, or before reading everything.
        // The bridge makes the file before the program starts: one that writes nothing leaves
        // it empty.
        {"cat > /dev/null; rm -f \"$last\"; exit 0", false, L"the encoder program wrote no file"},
        {"cat > /dev/null; exit 0", false, L"the encoder program left an empty file"},
        {"cat > /dev/null; : > \"$last\"; exit 0", false, L"the encoder program left an empty file"},
        {"head -c 100 > \"$last\"; exit 0", false,
         L"the encoder program ended (exit code 0) before it had read all of its input"},
        // The last line the program wrote to its standard error goes with the account.
        {"cat > \"$last\"; echo 'encoding...' >&2; printf 'ERROR: the disk is on fire\\n\\n' >&2; exit 2",
         false,
         L"the encoder program failed (exit code 2); its last message: \"ERROR: the disk is on fire\""},
        {"echo 'bad option --x' >&2; exit 1", false,
         L"the encoder program ended (exit code 1) before it had read all of its input; its last message: "
         L"\"bad "
         L"option --x\""},
    };
    for (const auto& c : cases) {
        const auto program = stubs.Make("exit", c.body);
        const auto out = stubs.Out("x.mp3");
        std::filesystem::remove(out);
        auto e = MakeEncoder(program, L"%s", true, MakeWaveFormat(44100, 2, 16, true), 2000);
        ASSERT_EQ(e->Open(Utf8ToWide(out.string())), KO_OK);
        const Result r = Drain(*e);
        EXPECT_EQ(r.allValid, c.ok) << c.body;
        EXPECT_EQ(r.ended, c.ok) << c.body;
        EXPECT_EQ(e->GetFailureText(), c.failure) << c.body;
    }
}

TEST(CmdlineEncoder, ProgramThatEndsEarlyFailsWithoutHanging) {
    StubPrograms stubs;
    // Exits on a "bad option" before reading anything: once the pipe is full the
    // next write finds no reader. 4 MiB of audio is more than any pipe holds.
    const auto program = stubs.Make("early", "exit 1");
    auto e = MakeEncoder(program, L"--bad %s", true, MakeWaveFormat(44100, 2, 16, true), 1 << 20);
    ASSERT_EQ(e->Open(Utf8ToWide(stubs.Out("e.mp3").string())), KO_OK);
    const Result r = Drain(*e, 4096);
    EXPECT_FALSE(r.allValid);
    EXPECT_FALSE(r.ended);
    EXPECT_LT(r.blocks, 256);  // it stopped long before the end of the source
    EXPECT_EQ(e->GetFailureText(),
              L"the encoder program ended (exit code 1) before it had read all of its input");
}

// Programs that stop making progress are ended once the no-progress limit passes, and
// the block that waited on them fails with an account of it. After the end of its input a
// program has that limit to end, and what it writes meanwhile does not extend it.
TEST(CmdlineEncoder, ProgramsThatStopMakingProgressAreEnded) {
    StubPrograms stubs;
    const std::wstring stalled = L"the encoder program made no progress for 1 s and was stopped";
    const std::wstring unfinished =
        L"the encoder program did not finish within 1 s after the end of its input and was stopped";
    struct Case {
        const char* body;
        int64_t frames;
        const std::wstring& failure;
    } cases[] = {
        {"exec sleep 600", 1 << 20, stalled},                  // never reads; the pipe fills up
        {"exec sleep 600", 100, stalled},                      // never reads a track that fits into the pipe
        {"cat > \"$last\"; exec sleep 600", 100, unfinished},  // reads everything, never ends
        {"head -c 100 > \"$last\"; exec sleep 600", 100000, stalled},  // stops reading
        // Reads everything, then adds a byte to its file every 0.2 s for ever.
        {"cat > \"$last\"; while :; do printf x >> \"$last\"; sleep 0.2; done", 100, unfinished},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(stubs.Log("pid"));
        const auto program = stubs.Make("stuck", "echo $$ > '" + stubs.Log("pid") + "'\n" + c.body);
        auto e = MakeEncoder(program, L"%s", true, MakeWaveFormat(44100, 2, 16, true), c.frames);
        e->SetNoProgressLimit(200);
        const auto out = stubs.Out("s.mp3");
        ASSERT_EQ(e->Open(Utf8ToWide(out.string())), KO_OK);
        // The limit is for a program that runs; a busy machine may take longer to start it.
        ASSERT_TRUE(testsupport::WaitForFile(stubs.Log("pid"), true, std::chrono::seconds(30)));
        if (&c.failure == &unfinished) {
            // The track fits into the pipe; the program has read it all before its input ends,
            // however long a busy machine takes to run it.
            ASSERT_TRUE(e->Read(4096)->valid);
            ASSERT_TRUE(WaitForSize(out, 68 + 4 * c.frames));
        }
        const Result r = Drain(*e, 4096);
        EXPECT_FALSE(r.allValid) << c.body;
        EXPECT_EQ(e->GetFailureText(), c.failure) << c.body;
        // The program is gone (ended and reaped).
        const int pid = std::stoi(ReadAll(stubs.Log("pid")));
        EXPECT_NE(::kill(pid, 0), 0) << c.body;
    }
}

// A program that works a while before it takes its input (or whose helper does, while the program
// waits for it) makes progress all the same: it is never ended for want of progress, however long
// a busy machine makes the work take, and converts. (A blocked one is ended, above.)
TEST(CmdlineEncoder, AProgramThatWorksWithoutTakingInputIsNotStalled) {
    StubPrograms stubs;
    const std::string work = "i=0; while [ $i -lt 500000 ]; do i=$((i+1)); done";
    for (const std::string& body : {work + "; cat > \"$last\"", "(" + work + "); cat > \"$last\""}) {
        SCOPED_TRACE(body);
        const auto program = stubs.Make("slow", body);
        auto e = MakeEncoder(program, L"%s", true, MakeWaveFormat(44100, 2, 16, true), 1 << 18);
        e->SetNoProgressLimit(200);
        const auto out = stubs.Out("slow.mp3");
        ASSERT_EQ(e->Open(Utf8ToWide(out.string())), KO_OK);
        const Result r = Drain(*e, 4096);
        EXPECT_TRUE(r.allValid && r.ended) << WideToUtf8(e->GetFailureText());
        EXPECT_EQ(std::filesystem::file_size(out), 68u + (1u << 18) * 4);
    }
}

// A program that takes its time to finish its file after the end of its input, writing as it
// goes, succeeds when it ends within the limit (the default one, far longer than it takes).
TEST(CmdlineEncoder, AProgramThatEndsWithinTheLimitAfterItsInputSucceeds) {
    StubPrograms stubs;
    const auto program = stubs.Make(
        "slow", "cat > \"$last\"\nfor i in 1 2 3 4 5 6; do printf x >> \"$last\"; sleep 0.2; done");
    auto e = MakeEncoder(program, L"%s", true, MakeWaveFormat(44100, 2, 16, true), 1 << 18);
    const auto out = stubs.Out("slow.mp3");
    ASSERT_EQ(e->Open(Utf8ToWide(out.string())), KO_OK);
    const Result r = Drain(*e, 4096);
    EXPECT_TRUE(r.allValid && r.ended) << WideToUtf8(e->GetFailureText());
    EXPECT_EQ(std::filesystem::file_size(out), 68u + (1u << 18) * 4 + 6);
}

// An encoder program slower to say its version than an ask waits for it is named once it has
// answered: it runs on after the ask that gave up, once, and its answer is kept.
TEST(EncoderVersion, AProgramSlowerThanTheAskIsNamedOnceItAnswers) {
    StubPrograms stubs;
    const std::string gate = stubs.Log("gate");
    // It answers when the test lets it (or after a minute, when the ask has long given up).
    const std::string body = "echo ran >> '" + stubs.Log("runs") + "'\n" + "i=0; while [ ! -e '" + gate +
                             "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n" +
                             "echo 'Slow Encoder 1.2.3'";
    const auto program = stubs.Make("slow", body);
    const auto ask = [&] {
        return KoEncoderProgramVersion(L"", Utf8ToWide(program), "--version", R"(^Slow Encoder (\S+))", 0);
    };
    EXPECT_EQ(ask(), L"version unknown");
    testsupport::WriteAll(gate, "");
    ASSERT_TRUE(WaitForEncoderVersions(2 * kEncoderVersionRunMs));
    EXPECT_EQ(ask(), L"ver. 1.2.3");
    EXPECT_EQ(Lines(ReadAll(stubs.Log("runs"))), std::vector<std::string>{"ran"});
}

// A program that starts a helper of its own (a wrapper script, a helper process) and hangs:
// whenever the bridge ends it (no progress, Abort, release before the end) or it ends by
// itself, no process of its group is left.
TEST(CmdlineEncoder, WhatTheProgramStartedEndsWithIt) {
    StubPrograms stubs;
    const struct {
        const char* what;
        const char* body;
        bool abort;
        bool release;  // the conversion lets the encoder go while it still runs
        std::wstring failure;
        int limitMs = kEncoderNoProgressMs;  // short only where it is what ends the program
    } cases[] = {
        {"no progress", "exec sleep 600", false, false,
         L"the encoder program made no progress for 1 s and was stopped", 200},
        {"Cancel", "exec sleep 600", true, false, L"the encoder program was stopped"},
        {"released", "cat > \"$last\"; exec sleep 600", false, true, L""},
        {"ends by itself", "exit 1", false, false,
         L"the encoder program ended (exit code 1) before it had read all of its input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(stubs.Log("pids"));
        // The helper holds on to everything the program had (its standard error too).
        const auto program = stubs.Make("wrapper", std::string("sleep 600 &\necho $$ $! > '") +
                                                       stubs.Log("pids") + ".tmp'; mv '" + stubs.Log("pids") +
                                                       ".tmp' '" + stubs.Log("pids") + "'\n" + c.body);
        auto e = MakeEncoder(program, L"%s", true, MakeWaveFormat(44100, 2, 16, true), 1 << 20);
        e->SetNoProgressLimit(c.limitMs);
        ASSERT_EQ(e->Open(Utf8ToWide(stubs.Out("g.mp3").string())), KO_OK);
        ASSERT_TRUE(testsupport::WaitForFile(stubs.Log("pids"), true, std::chrono::seconds(30)));
        std::istringstream ids(ReadAll(stubs.Log("pids")));
        int group = 0, helper = 0;
        ids >> group >> helper;
        ASSERT_GT(helper, 0);
        EXPECT_TRUE(platform::ProcessRuns(helper));
        std::thread stopper;
        if (c.abort) stopper = std::thread([&e] { e->Abort(); });
        if (c.release) {
            ASSERT_TRUE(e->Read(1024)->valid);
            e.reset();
        } else {
            EXPECT_FALSE(Drain(*e, 4096).allValid);
            EXPECT_EQ(e->GetFailureText(), c.failure);
        }
        if (stopper.joinable()) stopper.join();
        const std::vector<int> left = testsupport::RunningInGroup(group);
        EXPECT_EQ(left, std::vector<int>{});
        EXPECT_FALSE(platform::ProcessRuns(helper));
        for (int pid : left) ::kill(pid, SIGKILL);  // a failed case leaves nothing running either
        if (platform::ProcessRuns(helper)) ::kill(helper, SIGKILL);
    }
}

// A folder that takes no file fails at once, with the system's reason, and starts nothing.
TEST(CmdlineEncoder, AFolderThatTakesNoFileSaysWhy) {
    StubPrograms stubs;
    const auto program = stubs.Copier();
    struct Case {
        std::filesystem::path out;
        std::wstring failure;
    };
    std::vector<Case> cases = {
        {stubs.Dir() / "missing" / "x.mp3", L"the output file cannot be created (No such file or directory)"},
    };
    // The superuser writes into any folder.
    if (::geteuid() != 0) {
        const auto locked = stubs.Dir() / "locked";
        std::filesystem::create_directories(locked);
        chmod(locked.c_str(), 0555);
        cases.push_back({locked / "x.mp3", L"the output file cannot be created (Permission denied)"});
    }
    for (const auto& c : cases) {
        auto e = MakeEncoder(program, L"%s", true, MakeWaveFormat(44100, 2, 16, true), 10);
        EXPECT_EQ(e->Open(Utf8ToWide(c.out.string())), KO_E_IO);
        EXPECT_EQ(e->GetFailureText(), c.failure);
        EXPECT_FALSE(std::filesystem::exists(c.out));
    }
    EXPECT_FALSE(std::filesystem::exists(stubs.Log("args")));  // nothing was started
}

// Abort from another thread wakes a write blocked on a program that reads nothing.
TEST(CmdlineEncoder, AbortWakesABlockedWrite) {
    StubPrograms stubs;
    const auto program = stubs.Make("stuck", "exec sleep 600");
    auto e = MakeEncoder(program, L"%s", true, MakeWaveFormat(44100, 2, 16, true), 1 << 22);
    ASSERT_EQ(e->Open(Utf8ToWide(stubs.Out("a.mp3").string())), KO_OK);
    std::thread stopper([&e] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        e->Abort();
    });
    const Result r = Drain(*e, 4096);
    stopper.join();
    EXPECT_FALSE(r.allValid);
    EXPECT_EQ(e->GetFailureText(), L"the encoder program was stopped");
    // An aborted encoder does not start again.
    EXPECT_EQ(e->Open(Utf8ToWide(stubs.Out("b.mp3").string())), KO_E_INVALID_ARG);
}

TEST(CmdlineEncoder, ParameterFaultsGiveInvalidArgument) {
    StubPrograms stubs;
    const auto program = stubs.Copier();
    const std::wstring out = Utf8ToWide(stubs.Out("f.mp3").string());
    const auto good = MakeWaveFormat(44100, 2, 16, true);
    auto twelve = MakeWaveFormat(44100, 2, 16, true);
    twelve.validBitsPerSample = 12;

    struct Case {
        std::string program;
        std::wstring templ;
        WAVEFORMATEXTENSIBLE format;
    } cases[] = {
        {(stubs.Dir() / "providers" / "missing").string(), L"%s", good},
        {(stubs.Dir() / "providers").string(), L"%s", good},  // a folder, not a program
        {"", L"%s", good},
        {program, L"-o out.mp3", good},
        {program, L"%s", twelve},
    };
    for (const auto& c : cases) {
        KoCmdlineEncoder e(Utf8ToWide(c.program), c.templ, true);
        e.SetOutputFormat(c.format);
        EXPECT_EQ(e.Open(out), KO_E_INVALID_ARG) << c.program;
    }
    EXPECT_FALSE(std::filesystem::exists(stubs.Log("args")));  // nothing was started
}

// Linux has no length limit of a command line: a name as long as the file system takes
// (255 bytes) reaches the program whole, however long the program's own arguments are,
// and one that begins with "-" is still no option.
TEST(CmdlineEncoder, NamesAsLongAsTheFileSystemTakesReachTheProgramWhole) {
    StubPrograms stubs;
    const auto program = stubs.Copier();
    const std::wstring longTemplate = std::wstring(300, L'a') + L" --name=%s %s";
    for (const std::string first : {"n", "-"}) {
        SCOPED_TRACE(first);
        const std::string name = first + std::string(250, 'n') + ".tta";
        ASSERT_EQ(name.size(), 255u);
        const auto out = stubs.Out(name);
        KoCmdlineEncoder e(Utf8ToWide(program), longTemplate, true);
        e.SetOutputFormat(MakeWaveFormat(44100, 2, 16, true));
        e.SetSource(CountingSource(MakeWaveFormat(44100, 2, 16, true), 10));
        ASSERT_EQ(e.Open(Utf8ToWide(out.string())), KO_OK) << WideToUtf8(e.GetFailureText());
        EXPECT_TRUE(Drain(e).ended);
        const std::string given = first == "-" ? "./" + name : name;
        EXPECT_EQ(Lines(ReadAll(stubs.Log("args"))),
                  (std::vector<std::string>{std::string(300, 'a'), "--name=" + given, given}));
        EXPECT_EQ(ReadAll(out).size(), 68u + 40u);
    }
}

TEST(CmdlineEncoder, NameStartingWithDashIsNoOption) {
    StubPrograms stubs;
    const auto program = stubs.Copier();
    const auto out = stubs.Out("-rf.mp3");
    auto e = MakeEncoder(program, L"-o %s", true, MakeWaveFormat(44100, 2, 16, true), 10);
    ASSERT_EQ(e->Open(Utf8ToWide(out.string())), KO_OK);
    EXPECT_TRUE(Drain(*e).ended);
    EXPECT_EQ(Lines(ReadAll(stubs.Log("args"))), (std::vector<std::string>{"-o", "./-rf.mp3"}));
    EXPECT_EQ(ReadAll(out).size(), 68u + 40u);
}

// While the program writes a temporary output, the lock file beside it is held, so that a sweep
// of abandoned outputs leaves the file alone; it goes with the bridge. Other names get none.
TEST(CmdlineEncoder, ATemporaryOutputIsCoveredByALockFileWhileTheProgramRuns) {
    StubPrograms stubs;
    const auto program =
        stubs.Make("copier",
                   "if [ -e \"$last.lock\" ]; then flock -n \"$last.lock\" true && echo free || "
                   "echo held; else echo none; fi > '" +
                       stubs.Log("lock") + "'\ncat > \"$last\"");
    const std::string temp = platform::TempOutputName("Song.mp3");
    for (const std::string& name : {temp, std::string("Song.mp3")}) {
        SCOPED_TRACE(name);
        const auto out = stubs.Out(name);
        auto e = MakeEncoder(program, L"%s", true, MakeWaveFormat(44100, 2, 16, true), 10);
        ASSERT_EQ(e->Open(Utf8ToWide(out.string())), KO_OK);
        EXPECT_TRUE(Drain(*e).ended);
        const std::string expected = name == temp ? "held" : "none";
        EXPECT_EQ(Lines(ReadAll(stubs.Log("lock"))), std::vector<std::string>{expected});
        e.reset();
        EXPECT_FALSE(std::filesystem::exists(out.string() + ".lock"));
        EXPECT_EQ(ReadAll(out).size(), 68u + 40u);
    }
}

// The temporary file in the private folder is locked while the program writes it, and covered by
// a lock file beside it, so that the start of another instance, which clears that folder of what
// killed runs left, leaves it: also once the program has put a file of its own in its place by a
// rename, as a wrapper script does (the sweep comes then, while the program waits at a gate).
TEST(CmdlineEncoder, NameTheLocaleCannotCarryGoesThroughATemporaryFile) {
    StubPrograms stubs;
    const std::string gate = stubs.Log("gate");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    const auto program = stubs.Make(
        "copier",
        "{ flock -n \"$last\" true && echo free || echo held\n"
        "  if [ -e \"$last.lock\" ]; then flock -n \"$last.lock\" true && echo free || echo held; "
        "else echo none; fi; } > '" +
            stubs.Log("lock") + "'\ncat > \"$last.new\" && mv \"$last.new\" \"$last\" && echo > '" +
            stubs.Log("renamed") + "'\nread x < '" + gate + "'");
    const auto out = stubs.Out("d\xC3\xA9j\xC3\xA0 vu \xE2\x99\xAB.mp3");  // "déjà vu ♫.mp3"
    ScopedEnv all("LC_ALL", std::nullopt), ctype("LC_CTYPE", std::nullopt), lang("LANG", "C");

    auto e = MakeEncoder(program, L"%s", true, MakeWaveFormat(44100, 2, 16, true), 10);
    ASSERT_EQ(e->Open(Utf8ToWide(out.string())), KO_OK);
    const std::wstring temp = e->GetProgramOutputPath();
    EXPECT_EQ(PathFileName(temp).rfind(kEncoderTempPrefix, 0), 0u);
    EXPECT_EQ(PathExtension(temp), L"mp3");
    RemoveAbandonedPrivateTempFiles(kEncoderTempPrefix);
    EXPECT_TRUE(FileExists(temp));
    // The gate stays open for writing until the program has passed it: its reader never waits
    // for a writer, and the line waits for its reader.
    platform::UniqueFd opener(::open(gate.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(opener.Valid());
    Result drained;
    std::thread feeder([&] { drained = Drain(*e); });
    const bool renamed = testsupport::WaitForFile(stubs.Log("renamed"), true, std::chrono::seconds(20));
    if (renamed) RemoveAbandonedPrivateTempFiles(kEncoderTempPrefix);
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(FileExists(temp)) << "replaced by the program, and swept";
    EXPECT_EQ(::write(opener.Get(), "\n", 1), 1);
    feeder.join();
    EXPECT_TRUE(drained.ended) << WideToUtf8(e->GetFailureText());
    EXPECT_EQ(Lines(ReadAll(stubs.Log("lock"))), (std::vector<std::string>{"held", "held"}));

    const auto args = Lines(ReadAll(stubs.Log("args")));
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(Utf8ToWide(args[0]), PathFileName(temp));
    for (char c : args[0]) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    EXPECT_EQ(Lines(ReadAll(stubs.Log("pwd")))[0] + "/", WideToUtf8(DirectoryOf(temp)));
    // The finished file sits under its real name in its real folder, with the usual
    // permissions of a new file; the temporary is gone.
    EXPECT_EQ(ReadAll(out).size(), 68u + 40u);
    const mode_t mask = umask(0022);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    EXPECT_FALSE(FileExists(temp));
    e.reset();
    EXPECT_FALSE(std::filesystem::exists(WideToUtf8(temp) + ".lock"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.parent_path()), {}), 1);
}

TEST(CmdlineEncoder, UnicodeLocalePassesTheNameAsItIs) {
    StubPrograms stubs;
    const auto program = stubs.Copier();
    const auto out = stubs.Out("d\xC3\xA9j\xC3\xA0.mp3");
    ScopedEnv all("LC_ALL", "C.UTF-8");
    auto e = MakeEncoder(program, L"%s", true, MakeWaveFormat(44100, 2, 16, true), 10);
    ASSERT_EQ(e->Open(Utf8ToWide(out.string())), KO_OK);
    EXPECT_EQ(e->GetProgramOutputPath(), Utf8ToWide(out.string()));
    EXPECT_TRUE(Drain(*e).ended);
    EXPECT_EQ(Lines(ReadAll(stubs.Log("args")))[0], "d\xC3\xA9j\xC3\xA0.mp3");
}

TEST(CmdlineEncoder, FailedProgramLeavesTheTemporaryUnmovedAndRemovesIt) {
    StubPrograms stubs;
    const auto program = stubs.Copier(2);
    const auto out = stubs.Out("\xC3\xA9.mp3");
    ScopedEnv all("LC_ALL", "C");
    auto e = MakeEncoder(program, L"%s", true, MakeWaveFormat(44100, 2, 16, true), 10);
    ASSERT_EQ(e->Open(Utf8ToWide(out.string())), KO_OK);
    const std::wstring temp = e->GetProgramOutputPath();
    ASSERT_NE(temp, Utf8ToWide(out.string()));
    EXPECT_FALSE(Drain(*e).allValid);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(FileExists(temp));
    e.reset();
    EXPECT_FALSE(FileExists(temp));
}

TEST(CmdlineEncoder, ReleasedWhileOpenEndsTheProgram) {
    StubPrograms stubs;
    // A program that would go on waiting after the end of its input.
    const auto program =
        stubs.Make("copier", "echo $$ > '" + stubs.Log("pid") + "'\ncat > \"$last\"\nexec sleep 600");
    const auto out = stubs.Out("c.mp3");
    auto e = MakeEncoder(program, L"%s", true, MakeWaveFormat(44100, 2, 16, true), 100000);
    ASSERT_EQ(e->Open(Utf8ToWide(out.string())), KO_OK);
    ASSERT_TRUE(e->Read(1024)->valid);
    ASSERT_TRUE(testsupport::WaitForFile(stubs.Log("pid"), true));
    e.reset();  // a cancelled conversion
    const int pid = std::stoi(ReadAll(stubs.Log("pid")));
    EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
