/*
 * Tests the core path, text, file, temporary-name and locking helpers as they behave on Linux.
 * Most tests are tables: each row goes through the helper, and the row's input is streamed into
 * the failure message. Tests that touch the disk work inside a ScratchDir. Tests that need the
 * private runtime folder point XDG_RUNTIME_DIR, and for one test TMPDIR, into that scratch folder
 * through ScopedEnv, so no other folder is used. The TempNames fixture gives each of its tests a
 * fresh ScratchDir and a helper that builds wide paths inside it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "core/temp_path.h"
#include "core/utilities.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/temp_output.h"
#include "tests/support/test_support.h"

namespace stdfs = std::filesystem;
using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteAll;

namespace {

// Converts a filesystem path to the wide form the helpers take by reading its narrow string as
// UTF-8, which is how the helpers write names on disk, as WholeFiles checks.
std::wstring W(const stdfs::path& p) {
    return Utf8ToWide(p.string());
}

struct PathCase {
    std::wstring path;
    std::wstring directory;  // DirectoryOf
    std::wstring name, title, extension;
};

// Parameterised over PathCase, so each row runs as its own test and a failure names that row.
class PathSplitting : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathSplitting, Table) {
    const auto& c = GetParam();
    EXPECT_EQ(DirectoryOf(c.path), c.directory);
    EXPECT_EQ(PathFileName(c.path), c.name);
    EXPECT_EQ(PathFileTitle(c.path), c.title);
    EXPECT_EQ(PathExtension(c.path), c.extension);
}

// Only '/' separates, and the directory keeps its trailing slash. The extension loses its dot and
// is empty when there is none, and only the last dot counts: "archive.tar.gz" gives title
// "archive.tar" and extension "gz". A leading dot alone makes the rest the extension, so ".hidden"
// has an empty title. A dot in a folder name is never an extension.
INSTANTIATE_TEST_SUITE_P(
    LinuxPaths, PathSplitting,
    ::testing::Values(PathCase{L"/music/a/b.txt", L"/music/a/", L"b.txt", L"b", L"txt"},
                      PathCase{L"/b.txt", L"/", L"b.txt", L"b", L"txt"}, PathCase{L"/", L"/", L"", L"", L""},
                      PathCase{L"/music/dir/", L"/music/dir/", L"", L"", L""},
                      PathCase{L"/music/archive.tar.gz", L"/music/", L"archive.tar.gz", L"archive.tar",
                               L"gz"},
                      PathCase{L"/music/README", L"/music/", L"README", L"README", L""},
                      PathCase{L"/music/.hidden", L"/music/", L".hidden", L"", L"hidden"},
                      PathCase{L"/dotted.dir/file", L"/dotted.dir/", L"file", L"file", L""},
                      // A backslash is part of a Linux file name.
                      PathCase{L"/music/AC\\DC.mp3", L"/music/", L"AC\\DC.mp3", L"AC\\DC", L"mp3"},
                      // Relative paths (and Windows ones) are not split by DirectoryOf.
                      PathCase{L"a/b.txt", L"a/b.txt", L"b.txt", L"b", L"txt"},
                      PathCase{L"b.txt", L"b.txt", L"b.txt", L"b", L"txt"},
                      PathCase{L"D:\\a\\b.txt", L"D:\\a\\b.txt", L"D:\\a\\b.txt", L"D:\\a\\b", L"txt"},
                      PathCase{L"", L"", L"", L"", L""}));

// An absolute path is kept, and any other path is joined to base cut after its last '/': "x.mp3"
// with "/base/list.m3u" gives "/base/x.mp3". '..' is left unresolved, an empty path yields just
// the folder, and a drive-letter path counts as relative.
TEST(PathMakeAbsolute, Table) {
    struct Case {
        std::wstring path, base, expected;
    } cases[] = {
        {L"/abs/x.mp3", L"/base/list.m3u", L"/abs/x.mp3"},
        {L"x.mp3", L"/base/list.m3u", L"/base/x.mp3"},
        {L"sub/x.mp3", L"/base/list.m3u", L"/base/sub/x.mp3"},
        {L"../x.mp3", L"/base/dir/", L"/base/dir/../x.mp3"},
        {L"", L"/base/list.m3u", L"/base/"},
        {L"D:\\x.mp3", L"/base/list.m3u", L"/base/D:\\x.mp3"},  // not absolute here
    };
    for (const auto& c : cases) EXPECT_EQ(PathMakeAbsolute(c.path, c.base), c.expected) << c.path;
}

// Entries of lists written anywhere: backslashes separate folders, relative entries lie in
// the list's folder, Windows drive and network paths fall back to the list's folder.
TEST(ListEntryPath, Table) {
    struct Case {
        std::wstring entry, expected;
    } cases[] = {
        {L"/abs/x.mp3", L"/abs/x.mp3"},
        {L"x.mp3", L"/base/x.mp3"},
        {L"media\\sub dir\\b.wav", L"/base/media/sub dir/b.wav"},
        {L"media/a.wav", L"/base/media/a.wav"},
        {L"..\\up.wav", L"/base/../up.wav"},
        {L"D:\\Music\\x.mp3", L"/base/x.mp3"},
        {L"c:/Music/x.mp3", L"/base/x.mp3"},
        {L"\\\\server\\share\\x.mp3", L"/base/x.mp3"},
    };
    // No file or folder is made for these paths, so no entry names anything as written and every
    // backslash is read as a separator; all relative results fall in "/base/".
    for (const auto& c : cases) EXPECT_EQ(ListEntryPath(c.entry, L"/base/list.m3u"), c.expected) << c.entry;
}

// A backslash is a character of a Linux file name: an entry that names a file or a folder as
// it is written is that one; only where it names nothing is it read as a Windows path.
TEST(ListEntryPath, ABackslashSeparatesOnlyWhereTheNameAsWrittenIsNoFile) {
    ScratchDir dir;
    const std::wstring list = W(dir / "list.m3u");
    const std::wstring base = W(dir.path()) + L"/";
    // Each name that contains a backslash is made on disk, so the entry naming it exactly is taken
    // as written; "media/sub dir/b.wav" exists only with real folders, so its backslash entry must
    // be split.
    WriteAll(dir / "AC\\DC - Thunder.wav", "x");
    stdfs::create_directories(dir / "media" / "sub dir");
    WriteAll(dir / "media" / "sub dir" / "b.wav", "x");
    stdfs::create_directory(dir / "odd\\folder");
    // "C:\Music\here.wav" is one file name here, so even a drive-shaped entry is kept as written
    // when that file exists.
    WriteAll(dir / "C:\\Music\\here.wav", "x");
    struct Case {
        std::wstring entry, expected;
    } cases[] = {
        {L"AC\\DC - Thunder.wav", base + L"AC\\DC - Thunder.wav"},
        {base + L"AC\\DC - Thunder.wav", base + L"AC\\DC - Thunder.wav"},
        {L"odd\\folder", base + L"odd\\folder"},
        {L"C:\\Music\\here.wav", base + L"C:\\Music\\here.wav"},
        {L"media\\sub dir\\b.wav", base + L"media/sub dir/b.wav"},
        {L"AC\\DC - Missing.wav", base + L"AC/DC - Missing.wav"},
        {L"D:\\Music\\AC\\DC - Thunder.wav", base + L"DC - Thunder.wav"},
    };
    // "AC\DC - Missing.wav" names nothing, so it is split into folder AC and a file. The drive
    // entry "D:\Music\AC\DC - Thunder.wav" names nothing either, so it falls back to the list's
    // folder with only its last name, "DC - Thunder.wav". It therefore does not reach the existing
    // "AC\DC - Thunder.wav".
    for (const auto& c : cases) EXPECT_EQ(ListEntryPath(c.entry, list), c.expected) << WideToUtf8(c.entry);
}

TEST(StartsWithAsciiNoCase, LettersOfAsciiOnlyFoldTheirCase) {
    // Narrow and wide views are both accepted. An empty prefix always matches, and a subject
    // shorter than the prefix never does. Letters beyond ASCII are compared exactly, so "Été" does
    // not start with "été".
    EXPECT_TRUE(
        StartsWithAsciiNoCase(std::string_view("METADATA_block_picture=x"), "metadata_BLOCK_PICTURE"));
    EXPECT_TRUE(StartsWithAsciiNoCase(std::wstring_view(L"FILE:///a"), L"file:"));
    EXPECT_TRUE(StartsWithAsciiNoCase(std::wstring_view(L"file"), L""));
    EXPECT_FALSE(StartsWithAsciiNoCase(std::wstring_view(L"fil"), L"file:"));
    EXPECT_FALSE(StartsWithAsciiNoCase(std::wstring_view(L"\u00C9t\u00E9"), L"\u00E9t\u00E9"));
    // Only letters fold: '[' and '{' differ by the case bit alone.
    EXPECT_FALSE(StartsWithAsciiNoCase(std::string_view("[ile"), "{ile"));
}

// With nullptr as the second argument, backslashes become '/', and a relative template is put in
// the running executable's folder; an absolute one stays where it is.
TEST(ResolveModulePath, TemplatesResolveBesideTheExecutable) {
    const std::wstring exe = Utf8ToWide(platform::ExecutablePath());
    // Adding 1 to rfind keeps the trailing slash, so folder + name needs no separator of its own.
    const std::wstring folder = exe.substr(0, exe.rfind(L'/') + 1);
    EXPECT_EQ(ResolveModulePath(L"lang\\*.lang", nullptr), folder + L"lang/*.lang");
    EXPECT_EQ(ResolveModulePath(L"providers\\lame", nullptr), folder + L"providers/lame");
    EXPECT_EQ(ResolveModulePath(L"/usr/bin/lame", nullptr), L"/usr/bin/lame");
    EXPECT_EQ(ResolveModulePath(L"\\usr\\bin\\lame", nullptr), L"/usr/bin/lame");
}

// '*' and '?' are plain characters, so "song.*" matches no file. A dangling link exists as a path
// but is neither a file nor a folder, and "song.mp3/" counts as existing while being neither as
// well.
TEST(Existence, StatNotPatterns) {
    ScratchDir dir;
    WriteAll(dir / "song.mp3", "x");
    stdfs::create_directory(dir / "folder");
    // The link points at "gone", which is never created, so following it fails.
    stdfs::create_symlink(dir / "gone", dir / "dangling");
    struct Case {
        std::wstring path;
        bool file, folder, exists;
    } cases[] = {
        {W(dir / "song.mp3"), true, false, true},
        {W(dir / "song.*"), false, false, false},
        {W(dir / "song.mp?"), false, false, false},
        {W(dir / "folder"), false, true, true},
        {W(dir / "folder") + L"//", false, true, true},
        {W(dir / "song.mp3") + L"/", false, false, true},  // trailing separators are dropped
        {W(dir / "dangling"), false, false, true},
        {W(dir / "missing"), false, false, false},
        {L"/", false, true, true},
        {L"", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(c.path), c.file) << c.path;
        EXPECT_EQ(DirectoryExists(c.path), c.folder) << c.path;
        EXPECT_EQ(PathExists(c.path), c.exists) << c.path;
    }
}

// The é in the name shows that the wide path is written as UTF-8 bytes. The NUL among the eight
// bytes shows that the content is written whole. The third argument of ReadFileToString is a size
// limit: the 8-byte file reads with limit 8 and returns false with limit 7. Writing into a missing
// folder fails because no folder is made.
TEST(WholeFiles, ReadLimitAndWrite) {
    ScratchDir dir;
    const std::wstring path = W(dir / "caf\u00e9.bin");
    const std::string bytes("\0\1\2\3\4\5\6\7", 8);
    ASSERT_TRUE(WriteStringToFile(bytes, path));
    EXPECT_EQ(ReadAll(dir / "caf\xC3\xA9.bin"), bytes);  // UTF-8 on disk
    std::string out;
    EXPECT_TRUE(ReadFileToString(out, path, 8));
    EXPECT_EQ(out, bytes);
    EXPECT_FALSE(ReadFileToString(out, path, 7));
    EXPECT_FALSE(ReadFileToString(out, W(dir / "missing"), 100));
    EXPECT_FALSE(WriteStringToFile(bytes, W(dir / "missing" / "x")));
}

// Utf8ToWide returns what came before the first malformed or cut-off sequence: "ab\xC3(cd" gives
// "ab". CP_ACP maps 0x80 to the euro sign and 0x81 to U+0081. CP_UTF16LE joins a little-endian
// surrogate pair into one code point. Code page 437 is not handled and yields an empty string.
TEST(CodePages, ToWideStopsAtInvalidInput) {
    EXPECT_EQ(Utf8ToWide("caf\xC3\xA9"), L"caf\u00e9");
    EXPECT_EQ(Utf8ToWide("ab\xC3(cd"), L"ab");
    EXPECT_EQ(Utf8ToWide("ab\xE2\x82"), L"ab");
    EXPECT_EQ(Utf8ToWide(""), L"");
    EXPECT_EQ(ToWide("caf\xE9 \x80 \x81", CP_ACP), L"caf\u00e9 \u20ac \u0081");
    EXPECT_EQ(ToWide("caf\xE9", CP_WINDOWS1252), L"caf\u00e9");
    EXPECT_EQ(ToWide(std::string("a\0\x3C\xD8\xB5\xDF\x3C\xD8", 8), CP_UTF16LE), L"a\U0001F3B5");
    EXPECT_EQ(ToWide("abc", static_cast<KoCodePage>(437)), L"");
}

// Each character the target code page cannot hold becomes a single space: Ж and the astral note
// each turn into ' '. WideToUtf8 writes a lone surrogate as U+FFFD, the bytes EF BF BD.
TEST(CodePages, ToNarrowBlanksWhatTheCodePageLacks) {
    EXPECT_EQ(ToNarrow(L"caf\u00e9 \u20ac\u0416!", CP_ACP), "caf\xE9 \x80 !");
    EXPECT_EQ(ToNarrow(L"\U0001F3B5x", CP_WINDOWS1252), " x");
    EXPECT_EQ(WideToUtf8(L"caf\u00e9 \U0001F3B5"), "caf\xC3\xA9 \xF0\x9F\x8E\xB5");
    EXPECT_EQ(WideToUtf8(std::wstring(L"a") + wchar_t(0xD800)), "a\xEF\xBF\xBD");
    EXPECT_EQ(ToNarrow(L"a\U0001F3B5", CP_UTF16LE), std::string("a\0\x3C\xD8\xB5\xDF", 6));
    EXPECT_EQ(ToNarrow(L"", CP_UTF8), "");
    // The "ANSI" round trip tells whether a name survives the code page.
    const std::wstring survives = L"Beyonc\u00e9 \u2013 Halo";
    const std::wstring lost = L"\u0411\u0438\u0442\u043b\u0437";
    // The Latin name with an en dash comes back whole, while each Cyrillic letter comes back as a
    // space, so comparing the round trip with the input tells whether a name fits CP_ACP.
    EXPECT_EQ(ToWide(ToNarrow(survives, CP_ACP), CP_ACP), survives);
    EXPECT_NE(ToWide(ToNarrow(lost, CP_ACP), CP_ACP), lost);
}

// Digit runs are compared by value, whatever their length: "…616z" sorts before "…617a" before the
// letters are reached. Other characters are compared without case. Only when names are otherwise
// equal do case and leading zeros decide, so the order is total.
TEST(NaturalNameOrder, Table) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int expected;  // the sign of the comparison
    } cases[] = {
        {L"track 2.wav", L"track 10.wav", -1},
        {L"Track 1.wav", L"track 2.wav", -1},  // case plays no part before the end
        {L"t9", L"t10", -1},
        {L"t119", L"t167", -1},
        {L"t0999", L"t1000", -1},
        {L"a", L"B", -1},
        {L"b", L"A", 1},
        {L"abc", L"abcd", -1},
        {L"", L"a", -1},
        {L"x1y2", L"x1y10", -1},
        {L"1", L"a", -1},  // digits before letters, as in the characters
        {L"18446744073709551616z", L"18446744073709551617a", -1},  // longer than any integer type
        {L"\u00e9t\u00e9 2", L"\u00c9T\u00c9 10", -1},  // letters beyond ASCII too, whatever the locale
        // Equal as a file manager sees them: the characters decide, so only identical
        // names are equal.
        {L"Track", L"track", -1},
        {L"t01", L"t1", -1},
        {L"t1", L"t01", 1},
        {L"same", L"same", 0},
    };
    for (const auto& c : cases) {
        const int got = CompareNamesNaturally(c.a, c.b);
        // (got > 0) - (got < 0) maps any result to -1, 0 or 1. The reversed call must give the
        // opposite sign, so the comparison is antisymmetric.
        EXPECT_EQ((got > 0) - (got < 0), c.expected) << c.a << L" | " << c.b;
        const int back = CompareNamesNaturally(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.expected) << c.b << L" | " << c.a;
    }
    std::vector<std::wstring> names{L"track 10.wav", L"track 2.wav", L"Track 1.wav", L"track 1.wav",
                                    L"Track 01.wav"};
    // std::sort needs the strict total order shown above; case-only and zero-only ties put "Track
    // 01" before "Track 1", and "Track 1" before "track 1".
    std::sort(names.begin(), names.end(),
              [](const std::wstring& a, const std::wstring& b) { return CompareNamesNaturally(a, b) < 0; });
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Track 01.wav", L"Track 1.wav", L"track 1.wav",
                                                L"track 2.wav", L"track 10.wav"}));
}

// A cue track path is `\\.\CUE?`, then exactly two decimal digits, a colon and a non-empty cue
// sheet path. CueTrackFilePath returns what follows the colon and gives any other input back
// unchanged. Lowercase "cue", three digits, a letter in the number or ';' instead of ':' all fail
// the match.
TEST(CueTrackPath, Table) {
    struct Case {
        std::wstring path;
        bool isCue;
        std::wstring file;
    } cases[] = {
        {L"\\\\.\\CUE?01:/music/album.cue", true, L"/music/album.cue"},
        {L"\\\\.\\CUE?99:x", true, L"x"},
        {L"\\\\.\\CUE?00:/a b/c.cue", true, L"/a b/c.cue"},
        {L"\\\\.\\CUE?01:", false, L"\\\\.\\CUE?01:"},  // no cue sheet path
        {L"\\\\.\\CUE?100:/music/album.cue", false, L"\\\\.\\CUE?100:/music/album.cue"},
        {L"\\\\.\\cue?01:/music/album.cue", false, L"\\\\.\\cue?01:/music/album.cue"},
        {L"\\\\.\\CUE?1a:/music/album.cue", false, L"\\\\.\\CUE?1a:/music/album.cue"},
        {L"\\\\.\\CUE?01;/music/album.cue", false, L"\\\\.\\CUE?01;/music/album.cue"},
        {L"/music/album.cue", false, L"/music/album.cue"},
        {L"", false, L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsCueTrackPath(c.path), c.isCue) << c.path;
        EXPECT_EQ(CueTrackFilePath(c.path), c.file) << c.path;
    }
}

// MakeCueTrackPath pads the track to two digits, which start at index 8 after the eight-character
// prefix `\\.\CUE?`; a cue path with non-ASCII characters survives the round trip.
TEST(CueTrackPath, RoundTrip) {
    for (int track : {0, 1, 9, 10, 42, 99}) {
        const std::wstring cue = L"/music/Caf\u00e9 \u2013 Live/disc 1.cue";
        const std::wstring path = MakeCueTrackPath(track, cue);
        EXPECT_TRUE(IsCueTrackPath(path)) << path;
        EXPECT_EQ(CueTrackFilePath(path), cue);
        EXPECT_EQ(std::stoi(path.substr(8, 2)), track);
    }
    EXPECT_EQ(MakeCueTrackPath(7, L"/a.cue"), L"\\\\.\\CUE?07:/a.cue");
    EXPECT_FALSE(IsCueTrackPath(MakeCueTrackPath(100, L"/a.cue")));  // three digits never name a track
}

// Gives each test a fresh ScratchDir; At builds the wide path of a name inside it.
class TempNames : public ::testing::Test {
protected:
    ScratchDir dir;
    std::wstring At(const std::string& name) const { return W(dir / name); }
};

// The temporary output lies beside its target (a relative target's in its relative folder),
// under the program's own hidden name that keeps the extension last, fresh for each object.
TEST_F(TempNames, BesideTheTargetUnderTheProgramsOwnName) {
    // The process id is part of the name, so the expected head is built from getpid(). What
    // follows the head's trailing '-' differs per object and is checked only through
    // IsTempOutputName.
    const std::string pid = std::to_string(getpid());
    struct Case {
        std::wstring target, folder;
        std::string head, extension;
    } cases[] = {
        {At("Song.mp3"), W(dir.path()) + L"/", ".Song.quillet-part-" + pid + "-", ".mp3"},
        {At("AC\\DC.flac"), W(dir.path()) + L"/", ".AC\\DC.quillet-part-" + pid + "-", ".flac"},
        {L"out/Song.mp3", L"out/", ".Song.quillet-part-" + pid + "-", ".mp3"},
        {L"Song", L"", ".Song.quillet-part-" + pid + "-", ""},
    };
    for (const auto& c : cases) {
        KoTempPath temp(c.target);
        const std::wstring& path = temp.GetPath();
        // rfind(prefix, 0) == 0 tests whether the string starts with the prefix.
        ASSERT_EQ(path.rfind(c.folder, 0), 0u) << WideToUtf8(path);
        const std::string name = WideToUtf8(path.substr(c.folder.size()));
        EXPECT_EQ(name.rfind(c.head, 0), 0u) << name;
        EXPECT_TRUE(name.ends_with(c.extension)) << name;
        EXPECT_TRUE(platform::IsTempOutputName(name)) << name;
        // A second object for the same target must get a different name.
        EXPECT_NE(KoTempPath(c.target).GetPath(), path);
        EXPECT_FALSE(PathExists(path)) << "nothing is made";
    }
}

// While the object holds its file's lock, a batch's sweep leaves the file; a temporary output
// that nobody holds (as a killed writer leaves it) goes.
TEST_F(TempNames, AHeldTemporaryOutputSurvivesTheSweep) {
    KoTempPath temp(At("Song.mp3"));
    // Lock fails while the file does not exist, so the output is written before it is locked.
    EXPECT_FALSE(temp.Lock()) << "no file yet";
    ASSERT_TRUE(WriteStringToFile("partial", temp.GetPath()));
    ASSERT_TRUE(temp.Lock());
    // The sweep removes temporary outputs in the folder but skips any file held by a live lock.
    platform::RemoveAbandonedTempFiles(dir.str());
    EXPECT_TRUE(FileExists(temp.GetPath()));
    temp.SetRemoveOnDestruction(false);
    KoTempPath other(At("Other.mp3"));
    ASSERT_TRUE(WriteStringToFile("partial", other.GetPath()));
    // other's file is written but never locked, so the second sweep removes it while temp's locked
    // file stays.
    other.SetRemoveOnDestruction(false);
    platform::RemoveAbandonedTempFiles(dir.str());
    EXPECT_FALSE(FileExists(other.GetPath())) << "not locked";
    EXPECT_TRUE(FileExists(temp.GetPath()));
}

// A KoTempPath removes its leftover file when destroyed. After ReplaceFile has moved the output
// onto the target, the target keeps the new content.
TEST_F(TempNames, LeftOverFileIsRemovedButNotAFolder) {
    std::wstring path;
    {
        KoTempPath temp(At("Song.mp3"));
        path = temp.GetPath();
        ASSERT_TRUE(WriteStringToFile("partial", path));
    }
    EXPECT_FALSE(PathExists(path));
    {
        KoTempPath temp(At("Song.mp3"));
        ASSERT_TRUE(WriteStringToFile("done", temp.GetPath()));
        ASSERT_TRUE(platform::ReplaceFile(WideToUtf8(temp.GetPath()), (dir / "Song.mp3").string()));
    }
    EXPECT_EQ(ReadAll(dir / "Song.mp3"), "done");
    {
        // Whatever the second constructor argument, destruction leaves the target name alone: both
        // the file and the folder made at the targets survive.
        KoTempPath kept(At("kept.m3u8"), false);
        WriteAll(dir / "kept.m3u8", "x");
        KoTempPath folder(At("folder"), true);
        stdfs::create_directory(dir / "folder");
    }
    EXPECT_TRUE(stdfs::exists(dir / "kept.m3u8"));
    EXPECT_TRUE(stdfs::is_directory(dir / "folder"));
}

TEST_F(TempNames, UniqueTempFileIsCreatedPrivately) {
    stdfs::create_directory(dir / "run");
    // The private folder is the quillet subfolder of XDG_RUNTIME_DIR, which points into the
    // scratch folder for this test only.
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
    const std::wstring folder = W(dir / "run" / "quillet") + L"/";
    // The file is created, empty and with owner-only mode 0600, and its path is returned: the
    // prefix, a number, then '.' and the extension.
    const std::wstring first = MakeUniqueTempFileName(L"m3u8", L"koautoplay");
    ASSERT_EQ(first.rfind(folder + L"koautoplay", 0), 0u) << first;
    EXPECT_TRUE(first.ends_with(L".m3u8"));
    EXPECT_TRUE(FileExists(first));
    EXPECT_EQ(stdfs::file_size(WideToUtf8(first)), 0u);
    struct stat st;
    ASSERT_EQ(::stat(WideToUtf8(first).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Names made in quick succession never collide; without an extension there is no dot.
    const std::wstring second = MakeUniqueTempFileName(L"m3u8", L"koautoplay");
    const std::wstring bare = MakeUniqueTempFileName(L"", L"kocle");
    EXPECT_NE(first, second);
    EXPECT_TRUE(FileExists(second));
    EXPECT_EQ(PathFileName(bare).find(L'.'), std::wstring::npos) << bare;
}

TEST_F(TempNames, UniqueTempFileSkipsTakenNames) {
    stdfs::create_directory(dir / "run");
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
    // The test expects candidate numbers to start from the tick count. Planting a file, a folder
    // or a dangling link at each of the 2000 numbers from now forces the function past all of
    // them.
    const uint32_t now = GetTickCount();
    // The folder is made with owner-only mode 0700, so it is accepted as the private folder.
    stdfs::create_directories(dir / "run" / "quillet");
    ::chmod((dir / "run" / "quillet").c_str(), 0700);
    // Plant every name of the next two seconds: a file, a folder, a dangling link in turn.
    for (uint32_t i = 0; i < 2000; ++i) {
        const auto name = dir / "run" / "quillet" / ("kocle" + std::to_string(now + i) + ".wav");
        if (i % 3 == 0) WriteAll(name, "planted");
        if (i % 3 == 1) stdfs::create_directory(name);
        if (i % 3 == 2) stdfs::create_symlink(dir / "target-of-link", name);
    }
    const std::wstring made = MakeUniqueTempFileName(L"wav", L"kocle");
    ASSERT_FALSE(made.empty());
    // substr(5) drops the five-letter prefix "kocle", leaving the number.
    const std::wstring number = PathFileTitle(made).substr(5);
    EXPECT_GE(std::stoul(number), static_cast<unsigned long>(now) + 2000) << made;
    // A dangling link must count as a taken name; creating through it would have made
    // target-of-link.
    EXPECT_FALSE(stdfs::exists(dir / "target-of-link"));
}

// The private folder's locked files: named as the unique names are, made with the permissions of
// any new file, locked while their descriptor is held. The sweep at a start leaves them then, and
// takes them (only them, of that prefix) once no one holds them.
TEST_F(TempNames, LockedPrivateFilesGoWithTheSweepOnceNoOneHoldsThem) {
    stdfs::create_directory(dir / "run");
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
    platform::UniqueFd held;
    // The file is named as the unique names are, and its lock lasts as long as the descriptor kept
    // in held.
    const std::wstring made = MakeLockedTempFile(L"wav", L"kocle", held);
    ASSERT_EQ(made.rfind(W(dir / "run" / "quillet") + L"/kocle", 0), 0u) << made;
    EXPECT_TRUE(made.ends_with(L".wav"));
    ASSERT_TRUE(held.Valid());
    // umask can only be read by setting it, so it is set and at once restored. The file must carry
    // 0666 minus that mask, not the 0600 of the unique names.
    const mode_t mask = umask(0022);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(WideToUtf8(made).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    const std::wstring other = MakeUniqueTempFileName(L"m3u8", L"koautoplay");
    platform::UniqueFd none;
    // A separator in the extension is refused with an empty path.
    EXPECT_EQ(MakeLockedTempFile(L"x/wav", L"kocle", none), L"");

    // Only unheld files of the given prefix are removed. The held file stays until Reset closes
    // its descriptor, and the koautoplay file is left alone.
    RemoveAbandonedPrivateTempFiles(L"kocle");
    EXPECT_TRUE(FileExists(made)) << "held";
    held.Reset();
    RemoveAbandonedPrivateTempFiles(L"kocle");
    EXPECT_FALSE(FileExists(made));
    EXPECT_TRUE(FileExists(other)) << "another prefix";
}

TEST_F(TempNames, UniqueTempFileRefusesSeparatorsAndUnsafeFolders) {
    stdfs::create_directory(dir / "run");
    stdfs::create_directory(dir / "tmp");
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
    ScopedEnv tmp("TMPDIR", (dir / "tmp").string());
    // A '/' in the prefix or the extension is refused with an empty result.
    EXPECT_EQ(MakeUniqueTempFileName(L"wav", L"../kocle"), L"");
    EXPECT_EQ(MakeUniqueTempFileName(L"x/wav", L"kocle"), L"");
    // An unsafe runtime folder falls back to the private folder under TMPDIR.
    stdfs::create_directory(dir / "run" / "quillet");
    ::chmod((dir / "run" / "quillet").c_str(), 0777);
    // With the runtime subfolder writable by everyone, the file is made under TMPDIR in a folder
    // whose name starts with "quillet-".
    const std::wstring made = MakeUniqueTempFileName(L"wav", L"kocle");
    EXPECT_EQ(made.rfind(W(dir / "tmp") + L"/quillet-", 0), 0u) << made;
}

// CriticalSectionLock takes the mutex by reference or by pointer, and a null pointer is accepted.
// While this thread holds the mutex twice, another thread's TryLock fails. Four threads each
// adding 10000 under std::lock_guard must then total exactly 40000.
TEST(CriticalSection, RecursiveAndExclusive) {
    CriticalSectionMutex mutex;
    int counter = 0;
    {
        CriticalSectionLock outer(mutex);
        CriticalSectionLock inner(&mutex);  // the owner may enter again
        CriticalSectionLock none(nullptr);
        bool otherGotIn = true;
        // The try runs on another thread because the owner itself would be let in again.
        std::thread other([&] { otherGotIn = mutex.TryLock(); });
        other.join();
        EXPECT_FALSE(otherGotIn);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                std::lock_guard<CriticalSectionMutex> guard(mutex);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

}  // namespace
