#include "ui/main_dlg.h"

#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "core/base_program_stuff.h"
#include "core/ui_mgr.h"
#include "core/ui_update.h"
#include "engine/playback.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "playlist/playlist_mgr.h"
#include "playlist/value_format.h"
#include "ui/encoding_dlg.h"
#include "ui/source_panel.h"
#include "ui/player_dlg.h"
#include "ui/progress_dlg.h"
#include "ui/toolbar_dlg.h"

bool AeroEnabled = false;

namespace {

constexpr const char* kScope = "GlobalUse";

// The panels that other parts of the program provide, in the order their ids are given out
// (1002, 1003, 1004). A part that builds one of them puts its maker here; without a maker the
// id stays reserved and the placeholder's area stays empty.
const KoMainPanelMaker kTrackListPanel{
    [](IKoQueryInterface& mgr) -> std::shared_ptr<KoBaseLogic> { return std::make_shared<SourceLogic>(mgr); },
    &KoCreatePanelWindow<CSourceDlg>};
const KoMainPanelMaker kSeekBarPanel{
    [](IKoQueryInterface& mgr) -> std::shared_ptr<KoBaseLogic> { return std::make_shared<ProgressLogic>(mgr); },
    &KoCreatePanelWindow<CProgressDlg>};
const KoMainPanelMaker kPlayerPanel{
    [](IKoQueryInterface& mgr) -> std::shared_ptr<KoBaseLogic> { return std::make_shared<PlayerLogic>(mgr); },
    &KoCreatePanelWindow<CPlayerDlg>};

// The playing time stands right of the player controls. Where the window is too narrow for both
// with the controls in its middle (a small screen, a large scale), the time's place is as wide as
// its text and the controls move left, no further than the seek bar's left end; the time then lies
// above the player panel, whose right end is empty room.
void KeepTimeBesidePlayer(win::HWND dialog) {
    auto* time = qobject_cast<QLabel*>(win::WidgetOf(win::GetDlgItem(dialog, kIdcTimeText)));
    QWidget* player = win::WidgetOf(win::GetDlgItem(dialog, kIdcPlayerPlaceholder));
    QWidget* seek = win::WidgetOf(win::GetDlgItem(dialog, kIdcSeekBarPlaceholder));
    if (!time || !player) return;
    // The time as it reads now, at least as long as minutes and seconds of both, at the right end
    // of its place.
    const int text =
        std::max(time->sizeHint().width(),
                 time->fontMetrics().horizontalAdvance(QString::fromStdWString(KoFormatPlaybackTime(0, 0))));
    const int gap = time->fontMetrics().averageCharWidth();
    const QRect controls = player->geometry();
    QRect place = time->geometry();
    if (controls.right() + gap < place.right() + 1 - text) return;
    place.setLeft(place.right() + 1 - text);
    time->setGeometry(place);
    if (time->parentWidget() && time->parentWidget()->children().constLast() != time) time->raise();
    const int limit = place.left() - gap;
    if (controls.right() + 1 > limit)
        player->move(std::max(seek ? seek->x() : 0, limit - controls.width()), controls.y());
}

int64_t RoundedSeconds(float seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return static_cast<int64_t>(seconds + 0.5f);
}

}  // namespace

std::wstring KoFormatPlaybackTime(float position, float duration) {
    std::wstring text = FormatDuration(RoundedSeconds(position));
    if (duration >= 0) text += L" / " + FormatDuration(RoundedSeconds(duration));
    return text;
}

// CMainDlg -----------------------------------------------------------------------------

CMainDlg::CMainDlg(KoBaseLogic* logic) : KoModelessWindow(logic) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
}

bool CMainDlg::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                    win::LRESULT& result) {
    if (msg == win::WM_INITDIALOG) OnInitDialog();  // then the binding and the logic see it
    if (msg == kKoMsgSkinNotify) {
        if (wParam != kKoSkinFillBackground) {
            result = 0;
            return true;
        }
        // Without glass the skin's buffer takes the button-face colour, fully opaque.
        auto* request = reinterpret_cast<KoSkinFillRequest*>(static_cast<uintptr_t>(lParam));
        if (request && request->bitmap && request->bitmap->pixels && !AeroEnabled) {
            const KoColorRef face = KoGetSysColor(kColorBtnFace);
            const uint32_t pixel =
                0xFF000000u | ((face & 0xFFu) << 16) | (face & 0xFF00u) | ((face >> 16) & 0xFFu);
            const int32_t count = request->bitmap->size / 4;
            for (int32_t i = 0; i < count; ++i) request->bitmap->pixels[i] = pixel;
        }
        result = 1;
        return true;
    }
    if (KoModelessWindow::ProcessWindowMessage(window, msg, wParam, lParam, result)) return true;
    const bool handled = resize_.ProcessWindowMessage(window, msg, wParam, lParam, result);
    if (msg == win::WM_SIZE) KeepTimeBesidePlayer(window);
    return handled;
}

void CMainDlg::OnInitDialog() {
    KoBuildDialog(*this, kIddMain);
    const KoDialogTemplate* t = KoFindDialogTemplate(kIddMain);
    // Without glass the size grip shows; the window has no minimum size of its own.
    resize_.Init(handle(), t->resize, !AeroEnabled, false);
}

// MainLogic ----------------------------------------------------------------------------

MainLogic::MainLogic(IKoQueryInterface& mgr) : mgr_(mgr) {
    toolbarPanel_ = AddPanelLogic(std::make_shared<KoEmptyLogic>());
    auto add = [this](const KoMainPanelMaker& maker) {
        return maker.makeLogic ? AddPanelLogic(maker.makeLogic(mgr_)) : NextFreePanelId();
    };
    trackListPanel_ = add(kTrackListPanel);
    seekBarPanel_ = add(kSeekBarPanel);
    playerPanel_ = add(kPlayerPanel);
    connections_.emplace_back(
        KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope)
            .Get()
            ->ConnectItemCountChanged([this](int count) { UpdateConvertCommands(count); },
                                      boost::signals2::at_back));
}

MainLogic::~MainLogic() {
    if (toolbar_) delete toolbar_.data();
}

CToolbarDlg* MainLogic::Toolbar() const {
    return static_cast<CToolbarDlg*>(toolbar_.data());
}

bool MainLogic::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                     win::LRESULT& result, uint32_t mapId) {
    if (mapId >= static_cast<uint32_t>(kFirstPanelId) && mapId <= static_cast<uint32_t>(kLastPanelId))
        return ProcessPanelsMessage(window, msg, wParam, lParam, result, mapId);
    if (mapId != 0) return false;
    if (msg == kKoMsgCloseQuery) {
        result = OnCloseQuery(wParam);
        return true;
    }
    if (msg == win::WM_ENDSESSION) {
        // The program closes now: a running batch ends as Cancel answered Yes ends it.
        if (wParam != 0 && encoding_) encoding_->CancelBatch();
        result = 0;
        return true;
    }
    if (msg == win::WM_COMMAND) {
        const int id = win::LOWORD(wParam);
        // Both convert every track of the current playlist, checked or not.
        if (id == kCmdConvertChecked || id == kCmdConvertAll) {
            OnConvert();
            result = 0;
            return true;
        }
    }
    return false;
}

bool MainLogic::OnWindowChanged(win::HWND previous) {
    const win::HWND window = GetWindow();
    if (!window) {
        DestroyPanels();
        return true;
    }
    ConnectTimeText();

    // The toolbar band is always the built-in one.
    if (toolbar_) delete toolbar_.data();
    auto* band = new CToolbarDlg(mgr_);
    toolbar_ = band;
    AttachPanel(band->CreateBand(window), toolbarPanel_, kIdcToolbarPlaceholder);
    AddMadePanel(trackListPanel_, kIdcTrackListPlaceholder, kTrackListPanel);
    AddMadePanel(seekBarPanel_, kIdcSeekBarPlaceholder, kSeekBarPanel);
    AddMadePanel(playerPanel_, kIdcPlayerPlaceholder, kPlayerPanel);

    auto update = KoInterfaceRef<IKoUiUpdate>(mgr_, kScope).Get();
    update->AddMenuWindow(window);
    update->AddChildWindow(window);
    update->UpdateAll(true);
    UpdateConvertCommands(KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get()->GetItemCount());
    return true;
}

void MainLogic::AddMadePanel(int32_t id, int placeholder, const KoMainPanelMaker& maker) {
    IKoUiMgr* ui = KoInterfaceRef<IKoUiMgr>(mgr_, kScope).GetRaw();
    Factory factory;
    if (maker.makeWindow)
        factory = [maker, ui](KoBaseLogic* logic, win::HWND parent) {
            return maker.makeWindow(logic, parent, ui);
        };
    AddPanel(id, placeholder, factory);
}

void MainLogic::UpdateConvertCommands(int count) {
    win::ExpectUiThread();
    KoInterfaceRef<IKoUiUpdate>(mgr_, kScope).Get()->EnableCommand(kCmdConvertAll, count != 0, false);
}

void MainLogic::ConnectTimeText() {
    if (timeConnected_) return;
    timeConnected_ = true;
    auto playback = KoInterfaceRef<IKoPlayback>(mgr_, kScope).Get();
    connections_.emplace_back(
        playback->ConnectPositionChanged([this](const float& seconds) { ShowTime(seconds); }));
    connections_.emplace_back(playback->ConnectDurationChanged(
        [this](const float&) { ShowTime(KoInterfaceRef<IKoPlayback>(mgr_, kScope).Get()->GetPosition()); }));
    connections_.emplace_back(playback->ConnectItemStarted([this](const PlaylistItemPtr&, const uint32_t&) {
        win::ExpectUiThread();
        win::SetWindowText(win::GetDlgItem(GetWindow(), kIdcTimeText), L"");
    }));
    win::SetWindowText(win::GetDlgItem(GetWindow(), kIdcTimeText), L"");
}

void MainLogic::ShowTime(float position) {
    win::ExpectUiThread();
    const float duration = KoInterfaceRef<IKoPlayback>(mgr_, kScope).Get()->GetDuration();
    win::SetWindowText(win::GetDlgItem(GetWindow(), kIdcTimeText), KoFormatPlaybackTime(position, duration));
    KeepTimeBesidePlayer(GetWindow());
}

win::LRESULT MainLogic::OnCloseQuery(win::WPARAM pendingFlag) {
    // While a batch runs the close waits for its end, which resumes it.
    if (!converting_) return 0;
    if (auto* flag = reinterpret_cast<int32_t*>(static_cast<uintptr_t>(pendingFlag))) *flag = 1;
    closeDeferred_ = true;
    return 1;
}

void MainLogic::OnConvert() {
    // None while the program closes.
    if (converting_ || win::ModalLoopsEnded()) return;
    KoInterfaceRef<IKoPlayback>(mgr_, kScope).Get()->Stop();
    auto playlists = KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get();
    std::vector<uint32_t> ids;
    const int32_t count = playlists->GetItemCount();
    for (int32_t index = 0; index < count; ++index) {
        uint32_t id = 0;
        if (playlists->GetItemAt(index, id)) ids.push_back(id);
    }
    IKoUiMgr* ui = KoInterfaceRef<IKoUiMgr>(mgr_, kScope).GetRaw();
    if (!ui) return;

    converting_ = true;
    {
        EncodingLogic logic(mgr_, std::move(ids));
        encoding_ = &logic;
        lastConvertResult_ = KoRunModalLogic<CEncodingDlg>(ui, &logic, GetWindow());
        encoding_ = nullptr;
    }
    converting_ = false;
    // A close that waited for the batch goes ahead.
    if (closeDeferred_) {
        closeDeferred_ = false;
        win::Send(KoInterfaceRef<IKoBaseProgramStuff>(mgr_, kScope).Get()->GetHostWindow(), kKoMsgCloseQuery,
                  0, 0);
    }
}
