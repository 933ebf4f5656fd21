// Ending the program at any moment, as a session's end or a user's kill does it, on the program
// as main runs it (tests/app/program_child.cpp, a separate process on the offscreen platform):
// SIGTERM with each of the program's modal windows open ends it with 0 within five seconds and
// its stores written, and during a batch no partial output is left and the track says it was
// cancelled; SIGHUP (the terminal closed) does the same; kill -9 during an MP3 batch takes the
// encoder program with it at once, and the next batch into the same folder leaves only finished
// outputs there, also of a copy from the private folder cut short. A start of another instance
// leaves the files of a running batch. On file systems of its own (a full one of 5 MB, a
// read-only one) the program says why a batch or a store failed in the system's words.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/utilities.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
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

    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& before = {}) {
        std::vector<std::string> argv = before;
        argv.push_back(PROGRAM_CHILD);
        argv.insert(argv.end(), args.begin(), args.end());
        platform::SpawnOptions options;
        options.stdoutMode = platform::SpawnOptions::Output::Pipe;
        return program_.Start(argv, options);
    }

    // What runs the program with file systems of its own: `mounts` (shell commands) run in a
    // user and mount namespace of its own, then the program, then every entry left in
    // `folder` is printed as "left: <name>" (the mounts go with the namespace). Empty, with
    // the reason, when this system lets no unprivileged program mount.
    std::vector<std::string> InOwnMounts(const std::string& mounts, const fs::path& folder,
                                         std::string* why) {
        const std::string unshare = platform::FindProgramOnPath("unshare");
        if (unshare.empty()) {
            *why = "unshare (util-linux) is not installed";
            return {};
        }
        const fs::path probe = dir_ / "probe";
        fs::create_directories(probe);
        const auto tried = testsupport::Run({unshare, "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
                                             "mount -t tmpfs tmpfs '" + probe.string() + "'"});
        if (tried.exitCode != 0) {
            *why = "this system lets no test mount a file system of its own (user namespaces are off)";
            return {};
        }
        return {unshare,
                "--user",
                "--map-root-user",
                "--mount",
                "/bin/sh",
                "-c",
                mounts + " || exit 90; \"$0\" \"$@\"; rc=$?; for f in '" + folder.string() + "'/* '" +
                    folder.string() +
                    "'/.[!.]*; do [ -e \"$f\" ] && echo \"left: ${f##*/}\"; done; exit $rc"};
    }

    // Reads the program's lines until it ends (at most a minute); its status.
    platform::ExitStatus RunToEnd() {
        std::string line;
        while (program_.ReadLine(line, 60000)) lines_.push_back(line);
        platform::ExitStatus status;
        if (!program_.Wait(10000, &status)) {
            ADD_FAILURE() << "the program did not end";
            status = program_.WaitOrKill(0);
        }
        return status;
    }

    std::vector<std::string> LinesStartingWith(const std::string& start) const {
        std::vector<std::string> found;
        for (const auto& line : lines_)
            if (line.rfind(start, 0) == 0) found.push_back(line.substr(start.size()));
        return found;
    }

    // Noise, which no lossless encoder makes smaller: 40 s of it are 7 MB as WAV and about as
    // much as FLAC or APE.
    fs::path MakeNoise(const std::string& name, int seconds) {
        const fs::path wav = in_ / (name + ".wav");
        EXPECT_EQ(testsupport::Run({"sox", "-R", "-r", std::to_string(kRate), "-c", "2", "-n", "-b", "16",
                                    "-e", "signed-integer", "-t", "wav", wav.string(), "synth",
                                    std::to_string(seconds), "whitenoise", "vol", "0.9"})
                      .exitCode,
                  0);
        return wav;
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

    std::vector<std::string> TrackLines() const { return LinesStartingWith("track: "); }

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
    fs::path SettingsFolder() const { return dir_ / "config" / "Brenmoor"; }

    // The files of encoder programs in a private folder, with their lock files.
    static std::vector<std::string> EncoderTemporaries(const fs::path& privateFolder) {
        std::vector<std::string> found;
        for (const auto& name : FolderEntries(privateFolder))
            if (name.rfind("kocle", 0) == 0) found.push_back(name);
        return found;
    }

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
    const char* damaged = nullptr;  // a store that cannot be read: its notice shows at the start
    const char* content = "";       // what that store holds
};

class ProgramEndsUnderOpenWindows : public ProgramEnd, public ::testing::WithParamInterface<OpenCase> {};

// With the window open, SIGTERM ends the program with 0 in time, and it writes its stores as
// at any end: the playlists, the view state and the settings.
TEST_P(ProgramEndsUnderOpenWindows, SigtermClosesTheProgramInOrder) {
    const OpenCase& c = GetParam();
    std::vector<std::string> args = {c.what};
    const fs::path damaged =
        !c.damaged ? fs::path()
                   : (std::string(c.damaged) == "user.reg" ? SettingsFolder() : StoreFolder()) / c.damaged;
    if (c.damaged) {
        fs::create_directories(damaged.parent_path());
        testsupport::WriteAll(damaged, c.content);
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
    if (c.damaged) {
        // Kept aside, as it was.
        EXPECT_TRUE(fs::exists(damaged.string() + ".corrupt")) << c.what;
        EXPECT_EQ(testsupport::ReadAll(damaged.string() + ".corrupt"), c.content) << c.what;
    }
}

// "notice": the store cannot be read; a zero-length user.reg is what a crash on some file
// systems leaves.
const OpenCase kOpenCases[] = {
    {"idle"},
    {"notice", "playlists.bin", "\xFF\xFF not a store"},
    {"notice", "user.reg", ""},
    {"about"},
    {"options"},
    {"destination"},
    {"quality"},
    {"picker"},
    {"fill"},
};

INSTANTIATE_TEST_SUITE_P(Windows, ProgramEndsUnderOpenWindows, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                             std::string name = info.param.what;
                             if (info.param.damaged) {
                                 for (const char* c = info.param.damaged; *c; ++c)
                                     if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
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

// The terminal the program was started from closes during a batch (SIGHUP): the program ends
// as on SIGTERM, with 0, the running track cancelled and nothing of it left, the stores written.
TEST_F(ProgramEnd, SighupDuringABatchClosesTheProgramInOrder) {
    fs::create_directories(out_);
    const fs::path first = MakeWav("first", 1);
    const fs::path held = MakeWav("heldtrack", 20);
    ASSERT_TRUE(
        Start({"batch", out_.string(), HeldLame("heldtrack").string(), first.string(), held.string()}));
    ASSERT_TRUE(WaitReady());
    // The held encoder has begun the track's output.
    const auto started = [&] {
        for (const auto& name : FolderEntries(out_))
            if (name.find("heldtrack") != std::string::npos) return true;
        return false;
    };
    for (int i = 0; i < 3000 && !started(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(started());
    const platform::ExitStatus status = EndWith(SIGHUP, kEndMs);
    EXPECT_TRUE(status.exited) << "signal " << status.signal;
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(TrackLines(), (std::vector<std::string>{"Finished successfully", "Canceled by user"}));
    EXPECT_EQ(FolderEntries(out_), std::vector<std::string>{"first.wav.mp3"});
    PlaylistStoreData stored;
    EXPECT_TRUE(LoadPlaylistStore(Utf8ToWide((StoreFolder() / "playlists.bin").string()), stored));
    EXPECT_EQ(stored.playlists.empty() ? 0 : static_cast<int>(stored.playlists[0].second->Count()), 2);
    EXPECT_TRUE(fs::exists(StoreFolder() / "playlists_state.bin"));
    EXPECT_TRUE(fs::exists(SettingsFolder() / "user.reg"));
}

// A batch into a full file system fails each track with the system's reason, for the
// program's own writers (WAV, APE, WMA) and external encoders (FLAC, WavPack, TTA, Musepack) alike,
// and leaves nothing there; one into a read-only file system says so before it starts the encoder
// program, or as the program's own writer (WMA) makes its file. An output whose name the locale
// cannot carry is written in the private folder (another file system) and copied at the end: the
// copy that fills the output's file system says so too.
TEST_F(ProgramEnd, ABatchIntoAFullOrReadOnlyFileSystemSaysWhy) {
    const fs::path noise = MakeNoise("noise", 40);
    const fs::path unsayable = in_ / "noise\xC3\xA4.wav";  // "noiseä"
    fs::copy_file(noise, unsayable);
    const struct {
        const char* format;
        const char* options;  // of the tmpfs mounted where the outputs go
        std::vector<std::string> said;
        bool plainLocale = false;  // the program runs in the C locale, with `unsayable` as its source
    } cases[] = {
        {"flac",
         "size=5m",
         {"Encoder error: the encoder program's file could not be moved into place (No space left on "
          "device)"},
         true},
        {"wav", "size=5m", {"Encoder error: the output file could not be written (No space left on device)"}},
        {"ape", "size=5m", {"Encoder error: the output file could not be written (No space left on device)"}},
        // With what flac itself wrote last, in its own words.
        {"flac",
         "size=5m",
         {"Encoder error: the encoder program ended (exit code 1) before it had read all of its input",
          " (No space left on device); its last message: \""}},
        // wavpack empties its file before it ends: the room it had filled shows free again.
        {"wv",
         "size=5m",
         {"Encoder error: the encoder program ended (exit code 1) before it had read all of its input",
          " (No space left on device); its last message: \""}},
        {"flac", "ro", {"Encoder error: the output file cannot be created (Read-only file system)"}},
        // ffmpeg and mpcenc end well though their last writes failed.
        {"tta", "size=5m", {"Encoder error: the output file could not be written (No space left on device)"}},
        {"mpc",
         "size=512k",
         {"Encoder error: the output file could not be written (No space left on device)"}},
        // Written by FFmpeg's libraries inside the program.
        {"wma",
         "size=512k",
         {"Encoder error: the output file could not be written (No space left on device)"}},
        {"wma", "ro", {"Encoder error: the output file cannot be created (Read-only file system)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.options);
        fs::remove_all(dir_ / "data");
        fs::remove_all(dir_ / "config");
        fs::create_directories(out_);
        lines_.clear();
        std::string why;
        const auto before = InOwnMounts(
            "mount -t tmpfs -o " + std::string(c.options) + " tmpfs '" + out_.string() + "'", out_, &why);
        if (before.empty()) GTEST_SKIP() << why;
        {
            std::optional<testsupport::ScopedEnv> all, ctype, lang;
            if (c.plainLocale) {
                all.emplace("LC_ALL", std::nullopt);
                ctype.emplace("LC_CTYPE", std::nullopt);
                lang.emplace("LANG", "C");
            }
            ASSERT_TRUE(
                Start({"convert-as", c.format, out_.string(), (c.plainLocale ? unsayable : noise).string()},
                      before));
        }
        const platform::ExitStatus status = RunToEnd();
        EXPECT_TRUE(status.Success()) << status.code;
        const auto tracks = TrackLines();
        ASSERT_EQ(tracks.size(), 1u);
        for (const auto& part : c.said) EXPECT_NE(tracks[0].find(part), std::string::npos) << tracks[0];
        EXPECT_EQ(LinesStartingWith("left: "), std::vector<std::string>{});
    }
}

// An output that is whole is kept, however little room it leaves: ffmpeg (TTA) and mpcenc,
// which end well even when their writes fail, write into a file system that the finished output
// fills up to less than 64 KiB. With a few pages less room than the whole output takes (ffmpeg
// writes a TTA file whole at its end, where that write fails), the track fails and nothing is left.
TEST_F(ProgramEnd, AnOutputIsKeptWhenItFitsItsFileSystemAndOnlyThen) {
    const fs::path noise = MakeNoise("noise", 10);
    const struct {
        const char* format;
        int64_t roomPages;  // the file system's pages beyond those the whole output takes
    } cases[] = {{"tta", 8}, {"mpc", 8}, {"tta", -1}, {"tta", -3}, {"tta", -5}};
    std::map<std::string, uint64_t> wholePages;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.roomPages));
        const std::string name = std::string("noise.wav.") + c.format;
        if (!wholePages.count(c.format)) {
            // How large the output is, from a conversion where room is plenty.
            fs::remove_all(dir_ / "data");
            fs::remove_all(dir_ / "config");
            fs::remove_all(out_);
            fs::create_directories(out_);
            lines_.clear();
            ASSERT_TRUE(Start({"convert-as", c.format, out_.string(), noise.string()}));
            ASSERT_TRUE(RunToEnd().Success());
            ASSERT_EQ(TrackLines(), std::vector<std::string>{"Finished successfully"});
            wholePages[c.format] = (fs::file_size(out_ / name) + 4095) / 4096;
        }
        const uint64_t room = (wholePages[c.format] + c.roomPages) * 4096;

        fs::remove_all(dir_ / "data");
        fs::remove_all(dir_ / "config");
        fs::remove_all(out_);
        fs::create_directories(out_);
        lines_.clear();
        std::string why;
        const auto before = InOwnMounts(
            "mount -t tmpfs -o size=" + std::to_string(room) + " tmpfs '" + out_.string() + "'", out_, &why);
        if (before.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(Start({"convert-as", c.format, out_.string(), noise.string()}, before));
        EXPECT_TRUE(RunToEnd().Success());
        if (c.roomPages > 0) {
            EXPECT_EQ(TrackLines(), std::vector<std::string>{"Finished successfully"});
            EXPECT_EQ(LinesStartingWith("left: "), std::vector<std::string>{name});
            continue;
        }
        const auto tracks = TrackLines();
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_NE(
            tracks[0].find("Encoder error: the output file could not be written (No space left on device)"),
            std::string::npos)
            << tracks[0];
        EXPECT_EQ(LinesStartingWith("left: "), std::vector<std::string>{});
    }
}

// The output's folder refuses the final move: the encoder program, started by the track, makes
// the folder read-only before it encodes (a read-only bind of the folder over itself in the
// program's own mount namespace, which refuses the superuser too; else the folder's write
// permission, which refuses only other users). Under "overwrite" and "skip existing files" alike,
// for a source without tags and for one with a title (whose tags the folder takes no more
// either), the track says why in the system's words, not that a file is in the way, and leaves
// nothing at the output's name.
TEST_F(ProgramEnd, AFolderThatRefusesTheFinalMoveIsSaid) {
    const fs::path wav = MakeWav("song", 1);
    const fs::path flac = in_ / "titled.flac";
    ASSERT_EQ(testsupport::Run({"flac", "-s", "-f", "-T", "TITLE=Titled", "-o", flac.string(), wav.string()})
                  .exitCode,
              0);
    const fs::path providers = dir_ / "providers";
    fs::create_directories(providers);
    fs::create_directories(out_);
    std::string why;
    const std::vector<std::string> before = InOwnMounts("true", out_, &why);
    if (before.empty() && ::geteuid() == 0) GTEST_SKIP() << why;
    const std::string folder = "'" + out_.string() + "'";
    const std::string refuse =
        before.empty() ? "chmod a-w " + folder
                       : "mount --bind " + folder + " " + folder + " && mount -o remount,bind,ro " + folder;
    testsupport::WriteAll(providers / "lame", "#!/bin/sh\n" + refuse + " || exit 91\nexec '" +
                                                  platform::FindProgramOnPath("lame") + "' \"$@\"\n");
    ASSERT_EQ(chmod((providers / "lame").c_str(), 0755), 0);
    const std::string reason = before.empty() ? "Permission denied" : "Read-only file system";
    for (const auto& [source, policy] : {std::pair{wav, "00000000"}, std::pair{wav, "00000001"},
                                         std::pair{flac, "00000000"}, std::pair{flac, "00000001"}}) {
        SCOPED_TRACE(source.filename().string() + " " + policy);
        fs::permissions(out_, fs::perms::owner_all);
        fs::remove_all(out_);
        fs::create_directories(out_);
        fs::remove_all(dir_ / "data");
        lines_.clear();
        testsupport::WriteAll(
            SettingsFolder() / "user.reg",
            std::string("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\"
                        "Brenmoor\\Quillet\\Destination]\n\"IfExist\"=dword:") +
                policy + "\n");
        ASSERT_TRUE(Start({"convert-via", providers.string(), out_.string(), source.string()}, before));
        const platform::ExitStatus status = RunToEnd();
        fs::permissions(out_, fs::perms::owner_all);
        EXPECT_TRUE(status.Success()) << status.code;
        EXPECT_EQ(TrackLines(),
                  std::vector<std::string>{"Output file cannot be moved into place (" + reason + ")"});
        // What the folder kept of the track's own temporary files, hidden, and no output.
        const std::vector<std::string> left =
            before.empty() ? FolderEntries(out_) : LinesStartingWith("left: ");
        EXPECT_EQ(
            std::count_if(left.begin(), left.end(), [](const std::string& name) { return name[0] != '.'; }),
            0)
            << testing::PrintToString(left);
    }
}

// A data folder that takes no file: the playlists added in the run cannot be kept, and the
// program says so, naming the file and the reason, once the run has ended.
TEST_F(ProgramEnd, AReadOnlyDataFolderIsSaid) {
    fs::create_directories(StoreFolder());
    const fs::path wav = MakeWav("song", 1);
    std::string why;
    std::vector<std::string> before =
        InOwnMounts("mount --bind '" + StoreFolder().string() + "' '" + StoreFolder().string() +
                        "' && mount -o remount,bind,ro '" + StoreFolder().string() + "'",
                    StoreFolder(), &why);
    std::string reason = "Read-only file system";
    if (before.empty()) {
        // Without a mount of its own a user's folder that the user may not write will do; the
        // superuser writes into any.
        if (::geteuid() == 0) GTEST_SKIP() << why;
        fs::permissions(StoreFolder(), fs::perms::owner_read | fs::perms::owner_exec);
        reason = "Permission denied";
    }
    ASSERT_TRUE(Start({"add", wav.string()}, before));
    const platform::ExitStatus status = RunToEnd();
    fs::permissions(StoreFolder(), fs::perms::owner_all);
    EXPECT_TRUE(status.Success()) << status.code;
    const auto notices = LinesStartingWith("notice: ");
    for (const char* file : {"playlists.bin", "playlists_state.bin"}) {
        const std::string said = (StoreFolder() / file).string() + " could not be saved (" + reason +
                                 "); the changes since it was last saved are lost";
        EXPECT_EQ(std::count_if(notices.begin(), notices.end(),
                                [&](const std::string& n) { return n.rfind(said, 0) == 0; }),
                  1)
            << file << "\n"
            << testing::PrintToString(notices);
    }
    EXPECT_EQ(FolderEntries(StoreFolder()), std::vector<std::string>{});
}

// The session ends (SIGTERM, SIGHUP, SIGINT) while the notices of the end are open: the open one
// closes, no other shows, and the program ends with 0 at once, its stores as they were.
TEST_F(ProgramEnd, ASignalUnderTheNoticesOfTheEndEndsTheProgram) {
    fs::create_directories(StoreFolder());
    const fs::path wav = MakeWav("song", 1);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        lines_.clear();
        fs::remove_all(SettingsFolder());
        std::string why;
        std::vector<std::string> before =
            InOwnMounts("mount --bind '" + StoreFolder().string() + "' '" + StoreFolder().string() +
                            "' && mount -o remount,bind,ro '" + StoreFolder().string() + "'",
                        StoreFolder(), &why);
        if (before.empty()) {
            if (::geteuid() == 0) GTEST_SKIP() << why;
            fs::permissions(StoreFolder(), fs::perms::owner_read | fs::perms::owner_exec);
        }
        ASSERT_TRUE(Start({"add-hold", wav.string()}, before));
        ASSERT_TRUE(WaitReady());
        // In a namespace of its own the program is the child of the shell that mounted.
        const std::vector<pid_t> children = ChildrenOf(program_.Pid());
        const pid_t program = before.empty() ? program_.Pid() : children.empty() ? -1 : children.front();
        ASSERT_GT(program, 0);
        ASSERT_EQ(::kill(program, signal), 0);
        platform::ExitStatus status;
        if (!program_.Wait(kEndMs, &status)) {
            ADD_FAILURE() << "still running " << kEndMs << " ms after signal " << signal;
            ::kill(program, SIGKILL);
            status = program_.WaitOrKill(0);
        }
        std::string rest;
        program_.ReadOutput(rest, 1000);
        for (const auto& line : testsupport::Lines(rest)) lines_.push_back(line);
        fs::permissions(StoreFolder(), fs::perms::owner_all);
        EXPECT_TRUE(status.exited) << "signal " << status.signal;
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(LinesStartingWith("notice: ").size(), 1u) << testing::PrintToString(lines_);
        EXPECT_EQ(LinesStartingWith("left: "), std::vector<std::string>{});
        EXPECT_EQ(FolderEntries(StoreFolder()), std::vector<std::string>{});
        EXPECT_TRUE(fs::exists(SettingsFolder() / "user.reg"));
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

// kill -9 while an encoder program writes under a temporary name in the private folder (the
// program's locale cannot carry the output's name) leaves that file behind; the next start of
// the program removes it before its window stands.
TEST_F(ProgramEnd, KillDuringAnEncodingUnderATemporaryNameLeavesNothingAfterTheNextStart) {
    fs::create_directories(out_);
    const fs::path held = MakeWav("held\xC3\xA4", 20);  // "heldä"
    const fs::path privateFolder = dir_ / "runtime" / "quillet";
    auto temporaries = [&] { return EncoderTemporaries(privateFolder); };
    {
        testsupport::ScopedEnv all("LC_ALL", std::nullopt), ctype("LC_CTYPE", std::nullopt),
            lang("LANG", "C");
        ASSERT_TRUE(Start({"batch", out_.string(), HeldLame("").string(), held.string()}));
    }
    ASSERT_TRUE(WaitReady());
    // The held encoder has begun its file.
    fs::path partial;
    for (int i = 0; i < 3000 && partial.empty(); ++i) {
        for (const auto& name : temporaries()) {
            std::error_code ec;
            if (fs::file_size(privateFolder / name, ec) > 0 && !ec) partial = privateFolder / name;
        }
        if (partial.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(partial.empty()) << testing::PrintToString(FolderEntries(privateFolder));
    EXPECT_EQ(EndWith(SIGKILL, kEndMs).signal, SIGKILL);
    EXPECT_TRUE(fs::exists(partial)) << "what the killed run left";

    lines_.clear();
    ASSERT_TRUE(Start({"idle"}));
    ASSERT_TRUE(WaitReady());
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_TRUE(EndWith(SIGTERM, kEndMs).Success());
}

// kill -9 while a finished output is copied from the private folder (on a tmpfs of its own) into
// the output's folder on another file system: the copy, begun beside the track's temporary
// output, is hidden under a temporary output's name and locked, and the next batch into the
// folder removes it with the rest of the killed track; the next start clears the private folder.
TEST_F(ProgramEnd, KillDuringTheCopyFromThePrivateFolderLeavesNothingAfterTheNextBatch) {
    struct stat shm {};
    struct stat here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir_.str().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no tmpfs at /dev/shm beside the scratch folder's file system";
    char runtime[] = "/dev/shm/quillet-test-XXXXXX";
    ASSERT_NE(::mkdtemp(runtime), nullptr);
    struct Removed {
        fs::path folder;
        ~Removed() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } removed{runtime};
    testsupport::ScopedEnv onTmpfs("XDG_RUNTIME_DIR", std::string(runtime));
    const fs::path privateFolder = fs::path(runtime) / "quillet";
    fs::create_directories(out_);
    // lame's output made large (its end a hole, which costs the tmpfs nothing), so that its copy
    // takes a while.
    constexpr uintmax_t kLarge = uintmax_t{128} << 20;
    const fs::path providers = dir_ / "providers";
    fs::create_directories(providers);
    testsupport::WriteAll(providers / "lame",
                          "#!/bin/sh\nfor a; do out=$a; done\n'" + platform::FindProgramOnPath("lame") +
                              "' \"$@\" && truncate -s " + std::to_string(kLarge) + " \"$out\"\n");
    ASSERT_EQ(chmod((providers / "lame").c_str(), 0755), 0);
    const fs::path held = MakeWav("held\xC3\xA4", 1);  // "heldä"
    {
        testsupport::ScopedEnv all("LC_ALL", std::nullopt), ctype("LC_CTYPE", std::nullopt),
            lang("LANG", "C");
        ASSERT_TRUE(Start({"batch", out_.string(), providers.string(), held.string()}));
    }
    ASSERT_TRUE(WaitReady());
    // The copy has begun: a second hidden name beside the track's temporary output.
    fs::path copy;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (copy.empty() && std::chrono::steady_clock::now() < deadline) {
        for (const auto& name : FolderEntries(out_))
            if (name.rfind("..", 0) == 0) copy = out_ / name;
        if (copy.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(copy.empty()) << testing::PrintToString(FolderEntries(out_));
    EXPECT_EQ(EndWith(SIGKILL, kEndMs).signal, SIGKILL);
    std::error_code ec;
    EXPECT_LT(fs::file_size(copy, ec), kLarge) << "killed before the copy was whole";
    EXPECT_FALSE(ec) << "what the killed copy left";

    lines_.clear();
    const fs::path next = MakeWav("next", 1);
    ASSERT_TRUE(Start({"convert", out_.string(), next.string()}));
    EXPECT_TRUE(RunToEnd().Success());
    EXPECT_EQ(TrackLines(), std::vector<std::string>{"Finished successfully"});
    EXPECT_EQ(FolderEntries(out_), std::vector<std::string>{"next.wav.mp3"});
    EXPECT_EQ(EncoderTemporaries(privateFolder), std::vector<std::string>{});
}

// Another instance starts while the encoder program (a wrapper script) has replaced the file it
// writes in the private folder (the output's name is one the locale cannot carry) by a file of
// its own, and waits: that start clears the folder of what killed runs left and leaves this file,
// which the lock file beside it covers, and the track finishes with its output whole.
TEST_F(ProgramEnd, AnotherStartLeavesAnEncoderOutputThatReplacedItsFile) {
    fs::create_directories(out_);
    const fs::path providers = dir_ / "providers";
    fs::create_directories(providers);
    const fs::path gate = providers / "gate";
    const fs::path renamed = dir_ / "renamed";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    testsupport::WriteAll(providers / "lame",
                          "#!/bin/sh\nfor a; do out=$a; done\n'" + platform::FindProgramOnPath("lame") +
                              "' \"$@\" || exit $?\ncp \"$out\" \"$out.w\" && mv \"$out.w\" "
                              "\"$out\" && echo > '" +
                              renamed.string() + "'\nread x < '" + gate.string() + "'\n");
    ASSERT_EQ(chmod((providers / "lame").c_str(), 0755), 0);
    // Open for writing as long as the test runs: the wrapper's read never waits for a writer.
    platform::UniqueFd opener(::open(gate.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(opener.Valid());
    const fs::path held = MakeWav("held\xC3\xA4", 1);  // "heldä"
    {
        testsupport::ScopedEnv all("LC_ALL", std::nullopt), ctype("LC_CTYPE", std::nullopt),
            lang("LANG", "C");
        ASSERT_TRUE(Start({"batch", out_.string(), providers.string(), held.string()}));
    }
    ASSERT_TRUE(WaitReady());
    ASSERT_TRUE(testsupport::WaitForFile(renamed, true, std::chrono::seconds(60)));

    platform::Process other;
    platform::SpawnOptions options;
    options.stdoutMode = platform::SpawnOptions::Output::Pipe;
    ASSERT_TRUE(other.Start({PROGRAM_CHILD, "idle"}, options));
    std::string line;
    bool ready = false;
    while (!ready && other.ReadLine(line, 60000)) ready = line == "ready";
    EXPECT_TRUE(ready) << "the other instance stood";
    other.Kill(SIGTERM);
    platform::ExitStatus ended;
    EXPECT_TRUE(other.Wait(kEndMs, &ended) && ended.Success());

    ASSERT_EQ(::write(opener.Get(), "\n", 1), 1);
    while (TrackLines().empty() && program_.ReadLine(line, 60000)) lines_.push_back(line);
    EXPECT_EQ(TrackLines(), std::vector<std::string>{"Finished successfully"});
    EXPECT_TRUE(EndWith(SIGTERM, kEndMs).Success());
    EXPECT_EQ(FolderEntries(out_), std::vector<std::string>{"held\xC3\xA4.wav.mp3"});
    EXPECT_NEAR(double(DecodedFrames(out_ / "held\xC3\xA4.wav.mp3")), double(kRate), 2 * 1152.0);
    EXPECT_EQ(EncoderTemporaries(dir_ / "runtime" / "quillet"), std::vector<std::string>{});
}

}  // namespace
