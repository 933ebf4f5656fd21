// Runs the program in the test's own process as main does: the start-up hooks, the
// registration of every service and the run of the message loop, in scratch settings, data
// and runtime folders, with the language packs of the build. The test's steps run inside the
// loop once the main window stands; then the program is closed as a user would.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>

#include "app/program_entry.h"
#include "core/base_program_stuff.h"
#include "core/language.h"
#include "core/program_mgr.h"
#include "core/utilities.h"
#include "platform/window/menu.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "resources/resource_ids.h"
#include "shell/tools_menu.h"
#include "tests/support/test_support.h"
#include "ui/dialog_template.h"

namespace programtest {

using namespace std::chrono_literals;

class ProgramRun : public ::testing::Test {
protected:
    ProgramRun() {
        std::filesystem::create_directories(dir_ / "runtime");
        std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    }

    // A fresh program manager with every service registered for the command line; `first`
    // may register stand-ins before the program does (the program's own then stand back).
    void Register(const std::wstring& commandLine, const std::function<void(KoProgramMgr&)>& first = {}) {
        mgr_ = std::make_unique<KoProgramMgr>();
        if (first) first(*mgr_);
        InstallProgramHooks();
        RegisterProgramInterfaces(*mgr_, nullptr, commandLine);
        mgr_->GetInitParam("KoMultiLanguage")
            ->SetString("dll_dir", Utf8ToWide((testsupport::BuildDir() / "lang").string()));
    }

    // Registers the program as a user starts it, without a skin switch on the command line:
    // the skins of the build stand beside it and the default skin is in force.
    void RegisterWithSkins(const std::wstring& commandLine) {
        Register(commandLine);
        mgr_->GetInitParam("KoUiMgr")->SetString("ProgramFolder",
                                                 Utf8ToWide(testsupport::BuildDir().string()));
    }

    IKoQueryInterface& Mgr() { return *mgr_; }

    template <class Iface>
    std::shared_ptr<Iface> Service() {
        return KoInterfaceRef<Iface>(*mgr_).Get();
    }

    win::HWND MainWindow() { return Service<IKoBaseProgramStuff>()->GetMainWindow(); }
    win::HWND HostWindow() { return Service<IKoBaseProgramStuff>()->GetHostWindow(); }

    // Clicks a row of the settings list as a user does (0 Destination, 1 Existing Files, 2 Filename
    // Template, 3 Quality): its dialog opens.
    void ClickSettingsRow(int row) {
        const win::HWND panel = win::GetParent(win::GetDlgItem(MainWindow(), kIdcTrackList));
        auto* list = qobject_cast<QTreeView*>(win::WidgetOf(win::GetDlgItem(panel, kIdcSettingsList)));
        ASSERT_NE(list, nullptr);
        const QRect rect = list->visualRect(list->model()->index(row, 1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }

    // Shows the log window by its command; null when it did not show within 10 s.
    QWidget* ShowLogWindow() {
        win::PostCommand(HostWindow(), kCmdShowLog);
        QWidget* log = nullptr;
        win::PumpUntil(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible() && win::GetDlgItem(win::HandleOf(w), kIdcLogEdit)) log = w;
                return log != nullptr;
            },
            10s);
        return log;
    }

    // Chooses Tools > Language > the language with the code, as a user does, and waits until
    // the main window is made anew in it.
    void ChooseLanguage(const std::wstring& code) {
        const win::HWND before = MainWindow();
        auto* menuBar = qobject_cast<QMenuBar*>(win::WidgetOf(win::GetDlgItem(before, kIdwFirstBand + 1)));
        ASSERT_NE(menuBar, nullptr);
        ASSERT_FALSE(menuBar->actions().empty());
        const LanguageList languages = Service<IKoMultiLanguage>()->GetLanguages();
        size_t index = 0;
        while (index < languages.size() && languages[index].code != code) ++index;
        ASSERT_LT(index, languages.size()) << "no language " << WideToUtf8(code);
        ASSERT_TRUE(
            win::ChooseMenuItem(*menuBar->actions()[0]->menu(), kCmdFirstLanguage + static_cast<int>(index)));
        ASSERT_TRUE(win::PumpUntil([&] { return MainWindow() && MainWindow() != before; }, 10s));
        ASSERT_EQ(Service<IKoMultiLanguage>()->GetCurrentLanguage().code, code);
    }

    // Runs the program (registered already) until `steps` have run inside its loop and the
    // host window has closed it; returns the run's result. The steps start once the main
    // window stands.
    int Run(const std::wstring& commandLine, std::function<void()> steps) {
        win::PostCall([this, steps] {
            const bool up = win::PumpUntil([this] { return MainWindow() != nullptr; }, 20s);
            EXPECT_TRUE(up) << "the main window did not come up; host " << HostWindow();
            if (up) steps();
            if (win::HWND host = HostWindow()) win::Post(host, win::WM_CLOSE);
        });
        const int result = RunApplication(*mgr_, commandLine);
        // The services go as they do when main ends.
        mgr_.reset();
        return result;
    }

    testsupport::ScratchDir dir_;
    testsupport::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    testsupport::ScopedEnv system_{"XDG_CONFIG_DIRS", (dir_ / "etc").string()};
    testsupport::ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    testsupport::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "runtime").string()};
    testsupport::ScopedEnv music_{"XDG_MUSIC_DIR", (dir_ / "music").string()};
    // Never the user's session bus: a test that wants one brings its own (tests/support/private_bus.h).
    testsupport::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent/bus")};
    std::unique_ptr<KoProgramMgr> mgr_;
};

// Runs the loop until the condition holds; false after 10 s.
inline bool WaitFor(const std::function<bool()>& condition) {
    return win::PumpUntil(condition, 10s);
}

// Runs `inside` on the modal dialog that `open` brings up, then closes it; false when none came
// within 10 s.
inline bool InModal(const std::function<void()>& open, const std::function<void(QWidget&)>& inside) {
    bool ran = false;
    auto* poll = new QTimer();
    int tries = 0;
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) {
            if (++tries > 1000) poll->deleteLater();
            return;
        }
        poll->stop();
        poll->deleteLater();
        ran = true;
        inside(*dialog);
        dialog->close();
    });
    poll->start(10);
    open();
    EXPECT_TRUE(WaitFor([&] { return ran && !QApplication::activeModalWidget(); }));
    return ran;
}

// Shows each page of the About box in turn and hands it to `check` with the page's name.
inline void EachAboutTab(QWidget& about, const std::function<void(const std::string& page)>& check) {
    QTabBar* tabs = KoTabBarOf(win::GetDlgItem(win::HandleOf(&about), kIdcAboutTabs));
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        // The page's controls are shown from the tab's notification.
        win::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
        check(tabs->tabText(i).toStdString());
    }
}

// Opens a list's context menu as a right click would and hands the menu to `inside` while it
// shows; the menu closes afterwards unless `inside` chose an item.
inline void WithContextMenu(QAbstractItemView* list, const std::function<void(QMenu&)>& inside) {
    bool shown = false;
    win::SetPopupMenuHook([&](QMenu& menu) {
        shown = true;
        inside(menu);
        if (menu.isVisible()) menu.hide();
    });
    QWidget* viewport = list->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), viewport->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(viewport, &event);
    win::SetPopupMenuHook({});
    EXPECT_TRUE(shown);
}

// Presses the button of the command on the main window's toolbar with the mouse, once it is enabled.
inline void PressToolbarButton(win::HWND mainWindow, int command) {
    auto* toolbar = qobject_cast<QToolBar*>(win::WidgetOf(win::GetDlgItem(mainWindow, kIdwFirstBand)));
    ASSERT_NE(toolbar, nullptr);
    QAction* button = nullptr;
    for (QAction* a : toolbar->actions())
        if (a->property(win::kCommandIdProperty).toInt() == command) button = a;
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(WaitFor([&] { return button->isEnabled(); }));
    QTest::mouseClick(toolbar->widgetForAction(button), Qt::LeftButton);
}

// The widgets that have the keyboard after each of `count` presses of Tab in the window, then
// after each of `count` presses of Shift+Tab.
struct TabRound {
    std::vector<QWidget*> forth, back;
};
inline TabRound PressTabRound(QWindow* window, size_t count) {
    TabRound round;
    for (size_t i = 0; i < count; ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        round.forth.push_back(QApplication::focusWidget());
    }
    for (size_t i = 0; i < count; ++i) {
        QTest::keyClick(window, Qt::Key_Tab, Qt::ShiftModifier);
        round.back.push_back(QApplication::focusWidget());
    }
    return round;
}

}  // namespace programtest
