/*
 * Tests the per-user registry store, which keeps Hive::CurrentUser in a text file named user.reg
 * under XDG_CONFIG_HOME/Brenmoor and reads Hive::LocalMachine from system.reg under
 * XDG_CONFIG_DIRS/Brenmoor. Each test sets or reads values through the Reg* calls, then parses the
 * file on its own with RegDocument, as another process would, to check what really reached disk.
 * Problems with the store go to a handler set with SetStoreProblemHandler. Tests reset that
 * reporting state before and after use, so each "said once" check starts fresh. The tests cover
 * round trips, case rules, damaged or too-deep files, failed writes, several writers at once and
 * writers killed mid-write.
 */
#include "platform/registry.h"
#include "platform/store_report.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "platform/text.h"
#include "tests/support/test_support.h"

using namespace platform;
using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteAll;

namespace {

// Fixture that points both config variables into a fresh scratch directory, so every test starts
// with no store files and touches no real ones.
class RegistryTest : public ::testing::Test {
protected:
    ScratchDir dir;
    // Members are built in declaration order, so dir exists before the two ScopedEnv members take
    // paths from it.
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    ScopedEnv system{"XDG_CONFIG_DIRS", (dir / "etc").string()};

    std::filesystem::path UserFile() const { return dir / "config" / "Brenmoor" / "user.reg"; }

    // The store problems that `action` reports (their standard error is swallowed).
    static std::vector<platform::StoreReport> Reported(const std::function<void()>& action) {
        // Reports are gathered by reference, so the handler must be removed before this vector
        // goes out of scope, which is done below before returning.
        std::vector<platform::StoreReport> reports;
        // Clears the record of problems already said, so a problem seen by an earlier test is not
        // kept quiet here.
        platform::ResetStoreProblemReports();
        platform::SetStoreProblemHandler(
            [&reports](const platform::StoreReport& report) { reports.push_back(report); });
        testing::internal::CaptureStderr();
        action();
        // The captured text is discarded; only the reports delivered to the handler are returned.
        testing::internal::GetCapturedStderr();
        platform::SetStoreProblemHandler({});
        // Reset again so that problems said during the action do not silence the same problem in a
        // later test.
        platform::ResetStoreProblemReports();
        return reports;
    }

    // The value as another process would see it: parsed from the file alone.
    std::optional<RegValue> FromFile(const std::wstring& key, const std::wstring& name) const {
        // A fresh document each call, so nothing cached by the store can hide what the file holds.
        RegDocument doc;
        std::string error;
        if (!doc.Parse(ReadAll(UserFile()), &error)) {
            // A non-fatal failure; returning nullopt makes the caller's own has_value check fail
            // as well.
            ADD_FAILURE() << "file does not parse: " << error;
            return std::nullopt;
        }
        // The file names keys from their root, so the hive's name is put in front of the key path
        // the store API takes.
        const RegValue* v = doc.FindValue(L"HKEY_CURRENT_USER\\" + key, name);
        if (!v) return std::nullopt;
        return *v;
    }
};

// Waits for a child with a deadline; a child that outlives it is killed and the wait fails.
bool WaitChild(pid_t pid, std::chrono::milliseconds timeout, int* status) {
    // pidfd_open gives a descriptor that polls readable once the child exits. It returns a
    // negative value where the kernel lacks it, and the loop below is used instead.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(timeout.count()));
        close(pidfd);
        // Zero is a timeout and a negative value an error. Either way the child is killed and
        // reaped so it does not stay behind as a zombie.
        if (ready <= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, status, 0);
            return false;
        }
        return waitpid(pid, status, 0) == pid;
    }
    // Polling fallback: checks without blocking every 5 ms until the deadline passes.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
    return false;
}

}  // namespace

TEST_F(RegistryTest, EveryValueTypeRoundTripsThroughTheFile) {
    // 300 bytes counting up, wrapping after 255, so every byte value appears at least once.
    std::vector<uint8_t> all(300);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
    struct Case {
        const wchar_t* name;
        RegValue value;
    };
    // Covers the edge cases of each type: empty texts and lists, characters the file format must
    // escape, text outside the Basic Multilingual Plane, the unnamed (default) value, a raw type
    // number with no named constant, and a string whose data lacks its terminator.
    const Case cases[] = {
        {L"dword0", RegDword(0)},
        {L"dwordMax", RegDword(0xFFFFFFFFu)},
        {L"sz", RegString(L"plain")},
        {L"szEmpty", RegString(L"")},
        {L"szQuotes", RegString(L"say \"hi\" C:\\path\\ and ; [x]")},
        {L"szUnicode", RegString(L"Gr\u00fc\u00dfe \U0001D11E \u4e2d")},
        {L"szNewline", RegString(L"two\nlines\r\tand tab")},
        {L"expand", RegString(L"%HOME%\\music", kRegExpandSz)},
        {L"multi", RegMultiString({L"one", L"two words", L"\u00e9"})},
        {L"multiEmpty", RegMultiString({})},
        {L"binEmpty", RegBinary({})},
        {L"binLong", RegBinary(all)},
        {L"", RegString(L"the default value")},
        {L"odd type", RegValue{0x0b, {1, 2, 3, 4, 5, 6, 7, 8}}},
        {L"sz without NUL", RegValue{kRegSz, {'a', 0}}},
        {L"name with \\ and \"", RegDword(7)},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(RegSetValue(Hive::CurrentUser, L"Software\\Test", c.name, c.value));

    for (const auto& c : cases) {
        // The wide name is turned into a narrow string through std::filesystem::path so the trace
        // can print it.
        SCOPED_TRACE(testing::Message() << "value " << std::filesystem::path(c.name).string());
        auto fromFile = FromFile(L"Software\\Test", c.name);
        ASSERT_TRUE(fromFile.has_value());
        // Compares with the file alone, then through the store, so both the written form and the
        // API's reading must give back the exact value.
        EXPECT_EQ(*fromFile, c.value);
        RegValue read;
        ASSERT_TRUE(RegQueryValue(Hive::CurrentUser, L"Software\\Test", c.name, read));
        EXPECT_EQ(read, c.value);
    }
    EXPECT_EQ(RegAsString(*FromFile(L"Software\\Test", L"szNewline")), L"two\nlines\r\tand tab");
    EXPECT_EQ(RegAsMultiString(*FromFile(L"Software\\Test", L"multiEmpty")), std::vector<std::wstring>{});
    EXPECT_EQ(RegAsString(*FromFile(L"Software\\Test", L"expand")), L"%HOME%\\music");  // never expanded
    // Two bytes make one two-byte unit, 'a', with no terminating zero unit, so the typed reader
    // gives nothing even though the raw value round-trips.
    EXPECT_FALSE(RegAsString(RegValue{kRegSz, {'a', 0}}).has_value());                  // no terminating NUL
}

TEST_F(RegistryTest, TypedReadersFollowTheRegistryRules) {
    EXPECT_EQ(RegAsDword(RegDword(42)), 42u);
    // The type is checked as well as the length: four bytes of binary data are not a dword.
    EXPECT_FALSE(RegAsDword(RegBinary({1, 2, 3, 4})).has_value());
    EXPECT_FALSE(RegAsDword(RegValue{kRegDword, {1, 2, 3}}).has_value());
    // The data is read as two-byte little-endian units. Here they are 'a', zero, 'b', and the text
    // ends at the zero.
    EXPECT_EQ(RegAsString(RegValue{kRegSz, {'a', 0, 0, 0, 'b', 0, 0, 0}}), L"a");  // cut at the first NUL
    EXPECT_EQ(RegAsString(RegString(L"with\0inside", kRegSz)), L"with");
    EXPECT_FALSE(RegAsString(RegDword(1)).has_value());
    // Units 'a', 0, 'b', 0, 0: two texts, each ending in a zero, and the list ends at the empty
    // one.
    EXPECT_EQ(RegAsMultiString(RegValue{kRegMultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}}),
              (std::vector<std::wstring>{L"a", L"b"}));
    // Units 'a', 0, 0, 'b', 0, 0: the empty text after "a" ends the list, so "b" is never reached.
    EXPECT_EQ(RegAsMultiString(RegValue{kRegMultiSz, {'a', 0, 0, 0, 0, 0, 'b', 0, 0, 0, 0, 0}}),
              (std::vector<std::wstring>{L"a"}));  // the list ends at its first empty text
    EXPECT_FALSE(RegAsMultiString(RegValue{kRegMultiSz, {'a', 0}}).has_value());
}

TEST_F(RegistryTest, NamesCompareCaseInsensitivelyAndKeepTheirCase) {
    // The spelling given by this first write is the one that is kept.
    ASSERT_TRUE(
        RegSetValue(Hive::CurrentUser, L"Software\\Brenmoor\\Quillet\\Destination", L"IfExist", RegDword(2)));
    RegValue v;
    ASSERT_TRUE(RegQueryValue(Hive::CurrentUser, L"software\\BRENMOOR\\quillet\\destination", L"IFEXIST", v));
    EXPECT_EQ(RegAsDword(v), 2u);
    // A second write under other spellings matches the same key and value. It changes only the
    // data, so one name is listed, in its first case.
    ASSERT_TRUE(
        RegSetValue(Hive::CurrentUser, L"SOFTWARE\\brenmoor\\QUILLET\\Destination", L"ifexist", RegDword(3)));
    EXPECT_EQ(RegValueNames(Hive::CurrentUser, L"Software\\Brenmoor\\Quillet\\Destination"),
              std::vector<std::wstring>{L"IfExist"});
    EXPECT_EQ(RegSubKeyNames(Hive::CurrentUser, L"Software"), std::vector<std::wstring>{L"Brenmoor"});
    std::string text = ReadAll(UserFile());
    // The file must hold the key line in its first spelling, directly followed by the new data as
    // eight hex digits.
    EXPECT_NE(
        text.find(
            "[HKEY_CURRENT_USER\\Software\\Brenmoor\\Quillet\\Destination]\n\"IfExist\"=dword:00000003"),
        std::string::npos)
        << text;
    EXPECT_TRUE(RegKeyExists(Hive::CurrentUser, L"software\\brenmoor"));
    EXPECT_FALSE(RegKeyExists(Hive::CurrentUser, L"Software\\Other"));
}

TEST_F(RegistryTest, DeletingValuesAndKeys) {
    ASSERT_TRUE(RegSetValue(Hive::CurrentUser, L"A\\B\\C", L"x", RegDword(1)));
    ASSERT_TRUE(RegSetValue(Hive::CurrentUser, L"A\\B", L"y", RegDword(2)));
    // Value names match whatever their case, so "Y" removes "y" and a second delete finds nothing.
    EXPECT_TRUE(RegDeleteValue(Hive::CurrentUser, L"A\\B", L"Y"));
    EXPECT_FALSE(RegDeleteValue(Hive::CurrentUser, L"A\\B", L"y"));
    // Deleting a key also removes the keys below it, but never its parent.
    EXPECT_TRUE(RegDeleteKey(Hive::CurrentUser, L"a\\b"));
    EXPECT_FALSE(RegKeyExists(Hive::CurrentUser, L"A\\B\\C"));
    EXPECT_TRUE(RegKeyExists(Hive::CurrentUser, L"A"));
    EXPECT_FALSE(FromFile(L"A\\B\\C", L"x").has_value());
}

TEST_F(RegistryTest, NamesALineCannotHoldAreRefused) {
    // A line break in a value or key name could not be written on one line of the file, so the
    // write is refused.
    EXPECT_FALSE(RegSetValue(Hive::CurrentUser, L"Key", L"bad\nname", RegDword(1)));
    EXPECT_FALSE(RegSetValue(Hive::CurrentUser, L"Bad\rKey", L"name", RegDword(1)));
    // Either no file was made at all, or it does not hold the refused value.
    EXPECT_FALSE(std::filesystem::exists(UserFile()) && FromFile(L"Key", L"bad\nname").has_value());
}

TEST_F(RegistryTest, MachineHiveIsReadOnly) {
    auto file = dir / "etc" / "Brenmoor" / "system.reg";
    std::filesystem::create_directories(file.parent_path());
    // "@" is the file's notation for the unnamed value, which the store reads back under the empty
    // name.
    const std::string text =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Brenmoor\\DZR]\n"
        "@=\"/opt/dzr\"\n";
    WriteAll(file, text);
    RegValue v;
    ASSERT_TRUE(RegQueryValue(Hive::LocalMachine, L"Software\\Brenmoor\\DZR", L"", v));
    EXPECT_EQ(RegAsString(v), L"/opt/dzr");
    // The machine hive can be read but never written: setting and creating are both refused, and
    // the file stays byte for byte as it was.
    EXPECT_FALSE(RegSetValue(Hive::LocalMachine, L"Software\\Brenmoor\\DZR", L"", RegString(L"/tmp/evil")));
    EXPECT_FALSE(RegCreateKey(Hive::LocalMachine, L"Software\\New"));
    EXPECT_EQ(ReadAll(file), text);
}

TEST_F(RegistryTest, ChangesMadeByAnotherWriterAreSeen) {
    ASSERT_TRUE(RegSetValue(Hive::CurrentUser, L"K", L"v", RegDword(1)));
    RegValue v;
    ASSERT_TRUE(RegQueryValue(Hive::CurrentUser, L"K", L"v", v));
    // Another program replaces the file (as every writer does, by rename).
    RegDocument doc;
    ASSERT_TRUE(doc.Parse(ReadAll(UserFile())));
    doc.SetValue(L"HKEY_CURRENT_USER\\K", L"v", RegDword(9));
    auto tmp = dir / "other.reg";
    WriteAll(tmp, doc.Serialize());
    std::filesystem::rename(tmp, UserFile());
    // The query must see 9, so the store rereads a file replaced under it rather than answering
    // from what it read before.
    ASSERT_TRUE(RegQueryValue(Hive::CurrentUser, L"K", L"v", v));
    EXPECT_EQ(RegAsDword(v), 9u);
}

// A user's file that cannot be used (it does not parse, it is empty as a crash on some file
// systems leaves it, it cannot be read) is moved aside, said once, and the store starts empty;
// what cannot be moved aside (a folder in its place) is said once and never written over.
TEST_F(RegistryTest, AnUnusableFileIsKeptAsideAndSaidOnce) {
    // Permission bits do not stop the superuser from reading, so the unreadable case cannot be
    // made and is skipped when running as root.
    const bool root = ::geteuid() == 0;
    const struct {
        const char* what;
        std::optional<std::string> content;  // none: a folder stands in the file's place
        unsigned mode;
        bool movedAside;
        const char* why;
    } cases[] = {
        {"does not parse", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\"v\"=dword:zz\n",
         0644, true, "line 4: bad dword value"},
        {"zero length", "", 0644, true, "it is empty"},
        {"blank lines", "\n  \r\n\n", 0644, true, "it is empty"},
        {"unreadable", "Windows Registry Editor Version 5.00\n", 0, true,
         "it cannot be opened: Permission denied"},
        {"a folder", std::nullopt, 0755, false, "it is not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.mode == 0 && root) continue;  // the superuser reads any file
        // Each case starts from an empty folder, so no store file or kept-aside copy from the
        // previous case is left.
        std::filesystem::remove_all(UserFile().parent_path());
        std::filesystem::create_directories(UserFile().parent_path());
        if (c.content) {
            WriteAll(UserFile(), *c.content);
        } else {
            std::filesystem::create_directory(UserFile());
        }
        // Mode 0 makes the file unreadable; every other case uses an ordinary mode.
        chmod(UserFile().c_str(), c.mode);
        std::vector<std::string> reports;
        platform::ResetStoreProblemReports();
        platform::SetStoreProblemHandler(
            [&reports](const platform::StoreReport& report) { reports.push_back(report.text); });
        testing::internal::CaptureStderr();
        RegValue v;
        // Two reads, then a write, all meeting the same damage, must still give just one report.
        EXPECT_FALSE(RegQueryValue(Hive::CurrentUser, L"K", L"v", v));
        EXPECT_FALSE(RegQueryValue(Hive::CurrentUser, L"K", L"v", v));
        // The write works only when the damaged file could be moved out of the way. A folder in
        // its place is never replaced.
        const bool written = RegSetValue(Hive::CurrentUser, L"K", L"w", RegDword(5));
        const std::string err = testing::internal::GetCapturedStderr();
        platform::SetStoreProblemHandler({});
        platform::ResetStoreProblemReports();

        ASSERT_EQ(reports.size(), 1u) << err;
        EXPECT_NE(reports[0].find(std::string("user.reg could not be read (") + c.why + ")"),
                  std::string::npos)
            << reports[0];
        // The report's text is also printed on standard error.
        EXPECT_NE(err.find(reports[0]), std::string::npos) << err;
        const std::string corrupt = UserFile().string() + ".corrupt";
        EXPECT_EQ(written, c.movedAside);
        if (c.movedAside) {
            EXPECT_NE(reports[0].find("it was kept as " + corrupt), std::string::npos) << reports[0];
            // The copy keeps the file's mode, so the unreadable case must be made readable before
            // its content can be compared.
            chmod(corrupt.c_str(), 0644);
            EXPECT_EQ(ReadAll(corrupt), *c.content);
            // The value written after the move is in a new user.reg.
            EXPECT_EQ(RegAsDword(*FromFile(L"K", L"w")), 5u);
        } else {
            EXPECT_NE(reports[0].find("it is left as it is"), std::string::npos) << reports[0];
            EXPECT_FALSE(std::filesystem::exists(corrupt));
            EXPECT_TRUE(std::filesystem::is_directory(UserFile()));
        }
    }
}

// Each damaged file is kept under a name of its own: a second one never takes the place of the copy
// of the first, nor a third of either.
TEST_F(RegistryTest, EachDamagedFileIsKeptAsideUnderAFreeName) {
    const std::string corrupt = UserFile().string() + ".corrupt";
    std::filesystem::create_directories(UserFile().parent_path());
    for (int i = 0; i < 3; ++i) {
        const std::string damaged = "damaged " + std::to_string(i) + "\n";
        WriteAll(UserFile(), damaged);
        const auto reports = Reported([] {
            RegValue v;
            EXPECT_FALSE(RegQueryValue(Hive::CurrentUser, L"K", L"v", v));
        });
        // The first copy is named user.reg.corrupt, and later ones add -1, -2 and so on. For i = 2
        // it is user.reg.corrupt-2.
        const std::string aside = i == 0 ? corrupt : corrupt + "-" + std::to_string(i);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].aside, aside);
        EXPECT_NE(reports[0].text.find("it was kept as " + aside + " and"), std::string::npos)
            << reports[0].text;
        EXPECT_EQ(ReadAll(aside), damaged);
    }
    // After three rounds, the first two copies still hold what they held when they were made.
    EXPECT_EQ(ReadAll(corrupt), "damaged 0\n");
    EXPECT_EQ(ReadAll(corrupt + "-1"), "damaged 1\n");
}

// A file cut short (here inside its sixth line, a key's name) keeps every key and value read whole
// before the damage, in the store and in its file; the whole file is kept aside and that is said,
// whether a read or a write meets it first.
TEST_F(RegistryTest, ACutFileKeepsWhatWasReadWhole) {
    const std::wstring key = L"Software\\Brenmoor\\Quillet\\providers\\0xff";
    // Both orders are tried: the damage is first met by a read or by the write.
    for (const bool readFirst : {true, false}) {
        SCOPED_TRACE(readFirst ? "read first" : "written first");
        std::filesystem::remove_all(UserFile().parent_path());
        std::filesystem::create_directories(UserFile().parent_path());
        const std::string cut =
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Brenmoor\\Quillet\\providers\\0xff]\n"
            "\"LastFormat\"=\"flac\"\n\n"
            "[HKEY_CURRENT_USER\\Software\\Brenmoor\\Quillet\\providers\\0xff\\fl";
        WriteAll(UserFile(), cut);

        const auto reports = Reported([&] {
            RegValue v;
            if (readFirst) {
                // The key and value read whole before the cut line can be found even though the
                // file did not parse.
                ASSERT_TRUE(RegQueryValue(Hive::CurrentUser, key, L"LastFormat", v));
                EXPECT_EQ(RegAsString(v), L"flac");
            }
            ASSERT_TRUE(RegSetValue(Hive::CurrentUser, key, L"Other", RegDword(7)));
        });
        ASSERT_EQ(reports.size(), 1u);
        // This kind of problem means the file was kept aside and what came before the damage is
        // kept too.
        EXPECT_EQ(reports[0].problem, platform::StoreProblem::kUnreadablePartKept);
        EXPECT_EQ(reports[0].text,
                  UserFile().string() + " could not be read (line 6: unterminated key); it was kept as " +
                      UserFile().string() + ".corrupt, and what was read whole before the damage is kept.");
        // The whole cut file is kept aside, not only its unread part.
        EXPECT_EQ(ReadAll(UserFile().string() + ".corrupt"), cut);
        // Another program reads the values from the file.
        ASSERT_TRUE(FromFile(key, L"LastFormat").has_value());
        EXPECT_EQ(RegAsString(*FromFile(key, L"LastFormat")), L"flac");
        EXPECT_EQ(RegAsDword(*FromFile(key, L"Other")), 7u);
    }
}

// The Windows registry stops keys at 512 levels. A file holding deeper keys (here 513 levels, and
// 50,000 on one line, as a crafted or mangled file may) has those keys left out with their values,
// which is said once, the file kept aside whole; every other key and value stays, those after the
// deep ones too. Writing a key deeper than that is refused.
TEST_F(RegistryTest, KeysDeeperThanTheRegistryAllowsAreLeftOut) {
    // Builds a path of count names: top, followed by count - 1 names "k". So count = 512 gives
    // exactly 512 levels.
    const auto levels = [](const std::wstring& top, size_t count) {
        std::wstring path = top;
        for (size_t i = 1; i < count; ++i) path += L"\\k";
        return path;
    };
    const std::wstring atBound = levels(L"Deep", 512), beyond = levels(L"Deep", 513);
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    const std::string file = header +
                             "[HKEY_CURRENT_USER\\Software\\Other\\Before]\n\"Mine\"=\"before\"\n\n"
                             "[HKEY_CURRENT_USER\\" +
                             ToUtf8(atBound) +
                             "]\n\"AtBound\"=dword:00000001\n\n"
                             "[HKEY_CURRENT_USER\\" +
                             ToUtf8(beyond) +
                             "]\n\"Beyond\"=hex:01,\\\n  02\n\n"
                             "[HKEY_CURRENT_USER\\" +
                             ToUtf8(levels(L"Far", 50000)) +
                             "]\n@=\"far\"\n\n"
                             "[HKEY_CURRENT_USER\\Software\\Other\\After]\n\"Mine\"=\"after\"\n";
    std::filesystem::create_directories(UserFile().parent_path());
    WriteAll(UserFile(), file);

    RegValue v;
    const auto reports =
        Reported([&] { EXPECT_TRUE(RegQueryValue(Hive::CurrentUser, atBound, L"AtBound", v)); });
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].problem, platform::StoreProblem::kUnreadablePartKept);
    EXPECT_NE(reports[0].text.find("(line 9: a key nested deeper than 512 levels, which is left out)"),
              std::string::npos)
        << reports[0].text;
    // The whole file is kept aside, deep keys included.
    EXPECT_EQ(ReadAll(UserFile().string() + ".corrupt"), file);

    EXPECT_EQ(RegAsString(*FromFile(L"Software\\Other\\Before", L"Mine")), L"before");
    // Keys after the deep ones are still read, so parsing goes on past the dropped keys.
    EXPECT_EQ(RegAsString(*FromFile(L"Software\\Other\\After", L"Mine")), L"after");
    EXPECT_EQ(RegAsDword(*FromFile(atBound, L"AtBound")), 1u);
    EXPECT_FALSE(RegKeyExists(Hive::CurrentUser, beyond));
    // Not even the top name of the 50,000-level key is kept: a key too deep is dropped whole, not
    // cut short.
    EXPECT_FALSE(RegKeyExists(Hive::CurrentUser, L"Far"));

    EXPECT_TRUE(RegSetValue(Hive::CurrentUser, atBound, L"Set", RegDword(2)));
    // Writing or creating a key beyond 512 levels is refused, and no part of it is left behind.
    EXPECT_FALSE(RegSetValue(Hive::CurrentUser, beyond, L"Set", RegDword(2)));
    EXPECT_FALSE(RegCreateKey(Hive::CurrentUser, beyond + L"\\more"));
    EXPECT_FALSE(RegKeyExists(Hive::CurrentUser, beyond));

    // The document alone gives the same answer.
    RegDocument doc;
    std::string error;
    // Parse reports failure, with the same message, although it goes on to read the rest of the
    // file.
    EXPECT_FALSE(doc.Parse(file, &error));
    EXPECT_EQ(error, "line 9: a key nested deeper than 512 levels, which is left out");
}

// A key is written once, by its own line, whatever its depth: the keys above it that hold no value
// are made again by reading it, not written a line each (which made the file grow with the square
// of the depth). A key with neither values nor sub-keys keeps its line.
TEST_F(RegistryTest, AKeyIsWrittenOnceWhateverItsDepth) {
    std::wstring deep = L"Software";
    // "Software" and 500 names below it make 501 levels, within the 512 limit.
    for (int i = 0; i < 500; ++i) deep += L"\\level";
    ASSERT_TRUE(RegSetValue(Hive::CurrentUser, deep, L"v", RegDword(1)));
    ASSERT_TRUE(RegSetValue(Hive::CurrentUser, L"Software\\Held", L"w", RegDword(2)));
    ASSERT_TRUE(RegCreateKey(Hive::CurrentUser, L"Software\\Held\\Empty"));
    const std::string text = ReadAll(UserFile());
    // The file holds exactly three key lines. The empty key keeps its line since nothing else
    // would make it again, and the keys between Software and the deep key, which hold no values,
    // have none.
    EXPECT_EQ(text,
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\" + ToUtf8(deep) +
                  "]\n\"v\"=dword:00000001\n\n[HKEY_CURRENT_USER\\Software\\Held]\n\"w\"=dword:00000002\n\n"
                  "[HKEY_CURRENT_USER\\Software\\Held\\Empty]\n\n");
    RegDocument doc;
    ASSERT_TRUE(doc.Parse(text));
    EXPECT_TRUE(doc.KeyExists(L"HKEY_CURRENT_USER\\Software\\Held\\Empty"));
    // Sub-keys are listed in the order they were made, not sorted.
    EXPECT_EQ(doc.SubKeyNames(L"HKEY_CURRENT_USER\\Software"),
              (std::vector<std::wstring>{L"level", L"Held"}));
    // Writing the parsed document out again gives the same bytes.
    EXPECT_EQ(doc.Serialize(), text);
}

// Tens of thousands of values in one key: each is found by its name whatever its case, set and
// deleted in place, and they keep their order, in the file and as read.
TEST_F(RegistryTest, ManyValuesInOneKeyKeepTheirNamesAndOrder) {
    constexpr int kValues = 20000;
    std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Many]\n";
    // Value0 to Value19999, all set to 1, in this order.
    for (int i = 0; i < kValues; ++i) text += "\"Value" + std::to_string(i) + "\"=dword:00000001\n";
    // Set again under another case (keeps its place and first case), deleted, deleted and made anew.
    text += "\"VALUE7\"=dword:00000007\n\"value8\"=-\n\"Value9\"=-\n\"VALUE9\"=dword:00000009\n";
    std::filesystem::create_directories(UserFile().parent_path());
    WriteAll(UserFile(), text);
    // Removes Value10, found under another case. Setting value11 then changes Value11 in its
    // place.
    ASSERT_TRUE(RegDeleteValue(Hive::CurrentUser, L"many", L"value10"));
    ASSERT_TRUE(RegSetValue(Hive::CurrentUser, L"many", L"value11", RegDword(11)));

    const std::vector<std::wstring> names = RegValueNames(Hive::CurrentUser, L"Many");
    // Two names are gone, Value8 and Value10. Value9 has only moved to the end, so 20000 - 2 =
    // 19998 remain.
    ASSERT_EQ(names.size(), size_t(kValues - 2));
    EXPECT_EQ(names[7], L"Value7");
    // With Value8, Value9 and Value10 gone from the middle, the name after Value7 is now Value11.
    EXPECT_EQ(names[8], L"Value11");
    EXPECT_EQ(names.back(), L"VALUE9");
    EXPECT_EQ(names[names.size() - 2], L"Value" + std::to_wstring(kValues - 1));
    EXPECT_EQ(RegAsDword(*FromFile(L"Many", L"value7")), 7u);
    EXPECT_EQ(RegAsDword(*FromFile(L"Many", L"VALUE11")), 11u);
    EXPECT_EQ(RegAsDword(*FromFile(L"MANY", L"value9")), 9u);
    EXPECT_FALSE(FromFile(L"Many", L"Value8").has_value());
    EXPECT_FALSE(FromFile(L"Many", L"Value10").has_value());
}

// A write that fails (here a file-size limit, as a full disk would) keeps the file as
// it was, and the user hears of it once however often it fails, and why.
TEST_F(RegistryTest, AFailedWriteIsReportedOnce) {
    ASSERT_TRUE(RegSetValue(Hive::CurrentUser, L"K", L"small", RegDword(1)));
    const std::string before = ReadAll(UserFile());
    std::vector<std::string> reports;
    platform::ResetStoreProblemReports();
    platform::SetStoreProblemHandler(
        [&reports](const platform::StoreReport& report) { reports.push_back(report.text); });
    bool first = true, second = true;
    {
        // The limit holds only within this block, so the checks after it run without it.
        testsupport::FileSizeLimit full(4096);
        ASSERT_TRUE(full.Active());
        // About 8 KB of binary data cannot fit under a 4096-byte limit, so this write must fail,
        // and so must the larger second one.
        first = RegSetValue(Hive::CurrentUser, L"K", L"big", RegBinary(std::vector<uint8_t>(8192, 1)));
        second = RegSetValue(Hive::CurrentUser, L"K", L"big", RegBinary(std::vector<uint8_t>(9000, 2)));
    }
    platform::SetStoreProblemHandler({});
    platform::ResetStoreProblemReports();
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    // The failed writes leave the file's bytes as they were.
    EXPECT_EQ(ReadAll(UserFile()), before);
    ASSERT_EQ(reports.size(), 1u);
    // With the system's reason.
    EXPECT_NE(reports[0].find("user.reg could not be saved (File too large)"), std::string::npos)
        << reports[0];
}

// Long binary values span many continuation lines; they read back whole.
TEST_F(RegistryTest, LongBinaryValuesReadBack) {
    std::vector<uint8_t> bytes(100000);
    // i * 7, cut to a byte, so the bytes change along the value and a lost or shifted line would
    // show.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(RegSetValue(Hive::CurrentUser, L"K", L"blob", RegBinary(bytes)));
    EXPECT_EQ(FromFile(L"K", L"blob")->data, bytes);
}

TEST_F(RegistryTest, AKeyWhoseNameBeginsWithADashStaysAKey) {
    // [-K] deletes K: a key read from [\-K\L] (its first name "-K") is written so that it
    // reads back as itself.
    RegDocument doc;
    // The key path in the file starts with a backslash, so its first name is "-K". It is stored
    // with no hive prefix, and the serialized form must not read as a deletion of K.
    ASSERT_TRUE(doc.Parse("Windows Registry Editor Version 5.00\n\n[\\-K\\L]\n\"v\"=dword:00000001\n"));
    ASSERT_NE(doc.FindValue(L"-K\\L", L"v"), nullptr);
    RegDocument again;
    ASSERT_TRUE(again.Parse(doc.Serialize()));
    // The parsed copy must equal the first document exactly.
    EXPECT_TRUE(again == doc);
}

TEST_F(RegistryTest, ParserRejectsWhatIsNotACompleteStore) {
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    const struct {
        const char* what;
        std::string text;
    } bad[] = {
        {"no header", "[HKEY_CURRENT_USER\\K]\n"},
        {"value before any key", header + "\"v\"=dword:1\n"},
        {"unterminated key", header + "[HKEY_CURRENT_USER\\K\n"},
        {"unterminated text", header + "[K]\n\"v\"=\"abc\n"},
        {"bad escape", header + "[K]\n\"v\"=\"a\\qb\"\n"},
        {"bad dword", header + "[K]\n\"v\"=dword:123456789\n"},
        {"bad hex byte", header + "[K]\n\"v\"=hex:01,2,03\n"},
        {"continuation at the end", header + "[K]\n\"v\"=hex:01,02,\\\n"},
        {"unknown data", header + "[K]\n\"v\"=qword:1\n"},
        {"stray text", header + "[K]\nhello\n"},
        {"invalid UTF-8", header + "[K]\n\"v\"=\"\xff\"\n"},
    };
    for (const auto& c : bad) {
        RegDocument doc;
        EXPECT_FALSE(doc.Parse(c.text)) << c.what;
    }
    RegDocument doc;
    // An empty text is a valid, empty store.
    EXPECT_TRUE(doc.Parse(""));
    // A byte order mark, a comment line, CRLF line ends and a continuation line are all accepted,
    // and the continued bytes join into one value.
    EXPECT_TRUE(doc.Parse("\xEF\xBB\xBF" + header + "; comment\r\n[K]\r\n\"v\"=hex:01,\\\r\n  02\r\n"));
    ASSERT_NE(doc.FindValue(L"K", L"v"), nullptr);
    EXPECT_EQ(doc.FindValue(L"K", L"v")->data, (std::vector<uint8_t>{1, 2}));
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceKeepEachOthersValues) {
    constexpr int kChildren = 3;
    constexpr int kValues = 40;
    std::vector<pid_t> pids;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int k = 0; k < kValues; ++k)
                ok = RegSetValue(Hive::CurrentUser, L"Shared",
                                 L"p" + std::to_wstring(c) + L"_" + std::to_wstring(k),
                                 RegDword(static_cast<uint32_t>(c * 1000 + k))) &&
                     ok;
            // _exit leaves at once, without running the test framework's own exit steps in the
            // child.
            _exit(ok ? 0 : 1);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_TRUE(WaitChild(pid, std::chrono::seconds(60), &status)) << "writer hung";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int c = 0; c < kChildren; ++c) {
        for (int k = 0; k < kValues; ++k) {
            // Every value of every child must be in the file, so no writer's save dropped the
            // values of another.
            auto v = FromFile(L"Shared", L"p" + std::to_wstring(c) + L"_" + std::to_wstring(k));
            ASSERT_TRUE(v.has_value()) << c << "_" << k;
            EXPECT_EQ(RegAsDword(*v), static_cast<uint32_t>(c * 1000 + k));
        }
    }
}

TEST_F(RegistryTest, AWriterKilledMidWriteNeverLeavesABrokenFile) {
    std::vector<uint8_t> big(20000, 0x5A);
    // Each round kills the writer a little later, at a new point in its work.
    for (int round = 0; round < 12; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            for (uint32_t k = 0;; ++k) {
                // The child's copy of the data changes each time, so every save writes new
                // content.
                big[k % big.size()] = static_cast<uint8_t>(k);
                RegSetValue(Hive::CurrentUser, L"Busy\\Key" + std::to_wstring(k % 7), L"blob",
                            RegBinary(big));
                RegSetValue(Hive::CurrentUser, L"Busy", L"counter", RegDword(k));
                // Writes one byte once the first round of saves is done. Until then there may be
                // no file with a counter to check.
                if (k == 0 && write(ready[1], "x", 1) != 1) _exit(2);
            }
        }
        close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        // Waits up to 30 s for that byte before timing the kill.
        ASSERT_EQ(poll(&p, 1, 30000), 1) << "the writer never started";
        close(ready[0]);
        // The delay grows from 0.5 ms in round 0 to 19.2 ms in round 11.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 1700 * round));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_TRUE(WaitChild(pid, std::chrono::seconds(30), &status));

        RegDocument doc;
        std::string error;
        // Whatever moment the kill came at, the file must parse whole and still hold the counter,
        // and no copy may have been kept aside as damaged.
        ASSERT_TRUE(doc.Parse(ReadAll(UserFile()), &error)) << "round " << round << ": " << error;
        EXPECT_NE(doc.FindValue(L"HKEY_CURRENT_USER\\Busy", L"counter"), nullptr);
        EXPECT_FALSE(std::filesystem::exists(UserFile().string() + ".corrupt"));
    }
    // The next write clears the temporary files that killed writers left behind.
    ASSERT_TRUE(RegSetValue(Hive::CurrentUser, L"Busy", L"done", RegDword(1)));
    // After one more write, only the store file and its lock file may remain in the folder.
    for (const auto& e : std::filesystem::directory_iterator(UserFile().parent_path())) {
        std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "user.reg" || name == "user.reg.lock") << name;
    }
}
