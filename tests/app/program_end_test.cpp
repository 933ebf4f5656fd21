// Ending the program at any moment, as a session's end or a user's kill does it, on the program
// as main runs it (tests/app/program_child.cpp, a separate process on the offscreen platform):
// SIGTERM with each of the program's modal windows open ends it with 0 within five seconds and
// its stores written, and during a batch no partial output is left and the track says it was
// cancelled; kill -9 during an MP3 batch takes the encoder program with it at once, and the next
// batch into the same folder leaves only finished outputs there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/utilities.h"
#include "platform/process.h"
#include "playlist/playlist_store.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using codectest::DecodedFrames;
using testsupport::FolderEntries;
using testsupport::ScratchDir;

constexpr int kRate = 44100;
// How long the program may take to end once asked.
constexpr int kEndMs = 5000;

// The running children of a process.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t end = text.rfind(')');
        if (end == std::string::npos) continue;
        // After the name: the state, then the parent's id.
        int ppid = 0;
        char state = 0;
        if (std::sscanf(text.c_str() + end + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

// The program in scratch folders of its own, started as a separate process.
class ProgramEnd : public ::testing::Test {
protected:
    ProgramEnd() {
        fs::create_directories(dir_ / "runtime");
        fs::permissions(dir_ / "runtime", fs::perms::owner_all);
        fs::create_directories(in_);
    }

    bool Start(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {PROGRAM_CHILD};
        argv.insert(argv.end(), args.begin(), args.end());
        platform::SpawnOptions options;
        options.stdoutMode = platform::SpawnOptions::Output::Pipe;
        return program_.Start(argv, options);
    }

    // Reads the program's lines until "ready"; false when it did not come.
    bool WaitReady() {
        std::string line;
        while (program_.ReadLine(line, 60000)) {
            lines_.push_back(line);
            if (line == "ready") return true;
        }
        return false;
    }

    // Sends the signal and waits the time the program has to end; a program still running
    // then is killed. Its status, and what it printed.
    platform::ExitStatus EndWith(int signal, int withinMs) {
        platform::ExitStatus status;
        program_.Kill(signal);
        if (!program_.Wait(withinMs, &status)) {
            ADD_FAILURE() << "still running " << withinMs << " ms after signal " << signal;
            status = program_.WaitOrKill(0);
        }
        std::string rest;
        program_.ReadOutput(rest, 1000);
        for (const auto& line : testsupport::Lines(rest)) lines_.push_back(line);
        return status;
    }

    std::vector<std::string> TrackLines() const {
        std::vector<std::string> tracks;
        for (const auto& line : lines_)
            if (line.rfind("track: ", 0) == 0) tracks.push_back(line.substr(7));
        return tracks;
    }

    fs::path MakeWav(const std::string& name, double seconds) {
        const fs::path wav = in_ / (name + ".wav");
        EXPECT_TRUE(codectest::MakeToneFiles(wav, {}, kRate, 2, static_cast<int64_t>(seconds * kRate)));
        return wav;
    }

    // An encoder folder whose "lame" starts writing the output of a track with `held` in its
    // name and then waits at a gate that never opens, as an encoder stuck in its work would;
    // every other track goes to the real lame.
    fs::path HeldLame(const std::string& held) {
        const fs::path folder = dir_ / "providers";
        fs::create_directories(folder);
        const fs::path gate = folder / "gate";
        EXPECT_EQ(mkfifo(gate.c_str(), 0600), 0);
        testsupport::WriteAll(folder / "lame",
                              "#!/bin/sh\ncase \"$*\" in *" + held +
                                  "*) for a; do out=$a; done; printf 'ID3 partial' > \"$out\"; "
                                  "read x < '" +
                                  gate.string() + "' ;; esac\nexec '" + platform::FindProgramOnPath("lame") +
                                  "' \"$@\"\n");
        EXPECT_EQ(chmod((folder / "lame").c_str(), 0755), 0);
        return folder;
    }

    fs::path StoreFolder() const { return dir_ / "data" / "Brenmoor" / "Quillet"; }

    // The temporary output of the held track once its encoder has written into it; empty when
    // none came within 30 s.
    fs::path WaitForHeldPartial() const {
        const std::string head = ".heldtrack.wav.quillet-part-" + std::to_string(program_.Pid()) + "-";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            std::error_code ec;
            for (fs::directory_iterator it(out_, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (name.rfind(head, 0) != 0 || !name.ends_with(".mp3")) continue;
                std::error_code sized;
                if (fs::file_size(it->path(), sized) > 0 && !sized) return it->path();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return {};
    }

    ScratchDir dir_;
    testsupport::ScopedEnv home_{"HOME", dir_.str()};
    testsupport::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    testsupport::ScopedEnv system_{"XDG_CONFIG_DIRS", (dir_ / "etc").string()};
    testsupport::ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    testsupport::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "runtime").string()};
    testsupport::ScopedEnv music_{"XDG_MUSIC_DIR", (dir_ / "music").string()};
    testsupport::ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
    const fs::path in_ = dir_ / "in";
    const fs::path out_ = dir_ / "out";
    platform::Process program_;
    std::vector<std::string> lines_;
};

struct OpenCase {
    const char* what;
    bool damagedStore;  // playlists.bin cannot be read: its notice shows at the start
};

class ProgramEndsUnderOpenWindows : public ProgramEnd, public ::testing::WithParamInterface<OpenCase> {};

// With the window open, SIGTERM ends the program with 0 in time, and it writes its stores as
// at any end: the playlists, the view state and the settings.
TEST_P(ProgramEndsUnderOpenWindows, SigtermClosesTheProgramInOrder) {
    const OpenCase& c = GetParam();
    std::vector<std::string> args = {c.what};
    if (c.damagedStore) {
        fs::create_directories(StoreFolder());
        testsupport::WriteAll(StoreFolder() / "playlists.bin", "\xFF\xFF not a store");
    }
    if (std::string(c.what) == "fill") {
        // Files named like audio whose first bytes are no audio format: each goes to the
        // media probe, which the child makes slow.
        fs::create_directories(in_);
        for (int i = 0; i < 40; ++i)
            testsupport::WriteAll(in_ / ("track" + std::to_string(i) + ".wav"), "not audio, for the probe\n");
        args.push_back(in_.string());
    }
    ASSERT_TRUE(Start(args));
    ASSERT_TRUE(WaitReady()) << c.what;
    const platform::ExitStatus status = EndWith(SIGTERM, kEndMs);
    EXPECT_TRUE(status.exited) << c.what << ": signal " << status.signal;
    EXPECT_EQ(status.code, 0) << c.what;

    PlaylistStoreData stored;
    EXPECT_TRUE(LoadPlaylistStore(Utf8ToWide((StoreFolder() / "playlists.bin").string()), stored)) << c.what;
    EXPECT_TRUE(fs::exists(StoreFolder() / "playlists_state.bin")) << c.what;
    EXPECT_TRUE(fs::exists(dir_ / "config" / "Brenmoor" / "user.reg")) << c.what;
    if (c.damagedStore)
        EXPECT_EQ(testsupport::ReadAll(StoreFolder() / "playlists.bin.corrupt"), "\xFF\xFF not a store");
}

const OpenCase kOpenCases[] = {
    {"idle", false},        {"notice", true},   {"about", false},  {"options", false},
    {"destination", false}, {"quality", false}, {"picker", false}, {"fill", false},
};

INSTANTIATE_TEST_SUITE_P(Windows, ProgramEndsUnderOpenWindows, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                             return std::string(info.param.what);
                         });

// During a batch, with or without the question before cancelling open, SIGTERM cancels the batch
// as Cancel answered Yes does: the finished track stays, the running one leaves nothing, the
// rest never starts; then the program ends with 0 in time.
TEST_F(ProgramEnd, SigtermDuringABatchCancelsItAndCloses) {
    for (const char* what : {"batch", "question"}) {
        fs::remove_all(out_);
        fs::remove_all(dir_ / "providers");
        fs::create_directories(out_);
        lines_.clear();
        const fs::path first = MakeWav("first", 1);
        const fs::path held = MakeWav("heldtrack", 20);
        ASSERT_TRUE(
            Start({what, out_.string(), HeldLame("heldtrack").string(), first.string(), held.string()}));
        ASSERT_TRUE(WaitReady()) << what;
        ASSERT_FALSE(WaitForHeldPartial().empty()) << what;
        const platform::ExitStatus status = EndWith(SIGTERM, kEndMs);
        EXPECT_TRUE(status.exited) << what << ": signal " << status.signal;
        EXPECT_EQ(status.code, 0) << what;
        EXPECT_EQ(TrackLines(), (std::vector<std::string>{"Finished successfully", "Canceled by user"}))
            << what;
        EXPECT_EQ(FolderEntries(out_), std::vector<std::string>{"first.wav.mp3"}) << what;
        EXPECT_NEAR(double(DecodedFrames(out_ / "first.wav.mp3")), double(kRate), 2 * 1152.0) << what;
        EXPECT_TRUE(fs::exists(StoreFolder() / "playlists.bin")) << what;
    }
}

// kill -9 leaves no handler of the program to run: its encoder program goes with it at once, and
// the temporary output it left (with the lock file of its encoder program) is removed by the next
// batch into that folder, which leaves only finished outputs there, and the user's own files that
// merely look like temporary ones.
TEST_F(ProgramEnd, KillDuringAnMp3BatchLeavesNoEncoderAndTheNextBatchClearsItsRest) {
    fs::create_directories(out_);
    const std::vector<std::string> users = {"a.tmp-20240512.flac", "b.tmp-4000000.wav", "c.tmp-1.mp3",
                                            ".d.mp3.tmp-99999"};
    for (const auto& name : users) testsupport::WriteAll(out_ / name, "user's");
    const fs::path first = MakeWav("first", 1);
    const fs::path held = MakeWav("heldtrack", 20);
    ASSERT_TRUE(
        Start({"batch", out_.string(), HeldLame("heldtrack").string(), first.string(), held.string()}));
    ASSERT_TRUE(WaitReady());
    const fs::path partial = WaitForHeldPartial();
    ASSERT_FALSE(partial.empty());
    EXPECT_TRUE(fs::exists(partial.string() + ".lock")) << "the encoder program's output is covered";
    std::vector<int> encoders;
    for (pid_t child : ChildrenOf(program_.Pid())) {
        const int watch = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
        if (watch >= 0) encoders.push_back(watch);
    }
    ASSERT_FALSE(encoders.empty()) << "the held encoder runs";

    const platform::ExitStatus killed = EndWith(SIGKILL, kEndMs);
    EXPECT_EQ(killed.signal, SIGKILL);
    for (int watch : encoders) {
        pollfd ended{watch, POLLIN, 0};
        if (poll(&ended, 1, 2000) != 1) {
            ADD_FAILURE() << "an encoder program outlived the killed program";
            syscall(SYS_pidfd_send_signal, watch, SIGKILL, nullptr, 0);
        }
        close(watch);
    }
    EXPECT_TRUE(fs::exists(partial)) << "what the killed run left";

    // The next batch into the same folder.
    lines_.clear();
    const fs::path next = MakeWav("next", 1);
    ASSERT_TRUE(Start({"convert", out_.string(), next.string()}));
    platform::ExitStatus status;
    ASSERT_TRUE(program_.Wait(60000, &status)) << "the batch did not end";
    EXPECT_TRUE(status.Success());
    std::vector<std::string> expected = users;
    expected.insert(expected.end(), {"first.wav.mp3", "next.wav.mp3"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderEntries(out_), expected);
    for (const auto& name : users) EXPECT_EQ(testsupport::ReadAll(out_ / name), "user's") << name;
    for (const char* name : {"first.wav.mp3", "next.wav.mp3"})
        EXPECT_NEAR(double(DecodedFrames(out_ / name)), double(kRate), 2 * 1152.0) << name;
}

}  // namespace
