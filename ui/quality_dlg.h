// The Quality dialog: a modal window (template 210) that holds nothing but the output format
// settings panel over its placeholder 1801. Every choice in the panel is stored at once, so the
// dialog has no OK button; Escape or the close box ends it with IDCANCEL (2).
//
// ProvidersLogic asks the provider manager for a settings logic over every output format when it
// is made and for the panel's window when its dialog opens; ShowQualityDialog runs it through the
// skins service first and in the built-in CQualityDlg otherwise.
#pragma once

#include <memory>

#include "core/base_logic.h"
#include "core/dialogs/modal_window.h"
#include "core/program_mgr.h"
#include "core/ui_mgr.h"
#include "ui/window_binding.h"

class ProvidersLogic : public KoBaseLogic, public PanelsContainer<ProvidersLogic> {
public:
    explicit ProvidersLogic(IKoQueryInterface& mgr);
    ~ProvidersLogic() override;

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result, uint32_t mapId) override;
    bool OnWindowChanged(win::HWND previous) override;

    // The id of the settings panel (1001), 0 when the provider manager gave no logic.
    int32_t PanelId() const { return panelId_; }

private:
    IKoQueryInterface& mgr_;
    int32_t panelId_ = 0;
};

// The built-in Quality dialog: centred over its owner (the screen without one), not resizable;
// a standard button command (1..7) that its logic leaves ends it with that id.
class CQualityDlg : public KoModalWindow<win::Dialog> {
public:
    explicit CQualityDlg(KoBaseLogic* logic);

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override;

private:
    KoDialogResize resize_;
};

// -1 without a logic or a skins service; else the dialog's result.
intptr_t ShowQualityDialog(ProvidersLogic* logic, win::HWND owner, IKoUiMgr* ui);
