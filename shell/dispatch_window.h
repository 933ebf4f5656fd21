// The dispatch window: the hidden window the whole user interface hangs on. It is the host
// window of the program (the owner of dialogs and message boxes, the target of commands that
// panels post), holds the application menu, runs the start-up of the user interface from a
// message it posts to itself on creation, makes and adopts the main window, and decides
// whether and when the program closes.
//
// Messages:
//   0x815C  posted to itself on WM_CREATE: run the start-up (the first message it handles)
//   0x8159  sent to the main window (wParam: address of the close-pending flag, lParam: the
//           main window): may the program close? 0 = yes. A window that wants the close to
//           wait sets the flag and answers non-zero; when its operation ends it sends 0x8159
//           (0, 0) to the dispatch window, which resumes the close (answer 1). Any window may
//           send (0, 1) when a long operation begins; that changes nothing.
//   WM_ENDSESSION (wParam 1), posted when the program is asked to end from outside (SIGTERM,
//           SIGINT): the main window is told (its batch is cancelled), every modal loop ends,
//           and once they have returned the program closes without asking.
// The adopted main window is subclassed (message map 1): its close box, ID_APP_EXIT and
// IDCLOSE close the program, and its placement is kept under "MainWindow".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "core/base_logic.h"
#include "core/program_mgr.h"
#include "platform/window/menu.h"
#include "platform/window/window.h"
#include "resources/resource_ids.h"
#include "shell/tools_menu.h"
#include "ui/window_binding.h"

class CLogDlg;
class FinishAction;
class IKoUiMgr;
class KoCommandStates;
class KoUiUpdateMap;

inline constexpr win::UINT kKoMsgStartup = 0x815C;
inline constexpr int kKoIdAppAbout = kCmdAbout;
inline constexpr int kKoIdAppExit = kCmdAppExit;
inline constexpr int kKoIdShowLog = kCmdShowLog;
inline constexpr int kKoIdMainDialog = kIddMain;
inline constexpr int kKoResourceMenu = kIdrMainMenu;
inline constexpr wchar_t kKoMainWindowPlacement[] = L"MainWindow";

class CDispatchWindowBase {
public:
    explicit CDispatchWindowBase(IKoQueryInterface& mgr);
    virtual ~CDispatchWindowBase();
    CDispatchWindowBase(const CDispatchWindowBase&) = delete;
    CDispatchWindowBase& operator=(const CDispatchWindowBase&) = delete;

    // Map 0: the dispatch window's own messages; map 1: the adopted main window's.
    virtual bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                      win::LRESULT& result, uint32_t mapId);
    virtual void OnFinalMessage(win::HWND) {}
    virtual std::wstring GetTitle() const;

    // Creates the hidden window; null on failure.
    win::HWND Create();
    win::HWND GetHandle() const { return window_; }
    win::HWND GetMainWindow() const { return mainWindow_; }
    // The application menu (menu 101 in the current language).
    win::Menu& GetMenu() { return *menu_; }
    // Loads menu 101 from the current language anew and makes it the window's menu.
    void LoadMenu();
    // The point the main window last moved to (the hidden window stands there).
    std::pair<int, int> GetPosition() const { return position_; }

    // The close request: asks the main window, stops playback, destroys the windows, ends the loop.
    void CloseProgram();
    // The close request from outside (WM_ENDSESSION, as SIGTERM, SIGINT and SIGHUP send it): a running
    // batch is cancelled, every modal window ends, then the program closes without asking.
    void EndSession();
    // Makes the main window (and its logic) anew, keeping its placement.
    void RecreateWindows();

protected:
    virtual void OnStartup() = 0;
    virtual void OnClose() {}
    // The logic of a new main window.
    virtual std::shared_ptr<KoBaseLogic> MakeMainLogic() = 0;
    // The windows the host owns besides the main window: made anew before each main window,
    // and destroyed with the host window.
    virtual void RecreateOwnedWindows() {}
    virtual void DestroyOwnedWindows() {}
    // An application command from the menu or a button (code 0); true when it was handled.
    virtual bool OnAppCommand(int id) { return false; }
    // The fixed commands: About, Check for Updates, Online Help, Options and Log (any code);
    // true when it was handled.
    virtual bool OnFixedCommand(int id) { return false; }

    IKoQueryInterface& Mgr() const { return mgr_; }

private:
    bool ProcessMap0(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                     win::LRESULT& result);
    bool ProcessMap1(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                     win::LRESULT& result);
    void OnCreate(win::HWND window);
    void OnDestroy();
    void OnStartupMessage();
    win::LRESULT OnCloseResume(win::LPARAM lParam);
    void CreateMainLogic();
    void CreateMainWindow();
    void AdoptMainWindow(win::HWND window);
    void DestroyMainWindow();
    void SaveMainPlacement();

    IKoQueryInterface& mgr_;
    win::HWND window_ = nullptr;
    std::shared_ptr<KoBaseLogic> mainLogic_;
    win::HWND mainWindow_ = nullptr;
    std::unique_ptr<win::ScopedHandler> mainSubclass_;
    std::wstring placementKey_;
    int32_t closePending_ = 0;
    bool endingSession_ = false;
    bool closed_ = false;
    std::unique_ptr<win::Menu> menu_;
    std::pair<int, int> position_{0, 0};
};

// The main window of the program for a logic: the skins service's window, else the built-in
// main dialog created modeless over the owner. Null without a logic or a skins service.
win::HWND CreateMainDialog(KoBaseLogic* logic, win::HWND owner, IKoUiMgr* ui);

// What the start-up of a dispatch window is given; empty members take the program's own.
struct KoDispatchSetup {
    // The command line as one text (default: the process's own).
    std::wstring commandLine;
    bool useCommandLine = false;
    // Makes the main window's logic (default: the program's main logic).
    std::function<std::shared_ptr<KoBaseLogic>()> mainLogicFactory;
};

class CDispatchWindow : public CDispatchWindowBase {
public:
    CDispatchWindow(IKoQueryInterface& mgr, KoDispatchSetup setup);
    ~CDispatchWindow() override;
    CDispatchWindow(const CDispatchWindow&) = delete;
    CDispatchWindow& operator=(const CDispatchWindow&) = delete;

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result, uint32_t mapId) override;

    // The Tools menu's products and languages.
    CDispatchTools& GetTools() { return tools_; }
    CDispatchLanguage& GetLanguage() { return language_; }

    // The files named after "--convert-files" at start-up.
    const std::vector<std::wstring>& GetCommandLineFiles() const { return files_; }
    // The log window (its window is made on the first "Log" command).
    CLogDlg& GetLog() { return *log_; }
    // The "Log" command: makes the log window when it does not exist yet, shows and activates it.
    void ShowLog();
    // After a switch of the interface language: the menu and the windows anew, in the new language.
    void OnLanguageChanged();

protected:
    void OnStartup() override;
    void OnClose() override;
    std::shared_ptr<KoBaseLogic> MakeMainLogic() override;
    bool OnAppCommand(int id) override;
    bool OnFixedCommand(int id) override;
    void RecreateOwnedWindows() override;
    void DestroyOwnedWindows() override;

private:
    KoDispatchSetup setup_;
    CDispatchTools tools_;
    CDispatchLanguage language_;
    std::unique_ptr<KoUiUpdateMap> commands_;
    // The commands' states, following the services (made at start-up, before the main window).
    std::unique_ptr<KoCommandStates> states_;
    std::shared_ptr<CLogDlg> log_;
    boost::signals2::scoped_connection languageChanged_;
    std::vector<std::wstring> files_;
    // The actions at the end of a batch (its show-log request comes back as a command).
    std::shared_ptr<FinishAction> finishAction_;
    boost::signals2::scoped_connection batchFinished_;
};

// Makes Qt's own texts and formats (file pickers, message box buttons, text fields' menus, dates)
// follow the program's current language; the dispatch window does so at its creation and at
// every language switch.
void KoApplyToolkitLanguage(IKoQueryInterface& mgr);
// Gives the program's windows its icon and tells Qt the desktop entry's name.
void KoApplyProgramIdentity(IKoQueryInterface& mgr);

// Makes the dispatch window; empty when its window cannot be created. Without a manager
// argument the process-wide one (GlobalProgramMgr) serves.
std::shared_ptr<CDispatchWindow> CreateDispatchWindow();
std::shared_ptr<CDispatchWindow> CreateDispatchWindow(IKoQueryInterface& mgr);
std::shared_ptr<CDispatchWindow> CreateDispatchWindow(IKoQueryInterface& mgr, KoDispatchSetup setup);
