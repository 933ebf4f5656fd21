// The main window: the dialog CMainDlg (template 201) and its logic MainLogic.
//
// The dialog holds four placeholders and the playback time text; MainLogic covers the
// placeholders with panels through its PanelsContainer: the toolbar band (panel 1001 over
// 1002, always the built-in CToolbarDlg), the track list (1002 over 1003), the seek bar (1003
// over 1005) and the player controls (1004 over 1004). A panel whose maker is not installed
// leaves its area empty. MainLogic runs "Convert all tracks" (and "Convert checked tracks",
// which converts every track as well) in the Encoding dialog, keeps "Convert all tracks"
// enabled only while the current playlist has items, writes the playback time into the time
// text, and holds a close of the program back while a batch runs; when the session ends
// (WM_ENDSESSION) it cancels the running batch instead.
#pragma once

#include <QPointer>
#include <boost/signals2/connection.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/program_mgr.h"
#include "platform/window/dialog.h"
#include "resources/resource_ids.h"
#include "ui/dialog_template.h"
#include "ui/window_binding.h"

class CToolbarDlg;
class EncodingLogic;

// The skin layer's request to fill a pixel buffer with the window's background (message
// 0x8114 with wParam 3; lParam points at the request). The pixels are 32-bit, blue, green, red
// and alpha in memory order; `size` counts bytes.
inline constexpr win::UINT kKoMsgSkinNotify = 0x8114;
inline constexpr win::WPARAM kKoSkinFillBackground = 3;
struct KoSkinBitmap {
    int32_t size = 0;
    uint32_t* pixels = nullptr;
};
struct KoSkinFillRequest {
    KoSkinBitmap* bitmap = nullptr;
};

// "01:05", or "01:05 / 03:20" once the duration is known (not negative); both rounded to whole
// seconds; an hour or more shows hours as well.
std::wstring KoFormatPlaybackTime(float position, float duration);

// How the main logic makes one of the panels that other parts of the program provide: the
// panel's logic, and its window for that logic as a child of the main dialog (null on failure).
struct KoMainPanelMaker {
    std::shared_ptr<KoBaseLogic> (*makeLogic)(IKoQueryInterface& mgr) = nullptr;
    win::HWND (*makeWindow)(KoBaseLogic* logic, win::HWND parent, IKoUiMgr* ui) = nullptr;
};

class CMainDlg : public KoModelessWindow<win::Dialog, kIddMain> {
public:
    explicit CMainDlg(KoBaseLogic* logic);

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override;

private:
    void OnInitDialog();
    KoDialogResize resize_;
};

class MainLogic : public KoBaseLogic, public PanelsContainer<MainLogic> {
public:
    explicit MainLogic(IKoQueryInterface& mgr);
    ~MainLogic() override;

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result, uint32_t mapId) override;
    bool OnWindowChanged(win::HWND previous) override;

    // Converts every item of the current playlist in the Encoding dialog; returns when the
    // dialog has ended.
    void OnConvert();
    void UpdateConvertCommands(int count);

    int32_t ToolbarPanelId() const { return toolbarPanel_; }
    int32_t TrackListPanelId() const { return trackListPanel_; }
    int32_t SeekBarPanelId() const { return seekBarPanel_; }
    int32_t PlayerPanelId() const { return playerPanel_; }
    CToolbarDlg* Toolbar() const;
    bool IsConverting() const { return converting_; }
    // What the last Encoding dialog ended with (1 done, 2 cancelled); 0 before the first.
    intptr_t LastConvertResult() const { return lastConvertResult_; }

private:
    void ConnectTimeText();
    void ShowTime(float position);
    void AddMadePanel(int32_t id, int placeholder, const KoMainPanelMaker& maker);
    win::LRESULT OnCloseQuery(win::WPARAM pendingFlag);

    IKoQueryInterface& mgr_;
    int32_t toolbarPanel_ = 0;
    int32_t trackListPanel_ = 0;
    int32_t seekBarPanel_ = 0;
    int32_t playerPanel_ = 0;
    QPointer<QObject> toolbar_;
    bool timeConnected_ = false;
    bool converting_ = false;
    bool closeDeferred_ = false;
    // The running Encoding dialog's logic, while OnConvert runs it.
    EncodingLogic* encoding_ = nullptr;
    intptr_t lastConvertResult_ = 0;
    std::vector<boost::signals2::scoped_connection> connections_;
};
