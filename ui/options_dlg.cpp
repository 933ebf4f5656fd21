/*
 * Shows the Options dialog's check boxes from the stored settings and from the taskbar and
 * update-check services, and writes them back only when OK is pressed. OnInitDialog builds the
 * controls from the template, puts the name found for the companion product into the play-output
 * label, and sets each box. OnOK stores each box, then ends the dialog once: with IDOK, or with
 * kOptionsGlassChanged when the glass box differs from the stored value. Cancel ends it with
 * IDCANCEL and writes nothing.
 */
#include "ui/options_dlg.h"

#include <QAbstractButton>
#include <QPushButton>

#include "core/check_for_update.h"
#include "core/language.h"
#include "core/our_products.h"
#include "core/settings.h"
#include "core/win7_specific.h"
#include "engine/encoding_constants.h"
#include "platform/window/widget_window.h"
#include "resources/resource_ids.h"
#include "resources/resource_texts.h"
#include "ui/dialog_template.h"

namespace {

// Scope name passed with every interface lookup in this file.
constexpr const char* kScope = "GlobalUse";
// Key by which the companion product is looked up for the play-output label.
constexpr char kCompanionPlayer[] = "DZR";

}  // namespace

COptionsDlg::COptionsDlg(IKoQueryInterface& mgr, bool taskbarAvailable, bool glassAvailable)
    : win::Dialog(kIddOptions),
      mgr_(mgr),
      taskbarAvailable_(taskbarAvailable),
      glassAvailable_(glassAvailable) {}

// Reads a box through its widget; an id whose control is not a button reads as unchecked.
bool COptionsDlg::IsChecked(int id) const {
    auto* box = qobject_cast<QAbstractButton*>(win::WidgetOf(win::GetDlgItem(handle(), id)));
    return box && box->isChecked();
}

// An id whose control is not a button is ignored.
void COptionsDlg::SetChecked(int id, bool checked) {
    if (auto* box = qobject_cast<QAbstractButton*>(win::WidgetOf(win::GetDlgItem(handle(), id))))
        box->setChecked(checked);
}

bool COptionsDlg::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam,
                                       win::LPARAM lParam, win::LRESULT& result) {
    if (msg == win::WM_INITDIALOG) {
        OnInitDialog();
        result = 1;
        return true;
    }
    if (msg == win::WM_COMMAND && win::LOWORD(wParam) == win::IDOK) {
        OnOK();
        result = 0;
        return true;
    }
    if (msg == win::WM_COMMAND && win::LOWORD(wParam) == win::IDCANCEL) {
        EndDialog(win::IDCANCEL);
        result = 0;
        return true;
    }
    return win::Dialog::ProcessWindowMessage(window, msg, wParam, lParam, result);
}

void COptionsDlg::OnInitDialog() {
    KoBuildDialog(*this, kIddOptions);
    setFixedSize(size());
    if (auto* ok = qobject_cast<QPushButton*>(win::WidgetOf(win::GetDlgItem(handle(), win::IDOK))))
        ok->setDefault(true);
    KoCenterOverOwner(*this);

    std::wstring player;
    int32_t category = 0;
    // When the lookup fails the name is emptied, so the label is formatted with an empty name.
    if (!KoInterfaceRef<IKoOurProducts>(mgr_, kScope).Get()->FindProduct(kCompanionPlayer, player, &category))
        player.clear();
    win::SetWindowText(win::GetDlgItem(handle(), kIdcOptionsPlayOutput),
                       KoFormatText(kTextListenWith.Load(), {player}));

    auto settings = KoInterfaceRef<IKoProgramSettings>(mgr_, kScope).Get();
    // The unavailable box is only disabled, never set; OnOK skips it by the same flag, so its
    // setting is neither read nor written.
    if (taskbarAvailable_)
        SetChecked(kIdcOptionsTaskbar,
                   KoInterfaceRef<IKoWin7Specific>(mgr_, kScope).Get()->GetTaskbarFeaturesEnabled());
    else
        win::EnableWindow(win::GetDlgItem(handle(), kIdcOptionsTaskbar), false);
    if (glassAvailable_)
        SetChecked(kIdcOptionsGlass, settings->GetInt(kKeyUseAero, 1) != 0);
    else
        win::EnableWindow(win::GetDlgItem(handle(), kIdcOptionsGlass), false);

    // Defaults when a key is unset: show the log on, open the folder and play the output off;
    // glass defaults to on above.
    SetChecked(kIdcOptionsShowLog, settings->GetInt(kKeyAtFinishShowLog, 1) != 0);
    SetChecked(kIdcOptionsOpenFolder, settings->GetInt(kKeyAtFinishOpenFolder, 0) != 0);
    SetChecked(kIdcOptionsPlayOutput, settings->GetInt(kKeyAtFinishPlayInDzr, 0) != 0);
    SetChecked(kIdcOptionsAutoUpdate, KoInterfaceRef<IKoCheckForUpdate>(mgr_, kScope).Get()->GetAutoCheck());
}

void COptionsDlg::OnOK() {
    if (taskbarAvailable_) {
        auto win7 = KoInterfaceRef<IKoWin7Specific>(mgr_, kScope).Get();
        const bool taskbar = IsChecked(kIdcOptionsTaskbar);
        // The taskbar service is written only when the box differs from its current state.
        if (taskbar != win7->GetTaskbarFeaturesEnabled()) win7->SetTaskbarFeaturesEnabled(taskbar);
    }
    auto settings = KoInterfaceRef<IKoProgramSettings>(mgr_, kScope).Get();
    // Booleans are stored as 1 or 0.
    settings->SetInt(kKeyAtFinishShowLog, IsChecked(kIdcOptionsShowLog) ? 1 : 0);
    settings->SetInt(kKeyAtFinishOpenFolder, IsChecked(kIdcOptionsOpenFolder) ? 1 : 0);
    settings->SetInt(kKeyAtFinishPlayInDzr, IsChecked(kIdcOptionsPlayOutput) ? 1 : 0);
    KoInterfaceRef<IKoCheckForUpdate>(mgr_, kScope).Get()->SetAutoCheck(IsChecked(kIdcOptionsAutoUpdate));

    // The dialog ends once, with its final result.
    int result = win::IDOK;
    if (glassAvailable_) {
        const bool glass = IsChecked(kIdcOptionsGlass);
        // Compared with the stored value read with the same default of 1, so an unchanged box
        // keeps IDOK; stored 1 with the box cleared stores 0 and ends with 4.
        if (glass != (settings->GetInt(kKeyUseAero, 1) != 0)) {
            settings->SetInt(kKeyUseAero, glass ? 1 : 0);
            result = kOptionsGlassChanged;
        }
    }
    EndDialog(result);
}
