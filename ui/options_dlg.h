// The Options dialog (template 202): the update check at start, launcher progress, the glass
// look, and the three actions after a batch (show the log, open the output folder, play the
// output files in the companion player). Changes are stored when OK is pressed, never on Cancel.
//
// Results: 1 saved; 2 cancelled; 4 saved with the glass setting changed, after which the caller
// makes its windows anew. The taskbar box needs launcher progress and the glass box a desktop
// that draws glass; where one is not available its box is disabled, unchecked and left alone.
#pragma once

#include "core/interface_ref.h"
#include "platform/window/dialog.h"

inline constexpr wchar_t kKeyUseAero[] = L"General\\UseAero";
inline constexpr int kOptionsGlassChanged = 4;

class COptionsDlg : public win::Dialog {
public:
    COptionsDlg(IKoQueryInterface& mgr, bool taskbarAvailable, bool glassAvailable);

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override;

private:
    void OnInitDialog();
    void OnOK();
    bool IsChecked(int id) const;
    void SetChecked(int id, bool checked);

    IKoQueryInterface& mgr_;
    bool taskbarAvailable_;
    bool glassAvailable_;
};
