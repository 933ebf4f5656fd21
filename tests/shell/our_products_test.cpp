// The companion-programs service as the program registers it, against fake installations
// of the companion player in scratch settings and folders, and its "not installed" dialog
// on real (offscreen) widgets.
#include "shell/our_products.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <vector>

#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "platform/registry.h"
#include "platform/shell/shell.h"
#include "platform/window/widget_window.h"
#include "shell/not_installed_dlg.h"
#include "tests/shell/program_services.h"

namespace {

namespace fs = std::filesystem;
using testsupport::WriteAll;

// The key the companion's installation is read from; Install writes its default value (the folder)
// and program_exe_name, and some damage cases delete them.
constexpr wchar_t kCompanionKey[] = L"Software\\Brenmoor\\Dazzler";

class OurProductsTest : public ProgramServices {
protected:
    OurProductsTest() { Register(); }

    std::shared_ptr<IKoOurProducts> Products() { return Get<IKoOurProducts>(); }

    // Installs the companion player as its installer would: its folder and executable, and
    // the key that names them.
    fs::path Install(const std::wstring& exeName = L"dazzler", bool executable = true) {
        // Everything sits under the scratch folder, so removing Companion Apps resets the
        // installation on disk.
        const fs::path folder = dir_ / "Companion Apps" / "Dazzler";
        fs::create_directories(folder);
        const fs::path exe = folder / WideToUtf8(exeName);
        // A script is written only for a plain file name; empty, dotted or slashed names are still
        // recorded in the key, but nothing is created from them.
        if (!exeName.empty() && exeName.find(L'/') == std::wstring::npos && exeName != L"." &&
            exeName != L"..") {
            WriteAll(exe, "#!/bin/sh\n");
            // owner_all makes the script runnable; read and write alone give the non-executable
            // case.
            fs::permissions(
                exe, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        }
        // An empty value name addresses the key's default value, which holds the installation
        // folder.
        SetValue(L"", folder.wstring());
        SetValue(L"program_exe_name", exeName);
        return exe;
    }
    static void SetValue(const std::wstring& name, const std::wstring& text) {
        // An ASSERT_TRUE inside a helper returns only from the helper, but the test is still
        // marked as failed.
        ASSERT_TRUE(platform::RegSetValue(platform::Hive::CurrentUser, kCompanionKey, name,
                                          platform::RegString(text)));
    }
};

TEST_F(OurProductsTest, TheCatalogueKnowsTheMakersProductsByExactCode) {
    // The junk entry shows that GetProducts replaces the list instead of appending to it: exactly
    // 11 entries afterwards.
    std::vector<KoProductSummary> products{{9, "junk", L"junk", true}};
    Products()->GetProducts(products);
    ASSERT_EQ(products.size(), 11u);
    EXPECT_EQ(products[0], (KoProductSummary{0, "DZR", L"Dazzler", false}));
    EXPECT_EQ(products[1], (KoProductSummary{2, "QL", L"Quillet", false}));
    std::wstring name;
    int32_t category = -1;
    EXPECT_TRUE(Products()->FindProduct("DZR", name, &category));
    EXPECT_EQ(name, L"Dazzler");
    EXPECT_EQ(category, 0);
    EXPECT_FALSE(Products()->FindProduct("dzr", name, nullptr)) << "codes are case-sensitive";
    // Every code in the companion list has to be in the catalogue, so the two lists cannot drift
    // apart.
    for (const auto& code : GetCompanionProductCodes())
        EXPECT_TRUE(Products()->FindProduct(code, name, nullptr)) << code;

    // An added product is appended after the built-in entries, making 12, and keeps the category
    // and flag it was given.
    Products()->AddProduct("XYZ", L"Extra", 3, L"Software\\Other\\Extra", true, L"extra");
    Products()->GetProducts(products);
    ASSERT_EQ(products.size(), 12u);
    EXPECT_EQ(products.back(), (KoProductSummary{3, "XYZ", L"Extra", true}));
}

TEST_F(OurProductsTest, TheCompanionCountsAsInstalledOnlyWithARunnableExecutable) {
    EXPECT_FALSE(Products()->IsInstalled("DZR")) << "nothing installed";
    const fs::path exe = Install();
    std::wstring path;
    ASSERT_TRUE(Products()->GetInstalledExePath("DZR", path));
    EXPECT_EQ(path, exe.wstring());
    EXPECT_TRUE(Products()->IsInstalled("DZR"));

    // Each case starts from a fresh working installation, set up by the loop below, and breaks one
    // part of it.
    struct Case {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"no executable name",
         [] { platform::RegDeleteValue(platform::Hive::CurrentUser, kCompanionKey, L"program_exe_name"); }},
        {"the executable deleted", [&] { fs::remove(exe); }},
        {"a name leading out of the folder", [&] { Install(L"../../bin/sh"); }},
        {"a name with a folder in it", [&] { Install(L"bin/dazzler"); }},
        {"the parent folder as name", [&] { Install(L".."); }},
        {"not executable", [&] { Install(L"dazzler", false); }},
        {"a folder",
         [&] {
             // Replaces the executable with a folder of the same name, so the path exists but is
             // not a file.
             Install(L"dazzler");
             fs::remove(exe);
             fs::create_directory(exe);
         }},
        {"a relative folder",
         [&] {
             Install();
             // Only the folder value changes, to a relative form; the executable on disk stays as
             // installed.
             SetValue(L"", L"Companion Apps/Dazzler");
         }},
        {"no folder", [] { platform::RegDeleteValue(platform::Hive::CurrentUser, kCompanionKey, L""); }},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_ / "Companion Apps");
        Install();
        c.damage();
        // The sentinel shows that a failed lookup leaves the output string as it was.
        path = L"untouched";
        EXPECT_FALSE(Products()->GetInstalledExePath("DZR", path)) << c.what;
        EXPECT_EQ(path, L"untouched") << c.what;
        EXPECT_FALSE(Products()->IsInstalled("DZR")) << c.what;
    }
}

TEST_F(OurProductsTest, TheVersionIsWhatTheInstallationRecords) {
    int32_t major = -1, minor = -1, build = -1;
    // A recorded version alone is not enough: with no folder or executable the product is not
    // installed, and no version is read.
    SetValue(L"program_version", L"3.1.2");
    EXPECT_FALSE(Products()->GetInstalledVersion("DZR", &major, &minor, &build)) << "not installed";
    Install();
    const struct {
        const wchar_t* recorded;
        bool ok;
    } cases[] = {{L"3.1.2", true},  {L"3.1", false},    {L"3.1.2.5", false},
                 {L"a.b.c", false}, {L"-3.1.2", false}, {L"", false}};
    // Only three non-negative numbers joined by dots pass; two or four parts, letters, a sign or
    // an empty value all fail.
    for (const auto& c : cases) {
        SetValue(L"program_version", c.recorded);
        EXPECT_EQ(Products()->GetInstalledVersion("DZR", &major, &minor, &build), c.ok)
            << WideToUtf8(c.recorded);
    }
    SetValue(L"program_version", L"12.0.345");
    ASSERT_TRUE(Products()->GetInstalledVersion("DZR", &major, &minor, &build));
    EXPECT_EQ(major, 12);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(build, 345);
}

TEST_F(OurProductsTest, IconsAreTheCataloguesImageFilesHandedOutByPath) {
    // The program's folder is the test's own: the service alone, with its folder set.
    KoProgramMgr mgr;
    // Only program info and the products service are registered, with ProgramFolder in the scratch
    // folder, so icons are looked up under program/resources/icons there.
    KoRegisterObject<IKoProgramInfo>(mgr, create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance()),
                                     {});
    mgr.RegisterCreatorList("KoOurProducts", KoObjDelayCreate<KoOurProducts, IKoOurProducts>{},
                            {"KoProgramInfo"});
    mgr.GetInitParam("KoOurProducts")->SetString("ProgramFolder", (dir_ / "program").wstring());
    auto products = KoInterfaceRef<IKoOurProducts>(mgr).Get();
    const fs::path icons = dir_ / "program" / "resources" / "icons";
    EXPECT_EQ(products->GetIcon("DZR", false), L"") << "no image file";
    fs::create_directories(icons);
    WriteAll(icons / "11171.png", "png");
    // With only the plain image present, the small request falls back to it.
    EXPECT_EQ(products->GetIcon("DZR", false), (icons / "11171.png").wstring());
    EXPECT_EQ(products->GetIcon("DZR", true), (icons / "11171.png").wstring());
    WriteAll(icons / "11171-16.png", "png");
    // Once the -16 file exists, the small request prefers it and the large one keeps the plain
    // file.
    EXPECT_EQ(products->GetIcon("DZR", true), (icons / "11171-16.png").wstring());
    Install();
    EXPECT_EQ(products->GetIcon("DZR", false), (icons / "11171.png").wstring()) << "installed: the same icon";
    EXPECT_EQ(products->GetIcon("QL", false), L"") << "a product without an icon";
    EXPECT_EQ(products->GetIcon("nope", false), L"");
}

// Kind 0 ignores the empty code and names the program's own catalogue code; kinds 1 to 4 pick the
// page, 4 adding a promotion parameter; any other kind gives an empty string.
TEST_F(OurProductsTest, LinksLeadToTheProductsPages) {
    const struct {
        int32_t kind;
        std::string code;
        std::wstring expected;
    } cases[] = {
        {0, "", L"https://www.brenmoor.com/dzr-redir/help.php?p=QL"},
        {1, "DZR", L"https://www.brenmoor.com/dzr-redir/tutorials.php?p=DZR"},
        {2, "DZR", L"https://www.brenmoor.com/dzr-redir/learn-more.php?p=DZR"},
        {3, "TGR", L"https://www.brenmoor.com/dzr-redir/download.php?p=TGR"},
        {4, "DZR", L"https://www.brenmoor.com/dzr-redir/learn-more.php?act=promotion&p=DZR"},
        {5, "DZR", L""},
        {-1, "DZR", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(Products()->GetUrl(c.kind, c.code), c.expected) << c.kind << c.code;
}

TEST_F(OurProductsTest, AnAddedProductNamesItsOwnKeyAndExecutable) {
    // The added product is looked up under its own key and executable name, not the companion's.
    Products()->AddProduct("XYZ", L"Extra", 3, L"Software\\Other\\Extra", true, L"extra");
    const fs::path folder = dir_ / "extra";
    fs::create_directories(folder);
    WriteAll(folder / "extra", "#!/bin/sh\n");
    fs::permissions(folder / "extra", fs::perms::owner_all);
    std::wstring path;
    // The executable exists, but the key does not yet, so the lookup fails.
    EXPECT_FALSE(Products()->GetInstalledExePath("XYZ", path));
    // Writing the folder into the new key's default value is enough for the lookup to find
    // folder/extra.
    ASSERT_TRUE(platform::RegSetValue(platform::Hive::CurrentUser, L"Software\\Other\\Extra", L"",
                                      platform::RegString(folder.wstring())));
    ASSERT_TRUE(Products()->GetInstalledExePath("XYZ", path));
    EXPECT_EQ(path, (folder / "extra").wstring());
}

// The "not installed" dialog, driven as a user would, with links caught before the desktop.
class NotInstalledTest : public OurProductsTest {
protected:
    NotInstalledTest() {
        // Each link the dialog opens is recorded here instead of reaching the desktop, and the
        // hook answers true.
        platform::shell::SetOpenLinkHook([this](const std::string& url) {
            opened_.push_back(url);
            return true;
        });
    }
    // Clearing the hook keeps later tests from recording into a fixture that no longer exists.
    ~NotInstalledTest() override { platform::shell::SetOpenLinkHook({}); }

    // Runs the dialog for the product; `act` runs on it once it shows.
    int Run(const std::string& code, std::function<void(QWidget&)> act) {
        // ShowNotInstalled blocks until the dialog closes, so the action is queued on a zero timer
        // that fires from the dialog's own event loop and picks the visible dialog of that type.
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && dynamic_cast<CNotInstalledDlg*>(w)) {
                    act(*w);
                    return;
                }
            ADD_FAILURE() << "no dialog";
        });
        return ShowNotInstalled(*mgr_, code, nullptr);
    }

    std::vector<std::string> opened_;
};

TEST_F(NotInstalledTest, NamesTheProductAndOpensItsDownloadPage) {
    QString caption, name, link;
    // The caption comes from program info and the name from the catalogue; the link opens the
    // learn-more page, then OK opens the download page and gives 1.
    const int result = Run("DZR", [&](QWidget& dialog) {
        caption = dialog.windowTitle();
        name =
            static_cast<QLabel*>(win::WidgetOf(win::GetDlgItem(win::HandleOf(&dialog), kIdcNotInstalledName)))
                ->text();
        link = QString::fromStdWString(dynamic_cast<CNotInstalledDlg&>(dialog).LinkTarget());
        auto* learnMore = static_cast<QLabel*>(
            win::WidgetOf(win::GetDlgItem(win::HandleOf(&dialog), kIdcNotInstalledLink)));
        // Emitting linkActivated stands in for a click; the dialog opens its own stored target,
        // not the "#" given here.
        emit learnMore->linkActivated(QStringLiteral("#"));
        static_cast<QPushButton*>(win::WidgetOf(win::GetDlgItem(win::HandleOf(&dialog), win::IDOK)))->click();
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(caption.toStdWString(), KoInterfaceRef<IKoProgramInfo>(*mgr_).Get()->GetFullProductName());
    EXPECT_EQ(name, QStringLiteral("Dazzler"));
    EXPECT_EQ(link, QStringLiteral("https://www.brenmoor.com/dzr-redir/learn-more.php?p=DZR"));
    EXPECT_EQ(opened_, (std::vector<std::string>{"https://www.brenmoor.com/dzr-redir/learn-more.php?p=DZR",
                                                 "https://www.brenmoor.com/dzr-redir/download.php?p=DZR"}));
}

TEST_F(NotInstalledTest, EscapeClosesItAndOpensNothing) {
    const int result = Run("TGR", [](QWidget& dialog) {
        // Escape, sent straight to the dialog, closes it with 2 and opens no page.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &press);
    });
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(opened_.empty());
}

}  // namespace
