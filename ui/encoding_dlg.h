// The Encoding dialog (template 211): the user's side of a batch. EncodingLogic starts the batch
// once the dialog is visible, runs the encoding manager inside the dialog's own message handling,
// shows the progress, the finished/total track count with the percentage, and the elapsed and
// remaining time every 100 ms, asks before cancelling, marks the program busy towards the host
// window meanwhile (a close of the program waits for the batch), and ends the dialog when the
// batch ends: 2 when it was cancelled, else 1. A list of which no item is left ends it at once
// with 2.
#pragma once

#include <atomic>
#include <boost/signals2/connection.hpp>
#include <memory>
#include <string>
#include <vector>

#include "core/dialogs/modal_window.h"
#include "core/program_mgr.h"
#include "platform/thread.h"
#include "platform/window/dialog.h"
#include "ui/window_binding.h"

struct KoTrackFinishedParam;

inline constexpr uintptr_t kKoEncodingTimer = 191;
inline constexpr unsigned kKoEncodingTimerMs = 100;
inline constexpr int kKoProgressRange = 10000;

// Posts WM_COMMAND(id, 0) to the host window, where the application commands are served.
void PostCommandToDispatchWindow(IKoQueryInterface& mgr, int id);

// What the dialog shows for the numbers: the progress bar's position (0..10000), the count text
// ("2 / 5", with "\n40.0%" under it while the total weight is known), and whether the progress
// is known at all. The numbers may come from different notifications: the position and the
// percentage stay within their ranges.
struct KoEncodingProgress {
    int position = 0;
    std::wstring count;
    bool determinate = false;
};
KoEncodingProgress KoEncodingProgressOf(float done, float total, int finished, int tracks);

class EncodingLogic : public KoBaseLogic, public KoShowOnStart<EncodingLogic> {
public:
    EncodingLogic(IKoQueryInterface& mgr, std::vector<uint32_t> itemIds);
    ~EncodingLogic() override;

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result, uint32_t mapId) override;
    bool OnWindowChanged(win::HWND previous) override;

    // Runs the batch (once the dialog has been shown).
    void Start();
    // True while a batch runs.
    bool IsRunning() const { return cancel_ != nullptr; }
    // Cancels the running batch without asking, as Cancel answered Yes does; the dialog ends
    // once the current track has stopped.
    void CancelBatch();

private:
    void OnStarted();
    void OnTrackFinished();
    void OnFinished();
    void OnTimer();
    void OnCancel();

    IKoQueryInterface& mgr_;
    std::vector<uint32_t> itemIds_;
    std::unique_ptr<platform::Event> cancel_;
    // Written on the conversion worker, read by the timer.
    std::atomic<float> done_{0};
    std::atomic<float> total_{0};
    std::atomic<float> elapsed_{0};
    std::atomic<float> remaining_{0};
    int totalTracks_ = 0;
    int finishedTracks_ = 0;
    std::vector<boost::signals2::scoped_connection> connections_;
};

class CEncodingDlg : public KoModalWindow<win::Dialog> {
public:
    explicit CEncodingDlg(KoBaseLogic* logic);

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override;

private:
    KoDialogResize resize_;
};
