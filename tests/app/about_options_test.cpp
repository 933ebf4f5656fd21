// Help, About and Tools, Options as the program runs them: the About box's three tabs, its
// texts and links, the system report and its copy, the legal page from a path with capitals,
// and the Options dialog storing what changed on OK and nothing on Cancel.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/check_for_update.h"
#include "core/our_products.h"
#include "core/program_info.h"
#include "core/settings.h"
#include "engine/encoding_constants.h"
#include "platform/shell/shell.h"
#include "platform/window/dialog.h"
#include "resources/resource_ids.h"
#include "shell/about_dlg.h"
#include "shell/html_view.h"
#include "tests/app/program_run.h"
#include "ui/dialog_template.h"
#include "ui/options_dlg.h"

namespace {

using programtest::ProgramRun;
using programtest::WaitFor;

// Command line under which each test registers its services and runs the program.
constexpr wchar_t kNativeSkin[] = L"quillet --native-skin";

QWidget* ModalDialog() {
    return QApplication::activeModalWidget();
}

// Finds a control of the open modal dialog by its dialog id through the handle layer; null when no
// dialog is up or the widget is not a T.
template <class T>
T* Control(int id) {
    QWidget* dialog = ModalDialog();
    return dialog ? qobject_cast<T*>(win::WidgetOf(win::GetDlgItem(win::HandleOf(dialog), id))) : nullptr;
}

// False for a missing control as well as a hidden one.
bool Shown(int id) {
    QWidget* control = Control<QWidget>(id);
    return control && control->isVisible();
}

// The size of a rectangle in dialog units, in the dialog's own units.
QRect Pixels(QWidget* dialog, const QRect& units) {
    return win::MapDialogRect(units, KoDialogUnitsOf(dialog));
}

class AboutOptionsTest : public ProgramRun {
protected:
    AboutOptionsTest() {
        // Every link the program tries to open is recorded in opened_ and reported as opened, so
        // no browser starts.
        platform::shell::SetOpenLinkHook([this](const std::string& url) {
            opened_.push_back(url);
            return true;
        });
    }
    // The hook captures this, so it is replaced by an empty function before the fixture goes away.
    ~AboutOptionsTest() override { platform::shell::SetOpenLinkHook({}); }

    // Runs the program; `inDialog` runs once the modal dialog that `open` brings up stands.
    void WithDialog(const std::function<void()>& open, const std::function<void()>& inDialog) {
        Register(kNativeSkin);
        Run(kNativeSkin, [&] {
            // open() blocks in the dialog's modal loop, so the checks are posted first and run
            // from inside that loop once the dialog exists.
            win::PostCall([&] {
                ASSERT_TRUE(WaitFor([] { return ModalDialog() != nullptr; }));
                inDialog();
                // Closes the dialog if inDialog left it open, so open() can return and Run can
                // finish.
                if (QWidget* dialog = ModalDialog()) dialog->close();
            });
            open();
        });
    }

    void SelectTab(int index) {
        QTabBar* tabs = KoTabBarOf(win::HandleOf(Control<QWidget>(kIdcAboutTabs)));
        ASSERT_NE(tabs, nullptr);
        tabs->setCurrentIndex(index);
        // The predicate never holds, so this only pumps events for 50 ms to let the tab switch
        // take effect before anything is checked.
        win::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    }

    // URLs handed to the open-link hook, in the order they were asked for.
    std::vector<std::string> opened_;
};

TEST_F(AboutOptionsTest, AboutFromTheHelpMenuShowsItsThreeTabs) {
    std::string caption, info, report, clipboard, webSite;
    QSize size, expected, tabStrip, tabHint;
    std::vector<std::string> tabTexts;
    bool generalShown = false, reportShownOnGeneral = true, reportShown = false, copyShown = false,
         generalShownOnComputer = true, pageShown = false;
    std::string page;
    // The About command goes to the host window, as the Help menu would send it.
    WithDialog([&] { win::SendCommand(HostWindow(), kCmdAbout); },
               [&] {
                   QWidget* dialog = ModalDialog();
                   size = dialog->size();
                   // 332 by 195 dialog units, converted with the dialog's own units, is the size
                   // the dialog must have.
                   expected = Pixels(dialog, QRect(0, 0, 332, 195)).size();
                   caption = dialog->windowTitle().toStdString();
                   if (QTabBar* tabs = KoTabBarOf(win::HandleOf(Control<QWidget>(kIdcAboutTabs)))) {
                       for (int i = 0; i < tabs->count(); ++i)
                           tabTexts.push_back(tabs->tabText(i).toStdString());
                       tabStrip = tabs->size();
                       tabHint = tabs->sizeHint();
                   }
                   info = Control<QLabel>(kIdcAboutProductInfo)->text().toStdString();
                   webSite = Control<QLabel>(kIdcAboutWebSite)->text().toStdString();
                   generalShown =
                       Shown(kIdcAboutProductInfo) && Shown(kIdcAboutIcon) && Shown(kIdcAboutNotice);
                   reportShownOnGeneral = Shown(kIdcAboutReport);

                   SelectTab(1);
                   reportShown = Shown(kIdcAboutReport);
                   copyShown = Shown(kIdcAboutCopy);
                   generalShownOnComputer = Shown(kIdcAboutProductInfo);
                   report = Control<QPlainTextEdit>(kIdcAboutReport)->toPlainText().toStdString();
                   // Clearing first means an equal clipboard can only come from the Copy button.
                   QApplication::clipboard()->clear();
                   Control<QPushButton>(kIdcAboutCopy)->click();
                   clipboard = QApplication::clipboard()->text().toStdString();

                   // The program's page is looked for beside the program: the test runs elsewhere,
                   // so the tab shows the error page.
                   SelectTab(2);
                   pageShown = Shown(kIdcAboutPage);
                   if (QTextBrowser* browser =
                           HtmlView::GetBrowser(win::GetDlgItem(win::HandleOf(dialog), kIdcAboutPage)))
                       page = browser->toPlainText().toStdString();
               });
    EXPECT_EQ(size, expected);
    EXPECT_EQ(caption, "About Quillet");
    EXPECT_EQ(tabTexts, (std::vector<std::string>{"General", "Computer", "Copyrights"}));
    EXPECT_EQ(tabStrip.height(), tabHint.height()) << "the tabs are seen";
    EXPECT_EQ(info, "Product information:\n    Build: 2.0.5\n    Release date: Dec 20 2015");
    EXPECT_NE(webSite.find("https://www.brenmoor.com"), std::string::npos);
    EXPECT_TRUE(generalShown);
    EXPECT_FALSE(reportShownOnGeneral);
    EXPECT_TRUE(reportShown);
    EXPECT_TRUE(copyShown);
    EXPECT_FALSE(generalShownOnComputer);
    EXPECT_NE(report.find("Operating System\n"), std::string::npos);
    EXPECT_NE(report.find("\nMultimedia device\n"), std::string::npos);
    EXPECT_EQ(clipboard, report);
    EXPECT_TRUE(pageShown);
    EXPECT_EQ(page, "Error opening help file");
}

TEST_F(AboutOptionsTest, AboutEndsWithOneHoweverItIsClosed) {
    // Whether closed with OK, Escape or the close box, ShowAbout must return 1.
    const std::vector<std::pair<const char*, std::function<void(QWidget*)>>> ways = {
        {"OK", [](QWidget*) { Control<QPushButton>(win::IDOK)->click(); }},
        {"Escape", [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }},
        {"close box", [](QWidget* dialog) { dialog->close(); }},
    };
    for (const auto& [name, close] : ways) {
        intptr_t result = 0;
        WithDialog([&] { result = ShowAbout(Mgr(), kAboutPageFile, MainWindow()); },
                   [&, close = close] { close(ModalDialog()); });
        EXPECT_EQ(result, 1) << name;
    }
}

TEST_F(AboutOptionsTest, OnlineHelpOpensThisProgramsHelpPage) {
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        win::SendCommand(HostWindow(), kCmdOnlineHelp);
        // The help address carries the product code as its p parameter, converted to UTF-8.
        const std::wstring code = Service<IKoProgramInfo>()->GetProductCode();
        ASSERT_FALSE(code.empty());
        EXPECT_EQ(opened_, std::vector<std::string>{"https://www.brenmoor.com/dzr-redir/help.php?p=" + WideToUtf8(code)});
    });
}

TEST_F(AboutOptionsTest, TheLegalPageLoadsFromAPathWithCapitalsAndItsLinksLeaveOnlyAsWebLinks) {
    const auto folder = dir_ / "Build Tree" / "Legal Pages";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(testsupport::BuildDir() / "copyrights" / "index.html", folder / "Index.html");
    const std::wstring pagePath = Utf8ToWide((folder / "Index.html").string());
    std::string shown, afterLinks;
    WithDialog([&] { ShowAbout(Mgr(), pagePath, MainWindow()); },
               [&] {
                   SelectTab(2);
                   const win::HWND host = win::GetDlgItem(win::HandleOf(ModalDialog()), kIdcAboutPage);
                   QTextBrowser* browser = HtmlView::GetBrowser(host);
                   ASSERT_NE(browser, nullptr);
                   shown = browser->toPlainText().toStdString();
                   // Switching away and back keeps the one view.
                   SelectTab(0);
                   SelectTab(2);
                   EXPECT_EQ(HtmlView::GetBrowser(host), browser);
                   // An in-page anchor first, then web and mail links, then file and res links;
                   // none of them may replace the shown page.
                   HtmlView::FollowLink(host, L"#top");
                   HtmlView::FollowLink(host, L"https://www.gnu.org/licenses/GPL-2.0");
                   HtmlView::FollowLink(host, L"mailto:Legal@Example.org");
                   HtmlView::FollowLink(host, L"file:///etc/hostname");
                   HtmlView::FollowLink(host, L"RES://ieframe.dll/navcancl.htm");
                   afterLinks = browser->toPlainText().toStdString();
               });
    EXPECT_NE(shown.find("Quillet uses the work of others"), std::string::npos);
    EXPECT_EQ(afterLinks, shown);
    // Opened as they stand, case kept; file and res links go nowhere.
    EXPECT_EQ(opened_,
              (std::vector<std::string>{"https://www.gnu.org/licenses/GPL-2.0", "mailto:Legal@Example.org"}));
}

TEST_F(AboutOptionsTest, TheCustomLinkShowsItsNameAsTextAndOpensOnlyWhenBothAreSet) {
    struct Case {
        const wchar_t* name;
        const wchar_t* link;
        const char* shownText;
        std::vector<std::string> opened;
    };
    // Markup in the name is shown as literal text; a name with no link, or a link with no name,
    // shows nothing and opens nothing.
    const std::vector<Case> cases = {
        {L"<b>Tom & Jerry</a>",
         L"https://example.org/Custom?A=B",
         "<b>Tom & Jerry</a>",
         {"https://example.org/Custom?A=B"}},
        {L"Only a name", L"", "", {}},
        {L"", L"https://example.org/only-link", "", {}},
    };
    for (const Case& c : cases) {
        opened_.clear();
        std::string shown;
        WithDialog(
            [&] {
                auto settings = Service<IKoProgramSettings>();
                settings->SetString(L"custom_name", c.name);
                settings->SetString(L"custom_link", c.link);
                ShowAbout(Mgr(), kAboutPageFile, MainWindow());
            },
            [&] {
                QLabel* link = Control<QLabel>(kIdcAboutCustomLink);
                ASSERT_NE(link, nullptr);
                QTextDocument doc;
                doc.setHtml(link->text());
                shown = doc.toPlainText().toStdString();
                // What a click on the link does.
                win::NMHDR click{win::HandleOf(link), kIdcAboutCustomLink, win::NM_CLICK};
                win::Send(win::HandleOf(ModalDialog()), win::WM_NOTIFY, kIdcAboutCustomLink,
                          reinterpret_cast<win::LPARAM>(&click));
                win::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
            });
        EXPECT_EQ(shown, c.shownText) << WideToUtf8(c.name);
        EXPECT_EQ(opened_, c.opened) << WideToUtf8(c.name);
    }
}

TEST_F(AboutOptionsTest, OptionsStoresWhatChangedOnOkAndNothingOnCancel) {
    // Cancel first, then OK, each starting from the same preset settings.
    for (const bool ok : {false, true}) {
        QSize size, expected;
        QRect general, after;
        std::string playText;
        bool glassEnabled = true;
        WithDialog(
            [&] {
                auto settings = Service<IKoProgramSettings>();
                // Show log on, open folder off, play off, and automatic update checks off.
                settings->SetInt(kKeyAtFinishShowLog, 1);
                settings->SetInt(kKeyAtFinishOpenFolder, 0);
                settings->SetInt(kKeyAtFinishPlayInDzr, 0);
                Service<IKoCheckForUpdate>()->SetAutoCheck(false);
                win::SendCommand(HostWindow(), kCmdOptions);
            },
            [&] {
                QWidget* dialog = ModalDialog();
                size = dialog->size();
                // Options must be 226 by 147 dialog units, with its two group boxes at the unit
                // rectangles checked below.
                expected = Pixels(dialog, QRect(0, 0, 226, 147)).size();
                const auto boxes = dialog->findChildren<QGroupBox*>();
                if (boxes.size() == 2) {
                    general = boxes[0]->geometry();
                    after = boxes[1]->geometry();
                }
                EXPECT_EQ(general, Pixels(dialog, QRect(7, 7, 212, 55)));
                EXPECT_EQ(after, Pixels(dialog, QRect(7, 66, 212, 53)));
                playText = Control<QAbstractButton>(kIdcOptionsPlayOutput)->text().toStdString();
                glassEnabled = Control<QWidget>(kIdcOptionsGlass)->isEnabled();
                EXPECT_TRUE(Control<QAbstractButton>(kIdcOptionsShowLog)->isChecked());
                EXPECT_FALSE(Control<QAbstractButton>(kIdcOptionsOpenFolder)->isChecked());
                // Each click flips a box: show log goes off, open folder and the automatic check
                // go on; only OK may store that.
                Control<QAbstractButton>(kIdcOptionsShowLog)->click();
                Control<QAbstractButton>(kIdcOptionsOpenFolder)->click();
                Control<QAbstractButton>(kIdcOptionsAutoUpdate)->click();
                Control<QPushButton>(ok ? win::IDOK : win::IDCANCEL)->click();
            });
        EXPECT_EQ(size, expected);
        // The companion player's name comes from the companion-programs service.
        std::wstring player;
        int32_t category = 0;
        // The program run has ended, so services are registered again before they are queried.
        Register(kNativeSkin);
        ASSERT_TRUE(Service<IKoOurProducts>()->FindProduct("DZR", player, &category));
        EXPECT_EQ(playText, "Listen output files with " + WideToUtf8(player));
        EXPECT_FALSE(glassEnabled);
        Register(kNativeSkin);
        auto settings = Service<IKoProgramSettings>();
        // On OK the two flipped boxes and the update check are stored flipped; on Cancel all keep
        // the preset values, and the untouched play setting stays 0 either way.
        EXPECT_EQ(settings->GetInt(kKeyAtFinishShowLog, -1), ok ? 0 : 1) << ok;
        EXPECT_EQ(settings->GetInt(kKeyAtFinishOpenFolder, -1), ok ? 1 : 0) << ok;
        EXPECT_EQ(settings->GetInt(kKeyAtFinishPlayInDzr, -1), 0) << ok;
        EXPECT_EQ(Service<IKoCheckForUpdate>()->GetAutoCheck(), ok) << ok;
    }
}

TEST_F(AboutOptionsTest, AChangedGlassLookEndsOptionsWithFourAndAChangeUndoneWithOne) {
    struct Case {
        int clicks;
        int result;
        int stored;
    };
    // Glass starts checked from the preset 1. No click ends with 1 and stores 1; one click turns
    // glass off, stores 0 and ends with kOptionsGlassChanged; two clicks undo the change, so the
    // result is 1 and 1 stays stored.
    for (const Case c : {Case{0, 1, 1}, Case{1, kOptionsGlassChanged, 0}, Case{2, 1, 1}}) {
        int result = 0;
        WithDialog(
            [&] {
                Service<IKoProgramSettings>()->SetInt(kKeyUseAero, 1);
                COptionsDlg options(Mgr(), false, true);
                result = options.DoModal(MainWindow());
            },
            [&] {
                EXPECT_TRUE(Control<QAbstractButton>(kIdcOptionsGlass)->isChecked());
                EXPECT_FALSE(Control<QWidget>(kIdcOptionsTaskbar)->isEnabled());
                for (int i = 0; i < c.clicks; ++i) Control<QAbstractButton>(kIdcOptionsGlass)->click();
                Control<QPushButton>(win::IDOK)->click();
            });
        EXPECT_EQ(result, c.result) << c.clicks;
        Register(kNativeSkin);
        EXPECT_EQ(Service<IKoProgramSettings>()->GetInt(kKeyUseAero, 1), c.stored) << c.clicks;
    }
}

}  // namespace
