// The skins service against a stub library that logs the contract's calls, and against
// the real skin library with the skins the program ships.
#include "shell/ui_mgr.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPalette>
#include <QStyle>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/program_info.h"
#include "core/settings.h"
#include "platform/window/message_box.h"
#include "shell/skin_startup.h"
#include "skin_controls/palette_colors.h"
#include "tests/support/test_support.h"

using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteAll;

namespace fs = std::filesystem;

namespace {

// Splits on '\n' without keeping it; a final newline adds no empty entry, and an empty text gives
// an empty list.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Members are built in declaration order, so dir exists before the three ScopedEnv members point
// the configuration directories and the stub's log into it. folder is the program folder, passed
// to the service as ProgramFolder, that holds skin_controls.so and skins/.
class UiMgrTest : public ::testing::Test {
protected:
    ScratchDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    ScopedEnv system{"XDG_CONFIG_DIRS", (dir / "etc").string()};
    ScopedEnv log{"QUILLET_STUB_SKIN_LOG", (dir / "stub.log").string()};
    fs::path folder = dir / "program";

    // One application object serves every test in the process, and the real skin library sets its
    // style sheet and colours, so each test starts and ends with them cleared.
    void SetUp() override {
        fs::create_directories(folder / "skins");
        qApp->setStyleSheet(QString());
    }
    void TearDown() override {
        qApp->setStyleSheet(QString());
        // Resets the palette to the style's standard one, which colouring by the real library
        // would otherwise leave behind for the next test.
        qApp->setPalette(qApp->style()->standardPalette());
    }

    // copy_file with default options fails when the target already exists, so a test can install
    // only one library.
    void InstallLibrary(const char* file) { fs::copy_file(file, folder / "skin_controls.so"); }
    // Writes the stub's skin format: the display name, then "1" to append or "0" not to.
    void AddStubSkin(const std::string& file, const std::string& name, bool append) {
        WriteAll(folder / "skins" / file, name + "\n" + (append ? "1" : "0") + "\n");
    }
    // No file means the stub never logged anything, for example because it was never loaded.
    std::vector<std::string> Log() const {
        return fs::exists(dir / "stub.log") ? Lines(ReadAll(dir / "stub.log")) : std::vector<std::string>{};
    }

    // A program manager with the services the skins service asks for.
    struct Program {
        std::shared_ptr<IKoProgramInfo> info =
            create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
        KoProgramMgr mgr;
        // Registers the info, settings and skins service with the names each depends on, then
        // passes the folder and the two switches through the service's init parameters. This
        // happens before any test asks for the service.
        Program(const fs::path& folder, int useNative = 0, int useSkins = 1) {
            KoRegisterObject<IKoProgramInfo>(mgr, info, {});
            KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr, {"KoProgramInfo"});
            KoRegisterService<IKoUiMgr, KoUiMgr>(mgr, {"KoProgramSettings", "KoProgramInfo"});
            auto params = mgr.GetInitParam("KoUiMgr");
            params->SetString("ProgramFolder", folder.wstring());
            params->SetInt("UseNative", useNative);
            params->SetInt("UseSkins", useSkins);
        }
        // The cast holds because KoUiMgr is what the constructor registered for IKoUiMgr; it gives
        // the tests the concrete class's methods.
        KoUiMgr& Ui() { return *static_cast<KoUiMgr*>(KoInterfaceRef<IKoUiMgr>(mgr).GetRaw()); }
        std::shared_ptr<IKoProgramSettings> Settings() {
            return KoInterfaceRef<IKoProgramSettings>(mgr).Get();
        }
        // The vector starts with a stray entry, so the tests also see that GetSkinNames replaces
        // the contents instead of adding to them.
        std::vector<std::wstring> Names() {
            std::vector<std::wstring> names{L"left over"};
            Ui().GetSkinNames(names);
            return names;
        }
    };
};

// The log shows the whole contract in order: version 4 with a manager, Initialize(0), one probe
// with product "Quillet", language "en" and a 128-character buffer, the load, and then release and
// free once the Program is destroyed at the closing brace.
TEST_F(UiMgrTest, StubLibraryGetsVersionFourAndIsFreedOnceAfterRelease) {
    InstallLibrary(STUB_SKIN_LIBRARY);
    AddStubSkin("one.skin", "One", false);
    {
        Program program(folder);
        ASSERT_TRUE(program.Ui().Initialize());
        EXPECT_TRUE(program.Ui().IsLibraryLoaded());
        EXPECT_TRUE(program.Ui().IsSkinActive());
        EXPECT_EQ(program.Ui().GetCurrentSkin(), L"One");
    }
    const std::vector<std::string> expected{
        "get_interface 4 mgr", "initialize 0", "probe one.skin Quillet en 128",
        "load one.skin",       "release",      "free"};
    EXPECT_EQ(Log(), expected);
}

// a and c are front skins; b and d append. Front skins come out in reverse probe order (Gamma,
// Alpha), appended ones in probe order (Beta, Delta), and the native entry comes last because
// useNative is 1. notes.txt is not listed.
TEST_F(UiMgrTest, ProbedSkinsAreListedFrontSkinsReversedThenAppendedInOrderThenNative) {
    InstallLibrary(STUB_SKIN_LIBRARY);
    AddStubSkin("a.skin", "Alpha", false);
    AddStubSkin("b.skin", "Beta", true);
    AddStubSkin("c.skin", "Gamma", false);
    AddStubSkin("d.skin", "Delta", true);
    WriteAll(folder / "skins" / "notes.txt", "not a skin\n");
    Program program(folder, /*useNative=*/1);
    ASSERT_TRUE(program.Ui().Initialize());
    const std::vector<std::wstring> expected{L"Gamma", L"Alpha", L"Beta", L"Delta", L"Classic Windows"};
    EXPECT_EQ(program.Names(), expected);
    // Nothing stored: the first entry, the last front skin probed, is the default.
    EXPECT_EQ(program.Ui().GetCurrentSkin(), L"Gamma");
}

// The second start stores a name that no skin has. The service falls back to the first list entry,
// Alpha, for this run, but the stored value is left as it was.
TEST_F(UiMgrTest, StoredChoiceIsUsedAndAnUnknownOneFallsBackWithoutRewritingIt) {
    InstallLibrary(STUB_SKIN_LIBRARY);
    AddStubSkin("a.skin", "Alpha", false);
    AddStubSkin("b.skin", "Beta", true);
    {
        Program program(folder);
        program.Settings()->SetString(kKoSettingSkinCurrent, L"Beta");
        ASSERT_TRUE(program.Ui().Initialize());
        EXPECT_EQ(program.Ui().GetCurrentSkin(), L"Beta");
    }
    {
        Program program(folder);
        program.Settings()->SetString(kKoSettingSkinCurrent, L"Gone");
        ASSERT_TRUE(program.Ui().Initialize());
        EXPECT_EQ(program.Ui().GetCurrentSkin(), L"Alpha");
        EXPECT_EQ(program.Settings()->GetString(kKoSettingSkinCurrent, L""), L"Gone");
    }
}

// An unknown name is ignored entirely: there is no signal and nothing is stored. A known name is
// signalled once, becomes current and is stored, so a fresh Program in the same folder picks it
// up.
TEST_F(UiMgrTest, SetCurrentSkinPersistsKnownNamesOnlyAndSignals) {
    InstallLibrary(STUB_SKIN_LIBRARY);
    AddStubSkin("a.skin", "Alpha", false);
    AddStubSkin("b.skin", "Beta", true);
    {
        Program program(folder);
        ASSERT_TRUE(program.Ui().Initialize());
        std::vector<std::wstring> signalled;
        auto connection =
            program.Ui().ConnectSkinChanged([&](const std::wstring& name) { signalled.push_back(name); });
        program.Ui().SetCurrentSkin(L"Nope");
        EXPECT_TRUE(signalled.empty());
        EXPECT_EQ(program.Settings()->GetString(kKoSettingSkinCurrent, L"unset"), L"unset");
        program.Ui().SetCurrentSkin(L"Beta");
        EXPECT_EQ(signalled, std::vector<std::wstring>{L"Beta"});
        EXPECT_EQ(program.Ui().GetCurrentSkin(), L"Beta");
    }
    // The next start uses it.
    Program program(folder);
    ASSERT_TRUE(program.Ui().Initialize());
    EXPECT_EQ(program.Ui().GetCurrentSkin(), L"Beta");
}

// What a library that cannot serve leaves: no skin, and a start only with the native look.
struct Fallback {
    const char* name;
    const char* mode;     // the stub's mode; null: the file below instead of the stub
    const char* garbage;  // contents of a skin_controls.so that is no library; null: no file at all
    bool freed;           // ko_free was called
};

class UiMgrFallbackTest : public UiMgrTest, public ::testing::WithParamInterface<Fallback> {};

// The first start, without the native look, must fail whichever way the library is unusable. The
// second start, with useNative 1, must succeed with "Classic Windows" as the only skin, and every
// skinned call must give its built-in answer: -1 for a modal dialog, no modeless dialog, the
// caller's default metric, 0 for named values and the palette's colours.
TEST_P(UiMgrFallbackTest, WithoutUsableLibraryOnlyTheNativeLookCanStart) {
    const Fallback& f = GetParam();
    ScopedEnv mode{"QUILLET_STUB_SKIN_MODE", f.mode ? std::optional<std::string>(f.mode) : std::nullopt};
    // "Missing" leaves no file at all; "NotALibrary" writes plain text where the library should
    // be.
    if (f.mode)
        InstallLibrary(STUB_SKIN_LIBRARY);
    else if (f.garbage)
        WriteAll(folder / "skin_controls.so", f.garbage);
    AddStubSkin("a.skin", "Alpha", false);
    {
        Program program(folder);
        EXPECT_FALSE(program.Ui().Initialize());
        EXPECT_FALSE(program.Ui().IsSkinActive());
    }
    const auto log = Log();
    // ko_free appears only when the stub itself was loaded, once per start; nothing is logged when
    // no library could be loaded.
    EXPECT_EQ(std::count(log.begin(), log.end(), "free"), f.freed ? 1 : 0);

    Program program(folder, /*useNative=*/1);
    ASSERT_TRUE(program.Ui().Initialize());
    EXPECT_EQ(program.Names(), std::vector<std::wstring>{L"Classic Windows"});
    EXPECT_EQ(program.Ui().GetCurrentSkin(), L"Classic Windows");
    EXPECT_FALSE(program.Ui().IsSkinActive());
    EXPECT_EQ(program.Ui().RunModalDialog(nullptr, 0, nullptr), -1);
    EXPECT_EQ(program.Ui().CreateModelessDialog(nullptr, 201, nullptr), nullptr);
    EXPECT_EQ(program.Ui().GetSkinMetric(7, 13), 13);
    EXPECT_EQ(program.Ui().GetSkinValueByName(L"Radius"), 0);
    EXPECT_EQ(program.Ui().GetSysColor(kColorWindow),
              skin::ToColorRef(qApp->palette().color(QPalette::Base)));
}

// Only the two stub modes reach the library's code, so only they expect ko_free.
INSTANTIATE_TEST_SUITE_P(Libraries, UiMgrFallbackTest,
                         ::testing::Values(Fallback{"Missing", nullptr, nullptr, false},
                                           Fallback{"NotALibrary", nullptr, "this is text", false},
                                           Fallback{"NullRoot", "null-root", nullptr, true},
                                           Fallback{"RefusesInitialize", "refuse", nullptr, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The stub declines LoadSkin, so Initialize reports failure even though the library and the skin
// were found.
TEST_F(UiMgrTest, FailingSkinLoadFailsTheStart) {
    ScopedEnv mode{"QUILLET_STUB_SKIN_MODE", "load-fails"};
    InstallLibrary(STUB_SKIN_LIBRARY);
    AddStubSkin("a.skin", "Alpha", false);
    Program program(folder);
    EXPECT_FALSE(program.Ui().Initialize());
}

// In "skinned" mode the stub answers every call, and each result can be traced: GetSysColor(2) is
// 0x010203 + 2, GetSkinMetric(7, 13) is 7 * 1000 + 13, and "four" has four characters. A modeless
// dialog still yields nothing because the stub answers 0.
TEST_F(UiMgrTest, ActiveSkinGetsDialogsBoxesMenusAndRectanglesByLocator) {
    ScopedEnv mode{"QUILLET_STUB_SKIN_MODE", "skinned"};
    InstallLibrary(STUB_SKIN_LIBRARY);
    AddStubSkin("a.skin", "Alpha", false);
    Program program(folder);
    ASSERT_TRUE(program.Ui().Initialize());
    KoUiMgr& ui = program.Ui();

    EXPECT_EQ(ui.RunModalDialog(nullptr, 0, nullptr), 42);
    EXPECT_EQ(ui.CreateModelessDialog(nullptr, 203, nullptr), nullptr);
    const std::wstring caption = L"Title";
    EXPECT_EQ(ui.ShowMessageBox(L"Overwrite?", win::MB_YESNOCANCEL, nullptr, &caption), win::IDRETRY);
    EXPECT_EQ(ui.TrackPopupMenu(nullptr, 0, 10, 20, nullptr, 1, 2, 3), 77);
    KoRect rect;
    uint32_t flags = 0;
    ASSERT_TRUE(ui.GetCustomRect(9, rect, flags));
    EXPECT_EQ(rect, (KoRect{1, 2, 3, 4}));
    EXPECT_EQ(flags, 5u);
    ui.NotifySkinUi(3, 99);
    EXPECT_EQ(ui.GetSysColor(2), 0x010205u);
    EXPECT_EQ(ui.GetSkinMetric(7, 13), 7013);
    EXPECT_EQ(ui.GetSkinValueByName(L"four"), 4);

    // The log shows how the service builds locators: dialogs as Custom/Dialog?id=<id> with 1 for
    // modal, and rectangles as Custom\?Id=<id> with the id passed as well. The message box type
    // arrives as 3, the menu's trailing arguments sum to 6, and NotifySkinUi(3, 99) reaches the
    // stub as Notify(3, 1).
    auto log = Log();
    auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
    EXPECT_TRUE(has("dialog Custom/Dialog?id=0 1"));
    EXPECT_TRUE(has("dialog Custom/Dialog?id=203 0"));
    EXPECT_TRUE(has("message_box Overwrite?|Title|3"));
    EXPECT_TRUE(has("menu 10 20 6"));
    EXPECT_TRUE(has("rect Custom\\?Id=9 9"));
    EXPECT_TRUE(has("notify 3 1"));
}

// No library is installed here, so the service keeps the rectangles itself: there is none before
// SetCustomRect, and a second call for the same id replaces the first, flags included.
TEST_F(UiMgrTest, NativeRectanglesAndMessageBoxWithoutSkin) {
    Program program(folder, /*useNative=*/1);
    ASSERT_TRUE(program.Ui().Initialize());
    KoUiMgr& ui = program.Ui();
    KoRect rect;
    uint32_t flags = 0;
    EXPECT_FALSE(ui.GetCustomRect(4, rect, flags));
    ui.SetCustomRect(4, KoRect{10, 20, 30, 40}, 2);
    ui.SetCustomRect(4, KoRect{11, 21, 31, 41}, 3);
    ASSERT_TRUE(ui.GetCustomRect(4, rect, flags));
    EXPECT_EQ(rect, (KoRect{11, 21, 31, 41}));
    EXPECT_EQ(flags, 3u);

    QString seenCaption, seenText;
    // The hook gets the box and clicks No, so the call returns without user input; a null caption
    // becomes the full product name.
    win::SetMessageBoxHook([&](QMessageBox& box) {
        seenCaption = box.windowTitle();
        seenText = box.text();
        for (QAbstractButton* b : box.buttons())
            if (win::MessageBoxButtonId(b) == win::IDNO) b->click();
    });
    EXPECT_EQ(ui.ShowMessageBox(L"Replace the file?", win::MB_YESNO, nullptr, nullptr), win::IDNO);
    win::SetMessageBoxHook({});
    EXPECT_EQ(seenText, QString("Replace the file?"));
    EXPECT_EQ(seenCaption.toStdWString(), KoProgramInfo::Instance().GetFullProductName());
}

// The real library reads .qss files. broken.qss has no name header and other.qss names another
// product, so only Light and Dark are listed, and the first is current when nothing is stored.
// Choosing Dark stores it, but the style sheet stays Light's until the next start, which applies
// Dark and its colours. An unknown colour index gives 0.
TEST_F(UiMgrTest, ShippedSkinsAreListedLoadedAndColourTheApplication) {
    InstallLibrary(REAL_SKIN_LIBRARY);
    for (const char* name : {"light.qss", "dark.qss"})
        fs::copy_file(testsupport::SourceDir() / "skins" / name, folder / "skins" / name);
    WriteAll(folder / "skins" / "broken.qss", "QWidget { color: red; }\n");
    WriteAll(folder / "skins" / "other.qss", "/*\n * Name: Other\n * Product: Someone Else\n */\n");
    {
        Program program(folder);
        ASSERT_TRUE(program.Ui().Initialize());
        EXPECT_EQ(program.Names(), (std::vector<std::wstring>{L"Light", L"Dark"}));
        EXPECT_EQ(program.Ui().GetCurrentSkin(), L"Light");
        EXPECT_TRUE(qApp->styleSheet().contains("Name: Light"));
        EXPECT_EQ(program.Ui().GetSysColor(kColorWindow), KoRgb(0xff, 0xff, 0xff));
        program.Ui().SetCurrentSkin(L"Dark");
        EXPECT_TRUE(qApp->styleSheet().contains("Name: Light"));  // applied at the next start
        // Dialogs, boxes and menus stay the program's own.
        EXPECT_EQ(program.Ui().RunModalDialog(nullptr, 0, nullptr), -1);
        EXPECT_EQ(program.Ui().CreateModelessDialog(nullptr, 201, nullptr), nullptr);
    }
    Program program(folder);
    ASSERT_TRUE(program.Ui().Initialize());
    EXPECT_EQ(program.Ui().GetCurrentSkin(), L"Dark");
    EXPECT_TRUE(qApp->styleSheet().contains("Name: Dark"));
    EXPECT_EQ(program.Ui().GetSysColor(kColorWindow), KoRgb(0x18, 0x19, 0x1b));
    EXPECT_EQ(program.Ui().GetSysColor(kColorHighlight), KoRgb(0x8a, 0xb4, 0xf8));
    EXPECT_EQ(program.Ui().GetSysColor(999), 0u);
}

// The --native-skin switch makes the start succeed without loading the library at all, so the log
// stays empty, even with other arguments after it. The same folder without the switch loads the
// stub and activates its skin.
TEST_F(UiMgrTest, NativeSkinSwitchLeavesTheLibraryAlone) {
    InstallLibrary(STUB_SKIN_LIBRARY);
    AddStubSkin("a.skin", "Alpha", false);
    {
        Program program(folder);
        EXPECT_TRUE(KoInitializeSkins(program.mgr, L"quillet --native-skin --convert-files a.wav"));
        EXPECT_FALSE(program.Ui().IsLibraryLoaded());
    }
    EXPECT_TRUE(Log().empty());
    {
        Program program(folder);
        EXPECT_TRUE(KoInitializeSkins(program.mgr, L"quillet"));
        EXPECT_TRUE(program.Ui().IsSkinActive());
    }
    EXPECT_FALSE(Log().empty());
}

// With no library and the native look not allowed, KoInitializeSkins fails and shows a "Program
// error" box; the hook clicks the first button so that the test does not block.
TEST_F(UiMgrTest, FailedSkinStartShowsProgramError) {
    Program program(folder);  // no library, native look not offered
    QString text;
    win::SetMessageBoxHook([&](QMessageBox& box) {
        text = box.text();
        box.buttons().front()->click();
    });
    EXPECT_FALSE(KoInitializeSkins(program.mgr, L"quillet"));
    win::SetMessageBoxHook({});
    EXPECT_EQ(text, QString("Program error"));
}

// A manager with no IKoUiMgr registered yields an object with no raw pointer behind it, yet it can
// be called. It gives the built-in answers, reports Initialize as success and clears the names
// vector. Its colours come from the Qt palette once KoInstallPaletteSysColors has run.
TEST(UiMgrEmptyTest, NullObjectSendsCallersToTheirBuiltInWindows) {
    KoProgramMgr mgr;
    auto ui = KoInterfaceRef<IKoUiMgr>(mgr).Get();
    EXPECT_EQ(KoInterfaceRef<IKoUiMgr>(mgr).GetRaw(), nullptr);
    EXPECT_EQ(ui->RunModalDialog(nullptr, 0, nullptr), -1);
    EXPECT_EQ(ui->CreateModelessDialog(nullptr, 201, nullptr), nullptr);
    EXPECT_TRUE(ui->Initialize());
    EXPECT_EQ(ui->GetSkinMetric(3, 17), 17);
    EXPECT_EQ(ui->GetSkinValueByName(L"x"), 0);
    EXPECT_EQ(ui->ShowMessageBox(L"t", 0, nullptr, nullptr), 0);
    KoInstallPaletteSysColors();
    EXPECT_EQ(ui->GetSysColor(kColorBtnFace), skin::ToColorRef(qApp->palette().color(QPalette::Button)));
    std::vector<std::wstring> names{L"x"};
    ui->GetSkinNames(names);
    EXPECT_TRUE(names.empty());
}

}  // namespace
