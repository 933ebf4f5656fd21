#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/file_lock.h"
#include "platform/fs.h"
#include "platform/temp_output.h"
#include "tests/support/test_support.h"

namespace stdfs = std::filesystem;
using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteAll;

namespace {

unsigned ModeOf(const stdfs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

size_t EntryCount(const stdfs::path& dir) {
    return static_cast<size_t>(std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()));
}

TEST(PathRules, AbsoluteTemplateAndParent) {
    struct Case {
        const char* path;
        bool absolute;
        const char* parent;
    } cases[] = {
        {"/", true, "/"},
        {"/music/a.mp3", true, "/music/"},
        {"/music/dir/", true, "/music/dir/"},
        {"music/a.mp3", false, "music/"},
        {"a.mp3", false, ""},
        {"", false, ""},
        {"C:\\music\\a.mp3", false, ""},
        {"\\\\server\\share", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::IsAbsolutePath(c.path), c.absolute) << c.path;
        EXPECT_EQ(platform::ParentFolder(c.path), c.parent) << c.path;
    }
    EXPECT_EQ(platform::TemplateToPath("lang\\*.lang"), "lang/*.lang");
    EXPECT_EQ(platform::TemplateToPath("providers\\\\lame"), "providers//lame");
}

class FsTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string At(const std::string& name) const { return (dir / name).string(); }
};

TEST_F(FsTest, ExistenceTestsUseStatNotPatterns) {
    WriteAll(dir / "file.txt", "x");
    stdfs::create_directory(dir / "folder");
    stdfs::create_symlink(dir / "file.txt", dir / "link-to-file");
    stdfs::create_symlink(dir / "folder", dir / "link-to-folder");
    stdfs::create_symlink(dir / "missing", dir / "dangling");
    ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0600), 0);
    WriteAll(dir / "star*", "x");

    struct Case {
        std::string path;
        bool file, folder, exists;
    } cases[] = {
        {At("file.txt"), true, false, true},
        {At("folder"), false, true, true},
        {At("folder/"), false, true, true},
        {At("link-to-file"), true, false, true},
        {At("link-to-folder"), false, true, true},
        {At("dangling"), false, false, true},  // an entry is there: a name that is taken
        {At("fifo"), false, false, true},
        {At("missing"), false, false, false},
        {At("file.*"), false, false, false},  // no wildcard matching
        {At("star*"), true, false, true},
        {"", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::FileExists(c.path), c.file) << c.path;
        EXPECT_EQ(platform::DirectoryExists(c.path), c.folder) << c.path;
        EXPECT_EQ(platform::PathExists(c.path), c.exists) << c.path;
    }
}

TEST_F(FsTest, ReadWholeFileHonoursTheLimit) {
    WriteAll(dir / "ten", "0123456789");
    std::string out = "old";
    EXPECT_TRUE(platform::ReadWholeFile(At("ten"), out, 10));
    EXPECT_EQ(out, "0123456789");
    EXPECT_FALSE(platform::ReadWholeFile(At("ten"), out, 9));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(platform::ReadWholeFile(At("ten"), out));
    WriteAll(dir / "empty", "");
    EXPECT_TRUE(platform::ReadWholeFile(At("empty"), out, 0));
    EXPECT_TRUE(out.empty());
}

TEST_F(FsTest, ReadWholeFileRefusesWhatIsNotARegularFile) {
    stdfs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0600), 0);
    std::string out;
    EXPECT_FALSE(platform::ReadWholeFile(At("missing"), out));
    EXPECT_FALSE(platform::ReadWholeFile(At("folder"), out));
    EXPECT_FALSE(platform::ReadWholeFile(At("fifo"), out));  // and does not block on it
}

TEST_F(FsTest, WriteWholeFileCreatesAndReplaces) {
    const std::string target = At("settings.reg");
    ASSERT_TRUE(platform::WriteWholeFile(target, "first"));
    EXPECT_EQ(ReadAll(target), "first");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(platform::WriteWholeFile(target, std::string("sec\0nd", 6)));
    EXPECT_EQ(ReadAll(target), std::string("sec\0nd", 6));
    EXPECT_EQ(ModeOf(target), 0640u);
    EXPECT_EQ(EntryCount(dir.path()), 1u);  // no temporary file left behind
}

// A file whose name takes nearly all of the 255 bytes a name may have (a long title, letters of
// two bytes) is written, copied and rewritten through a temporary name that fits; what a killed
// writer left of such a name is swept.
TEST_F(FsTest, FilesWithTheLongestNamesAreReplacedThroughNamesThatFit) {
    std::string name;
    for (int i = 0; i < 83; ++i) name += "T\xC3\xA4";
    name += ".mp3";
    ASSERT_EQ(name.size(), 253u);
    const std::string target = At(name);
    ASSERT_TRUE(platform::WriteWholeFile(target, "first"));
    ASSERT_TRUE(platform::RewriteFileRange(target, "head ", 0, 5, " tail"));
    EXPECT_EQ(ReadAll(target), "head first tail");
    WriteAll(dir / "source", "copied");
    ASSERT_TRUE(platform::ReplaceFileByCopy(At("source"), target));
    EXPECT_EQ(ReadAll(target), "copied");
    EXPECT_EQ(EntryCount(dir.path()), 1u);

    // A left temporary name: the name cut at a character's start, then the random part.
    const std::string left = "." + name.substr(0, 238) + ".abcdefghij.tmp";
    ASSERT_LE(left.size(), 255u);
    WriteAll(dir / left, "half");
    platform::RemoveStaleTempFiles(target);
    EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST_F(FsTest, WriteWholeFileThroughSymbolicLinkReplacesItsTarget) {
    stdfs::create_directory(dir / "real");
    WriteAll(dir / "real" / "list.m3u8", "old");
    stdfs::create_symlink(dir / "real" / "list.m3u8", dir / "link.m3u8");
    ASSERT_TRUE(platform::WriteWholeFile(At("link.m3u8"), "new"));
    EXPECT_TRUE(stdfs::is_symlink(dir / "link.m3u8"));
    EXPECT_EQ(ReadAll(dir / "real" / "list.m3u8"), "new");
}

TEST_F(FsTest, WriteWholeFileFailures) {
    stdfs::create_directory(dir / "folder");
    EXPECT_FALSE(platform::WriteWholeFile(At("folder"), "x"));
    EXPECT_FALSE(platform::WriteWholeFile(At("missing/file"), "x"));
    EXPECT_FALSE(platform::WriteWholeFile("", "x"));
    EXPECT_EQ(EntryCount(dir / "folder"), 0u);
}

TEST_F(FsTest, CreateExclusiveNeverOpensWhatIsThere) {
    WriteAll(dir / "taken", "keep");
    stdfs::create_symlink(dir / "planted-target", dir / "planted");
    EXPECT_FALSE(platform::CreateExclusive(At("taken")).Valid());
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(platform::CreateExclusive(At("planted")).Valid());
    EXPECT_FALSE(stdfs::exists(dir / "planted-target"));  // the link was not followed
    EXPECT_EQ(ReadAll(dir / "taken"), "keep");
    auto fd = platform::CreateExclusive(At("fresh"));
    ASSERT_TRUE(fd.Valid());
    EXPECT_EQ(ModeOf(dir / "fresh"), 0600u);
}

TEST_F(FsTest, CreateTempFileInMakesDistinctEmptyFiles) {
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        std::string path = platform::CreateTempFileIn(dir.str(), "ko", ".m3u8");
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(platform::ParentFolder(path), dir.str() + "/");
        EXPECT_EQ(stdfs::file_size(path), 0u);
        const std::string name = stdfs::path(path).filename().string();
        EXPECT_EQ(name.rfind("ko", 0), 0u) << name;
        EXPECT_TRUE(name.ends_with(".m3u8")) << name;
        names.insert(path);
    }
    EXPECT_EQ(names.size(), 20u);
    platform::UniqueFd fd;
    EXPECT_FALSE(platform::CreateTempFileIn(At("missing"), "ko", "", &fd).size());
    EXPECT_FALSE(fd.Valid());
}

TEST_F(FsTest, PrivateTempFolderUnderRuntimeFolder) {
    stdfs::create_directory(dir / "run");
    ScopedEnv runtime("XDG_RUNTIME_DIR", At("run") + "/");
    const std::string folder = platform::PrivateTempFolder();
    EXPECT_EQ(folder, At("run/quillet"));
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(platform::PrivateTempFolder(), folder);  // an existing good one is reused
}

TEST_F(FsTest, PrivateTempFolderRefusesUnsafeFoldersAndFallsBack) {
    stdfs::create_directory(dir / "run");
    stdfs::create_directory(dir / "tmp");
    ScopedEnv runtime("XDG_RUNTIME_DIR", At("run"));
    ScopedEnv tmp("TMPDIR", At("tmp"));
    const std::string fallback = At("tmp/quillet-" + std::to_string(::geteuid()));

    stdfs::create_directory(dir / "run" / "quillet");
    ::chmod(At("run/quillet").c_str(), 0755);  // open to others
    EXPECT_EQ(platform::PrivateTempFolder(), fallback);
    EXPECT_EQ(ModeOf(fallback), 0700u);
    stdfs::remove(fallback);

    stdfs::remove(dir / "run" / "quillet");
    stdfs::create_directory(dir / "elsewhere");
    ::chmod(At("elsewhere").c_str(), 0700);
    stdfs::create_directory_symlink(dir / "elsewhere", dir / "run" / "quillet");  // planted link
    EXPECT_EQ(platform::PrivateTempFolder(), fallback);
    stdfs::remove(fallback);

    if (::geteuid() == 0) {  // only root can plant a folder owned by someone else
        stdfs::create_directory(fallback);
        ::chmod(fallback.c_str(), 0700);
        ASSERT_EQ(::chown(fallback.c_str(), 12345, 12345), 0);
        EXPECT_EQ(platform::PrivateTempFolder(), "");
    }
}

TEST_F(FsTest, PrivateTempFolderWithoutRuntimeFolder) {
    stdfs::create_directory(dir / "tmp");
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmp("TMPDIR", At("tmp"));
    EXPECT_EQ(platform::PrivateTempFolder(), At("tmp/quillet-" + std::to_string(::geteuid())));
    ScopedEnv relative("XDG_RUNTIME_DIR", "relative/run");  // ignored: not absolute
    EXPECT_EQ(platform::PrivateTempFolder(), At("tmp/quillet-" + std::to_string(::geteuid())));
}

TEST_F(FsTest, ReplaceFileRenames) {
    WriteAll(dir / "out.tmp.mp3", "new");
    WriteAll(dir / "out.mp3", "old");
    ASSERT_TRUE(platform::ReplaceFile(At("out.tmp.mp3"), At("out.mp3")));
    EXPECT_EQ(ReadAll(dir / "out.mp3"), "new");
    EXPECT_FALSE(stdfs::exists(dir / "out.tmp.mp3"));
    EXPECT_FALSE(platform::ReplaceFile(At("out.tmp.mp3"), At("out.mp3")));
    EXPECT_EQ(ReadAll(dir / "out.mp3"), "new");
}

// The path taken when source and target lie on different file systems.
TEST_F(FsTest, ReplaceFileByCopyKeepsDataAndMode) {
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    WriteAll(dir / "source", big);
    ::chmod(At("source").c_str(), 0604);
    WriteAll(dir / "target", "old");
    ASSERT_TRUE(platform::ReplaceFileByCopy(At("source"), At("target")));
    EXPECT_EQ(ReadAll(dir / "target"), big);
    EXPECT_EQ(ModeOf(dir / "target"), 0604u);
    EXPECT_FALSE(stdfs::exists(dir / "source"));
    EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST_F(FsTest, ReplaceFileByCopyFailuresKeepTheTarget) {
    WriteAll(dir / "target", "old");
    stdfs::create_directory(dir / "folder");
    EXPECT_FALSE(platform::ReplaceFileByCopy(At("missing"), At("target")));
    EXPECT_FALSE(platform::ReplaceFileByCopy(At("folder"), At("target")));
    WriteAll(dir / "source", "new");
    EXPECT_FALSE(platform::ReplaceFileByCopy(At("source"), At("no-such-folder/target")));
    EXPECT_EQ(ReadAll(dir / "target"), "old");
    EXPECT_EQ(ReadAll(dir / "source"), "new");
    EXPECT_EQ(EntryCount(dir.path()), 3u);
}

// Exercised for real where the machine has a second file system at hand.
TEST_F(FsTest, ReplaceFileAcrossFileSystems) {
    struct stat a, b;
    if (::stat("/dev/shm", &b) != 0 || ::stat(dir.str().c_str(), &a) != 0 || a.st_dev == b.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    std::string source = platform::CreateTempFileIn("/dev/shm", "quillet-fs-test-", "");
    ASSERT_FALSE(source.empty());
    WriteAll(source, "moved");
    WriteAll(dir / "target", "old");
    ASSERT_TRUE(platform::ReplaceFile(source, At("target")));
    EXPECT_EQ(ReadAll(dir / "target"), "moved");
    EXPECT_FALSE(stdfs::exists(source));

    // The copy under a name of the caller's: a name that is taken is never used.
    source = platform::CreateTempFileIn("/dev/shm", "quillet-fs-test-", "");
    ASSERT_FALSE(source.empty());
    WriteAll(source, "again");
    WriteAll(dir / ".copy", "user's");
    EXPECT_FALSE(platform::ReplaceFile(source, At("target"), ".copy"));
    EXPECT_EQ(ReadAll(dir / ".copy"), "user's");
    EXPECT_EQ(ReadAll(dir / "target"), "moved");
    ASSERT_TRUE(platform::ReplaceFile(source, At("target"), ".copy2"));
    EXPECT_EQ(ReadAll(dir / "target"), "again");
    EXPECT_FALSE(stdfs::exists(source));
    EXPECT_EQ(EntryCount(dir.path()), 2u);
}

// A temporary output's name: hidden, the title, the marker, this process's id, eight random
// characters and the extension last; a fresh random part each time; a long title is cut at
// a character's start so that the name, and its lock file's, fits in 255 bytes.
TEST(TempOutputs, NamesCarryTheMarkerTheWriterAndARandomPart) {
    const std::string pid = std::to_string(getpid());
    struct Case {
        std::string name, head, extension;
    } cases[] = {
        {"Song.mp3", ".Song.quillet-part-" + pid + "-", ".mp3"},
        {"Song", ".Song.quillet-part-" + pid + "-", ""},
        {"Live.2024.flac", ".Live.2024.quillet-part-" + pid + "-", ".flac"},
        {"Song.", ".Song..quillet-part-" + pid + "-", ""},
        {".hidden", "..quillet-part-" + pid + "-", ".hidden"},
        {"AC\\DC - Thunder.wav", ".AC\\DC - Thunder.quillet-part-" + pid + "-", ".wav"},
    };
    for (const auto& c : cases) {
        const std::string made = platform::TempOutputName(c.name);
        ASSERT_EQ(made.rfind(c.head, 0), 0u) << made;
        EXPECT_EQ(made.size(), c.head.size() + 8 + c.extension.size()) << made;
        EXPECT_TRUE(made.ends_with(c.extension)) << made;
        EXPECT_TRUE(platform::IsTempOutputName(made)) << made;
        EXPECT_NE(platform::TempOutputName(c.name), made);
    }
    std::string title;
    while (title.size() < 300) title += "\xC3\xA9";  // é, two bytes each
    const std::string made = platform::TempOutputName(title + ".flac");
    EXPECT_LE(platform::TempOutputLockPath(made).size(), 255u);
    EXPECT_GE(made.size(), 248u);
    EXPECT_TRUE(platform::IsTempOutputName(made)) << made;
    EXPECT_EQ(made.compare(1, 2, "\xC3\xA9"), 0);
    EXPECT_NE(made.find("\xA9.quillet-part-"), std::string::npos) << "cut between characters";
}

TEST(TempOutputs, OnlyTheProgramsOwnPatternIsATemporaryOutput) {
    const std::pair<const char*, bool> cases[] = {
        {".Song.quillet-part-4821-a1b2c3d4.mp3", true},
        {".Song.quillet-part-4821-a1b2c3d4", true},
        {"..quillet-part-1-zzzzzzzz.wav", true},
        {"..Song.quillet-part-1-abcdefgh.quillet-part-2-00000000.ogg", true},  // a rewrite of one
        {".Song.quillet-part-4294967295-abcdefgh.mp3", true},
        // Users' names that merely look like temporary files.
        {"a.tmp-20240512.flac", false},
        {"b.tmp-4000000.wav", false},
        {"c.tmp-1.mp3", false},
        {".d.mp3.tmp-99999", false},
        {"recording.tmp.flac", false},
        {".Song.mp3.tmp", false},
        {"Song.quillet-part-12-abcdefgh.mp3", false},  // not hidden
        {".quillet-part-12-abcdefgh.mp3", false},
        {".Song.quillet-part-012-abcdefgh.mp3", false},
        {".Song.quillet-part--abcdefgh.mp3", false},
        {".Song.quillet-part-12345678901-abcdefgh.mp3", false},
        {".Song.quillet-part-12-abcdefg.mp3", false},
        {".Song.quillet-part-12-abcdefghi.mp3", false},
        {".Song.quillet-part-12-ABCDEFGH.mp3", false},
        {".Song.quillet-part-12-abcd_fgh.mp3", false},
        {".Song.quillet-part-12-abcdefgh.a.b", false},
        {".Song.quillet-part-12-abcdefgh.", false},
        {".Song.QUILLET-PART-12-abcdefgh.mp3", false},
        {".Song.quillet-part-12.mp3", false},
        {"dir/.Song.quillet-part-12-abcdefgh.mp3", false},
        {"", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(platform::IsTempOutputName(name), expected) << name;
    EXPECT_EQ(platform::TempOutputLockPath("/o/.a.quillet-part-1-abcdefgh.mp3"),
              "/o/.a.quillet-part-1-abcdefgh.mp3.lock");
}

// A file made locked is locked from the start, through its descriptor, for any other opener;
// a lock file goes when it is released; a name that is taken is never opened.
TEST_F(FsTest, LockedFilesAndLockFiles) {
    platform::UniqueFd made = platform::CreateLockedFile(At("made"), 0640);
    ASSERT_TRUE(made.Valid());
    EXPECT_EQ(ModeOf(dir / "made") & 0600, 0600u);
    platform::UniqueFd other(::open(At("made").c_str(), O_RDONLY));
    ASSERT_TRUE(other.Valid());
    EXPECT_NE(::flock(other.Get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(platform::CreateLockedFile(At("made")).Valid());
    EXPECT_EQ(errno, EEXIST);
    made.Reset();
    EXPECT_EQ(::flock(other.Get(), LOCK_EX | LOCK_NB), 0);

    WriteAll(dir / "taken", "user's");
    platform::LockFile lock;
    EXPECT_FALSE(lock.Create(At("taken")));
    EXPECT_EQ(ReadAll(dir / "taken"), "user's");
    ASSERT_TRUE(lock.Create(At("x.lock")));
    EXPECT_TRUE(lock.Held());
    EXPECT_TRUE(stdfs::exists(dir / "x.lock"));
    lock.Release();
    EXPECT_FALSE(stdfs::exists(dir / "x.lock"));
    {
        platform::LockFile scoped;
        ASSERT_TRUE(scoped.Create(At("y.lock")));
    }
    EXPECT_FALSE(stdfs::exists(dir / "y.lock"));

    // Holding the lock of a file made by someone else, and of the file a rename put there.
    platform::UniqueFd held;
    EXPECT_FALSE(platform::HoldFileLock(At("missing"), held));
    WriteAll(dir / "part", "1");
    ASSERT_TRUE(platform::HoldFileLock(At("part"), held));
    EXPECT_TRUE(platform::HoldFileLock(At("part"), held)) << "kept";
    platform::UniqueFd probe(::open(At("part").c_str(), O_RDONLY));
    EXPECT_NE(::flock(probe.Get(), LOCK_EX | LOCK_NB), 0);
    WriteAll(dir / "new", "2");
    ASSERT_EQ(::rename(At("new").c_str(), At("part").c_str()), 0);
    ASSERT_TRUE(platform::HoldFileLock(At("part"), held));
    platform::UniqueFd probe2(::open(At("part").c_str(), O_RDONLY));
    EXPECT_NE(::flock(probe2.Get(), LOCK_EX | LOCK_NB), 0);
    stdfs::create_symlink(dir / "part", dir / "link");
    platform::UniqueFd viaLink;
    EXPECT_FALSE(platform::HoldFileLock(At("link"), viaLink));
}

// Another holds the lock for a moment, as a sweep does while it looks at the file: a holder that
// waits gets it once the other lets go; one that does not wait, or waits less, does not.
TEST_F(FsTest, HoldingALockWaitsForABriefHoldOnly) {
    WriteAll(dir / "part", "finished");
    platform::UniqueFd other(::open(At("part").c_str(), O_RDONLY));
    ASSERT_EQ(::flock(other.Get(), LOCK_EX | LOCK_NB), 0);
    platform::UniqueFd held;
    EXPECT_FALSE(platform::HoldFileLock(At("part"), held));
    EXPECT_EQ(errno, EWOULDBLOCK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::HoldFileLock(At("part"), held, 50));
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_FALSE(held.Valid());

    std::thread release([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        other.Reset();
    });
    EXPECT_TRUE(platform::HoldFileLock(At("part"), held, 10000));
    release.join();
    platform::UniqueFd probe(::open(At("part").c_str(), O_RDONLY));
    EXPECT_NE(::flock(probe.Get(), LOCK_EX | LOCK_NB), 0) << "held now";
}

// Numbered files made locked are locked from their first moment, and one made covered has its
// lock file held from before that; a number whose lock file is left over is passed over. The
// sweep of such names takes the unlocked ones with exactly that pattern and the lock files no
// one holds, and leaves the locked ones, a covered one whose own lock is free (another program
// replaced it by a rename), and every look-alike.
TEST_F(FsTest, TheSweepOfNumberedFilesTakesOnlyUnlockedOnesOfTheExactPattern) {
    const struct {
        const char* name;
        bool numbered;
        bool swept;
    } names[] = {
        {"kocle7", true, true},
        {"kocle4294967295.mp3", true, true},
        {"kocle0.wav", true, true},
        {"kocle", false, false},
        {"kocle.wav", false, false},
        {"kocle012.wav", false, false},
        {"kocle12345678901", false, false},
        {"kocle12.", false, false},
        {"kocle12.a.b", false, false},
        {"kocle12.wav.lock", false, true},  // the lock file of a file long gone
        {"kocle12.wav.lock.lock", false, false},
        {"kocle12x.wav", false, false},
        {"xkocle12.wav", false, false},
        {"Kocle12.wav", false, false},
    };
    for (const auto& n : names) {
        EXPECT_EQ(platform::IsNumberedName(n.name, "kocle"), n.numbered) << n.name;
        WriteAll(dir / n.name, "left");
    }
    platform::UniqueFd locked;
    const std::string made = platform::CreateNumberedFileIn(dir.str(), "kocle", ".mp3", 40, &locked, 0640);
    ASSERT_EQ(made, At("kocle40.mp3"));
    EXPECT_EQ(ModeOf(made) & 0600, 0600u);
    platform::UniqueFd probe(::open(made.c_str(), O_RDONLY));
    EXPECT_NE(::flock(probe.Get(), LOCK_EX | LOCK_NB), 0) << "locked from its first moment";
    testsupport::ForeignLockHolder elsewhere(dir / "kocle41.mp3");
    ASSERT_TRUE(elsewhere.Holding());
    stdfs::create_directory(dir / "kocle42");

    WriteAll(dir / "kocle43.mp3.lock", "left");
    platform::UniqueFd coveredFile;
    platform::LockFile cover;
    const std::string covered =
        platform::CreateNumberedFileIn(dir.str(), "kocle", ".mp3", 43, &coveredFile, 0600, &cover);
    ASSERT_EQ(covered, At("kocle44.mp3"));
    EXPECT_TRUE(cover.Held());
    platform::UniqueFd coverProbe(::open(At("kocle44.mp3.lock").c_str(), O_RDONLY));
    EXPECT_NE(::flock(coverProbe.Get(), LOCK_EX | LOCK_NB), 0) << "its lock file is held";
    coverProbe.Reset();
    WriteAll(dir / "replacement", "written");
    ASSERT_EQ(::rename(At("replacement").c_str(), covered.c_str()), 0);
    coveredFile.Reset();

    const auto sweep = [&] {
        platform::RemoveUnlockedFiles(
            dir.str(), [](std::string_view name) { return platform::IsNumberedName(name, "kocle"); }, true);
    };
    sweep();
    for (const auto& n : names) EXPECT_EQ(stdfs::exists(dir / n.name), !n.swept) << n.name;
    EXPECT_TRUE(stdfs::exists(made));
    EXPECT_TRUE(stdfs::exists(dir / "kocle41.mp3"));
    EXPECT_TRUE(stdfs::is_directory(dir / "kocle42"));
    EXPECT_FALSE(stdfs::exists(dir / "kocle43.mp3.lock"));
    EXPECT_EQ(ReadAll(covered), "written");
    EXPECT_TRUE(stdfs::exists(covered + ".lock"));

    // A writer killed leaves the file and its lock file, free: both go.
    cover.Release();
    WriteAll(covered + ".lock", "");
    sweep();
    EXPECT_FALSE(stdfs::exists(covered));
    EXPECT_FALSE(stdfs::exists(covered + ".lock"));
}

// A move that must not replace: each way moves to a free name, and leaves both files as they were
// when anything has the name (a file, a dangling link, a folder). The whole move takes the first
// way the file system allows, and refuses a move to another file system.
TEST_F(FsTest, MovesWithoutReplacingKeepWhatHasTheName) {
    using platform::Placed;
    const std::pair<const char*, Placed (*)(const std::string&, const std::string&)> ways[] = {
        {"whole", platform::MoveWithoutReplacing},
        {"rename", platform::MoveByExclusiveRename},
        {"link", platform::MoveByLink},
        {"reservation", platform::MoveOverReservation},
    };
    for (const auto& [name, move] : ways) {
        SCOPED_TRACE(name);
        stdfs::remove_all(dir.path());
        stdfs::create_directories(dir.path());
        WriteAll(dir / "part", "finished");
        ::chmod(At("part").c_str(), 0640);
        ASSERT_EQ(move(At("part"), At("Song.mp3")), Placed::kMoved);
        EXPECT_EQ(ReadAll(dir / "Song.mp3"), "finished");
        EXPECT_EQ(ModeOf(dir / "Song.mp3"), 0640u);
        EXPECT_FALSE(stdfs::exists(dir / "part"));

        WriteAll(dir / "part", "second");
        stdfs::create_symlink(dir / "nowhere", dir / "dangling");
        stdfs::create_directory(dir / "folder");
        for (const char* taken : {"Song.mp3", "dangling", "folder"}) {
            EXPECT_EQ(move(At("part"), At(taken)), Placed::kTaken) << taken;
            EXPECT_EQ(ReadAll(dir / "part"), "second") << taken;
        }
        EXPECT_EQ(ReadAll(dir / "Song.mp3"), "finished");
        EXPECT_TRUE(stdfs::is_symlink(dir / "dangling"));
        EXPECT_TRUE(stdfs::is_empty(dir / "folder"));
        EXPECT_EQ(EntryCount(dir.path()), 4u);
    }
    struct stat here {};
    struct stat shm {};
    if (::stat(dir.str().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second writable file system";
    const std::string elsewhere = platform::CreateTempFileIn("/dev/shm", "quillet-fs-test-", "");
    ASSERT_FALSE(elsewhere.empty());
    EXPECT_EQ(platform::MoveWithoutReplacing(elsewhere, At("moved")), Placed::kFailed);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_TRUE(stdfs::exists(elsewhere));
    EXPECT_FALSE(stdfs::exists(dir / "moved"));
    stdfs::remove(elsewhere);
}

// The stores' temporary files (WriteWholeFile's) that a writer still holds stay when another
// writer of the same store clears what killed writers left; only the abandoned ones go.
TEST_F(FsTest, TheStoreSweepRemovesOnlyAbandonedTemporaryFiles) {
    const std::string killed = ".playlists.bin.k1l2l3e4d5.tmp";
    const std::string held = ".playlists.bin.h1e2l3d4x5.tmp";
    const std::vector<std::string> others = {"playlists.bin", ".playlists.bin.tmp",
                                             ".other.bin.a1b2c3d4e5.tmp", "playlists.bin.x.tmp"};
    for (const auto& name : others) WriteAll(dir / name, "kept");
    WriteAll(dir / killed, "partial");
    WriteAll(dir / held, "partial");
    testsupport::ForeignLockHolder writer(dir / held);
    ASSERT_TRUE(writer.Holding());

    platform::RemoveStaleTempFiles(At("playlists.bin"));
    EXPECT_FALSE(stdfs::exists(dir / killed));
    EXPECT_EQ(ReadAll(dir / held), "partial");
    for (const auto& name : others) EXPECT_EQ(ReadAll(dir / name), "kept") << name;

    // A write of the store goes on beside the held file and leaves no file of its own.
    ASSERT_TRUE(platform::WriteWholeFile(At("playlists.bin"), "new"));
    EXPECT_EQ(ReadAll(dir / "playlists.bin"), "new");
    EXPECT_EQ(EntryCount(dir.path()), others.size() + 1);
}

// The sweep removes what no writer holds and only that: temporary outputs whose lock is free,
// with their free lock files, and lone free lock files. Users' names of every shape that looks
// like a temporary file stay, and so do outputs whose lock (or lock file) a writer in this
// process or another holds, and entries that are no regular file.
TEST_F(FsTest, TheSweepRemovesOnlyAbandonedTemporaryOutputs) {
    const std::vector<std::string> users = {"a.tmp-20240512.flac",
                                            "b.tmp-4000000.wav",
                                            "c.tmp-1.mp3",
                                            ".d.mp3.tmp-99999",
                                            "e.tmp.mp3",
                                            ".f.mp3.x1y2z3.tmp",
                                            "Song.quillet-part-1-abcdefgh.mp3",
                                            ".g.quillet-part-1-abcdefg.mp3",
                                            ".h.quillet-part-1-abcdefgh.a.b",
                                            "i.lock",
                                            ".j.mp3.lock",
                                            "Song.mp3"};
    const std::string killed = ".k.quillet-part-999999-aaaaaaaa.mp3";    // no lock file
    const std::string killedBridge = ".l.quillet-part-5-bbbbbbbb.flac";  // with its lock file
    const std::string loneLock = ".m.quillet-part-5-cccccccc.ogg.lock";
    // A copy from another file system onto a temporary output, cut short.
    const std::string killedCopy = platform::TempOutputName(".s.quillet-part-5-iiiiiiii.mp3");
    const std::string heldHere = ".n.quillet-part-5-dddddddd.wav";
    const std::string heldElsewhere = ".o.quillet-part-5-eeeeeeee.wav";
    const std::string coveredElsewhere = ".p.quillet-part-5-ffffffff.mp3";
    for (const auto& name : users) WriteAll(dir / name, "user's");
    for (const auto& name : {killed, killedBridge, killedBridge + ".lock", loneLock, killedCopy, heldHere,
                             heldElsewhere, coveredElsewhere})
        WriteAll(dir / name, "partial");
    stdfs::create_directory(dir / ".q.quillet-part-5-gggggggg.mp3");
    stdfs::create_symlink(dir / "Song.mp3", dir / ".r.quillet-part-5-hhhhhhhh.mp3");

    platform::UniqueFd here;
    ASSERT_TRUE(platform::HoldFileLock(At(heldHere), here));
    testsupport::ForeignLockHolder elsewhere(dir / heldElsewhere);
    testsupport::ForeignLockHolder cover(dir / (coveredElsewhere + ".lock"));
    ASSERT_TRUE(elsewhere.Holding() && cover.Holding());

    platform::RemoveAbandonedTempFiles(dir.str() + "/");

    for (const auto& name : {killed, killedBridge, killedBridge + ".lock", loneLock, killedCopy})
        EXPECT_FALSE(stdfs::exists(dir / name)) << name;
    for (const auto& name : users) EXPECT_EQ(ReadAll(dir / name), "user's") << name;
    for (const auto& name : {heldHere, heldElsewhere, coveredElsewhere})
        EXPECT_EQ(ReadAll(dir / name), "partial") << name;
    EXPECT_TRUE(stdfs::exists(dir / (coveredElsewhere + ".lock")));
    EXPECT_TRUE(stdfs::is_directory(dir / ".q.quillet-part-5-gggggggg.mp3"));
    EXPECT_TRUE(stdfs::is_symlink(dir / ".r.quillet-part-5-hhhhhhhh.mp3"));
    EXPECT_EQ(EntryCount(dir.path()), users.size() + 6);
}

TEST(Executable, PathIsThisTestProgram) {
    const std::string path = platform::ExecutablePath();
    EXPECT_TRUE(platform::IsAbsolutePath(path));
    EXPECT_TRUE(path.ends_with("/fs_test")) << path;
    EXPECT_TRUE(platform::FileExists(path));
}

}  // namespace
