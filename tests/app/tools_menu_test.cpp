// The Tools menu as the program builds it at start-up: the Language submenu, the maker's other
// programs and the menu's own items in that order; switching the language from it (at once,
// or after a restart question when the language service does not switch on the fly); and a
// product item starting the installed program or naming the one that is missing, in the chosen
// language.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base_program_stuff.h"
#include "core/language.h"
#include "core/our_products.h"
#include "core/utilities.h"
#include "platform/registry.h"
#include "platform/window/menu.h"
#include "platform/window/message_box.h"
#include "resources/resource_ids.h"
#include "shell/not_installed_dlg.h"
#include "shell/our_products.h"
#include "shell/tools_menu.h"
#include "tests/app/program_run.h"
#include "ui/window_binding.h"

namespace {

using programtest::ProgramRun;
using programtest::WaitFor;

QMenu* ToolsMenu(win::HWND main) {
    auto* menuBar = qobject_cast<QMenuBar*>(win::WidgetOf(win::GetDlgItem(main, kIdwFirstBand + 1)));
    if (!menuBar || menuBar->actions().empty()) return nullptr;
    return menuBar->actions()[0]->menu();
}

// "id text" per item (the text as it shows), "> title" per submenu, "-" per separator.
std::vector<std::string> Shown(const QMenu* menu) {
    std::vector<std::string> items;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator())
            items.push_back("-");
        else if (action->menu())
            items.push_back("> " + action->text().toStdString());
        else
            items.push_back(std::to_string(action->property(win::kCommandIdProperty).toInt()) + " " +
                            action->iconText().toStdString());
    }
    return items;
}

// The checked item of a popup after it opened (the radio marks are applied then).
std::string CheckedAfterOpening(QMenu* popup) {
    emit popup->aboutToShow();
    for (const QAction* action : popup->actions())
        if (action->isChecked()) return action->text().toStdString();
    return {};
}

// Runs `act` on the first visible top-level widget of type T once it shows (inside whatever
// modal loop shows it); false from `Shown()` until then.
template <class T>
class WhenShown {
public:
    explicit WhenShown(std::function<void(T&)> act) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this, act] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* shown = dynamic_cast<T*>(w); shown && w->isVisible()) {
                    timer_.stop();
                    done_ = true;
                    act(*shown);
                    return;
                }
        });
        timer_.start();
    }
    bool Done() const { return done_; }

private:
    QTimer timer_;
    bool done_ = false;
};

// Waits for what no message announces (a file another process writes): a timer wakes the loop.
bool WaitPolling(const std::function<bool()>& condition) {
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [] {});
    tick.start(20);
    return WaitFor(condition);
}

class ToolsMenuTest : public ProgramRun {
protected:
    ~ToolsMenuTest() override { win::SetMessageBoxHook({}); }

    // The companion player installed as its installer leaves it; running it writes the folder
    // it was started in to `started_`.
    void InstallCompanion() {
        const auto folder = dir_ / "opt" / "Dazzler";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "dazzler") << "#!/bin/sh\npwd > '" << started_.string() << ".part'\nmv '"
                                          << started_.string() << ".part' '" << started_.string() << "'\n";
        std::filesystem::permissions(folder / "dazzler", std::filesystem::perms::owner_all);
        ASSERT_TRUE(platform::RegSetValue(platform::Hive::CurrentUser, L"Software\\Brenmoor\\Dazzler", L"",
                                          platform::RegString(folder.wstring())));
        ASSERT_TRUE(platform::RegSetValue(platform::Hive::CurrentUser, L"Software\\Brenmoor\\Dazzler",
                                          L"program_exe_name", platform::RegString(L"dazzler")));
    }

    std::filesystem::path started_ = dir_ / "started";
};

TEST_F(ToolsMenuTest, ListsTheLanguagesThenTheProductsThenItsOwnItems) {
    Register(L"quillet --native-skin");
    Run(L"quillet --native-skin", [this] {
        QMenu* tools = ToolsMenu(MainWindow());
        ASSERT_NE(tools, nullptr);
        EXPECT_EQ(Shown(tools), (std::vector<std::string>{"> Language", "-", "33101 Dazzler", "33102 Tagrow",
                                                          "33103 Rip & Burn", "33104 Vidquill", "33105 Recbird",
                                                          "33106 Slicer", "-", "32789 Log", "32790 Options"}));
        QMenu* languages = tools->actions()[0]->menu();
        ASSERT_NE(languages, nullptr);
        EXPECT_EQ(Shown(languages), (std::vector<std::string>{"32791 Deutsch", "32792 English"}));
        EXPECT_EQ(CheckedAfterOpening(languages), "English");
    });
}

TEST_F(ToolsMenuTest, ChoosingALanguageRemakesTheMenuAndTheMainWindowInItInTheSamePlace) {
    Register(L"quillet --native-skin");
    Run(L"quillet --native-skin", [this] {
        const win::HWND before = MainWindow();
        const QRect place = win::WidgetOf(before)->geometry();
        ASSERT_TRUE(win::ChooseMenuItem(*ToolsMenu(before), kCmdFirstLanguage));
        ASSERT_TRUE(WaitFor([&] { return MainWindow() && MainWindow() != before; }));
        EXPECT_EQ(win::WidgetOf(MainWindow())->geometry(), place);
        QMenu* tools = ToolsMenu(MainWindow());
        ASSERT_NE(tools, nullptr);
        EXPECT_EQ(tools->title().toStdString(), "Extras");
        EXPECT_EQ(Shown(tools), (std::vector<std::string>{"> Sprache", "-", "33101 Dazzler", "33102 Tagrow",
                                                          "33103 Rip & Burn", "33104 Vidquill", "33105 Recbird",
                                                          "33106 Slicer", "-", "32789 Protokoll", "32790 Optionen"}));
        EXPECT_EQ(CheckedAfterOpening(tools->actions()[0]->menu()), "Deutsch");
        EXPECT_EQ(Service<IKoMultiLanguage>()->GetCurrentLanguage().code, L"de");

        // The active language again changes nothing.
        const win::HWND german = MainWindow();
        ASSERT_TRUE(win::ChooseMenuItem(*tools, kCmdFirstLanguage));
        bool handled = false;
        win::PostCall([&] { handled = true; });  // runs after the command
        ASSERT_TRUE(WaitFor([&] { return handled; }));
        EXPECT_EQ(MainWindow(), german);
        EXPECT_EQ(CheckedAfterOpening(tools->actions()[0]->menu()), "Deutsch");
    });
}

TEST_F(ToolsMenuTest, WithoutSwitchingOnTheFlyTheChoiceWaitsForARestartTheUserMayRefuse) {
    Register(L"quillet --native-skin");
    Mgr().GetInitParam("KoMultiLanguage")->SetInt("onfly", 0);
    std::vector<std::wstring> questions;
    int answer = win::IDNO;
    win::SetMessageBoxHook([&](QMessageBox& box) {
        questions.push_back(box.text().toStdWString());
        for (QAbstractButton* button : box.buttons())
            if (win::MessageBoxButtonId(button) == answer) button->click();
    });
    Run(L"quillet --native-skin", [&] {
        const win::HWND main = MainWindow();
        ASSERT_TRUE(win::ChooseMenuItem(*ToolsMenu(main), kCmdFirstLanguage));
        ASSERT_TRUE(WaitFor([&] { return questions.size() == 1; }));
        // In the language of today, then in the chosen one.
        EXPECT_EQ(questions[0], kTextRestartForLanguage.english + std::wstring(L"\n\n") +
                                    L"Die neue Sprache gilt nach einem Neustart des Programms. "
                                    L"Jetzt neu starten?");
        EXPECT_EQ(MainWindow(), main) << "no switch";
        EXPECT_EQ(ToolsMenu(main)->title().toStdString(), "Tools");
        EXPECT_EQ(Service<IKoMultiLanguage>()->FindCurrentLanguage().code, L"de") << "stored for the next start";
        EXPECT_FALSE(Service<IKoBaseProgramStuff>()->IsRestartRequested());

        // Yes closes the program to start it again.
        answer = win::IDYES;
        ASSERT_TRUE(win::ChooseMenuItem(*ToolsMenu(main), kCmdFirstLanguage));
        ASSERT_TRUE(WaitFor([&] { return Service<IKoBaseProgramStuff>()->IsRestartRequested(); }));
        // (A test does not start itself again.)
        Service<IKoBaseProgramStuff>()->SetRestartRequested(false);
        EXPECT_TRUE(WaitFor([&] { return !win::IsWindow(main); })) << "the program closes";
    });
    EXPECT_EQ(questions.size(), 2u);
}

// The name a "not installed" dialog shows; it is closed with Escape.
std::string NameAndClose(CNotInstalledDlg& dialog) {
    auto* name = static_cast<QLabel*>(win::WidgetOf(win::GetDlgItem(win::HandleOf(&dialog), kIdcNotInstalledName)));
    const std::string text = name ? name->text().toStdString() : std::string();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &press);
    return text;
}

TEST_F(ToolsMenuTest, AnInstalledProductStartsInItsFolderAMissingOneIsNamed) {
    InstallCompanion();
    Register(L"quillet --native-skin");
    Run(L"quillet --native-skin", [this] {
        ASSERT_TRUE(win::ChooseMenuItem(*ToolsMenu(MainWindow()), kCmdFirstProduct));
        ASSERT_TRUE(WaitPolling([&] { return std::filesystem::exists(started_); }));
        EXPECT_EQ(testsupport::ReadAll(started_), (dir_ / "opt" / "Dazzler").string() + "\n");

        std::string named;
        WhenShown<CNotInstalledDlg> dialog([&](CNotInstalledDlg& d) { named = NameAndClose(d); });
        ASSERT_TRUE(win::ChooseMenuItem(*ToolsMenu(MainWindow()), kCmdFirstProduct + 2));
        ASSERT_TRUE(WaitFor([&] { return dialog.Done(); }));
        EXPECT_EQ(named, "Rip & Burn");
    });
}

// What a "not installed" dialog shows, by control (the link's label as it reads), each text with
// whether it shows whole in its control; the dialog is closed with Escape.
std::map<std::string, std::pair<std::string, bool>> TextsAndClose(CNotInstalledDlg& dialog) {
    std::map<std::string, std::pair<std::string, bool>> texts;
    texts["caption"] = {dialog.windowTitle().toStdString(), true};
    int n = 0;
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
        const std::string key = widget->metaObject()->className() + std::string(" ") + std::to_string(n++);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            QTextDocument shown;
            shown.setHtml(label->text());
            const QString text = label->textFormat() == Qt::PlainText ? label->text() : shown.toPlainText();
            const int width = QFontMetrics(label->font()).horizontalAdvance(text);
            texts[key] = {text.toStdString(), label->wordWrap() || width <= label->contentsRect().width()};
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            texts[key] = {button->text().toStdString(), button->sizeHint().width() <= button->width()};
        }
    }
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &press);
    return texts;
}

// The box of a missing product speaks the chosen language: under German it holds no English text
// but the names (the program's and the product's), and each German text shows whole.
TEST_F(ToolsMenuTest, TheBoxOfAMissingProductSpeaksTheChosenLanguage) {
    Register(L"quillet --native-skin");
    Run(L"quillet --native-skin", [this] {
        std::map<std::string, std::pair<std::string, bool>> english, german;
        {
            WhenShown<CNotInstalledDlg> dialog([&](CNotInstalledDlg& d) { english = TextsAndClose(d); });
            ASSERT_TRUE(win::ChooseMenuItem(*ToolsMenu(MainWindow()), kCmdFirstProduct));
            ASSERT_TRUE(WaitFor([&] { return dialog.Done(); }));
        }
        ChooseLanguage(L"de");
        {
            WhenShown<CNotInstalledDlg> dialog([&](CNotInstalledDlg& d) { german = TextsAndClose(d); });
            ASSERT_TRUE(win::ChooseMenuItem(*ToolsMenu(MainWindow()), kCmdFirstProduct));
            ASSERT_TRUE(WaitFor([&] { return dialog.Done(); }));
        }
        std::vector<std::string> englishTexts, germanTexts;
        for (const auto& [key, text] : english) englishTexts.push_back(text.first);
        for (const auto& [key, text] : german) {
            germanTexts.push_back(text.first);
            EXPECT_TRUE(text.second) << "\"" << text.first << "\" does not show whole";
        }
        std::sort(englishTexts.begin(), englishTexts.end());
        std::sort(germanTexts.begin(), germanTexts.end());
        EXPECT_EQ(englishTexts, (std::vector<std::string>{
                                    "Dazzler", "Download Now", "Learn more",
                                    "Program is not installed. Download and install it now!", "Quillet"}));
        EXPECT_EQ(germanTexts, (std::vector<std::string>{
                                   "Dazzler", "Herunterladen", "Mehr erfahren",
                                   "Nicht installiert. Jetzt herunterladen und installieren!", "Quillet"}));
    });
}

// The maker's catalogue without one of its products.
class CatalogueWithout : public KoOurProducts {
public:
    CatalogueWithout(IKoQueryInterface& mgr, std::string missing) : KoOurProducts(mgr), missing_(std::move(missing)) {}
    bool FindProduct(const std::string& code, std::wstring& name, int32_t* category) override {
        return code != missing_ && KoOurProducts::FindProduct(code, name, category);
    }

private:
    std::string missing_;
};

TEST_F(ToolsMenuTest, AProductTheCatalogueLacksLeavesEveryOtherOnItsOwnCommand) {
    std::shared_ptr<IKoOurProducts> catalogue;  // the registry holds it weakly
    Register(L"quillet --native-skin", [&](KoProgramMgr& mgr) {
        catalogue = std::make_shared<CatalogueWithout>(mgr, "TGR");
        KoRegisterObject<IKoOurProducts>(mgr, catalogue, {});
    });
    Run(L"quillet --native-skin", [this] {
        QMenu* tools = ToolsMenu(MainWindow());
        ASSERT_NE(tools, nullptr);
        EXPECT_EQ(Shown(tools), (std::vector<std::string>{"> Language", "-", "33101 Dazzler", "33103 Rip & Burn",
                                                          "33104 Vidquill", "33105 Recbird", "33106 Slicer", "-",
                                                          "32789 Log", "32790 Options"}));
        std::string named;
        WhenShown<CNotInstalledDlg> dialog([&](CNotInstalledDlg& d) { named = NameAndClose(d); });
        ASSERT_TRUE(win::ChooseMenuItem(*tools, kCmdFirstProduct + 2));
        ASSERT_TRUE(WaitFor([&] { return dialog.Done(); }));
        EXPECT_EQ(named, "Rip & Burn") << "the item's own product, not the next one";
    });
}

}  // namespace
