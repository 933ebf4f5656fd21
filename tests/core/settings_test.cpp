/*
 * Runs the settings service on a scratch home directory, with the configuration, data and system
 * directories also redirected into it. Each test builds a program manager holding the program
 * information and the settings service, as at start-up. A second manager therefore reads only what
 * the first wrote to the per-user file in registry-export format. The tests cover round trips of
 * every value type, defaults for missing or mistyped values, change signals and their lifetimes, a
 * read-only machine store, a key nested too deep, absolute-key access and folder lookups.
 */
#include "core/settings.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "core/program_info.h"
#include "tests/support/test_support.h"

using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteAll;

namespace {

// Members are built in declaration order, so the scratch directory exists before the environment
// overrides take its path. They are also restored in reverse, before the directory is removed.
class SettingsTest : public ::testing::Test {
protected:
    ScratchDir dir;
    ScopedEnv home{"HOME", dir.str()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv system{"XDG_CONFIG_DIRS", (dir / "etc").string()};

    // A program manager with the program information and the settings service, as at start-up.
    struct Program {
        // The program information singleton, held through a shared pointer so it can be registered
        // as an object.
        std::shared_ptr<IKoProgramInfo> info =
            create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
        KoProgramMgr mgr;
        // Any value other than 1 is stored as the service's "CurrentUser" init parameter. That
        // only works because the name is registered on the line before; a value of 0 makes the
        // service use the read-only machine store.
        explicit Program(int currentUser = 1) {
            KoRegisterObject<IKoProgramInfo>(mgr, info, {});
            // The settings service names the program information as its dependency, so it is
            // released first.
            KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr, {"KoProgramInfo"});
            if (currentUser != 1) mgr.GetInitParam("KoProgramSettings")->SetInt("CurrentUser", currentUser);
        }
        // Looks the service up on every call; the first call creates it.
        std::shared_ptr<IKoProgramSettings> Settings() {
            return KoInterfaceRef<IKoProgramSettings>(mgr).Get();
        }
    };

    // Where the per-user settings are stored: the configuration home, then the company folder,
    // then user.reg.
    std::filesystem::path UserFile() const { return dir / "config" / "Brenmoor" / "user.reg"; }
};

// Records how often a change signal fired and the last name it carried. Tests pass it through
// std::ref so that the slot updates this object and not a copy.
struct Counter {
    int calls = 0;
    std::wstring last;
    void operator()(const std::wstring& name) {
        ++calls;
        last = name;
    }
};

}  // namespace

// The inner scope ends the first program before the file is read and before a second program reads
// the values back.
TEST_F(SettingsTest, EveryValueTypeRoundTripsThroughTheFile) {
    const KoByteString bytes{0, 1, 2, 0xFE, 0xFF};
    const std::vector<std::wstring> list{L"first", L"zweite \u00fc", L"\U0001F3B5"};
    {
        Program program;
        auto s = program.Settings();
        EXPECT_TRUE(s->SetInt(L"Destination\\IfExist", -5));
        EXPECT_TRUE(s->SetFloat(L"Playback\\Gain", 0.1f));
        EXPECT_TRUE(s->SetFloat(L"Playback\\Infinite", std::numeric_limits<float>::infinity()));
        EXPECT_TRUE(s->SetString(L"EncodingOutFiles\\NamingPattern", L"<Artist> - <Title> \"\u00e9\" \\x"));
        EXPECT_TRUE(s->SetString(L"Empty", L""));
        EXPECT_TRUE(s->SetStringList(L"Lists\\Recent", list));
        EXPECT_TRUE(s->SetStringList(L"Lists\\None", {}));
        EXPECT_TRUE(s->SetBinary(L"providers\\0xff\\mp3\\Format", bytes));
        EXPECT_TRUE(s->SetBinary(L"providers\\0xff\\wav\\Format", {}));
        EXPECT_TRUE(s->SetInt(L"custom_name", 7));
    }
    std::string text = ReadAll(UserFile());
    // A name with a key part lands in a section for that subkey; -5 is stored as the 32-bit two's
    // complement value fffffffb.
    EXPECT_NE(
        text.find(
            "[HKEY_CURRENT_USER\\Software\\Brenmoor\\Quillet\\Destination]\n\"IfExist\"=dword:fffffffb"),
        std::string::npos)
        << text;
    // Names without a backslash go straight under the product key, in the order they were written.
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Brenmoor\\Quillet]\n\"Empty\"=\"\"\n\"custom_name\"="
                        "dword:00000007"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"Gain\"=hex:cd,cc,cc,3d"), std::string::npos) << text;  // the float's 4 bytes

    Program again;  // a new service, reading what the first one wrote
    auto s = again.Settings();
    EXPECT_EQ(s->GetInt(L"Destination\\IfExist", 0), -5);
    // Compared exactly, since the float is stored as its raw 4 bytes and not as text.
    EXPECT_EQ(s->GetFloat(L"Playback\\Gain", 0.0f), 0.1f);
    EXPECT_TRUE(std::isinf(s->GetFloat(L"Playback\\Infinite", 0.0f)));
    EXPECT_EQ(s->GetString(L"EncodingOutFiles\\NamingPattern", L""), L"<Artist> - <Title> \"\u00e9\" \\x");
    EXPECT_EQ(s->GetString(L"Empty", L"default"), L"");
    // The list starts non-empty, to show that a successful read replaces its contents.
    std::vector<std::wstring> read{L"stale"};
    EXPECT_TRUE(s->GetStringList(L"Lists\\Recent", read));
    EXPECT_EQ(read, list);
    EXPECT_TRUE(s->GetStringList(L"Lists\\None", read));
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(s->GetBinary(L"providers\\0xff\\mp3\\Format", {}), bytes);
    // A stored empty binary value reads back empty, not as the default {9}.
    EXPECT_EQ(s->GetBinary(L"providers\\0xff\\wav\\Format", {9}), KoByteString{});
    EXPECT_EQ(s->GetInt(L"custom_name", 0), 7);
}

// Values written through the raw registry with a type other than the one each getter expects must
// all come back as the getter's default.
TEST_F(SettingsTest, GettersGiveTheDefaultForMissingOrMistypedValues) {
    Program program;
    auto s = program.Settings();
    // A raw registry handle on the service's own key, so values can be written with any type.
    auto reg = KoRegistry::Create(platform::Hive::CurrentUser, s->GetRegistryKeyPath(nullptr));
    ASSERT_TRUE(reg->SetBinary(L"T\\Eight", KoByteString(8, 1)));
    ASSERT_TRUE(reg->SetString(L"T\\Text", L"12"));
    ASSERT_TRUE(reg->SetDword(L"T\\Number", 12));
    ASSERT_TRUE(reg->SetValue(L"T\\Expand", platform::RegString(L"%HOME%/x", platform::kRegExpandSz)));
    // String-typed data whose raw bytes the string getter rejects, checked below to give the
    // default.
    ASSERT_TRUE(reg->SetValue(L"T\\NoNul", platform::RegValue{platform::kRegSz, {'a', 0}}));

    EXPECT_EQ(s->GetFloat(L"T\\Eight", 2.5f), 2.5f);
    EXPECT_EQ(s->GetInt(L"T\\Text", -1), -1);
    EXPECT_EQ(s->GetString(L"T\\Number", L"def"), L"def");
    EXPECT_EQ(s->GetBinary(L"T\\Text", {3}), KoByteString{3});
    // The expand-string type is accepted by GetString but returned as stored.
    EXPECT_EQ(s->GetString(L"T\\Expand", L""), L"%HOME%/x");  // not expanded
    EXPECT_EQ(s->GetString(L"T\\NoNul", L"def"), L"def");
    EXPECT_EQ(s->GetInt(L"Missing\\Key", 42), 42);
    std::vector<std::wstring> keep{L"kept"};
    // A failed list read returns false and leaves the caller's vector untouched.
    EXPECT_FALSE(s->GetStringList(L"T\\Text", keep));
    EXPECT_EQ(keep, std::vector<std::wstring>{L"kept"});
}

// Writing the value already stored still returns true but fires nothing, and each slot hears only
// the name it was connected for.
TEST_F(SettingsTest, ChangeSignalsFireOncePerRealChange) {
    Program program;
    auto s = program.Settings();
    Counter intCount, textCount, binCount, floatCount, listCount, otherCount;
    s->ConnectSettingChanged(std::ref(intCount), L"Playback\\Volume");
    s->ConnectSettingChanged(std::ref(textCount), L"Skin\\Current");
    s->ConnectSettingChanged(std::ref(binCount), L"Bin");
    s->ConnectSettingChanged(std::ref(floatCount), L"Float");
    s->ConnectSettingChanged(std::ref(listCount), L"List");
    s->ConnectSettingChanged(std::ref(otherCount), L"Other");

    EXPECT_TRUE(s->SetInt(L"Playback\\Volume", 80));
    EXPECT_TRUE(s->SetInt(L"Playback\\Volume", 80));
    EXPECT_TRUE(s->SetInt(L"Playback\\Volume", 81));
    EXPECT_EQ(intCount.calls, 2);
    EXPECT_EQ(intCount.last, L"Playback\\Volume");

    EXPECT_TRUE(s->SetString(L"Skin\\Current", L"Dark"));
    EXPECT_TRUE(s->SetString(L"Skin\\Current", L"Dark"));
    // Texts compare exactly, so "Dark" to "dark" is a change: 2 calls.
    EXPECT_TRUE(s->SetString(L"Skin\\Current", L"dark"));  // texts compare exactly
    EXPECT_EQ(textCount.calls, 2);

    EXPECT_TRUE(s->SetBinary(L"Bin", {1, 2}));
    EXPECT_TRUE(s->SetBinary(L"Bin", {1, 2}));
    EXPECT_EQ(binCount.calls, 1);
    EXPECT_TRUE(s->SetFloat(L"Float", 1.5f));
    EXPECT_TRUE(s->SetFloat(L"Float", 1.5f));
    EXPECT_EQ(floatCount.calls, 1);

    // A list is written without comparing and announced every time.
    EXPECT_TRUE(s->SetStringList(L"List", {L"a"}));
    EXPECT_TRUE(s->SetStringList(L"List", {L"a"}));
    EXPECT_EQ(listCount.calls, 2);

    // A value of another type under a watched name counts as a change.
    auto reg = KoRegistry::Create(platform::Hive::CurrentUser, s->GetRegistryKeyPath(nullptr));
    ASSERT_TRUE(reg->SetString(L"Playback\\Volume", L"81"));
    EXPECT_TRUE(s->SetInt(L"Playback\\Volume", 81));
    EXPECT_EQ(intCount.calls, 3);

    // Unwatched names and the getters fire nothing.
    EXPECT_TRUE(s->SetInt(L"Unwatched", 1));
    // Reading a watched value does not fire.
    s->GetInt(L"Playback\\Volume", 0);
    EXPECT_EQ(otherCount.calls, 0);
}

// A slot can end in two ways: because the object it tracks is gone, or because its connection is
// cut. Either way it no longer fires, while the values are still stored.
TEST_F(SettingsTest, SubscribersEndWithTheirLifetimeOrTheirConnection) {
    Program program;
    auto s = program.Settings();
    Counter counter;
    auto owner = std::make_shared<int>(0);
    // track_foreign ties this slot to the life of owner.
    s->ConnectSettingChanged(KoSettingChangedSlot(std::ref(counter)).track_foreign(owner), L"Tracked");
    auto connection = s->ConnectSettingChanged(std::ref(counter), L"Plain");

    EXPECT_TRUE(s->SetInt(L"Tracked", 1));
    EXPECT_TRUE(s->SetInt(L"Plain", 1));
    EXPECT_EQ(counter.calls, 2);

    owner.reset();
    connection.disconnect();
    s->ConnectSettingChanged([](const std::wstring&) {}, L"Someone else");  // sweeps the dead entries
    EXPECT_TRUE(s->SetInt(L"Tracked", 2));
    EXPECT_TRUE(s->SetInt(L"Plain", 2));
    EXPECT_EQ(counter.calls, 2);
    // The write still happened, only nobody heard it.
    EXPECT_EQ(s->GetInt(L"Tracked", 0), 2);
}

// The machine store is read from the system configuration directory; 0x32 is 50.
TEST_F(SettingsTest, TheMachineStoreIsReadOnly) {
    auto file = dir / "etc" / "Brenmoor" / "system.reg";
    std::filesystem::create_directories(file.parent_path());
    WriteAll(file,
             "Windows Registry Editor Version 5.00\n\n"
             "[HKEY_LOCAL_MACHINE\\Software\\Brenmoor\\Quillet\\Playback]\n"
             "\"Volume\"=dword:00000032\n");
    // The user value 0 selects the machine store. There, setters return false and no user file is
    // ever created.
    Program program(0);
    auto s = program.Settings();
    EXPECT_EQ(s->GetInt(L"Playback\\Volume", 0), 50);
    EXPECT_FALSE(s->SetInt(L"Playback\\Volume", 60));
    EXPECT_FALSE(s->SetString(L"Skin\\Current", L"x"));
    EXPECT_FALSE(std::filesystem::exists(UserFile()));
}

// A settings file holding a key nested far deeper than the registry allows (once a crash at every
// start, in the writing of the next setting) loses only that key: the settings read and written
// as ever. A setting whose name reaches deeper is not stored, and the store goes on.
TEST_F(SettingsTest, AKeyTooDeepForTheRegistryStopsNothing) {
    // 30000 levels of "\\k" make a section header of about 60 KB, far past the 512-level limit
    // named in the notice.
    std::string deep = "[HKEY_CURRENT_USER\\Software\\Brenmoor\\Quillet";
    for (int i = 0; i < 30000; ++i) deep += "\\k";
    std::filesystem::create_directories(UserFile().parent_path());
    WriteAll(
        UserFile(),
        "Windows Registry Editor Version 5.00\n\n" + deep +
            "]\n\"Deep\"=dword:00000001\n\n"
            "[HKEY_CURRENT_USER\\Software\\Brenmoor\\Quillet\\Destination]\n\"IfExist\"=dword:00000002\n");
    std::wstring tooDeep;
    // A setting name 600 levels deep, too deep to be stored.
    for (int i = 0; i < 600; ++i) tooDeep += L"k\\";
    Program program;
    auto s = program.Settings();
    // Capture starts only here, after the service exists, so the notice must come from the first
    // read of the file.
    testing::internal::CaptureStderr();  // the notice of the key left out
    EXPECT_EQ(s->GetInt(L"Destination\\IfExist", 0), 2);
    const std::string notice = testing::internal::GetCapturedStderr();
    EXPECT_NE(notice.find("a key nested deeper than 512 levels"), std::string::npos) << notice;
    EXPECT_TRUE(s->SetString(L"EncodingOutFiles\\NamingPattern", L"<Title>"));
    EXPECT_FALSE(s->SetString(tooDeep + L"Name", L"x"));
    EXPECT_EQ(s->GetString(tooDeep + L"Name", L"default"), L"default");
    EXPECT_EQ(s->GetString(L"EncodingOutFiles\\NamingPattern", L""), L"<Title>");
    // The rewritten file stays under 4 KB, so the 60 KB deep key was dropped from it rather than
    // written back.
    EXPECT_LT(std::filesystem::file_size(UserFile()), 4096u);
}

TEST_F(SettingsTest, KeyPathAndFreeAccessorForAbsoluteKeys) {
    Program program;
    auto s = program.Settings();
    bool machine = true;
    // For the per-user store the key path is reported with machine set to false.
    EXPECT_EQ(s->GetRegistryKeyPath(&machine), L"Software\\Brenmoor\\Quillet");
    EXPECT_FALSE(machine);

    // The provider manager's choices live under an absolute key path.
    auto reg =
        KoRegistry::Create(platform::Hive::CurrentUser, L"Software\\Brenmoor\\Quillet\\providers\\0xff");
    // The handle's path gains a trailing backslash.
    EXPECT_EQ(reg->Path(), L"Software\\Brenmoor\\Quillet\\providers\\0xff\\");
    EXPECT_TRUE(reg->SetString(L"LastFormat", L"flac"));
    EXPECT_TRUE(reg->SetBinary(L"flac\\Format", {1, 2, 3}));
    std::wstring text;
    KoByteString bytes;
    EXPECT_TRUE(reg->QueryString(L"LastFormat", text));
    EXPECT_EQ(text, L"flac");
    // Value names and subkey names match regardless of case.
    EXPECT_TRUE(reg->QueryBinary(L"FLAC\\format", bytes));
    EXPECT_EQ(bytes, (KoByteString{1, 2, 3}));
    // A binary query of a string value fails: each query is checked by type.
    EXPECT_FALSE(reg->QueryBinary(L"LastFormat", bytes));  // only a binary value
    // The same value is visible through the settings service by its path relative to the product
    // key.
    EXPECT_EQ(s->GetString(L"providers\\0xff\\LastFormat", L""), L"flac");

    // The unnamed default value of a key, as a companion product keeps its install folder.
    auto product = KoRegistry::Create(platform::Hive::CurrentUser, L"Software\\Brenmoor\\DZR");
    // An empty name addresses the key's unnamed default value, which the file writes as @.
    EXPECT_TRUE(product->SetString(L"", L"/opt/dzr"));
    EXPECT_TRUE(product->QueryString(L"", text));
    EXPECT_EQ(text, L"/opt/dzr");
    EXPECT_NE(ReadAll(UserFile()).find("[HKEY_CURRENT_USER\\Software\\Brenmoor\\DZR]\n@=\"/opt/dzr\""),
              std::string::npos);
    // Querying a key that does not exist fails.
    EXPECT_FALSE(KoRegistry(platform::Hive::CurrentUser, L"Software\\Nothing").QueryString(L"", text));
}

TEST_F(SettingsTest, LocalAppDataFolderIsMadeOneLevelAtATime) {
    Program program;
    auto s = program.Settings();
    const std::string base = (dir / "data").string();

    // With create false, the path is only computed (it ends in a separator) and no folder is made.
    EXPECT_EQ(s->GetLocalAppDataFolder(L"", false),
              std::filesystem::path(base + "/Brenmoor/Quillet/").wstring());
    EXPECT_FALSE(std::filesystem::exists(base + "/Brenmoor"));

    EXPECT_EQ(s->GetLocalAppDataFolder(L"", true),
              std::filesystem::path(base + "/Brenmoor/Quillet/").wstring());
    for (const char* level : {"/Brenmoor", "/Brenmoor/Quillet"}) {
        struct stat st {};
        ASSERT_EQ(stat((base + level).c_str(), &st), 0) << level;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Each level is made with no group or other permission bits, which the mask 077 checks.
        EXPECT_EQ(st.st_mode & 077, 0u) << level;
    }

    // The program's own sub-folder template, with a backslash.
    EXPECT_EQ(s->GetLocalAppDataFolder(L"audio_effects\\", true),
              std::filesystem::path(base + "/Brenmoor/Quillet/audio_effects/").wstring());
    EXPECT_TRUE(std::filesystem::is_directory(base + "/Brenmoor/Quillet/audio_effects"));

    // The roaming folder is under the configuration home, not the data home.
    EXPECT_EQ(s->GetAppDataFolder(L"", false),
              std::filesystem::path((dir / "config").string() + "/Brenmoor/Quillet/").wstring());
}

TEST_F(SettingsTest, KnownFoldersAndDisplayNames) {
    Program program;
    auto s = program.Settings();
    // Known folders are placed under the home directory and created on request; the display name
    // is the folder's last part.
    std::wstring music = s->GetKnownFolder(kCsidlMyMusic, kFolderIdMusic);
    EXPECT_EQ(music, std::filesystem::path(dir.str() + "/Music").wstring());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Music"));
    EXPECT_EQ(s->GetKnownFolderDisplayName(kCsidlMyMusic, kFolderIdMusic), L"Music");
    EXPECT_EQ(s->GetKnownFolder(kCsidlMyVideo, kFolderIdNone),
              std::filesystem::path(dir.str() + "/Videos").wstring());
    // An unknown folder number gives an empty path, and a path that does not exist is displayed as
    // given.
    EXPECT_EQ(s->GetKnownFolder(0x7F, kFolderIdNone), L"");
    EXPECT_EQ(s->GetDisplayPath(L"/no/such/place"), L"/no/such/place");
}

// With nothing registered, the reference's null object gives defaults and refuses writes. Unlike
// the real service it clears the list on a failed read, hands out unconnected signal connections
// and never creates the user file.
TEST_F(SettingsTest, NullObjectAnswersNeutrally) {
    KoProgramMgr empty;
    auto s = KoInterfaceRef<IKoProgramSettings>(empty).Get();
    EXPECT_EQ(s->GetInt(L"x", 3), 3);
    EXPECT_EQ(s->GetString(L"x", L"d"), L"d");
    EXPECT_FALSE(s->SetInt(L"x", 1));
    std::vector<std::wstring> list{L"a"};
    EXPECT_FALSE(s->GetStringList(L"x", list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(s->GetDisplayPath(L"/p"), L"/p");
    EXPECT_FALSE(s->ConnectSettingChanged([](const std::wstring&) {}, L"x").connected());
    EXPECT_FALSE(std::filesystem::exists(UserFile()));
}
