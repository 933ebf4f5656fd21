#include "shell/dispatch_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "core/base_program_stuff.h"
#include "core/check_for_update.h"
#include "core/command_line.h"
#include "core/language.h"
#include "core/our_products.h"
#include "core/program_info.h"
#include "core/settings.h"
#include "core/ui_mgr.h"
#include "core/utilities.h"
#include "core/widgets/widget_state.h"
#include "core/win7_specific.h"
#include "engine/encoding_mgr.h"
#include "engine/finish_action.h"
#include "engine/playback.h"
#include "engine/sound_player.h"
#include "platform/memory.h"
#include "platform/window/message_loop.h"
#include "platform/window/toolkit_language.h"
#include "platform/window/widget_window.h"
#include "playlist/playlist_fill.h"
#include "resources/images.h"
#include "resources/menus.h"
#include "shell/about_dlg.h"
#include "shell/app_commands.h"
#include "shell/dispatch_command_line.h"
#include "shell/ui_mgr.h"
#include "shell/win7_specific.h"
#include "shell/window_geometry.h"
#include "ui/log_dlg.h"
#include "ui/main_dlg.h"
#include "ui/options_dlg.h"
#include "ui/window_binding.h"

namespace {

constexpr const char* kScope = "GlobalUse";
// How long after a give-back the windows have drawn themselves anew, also on a busy machine.
constexpr int kDrawnAfterMs = 500;

// The first placement of a window: no larger than the work area of its screen once the window
// manager has put its frame around it (a large font or scale factor makes the dialog units
// larger than a small screen), and in the middle of that area.
void FitAndCentreOnScreen(QWidget* widget) {
    QScreen* screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const KoRect work = ToKoRect(screen->availableGeometry());
    KoRect frame = ExpectedFrameRect(*widget);
    frame.right = frame.left + std::min(frame.Width(), work.Width());
    frame.bottom = frame.top + std::min(frame.Height(), work.Height());
    const int32_t left = work.left + (work.Width() - frame.Width()) / 2;
    const int32_t top = work.top + (work.Height() - frame.Height()) / 2;
    SetFrameRect(*widget, KoRect{left, top, left + frame.Width(), top + frame.Height()});
}

// The program's icon at the sizes desktops ask for: title bars, task bars, switchers.
QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(KoProgramIcon(size)));
    return icon;
}

// Gives back what a batch and the windows made since the last one left behind. The pixmap cache
// keeps every icon image it has drawn until it holds 10 MB, also those of the pickers and boxes
// the toolkit makes anew at every showing or language switch and gone since: their images never
// come back under the same key (the program's own images are cut once, KoLoadBitmapImageList).
// The skin's style sheet keeps a rule under the address of every widget it was asked about, and
// forgets it when the widget goes, except for the widgets it leaves to their parents (a list's
// viewport, a combo box's popup frame): those of every picker, dialog and main window made since
// stay for good. Setting the same sheet again empties its caches (the
// widgets there take their rules anew). And the allocator keeps the pages the batch's threads
// freed.
//
// The windows then draw themselves anew, and the UI thread's cache keeps the blocks the drawing
// freed: once they have drawn, the free pages go back once more.
void GiveBackIdleMemory() {
    QPixmapCache::clear();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        app && !app->styleSheet().isEmpty())
        app->setStyleSheet(app->styleSheet());
    platform::GiveBackFreeMemory();
    static bool afterDrawing = false;
    if (afterDrawing || !QCoreApplication::instance()) return;
    afterDrawing = true;
    QTimer::singleShot(kDrawnAfterMs, QCoreApplication::instance(), [] {
        afterDrawing = false;
        platform::GiveBackFreeMemory();
    });
}

}  // namespace

void KoApplyToolkitLanguage(IKoQueryInterface& mgr) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    win::SetToolkitLanguage(
        WideToUtf8(KoInterfaceRef<IKoMultiLanguage>(mgr, kScope).Get()->GetCurrentLanguage().DisplayName()));
}

void KoApplyProgramIdentity(IKoQueryInterface& mgr) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    // Every top-level window shows it (Qt gives the application's icon to windows without one).
    if (QApplication::windowIcon().availableSizes().size() < 2) QApplication::setWindowIcon(ProgramIcon());
    // The desktop entry's name, so that a compositor matches the windows to the entry's icon; the
    // taskbar service names it after the program.
    std::wstring id;
    KoInterfaceRef<IKoWin7Specific>(mgr, kScope).Get()->MakeAppUserModelId(id, "");
    if (!id.empty()) QGuiApplication::setDesktopFileName(QString::fromStdWString(id));
}

win::HWND CreateMainDialog(KoBaseLogic* logic, win::HWND owner, IKoUiMgr* ui) {
    if (!logic || !ui) return nullptr;
    if (win::HWND skinned = ui->CreateModelessDialog(logic, kKoIdMainDialog, owner)) return skinned;
    auto* dialog = new CMainDlg(logic);
    win::HWND window = dialog->Create(owner);
    if (!window) {
        delete dialog;
        return nullptr;
    }
    return window;
}

// CDispatchWindowBase -------------------------------------------------------------------

CDispatchWindowBase::CDispatchWindowBase(IKoQueryInterface& mgr)
    : mgr_(mgr), menu_(std::make_unique<win::Menu>()) {}

void CDispatchWindowBase::LoadMenu() {
    std::unique_ptr<win::Menu> menu = KoLoadMenu(kIdrMainMenu);
    if (!menu) menu = std::make_unique<win::Menu>();
    win::SetMenu(window_, menu.get());
    menu_ = std::move(menu);
}

CDispatchWindowBase::~CDispatchWindowBase() {
    // The window's handlers point at this object: it may not outlive it.
    if (window_ && win::IsWindow(window_)) win::DestroyWindow(window_);
}

std::wstring CDispatchWindowBase::GetTitle() const {
    return KoInterfaceRef<IKoProgramInfo>(mgr_, kScope).Get()->GetFullProductName();
}

win::HWND CDispatchWindowBase::Create() {
    window_ = win::CreateMessageWindow(
        [this](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp, win::LRESULT& r) {
            const bool handled = ProcessWindowMessage(w, m, wp, lp, r, 0);
            if (m == win::WM_NCDESTROY) OnFinalMessage(w);
            return handled;
        });
    return window_;
}

bool CDispatchWindowBase::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam,
                                               win::LPARAM lParam, win::LRESULT& result, uint32_t mapId) {
    if (msg == win::WM_COMMAND) {
        const int id = win::LOWORD(wParam);
        const bool fixed = id == kCmdAbout || id == kCmdCheckForUpdates || id == kCmdOnlineHelp ||
                           id == kCmdOptions || id == kCmdShowLog;
        // About first, then the router for menu items and buttons, then the other fixed ones.
        if ((id == kCmdAbout && OnFixedCommand(id)) || (win::HIWORD(wParam) == 0 && OnAppCommand(id)) ||
            (fixed && OnFixedCommand(id))) {
            result = 0;
            return true;
        }
    }
    if (mapId == 0) return ProcessMap0(window, msg, wParam, lParam, result);
    if (mapId == 1) return ProcessMap1(window, msg, wParam, lParam, result);
    return false;
}

bool CDispatchWindowBase::ProcessMap0(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                      win::LRESULT& result) {
    switch (msg) {
        case win::WM_CREATE:
            OnCreate(window);
            result = 0;
            return false;  // the other parts of the window see it too
        case win::WM_DESTROY:
            OnDestroy();
            result = 0;
            return true;
        case win::WM_CLOSE:
            CloseProgram();
            result = 0;
            return true;
        case win::WM_COMMAND:
            if (win::LOWORD(wParam) != kKoIdAppExit) return false;
            CloseProgram();
            result = 0;
            return true;
        case win::WM_ENDSESSION:
            if (wParam != 0) EndSession();
            result = 0;
            return true;
        case kKoMsgCloseQuery:
            result = OnCloseResume(lParam);
            return true;
        case kKoMsgStartup:
            OnStartupMessage();
            result = 0;
            return true;
        default:
            return false;
    }
}

bool CDispatchWindowBase::ProcessMap1(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                      win::LRESULT& result) {
    switch (msg) {
        case win::WM_DESTROY:
            SaveMainPlacement();
            return false;
        case win::WM_MOVE:
            // The hidden owner of dialogs and boxes stands where the main window is.
            position_ = {win::GET_X_LPARAM(lParam), win::GET_Y_LPARAM(lParam)};
            return false;
        case win::WM_CLOSE:
            CloseProgram();
            result = 0;
            return true;
        case win::WM_COMMAND: {
            const int id = win::LOWORD(wParam);
            if (id != kKoIdAppExit && id != win::IDCLOSE) return false;
            CloseProgram();
            result = 0;
            return true;
        }
        default:
            return false;
    }
}

void CDispatchWindowBase::OnCreate(win::HWND window) {
    window_ = window;
    KoInterfaceRef<IKoBaseProgramStuff>(mgr_, kScope).Get()->SetHostWindow(window);
    // What the windows made from here on show: the program's icon and name on the desktop, and
    // Qt's own texts in the program's language.
    KoApplyProgramIdentity(mgr_);
    KoApplyToolkitLanguage(mgr_);
    LoadMenu();
    win::Post(window, kKoMsgStartup);
}

void CDispatchWindowBase::OnStartupMessage() {
    OnStartup();

    if (mainWindow_) KoInterfaceRef<IKoCheckForUpdate>(mgr_, kScope).Get()->AutoCheck();
}

void CDispatchWindowBase::RecreateWindows() {
    // Glass needs the Windows 7 family; it is never there.
    AeroEnabled = false;
    RecreateOwnedWindows();
    CreateMainLogic();
    CreateMainWindow();
}

void CDispatchWindowBase::CreateMainLogic() {
    DestroyMainWindow();
    mainLogic_.reset();
    mainLogic_ = MakeMainLogic();
}

void CDispatchWindowBase::CreateMainWindow() {
    DestroyMainWindow();

    win::HWND window =
        CreateMainDialog(mainLogic_.get(), window_, KoInterfaceRef<IKoUiMgr>(mgr_, kScope).GetRaw());
    if (window) {
        mainSubclass_ = std::make_unique<win::ScopedHandler>(
            window, [this](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp, win::LRESULT& r) {
                return ProcessWindowMessage(w, m, wp, lp, r, 1);
            });
    }
    if (!window || !mainSubclass_->active()) {
        mainSubclass_.reset();
        // Without a main window there is nothing to run: the program closes.
        CloseProgram();
        return;
    }
    mainWindow_ = window;
    AdoptMainWindow(window);
}

void CDispatchWindowBase::AdoptMainWindow(win::HWND window) {
    QWidget* widget = win::WidgetOf(window);
    if (widget && widget->isWindow()) {
        win::SetWindowText(window, GetTitle());
        FitAndCentreOnScreen(widget);
        // The frame around the window is known once its native window exists; the stored
        // placement is a frame rectangle.
        widget->winId();
        int show = win::SW_SHOW;
        KoInterfaceRef<IKoProgramSettings>(mgr_, kScope)
            .Get()
            ->LoadWindowPlacement(kKoMainWindowPlacement, widget, &show, false);
        placementKey_ = kKoMainWindowPlacement;
        win::ShowWindow(window, show);
    }
    KoInterfaceRef<IKoBaseProgramStuff>(mgr_, kScope).Get()->SetMainWindow(window);
}

void CDispatchWindowBase::DestroyMainWindow() {
    if (!mainWindow_) return;
    // A destroyed window's widgets go once the loop comes round again, or at once when nothing of
    // the window can be running: a language switch arrives as a command posted to this window.
    // A main window made next then takes the places they leave rather than pages of its own
    // (its widgets would otherwise spread over a few more pages at every switch).
    const QPointer<QWidget> widget = win::WidgetOf(mainWindow_);
    const bool freeNow = win::HandlingOnly(window_);
    // Map 1 keeps the placement as the window goes.
    if (win::DestroyWindow(mainWindow_) || !win::IsWindow(mainWindow_)) mainWindow_ = nullptr;
    mainSubclass_.reset();
    placementKey_.clear();
    KoInterfaceRef<IKoBaseProgramStuff>(mgr_, kScope).Get()->SetMainWindow(nullptr);
    if (freeNow && !mainWindow_ && widget) delete widget.data();
}

void CDispatchWindowBase::SaveMainPlacement() {
    if (placementKey_.empty()) return;
    KoInterfaceRef<IKoProgramSettings>(mgr_, kScope)
        .Get()
        ->SaveWindowPlacement(placementKey_, win::WidgetOf(mainWindow_));
}

void CDispatchWindowBase::CloseProgram() {
    if (closed_) return;
    // A session that ends does not ask: whatever could have held the close is over.
    if (mainWindow_ && !endingSession_) {
        if (closePending_) return;  // a close already waits
        const win::LRESULT answer =
            win::Send(mainWindow_, kKoMsgCloseQuery,
                      static_cast<win::WPARAM>(reinterpret_cast<uintptr_t>(&closePending_)),
                      win::HandleToLParam(mainWindow_));
        if (answer != 0) {
            // Refused: deferred when the answerer set the flag, else the program stays and
            // a requested restart is off.
            if (!closePending_)
                KoInterfaceRef<IKoBaseProgramStuff>(mgr_, kScope).Get()->SetRestartRequested(false);
            return;
        }
    }
    closed_ = true;
    OnClose();
    if (window_ && win::IsWindow(window_)) win::DestroyWindow(window_);
    win::PostQuitMessage(0);
}

void CDispatchWindowBase::EndSession() {
    if (closed_ || endingSession_) return;
    endingSession_ = true;
    // A running batch is cancelled as Cancel answered Yes would; the main window's logic runs it.
    if (mainWindow_) win::Send(mainWindow_, win::WM_ENDSESSION, 1, 0);
    // Every dialog, message box and file picker ends (and none opens any more). The windows go
    // once the callers of their loops have returned: a window destroyed under a loop that
    // still uses it would take objects on that loop's stack with it.
    win::EndModalLoops();
    const win::HWND self = window_;
    win::PostToOuterLoop([self] {
        if (win::IsWindow(self)) win::Send(self, win::WM_CLOSE);
    });
}

win::LRESULT CDispatchWindowBase::OnCloseResume(win::LPARAM lParam) {
    if (lParam != 0 || !closePending_) return 0;
    closePending_ = 0;
    win::PostCommand(window_, kKoIdAppExit, 0);
    return 1;
}

void CDispatchWindowBase::OnDestroy() {
    DestroyOwnedWindows();
    DestroyMainWindow();
    mainLogic_.reset();
    win::SetMenu(window_, nullptr);
    KoInterfaceRef<IKoBaseProgramStuff>(mgr_, kScope).Get()->SetHostWindow(nullptr);
}

// CDispatchWindow -----------------------------------------------------------------------

CDispatchWindow::CDispatchWindow(IKoQueryInterface& mgr, KoDispatchSetup setup)
    : CDispatchWindowBase(mgr),
      setup_(std::move(setup)),
      tools_(mgr),
      language_(mgr),
      commands_(std::make_unique<KoUiUpdateMap>(mgr)) {
    commands_->RegisterCommands();
    // The log collects lines from the start, whether or not its window exists.
    log_ = std::make_shared<CLogDlg>(mgr);
    // The windows are made anew once the services have their texts in the new language.
    languageChanged_ =
        KoInterfaceRef<IKoMultiLanguage>(mgr, kScope).Get()->ConnectLanguageChangedAfterServices([this] {
            OnLanguageChanged();
        });
}

void CDispatchWindow::OnLanguageChanged() {
    win::ExpectUiThread();
    // The language module is the new language's already: what is made now speaks it, and so do
    // the pickers, boxes and menus that Qt draws.
    KoApplyToolkitLanguage(Mgr());
    LoadMenu();
    tools_.AddProductItems(GetMenu());
    language_.BuildLanguageMenu(GetMenu());
    RecreateWindows();
    // Once the windows of the other language have gone: what they held goes back too.
    win::PostCall(&GiveBackIdleMemory);
}

CDispatchWindow::~CDispatchWindow() {
    languageChanged_.disconnect();
    if (GetHandle() && win::IsWindow(GetHandle())) win::DestroyWindow(GetHandle());
    states_.reset();
    commands_->UnregisterCommands();
    log_.reset();
}

void CDispatchWindow::ShowLog() {
    if (!win::IsWindow(log_->handle()))
        log_->Create(KoInterfaceRef<IKoBaseProgramStuff>(Mgr(), kScope).Get()->GetHostWindow());
    win::ShowWindow(log_->handle(), win::SW_SHOW);
    log_->raise();
    log_->activateWindow();
}

void CDispatchWindow::RecreateOwnedWindows() {
    // A log window made from the new resources, visible (without taking the focus) when it was.
    if (!win::IsWindow(log_->handle())) return;
    const bool visible = win::IsWindowVisible(log_->handle());
    win::DestroyWindow(log_->handle());
    log_->Create(KoInterfaceRef<IKoBaseProgramStuff>(Mgr(), kScope).Get()->GetHostWindow());
    if (visible) win::ShowWindow(log_->handle(), win::SW_SHOWNA);
}

void CDispatchWindow::DestroyOwnedWindows() {
    if (win::IsWindow(log_->handle())) win::DestroyWindow(log_->handle());
}

bool CDispatchWindow::OnAppCommand(int id) {
    return KoRunAppCommand(Mgr(), id);
}

bool CDispatchWindow::OnFixedCommand(int id) {
    switch (id) {
        case kCmdCheckForUpdates:
            KoInterfaceRef<IKoCheckForUpdate>(Mgr(), kScope).Get()->CheckNow();
            return true;
        case kCmdShowLog:
            ShowLog();
            return true;
        case kCmdAbout:
            ShowAbout(Mgr(), kAboutPageFile,
                      KoInterfaceRef<IKoBaseProgramStuff>(Mgr(), kScope).Get()->GetMainWindow());
            return true;
        case kCmdOptions: {
            COptionsDlg options(Mgr(), KoTaskbarProgressAvailable(), KoGlassAvailable());
            const win::HWND owner = KoInterfaceRef<IKoBaseProgramStuff>(Mgr(), kScope).Get()->GetMainWindow();
            // A changed glass look takes effect in windows made anew.
            if (options.DoModal(owner) == kOptionsGlassChanged) RecreateWindows();
            return true;
        }
        case kCmdOnlineHelp:
            // The help page of this program, in the user's browser.
            KoOpenOutsideLink(KoInterfaceRef<IKoOurProducts>(Mgr(), kScope).Get()->GetUrl(kLinkHelp, ""));
            return true;
        default:
            return false;
    }
}

bool CDispatchWindow::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam,
                                           win::LPARAM lParam, win::LRESULT& result, uint32_t mapId) {
    if (msg == win::WM_COMMAND) {
        // From the menu of either window.
        const int id = win::LOWORD(wParam);
        const win::HWND owner = GetMainWindow() ? GetMainWindow() : GetHandle();
        if (mapId == 1 && id >= kCmdFirstLanguage && id <= kCmdLastLanguage) {
            // A switch remakes the main window: not from inside one of its own messages.
            win::PostCommand(GetHandle(), id, 0);
            result = 0;
            return true;
        }
        if (tools_.OnProductCommand(id, owner) || language_.OnLanguageCommand(id, owner, GetHandle())) {
            result = 0;
            return true;
        }
    }
    const bool handled =
        CDispatchWindowBase::ProcessWindowMessage(window, msg, wParam, lParam, result, mapId);
    if (msg == win::WM_CREATE && mapId == 0) {
        // The menu stands now; the languages go in last so that they come first.
        tools_.AddProductItems(GetMenu());
        language_.OnCreate(GetMenu());
    }
    return handled;
}

void CDispatchWindow::OnStartup() {
    // The command line comes first: files on it mean that the playlist manager, which the
    // playback service below creates, neither loads nor stores its playlists in this run.
    const std::wstring line = setup_.useCommandLine ? setup_.commandLine : KoGetCommandLine();
    files_ = KoParseConvertFiles(KoSplitCommandLine(line));
    if (!files_.empty()) Mgr().GetInitParam("KoPlaylistMgr")->SetInt("StoreState", 0);

    const win::HWND self = GetHandle();
    finishAction_ =
        std::make_shared<FinishAction>(Mgr(), [self] { win::PostCommand(self, kKoIdShowLog, 0); });
    FinishAction::Connect(finishAction_);
    batchFinished_ = KoInterfaceRef<IKoEncodingMgr>(Mgr(), kScope).Get()->ConnectFinished([](const bool&) {
        win::PostCall(&GiveBackIdleMemory);
    });
    RegisterSoundPlayerFactory(Mgr());
    states_ = std::make_unique<KoCommandStates>(Mgr());

    RecreateWindows();

    // Files named on the command line become the playlist, the first one playing.
    if (!files_.empty()) KoInterfaceRef<IKoPlaylistFill>(Mgr(), "GlobalUse").Get()->AddPaths(files_, true);
}

void CDispatchWindow::OnClose() {
    KoInterfaceRef<IKoPlayback>(Mgr(), "GlobalUse").Get()->Stop();
}

std::shared_ptr<KoBaseLogic> CDispatchWindow::MakeMainLogic() {
    if (setup_.mainLogicFactory) return setup_.mainLogicFactory();
    return std::make_shared<MainLogic>(Mgr());
}

std::shared_ptr<CDispatchWindow> CreateDispatchWindow(IKoQueryInterface& mgr, KoDispatchSetup setup) {
    KoInstallWidgetState();
    KoInstallPaletteSysColors();
    auto dispatch = std::make_shared<CDispatchWindow>(mgr, std::move(setup));
    if (!dispatch->Create()) return nullptr;
    return dispatch;
}

std::shared_ptr<CDispatchWindow> CreateDispatchWindow(IKoQueryInterface& mgr) {
    return CreateDispatchWindow(mgr, KoDispatchSetup{});
}

std::shared_ptr<CDispatchWindow> CreateDispatchWindow() {
    if (!GlobalProgramMgr) return nullptr;
    return CreateDispatchWindow(*GlobalProgramMgr);
}
