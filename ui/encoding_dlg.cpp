/*
 * Runs an encoding batch behind a modal dialog and shows its progress. The constructor subscribes
 * to the encoding manager's signals: the progress and time handlers only store into atomics, while
 * the start, track and finish handlers run on the UI thread. Start collects the playlist items
 * that still exist and creates the cancel event. It marks the host window busy and calls
 * EncodeList, then ends the dialog with IDCANCEL if the event was set, else IDOK. While the batch
 * runs, a timer reads the stored values into the progress bar, the taskbar, the count text and the
 * times text. Cancel asks the user before setting the event.
 */
#include "ui/encoding_dlg.h"

#include <QProgressBar>
#include <algorithm>
#include <cmath>

#include "core/base_program_stuff.h"
#include "core/language.h"
#include "core/ui_mgr.h"
#include "core/win7_specific.h"
#include "engine/encoding_mgr.h"
#include "platform/window/message_box.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "playlist/playlist_mgr.h"
#include "playlist/value_format.h"
#include "resources/resource_ids.h"
#include "resources/resource_texts.h"
#include "ui/dialog_template.h"

namespace {

// The scope name passed to every interface lookup in this file.
constexpr const char* kScope = "GlobalUse";

// Whole seconds, rounded; nothing below 0.
int64_t Seconds(float value) {
    // NaN, infinity, zero and negative values all give 0; otherwise adding 0.5 and truncating
    // rounds, so 2.4 gives 2 and 2.5 gives 3.
    if (!std::isfinite(value) || value <= 0) return 0;
    return static_cast<int64_t>(value + 0.5f);
}

win::HWND HostWindow(IKoQueryInterface& mgr) {
    return KoInterfaceRef<IKoBaseProgramStuff>(mgr, kScope).Get()->GetHostWindow();
}

}  // namespace

void PostCommandToDispatchWindow(IKoQueryInterface& mgr, int id) {
    win::PostCommand(HostWindow(mgr), id, 0);
}

// Example: done 2, total 5, finished 2 of 5 gives fraction 0.4, position 4000 and the count text
// "2 / 5\n40.0%".
KoEncodingProgress KoEncodingProgressOf(float done, float total, int finished, int tracks) {
    KoEncodingProgress view;
    view.count = std::to_wstring(finished) + L" / " + std::to_wstring(tracks);
    // An unknown total leaves only the count text, with determinate false and position 0, and the
    // timer then shows an indeterminate taskbar state.
    if (!(total > 0) || !std::isfinite(total) || !std::isfinite(done)) return view;
    const double fraction = std::clamp(static_cast<double>(done) / total, 0.0, 1.0);
    view.determinate = true;
    view.position = static_cast<int>(fraction * kKoProgressRange);
    // One decimal, never above 100.0% or below 0.0%; no locale.
    const long tenths = std::lround(fraction * 1000.0);
    view.count += L"\n" + std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10) + L"%";
    return view;
}

// EncodingLogic ------------------------------------------------------------------------

EncodingLogic::EncodingLogic(IKoQueryInterface& mgr, std::vector<uint32_t> itemIds)
    : mgr_(mgr), itemIds_(std::move(itemIds)) {
    // Each handler captures this, so every connection is scoped and disconnects when it is
    // destroyed.
    auto encoding = KoInterfaceRef<IKoEncodingMgr>(mgr_, kScope).Get();
    connections_.emplace_back(encoding->ConnectProgress([this](const float& done, const float& total) {
        done_.store(done);
        total_.store(total);
    }));
    connections_.emplace_back(encoding->ConnectTimes([this](const float& elapsed, const float& remaining) {
        elapsed_.store(elapsed);
        remaining_.store(remaining);
    }));
    connections_.emplace_back(encoding->ConnectStarted([this] { OnStarted(); }));
    connections_.emplace_back(encoding->ConnectFinished([this](const bool&) { OnFinished(); }));
    connections_.emplace_back(
        encoding->ConnectTrackFinished([this](KoTrackFinishedParam* const&) { OnTrackFinished(); }));
}

// Clearing in the destructor body disconnects every handler before any member is destroyed, so no
// late signal reaches a half-destroyed object.
EncodingLogic::~EncodingLogic() {
    connections_.clear();
}

bool EncodingLogic::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam,
                                         win::LPARAM lParam, win::LRESULT& result, uint32_t mapId) {
    // Only the default message map is handled here.
    if (mapId != 0) return false;
    if (msg == win::WM_TIMER) {
        // Timers other than the encoding timer are reported unhandled and are not passed on to
        // ProcessShowOnStart.
        if (wParam != kKoEncodingTimer) return false;
        OnTimer();
        result = 0;
        return true;
    }
    if (msg == win::WM_COMMAND) {
        switch (win::LOWORD(wParam)) {
            case win::IDCANCEL:
                OnCancel();
                result = 0;
                return true;
            case kIdcEncodingStart:
                Start();
                result = 0;
                return true;
            case kCmdShowLog:
                // The log window shows; the batch goes on.
                PostCommandToDispatchWindow(mgr_, kCmdShowLog);
                result = 0;
                return true;
            default:
                break;
        }
    }
    // Every message not handled above, including unhandled commands, goes to ProcessShowOnStart.
    return ProcessShowOnStart(window, msg, wParam, lParam, result);
}

bool EncodingLogic::OnWindowChanged(win::HWND previous) {
    auto taskbar = KoInterfaceRef<IKoWin7Specific>(mgr_, kScope).Get();
    // With a window, the taskbar progress follows the dialog's parent and the bar takes the same
    // 0..kKoProgressRange scale that OnTimer writes.
    if (const win::HWND window = GetWindow()) {
        taskbar->SetTaskbarWindow(win::GetParent(window));
        if (auto* bar =
                qobject_cast<QProgressBar*>(win::WidgetOf(win::GetDlgItem(window, kIdcEncodingProgress))))
            bar->setRange(0, kKoProgressRange);
    } else {
        taskbar->SetTaskbarWindow(nullptr);
    }
    return true;
}

void EncodingLogic::Start() {
    // A non-null cancel_ means a batch is already running, so a second start command arriving
    // while EncodeList runs does nothing.
    if (cancel_) return;
    if (win::ModalLoopsEnded()) {
        // The program is closing: no batch starts.
        EndDialog(win::IDCANCEL);
        return;
    }
    auto playlists = KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get();
    KoEncodeItemList items;
    // Ids whose items are no longer in any playlist are skipped.
    for (uint32_t id : itemIds_)
        if (PlaylistItemPtr item = playlists->GetItemById(id)) items.emplace_back(id, item);
    if (items.empty()) {
        // Nothing left to convert: no batch starts, and nothing else would end the dialog.
        EndDialog(win::IDCANCEL);
        return;
    }
    totalTracks_ = static_cast<int>(items.size());
    finishedTracks_ = 0;
    cancel_ = std::make_unique<platform::Event>(true, false);

    const win::HWND host = HostWindow(mgr_);
    // The last argument 1 marks the program busy towards the host, and the matching call with 0
    // below clears it.
    win::Send(host, kKoMsgCloseQuery, 0, 1);
    KoInterfaceRef<IKoEncodingMgr>(mgr_, kScope).Get()->EncodeList(items, cancel_.get(), GetWindow());
    // Wait(0) only polls: it is true when Set was called by OnCancel or CancelBatch.
    const bool cancelled = cancel_->Wait(0);
    // Resetting before EndDialog makes IsRunning false, so later cancel requests do nothing.
    cancel_.reset();
    // A close requested meanwhile goes ahead now.
    win::Send(host, kKoMsgCloseQuery, 0, 0);
    EndDialog(cancelled ? win::IDCANCEL : win::IDOK);
}

void EncodingLogic::OnStarted() {
    win::ExpectUiThread();
    // These are cleared so that values from an earlier batch are not shown before the first
    // notification.
    done_ = 0;
    total_ = 0;
    elapsed_ = 0;
    remaining_ = 0;
    if (auto* bar =
            qobject_cast<QProgressBar*>(win::WidgetOf(win::GetDlgItem(GetWindow(), kIdcEncodingProgress))))
        bar->setValue(0);
    // From here OnTimer runs every kKoEncodingTimerMs until OnFinished kills the timer.
    win::SetTimer(GetWindow(), kKoEncodingTimer, kKoEncodingTimerMs);
}

void EncodingLogic::OnTrackFinished() {
    win::ExpectUiThread();
    // This counter is only touched on the UI thread, so it needs no atomic, unlike the
    // worker-written values.
    ++finishedTracks_;
}

void EncodingLogic::OnFinished() {
    win::ExpectUiThread();
    win::KillTimer(GetWindow(), kKoEncodingTimer);
    KoInterfaceRef<IKoWin7Specific>(mgr_, kScope).Get()->SetProgressState(kTaskbarNoProgress);
}

void EncodingLogic::OnTimer() {
    const win::HWND window = GetWindow();
    const KoEncodingProgress view =
        KoEncodingProgressOf(done_.load(), total_.load(), finishedTracks_, totalTracks_);
    auto taskbar = KoInterfaceRef<IKoWin7Specific>(mgr_, kScope).Get();
    if (auto* bar = qobject_cast<QProgressBar*>(win::WidgetOf(win::GetDlgItem(window, kIdcEncodingProgress))))
        bar->setValue(view.position);
    if (view.determinate)
        // The fraction in ten-thousandths: weights below a second are not lost to rounding.
        taskbar->SetProgressValue(static_cast<uint64_t>(view.position), kKoProgressRange);
    else
        taskbar->SetProgressState(kTaskbarIndeterminate);
    win::SetWindowText(win::GetDlgItem(window, kIdcEncodingCount), view.count);

    const float remaining = remaining_.load();
    // A remaining time of exactly 0 is shown as "-" rather than as a zero duration.
    const std::wstring remainingText = remaining == 0 ? L"-" : FormatDuration(Seconds(remaining));
    const std::wstring elapsedText = FormatDuration(Seconds(elapsed_.load()));
    win::SetWindowText(win::GetDlgItem(window, kIdcEncodingTimes),
                       KoFormatText(kTextTimes.Load(), {elapsedText, remainingText}));
}

void EncodingLogic::CancelBatch() {
    if (cancel_) cancel_->Set();
}

void EncodingLogic::OnCancel() {
    // Before the batch has started (and after it ended) there is nothing to cancel.
    if (!cancel_) return;
    const int answer = KoInterfaceRef<IKoUiMgr>(mgr_, kScope)
                           .Get()
                           ->ShowMessageBox(kTextConfirmCancel.Load(),
                                            win::MB_YESNO | win::MB_ICONEXCLAMATION, GetWindow(), nullptr);
    // cancel_ is checked again because the batch may end and reset it while the message box is
    // open.
    if (answer == win::IDYES && cancel_) cancel_->Set();
}

// CEncodingDlg -------------------------------------------------------------------------

CEncodingDlg::CEncodingDlg(KoBaseLogic* logic) : KoModalWindow(logic, kIddEncoding) {}

bool CEncodingDlg::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam,
                                        win::LPARAM lParam, win::LRESULT& result) {
    if (msg == win::WM_INITDIALOG) {
        KoBuildDialog(*this, kIddEncoding);
        KoFixDialogSize(*this, resize_);
        // Centred over its owner.
        KoCenterOverOwner(*this);
    }
    // The base class still receives WM_INITDIALOG after the template has been built.
    return KoModalWindow::ProcessWindowMessage(window, msg, wParam, lParam, result);
}
