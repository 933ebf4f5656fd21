/*
 * Builds the Quality dialog's logic around the single settings panel the provider manager makes,
 * and shows it modally. The constructor registers the panel's logic. OnWindowChanged creates the
 * panel window under the dialog, or destroys the panels when the window goes away. Messages with
 * panel map ids go to the panels. End commands close the dialog from the logic as well as from the
 * built-in window.
 */
#include "ui/quality_dlg.h"

#include "core/interface_ref.h"
#include "providers/provider_manager_iface.h"
#include "resources/resource_ids.h"
#include "ui/dialog_template.h"
#include "ui/settings_panel.h"

namespace {

constexpr char kScope[] = "GlobalUse";

}  // namespace

ProvidersLogic::ProvidersLogic(IKoQueryInterface& mgr) : mgr_(mgr) {
    // A null logic leaves panelId_ at 0, so no panel window is ever created for this dialog.
    if (SettingsLogicPtr settings = KoInterfaceRef<IKoProviderManager>(mgr_, kScope).Get()->CreateSettingsLogic({}))
        panelId_ = AddPanelLogic(settings);
}

ProvidersLogic::~ProvidersLogic() = default;

bool ProvidersLogic::OnWindowChanged(win::HWND) {
    if (!GetWindow()) {
        DestroyPanels();
        return true;
    }
    // A dialog without a panel opens empty, with no panel window made.
    if (!panelId_) return true;
    auto settings = std::static_pointer_cast<SettingsLogic>(PanelLogic(panelId_));
    const win::HWND panel =
        KoInterfaceRef<IKoProviderManager>(mgr_, kScope).Get()->CreateSettingsDialog(settings, GetWindow());
    AttachPanel(panel, panelId_, kIdcQualityPlaceholder);
    return true;
}

bool ProvidersLogic::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                          win::LRESULT& result, uint32_t mapId) {
    // Map ids in the panel range belong to the panel's own logic, whatever the message.
    if (mapId >= static_cast<uint32_t>(kFirstPanelId) && mapId <= static_cast<uint32_t>(kLastPanelId))
        return ProcessPanelsMessage(window, msg, wParam, lParam, result, mapId);
    // Only the dialog's own map ends it; an end command from inside the panel does not.
    if (mapId == 0 && msg == win::WM_COMMAND && KoIsDialogEndCommand(win::LOWORD(wParam))) {
        EndDialog(win::LOWORD(wParam));
        result = 0;
        return true;
    }
    return false;
}

CQualityDlg::CQualityDlg(KoBaseLogic* logic) : KoModalWindow(logic, kIddQuality) {}

bool CQualityDlg::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                       win::LRESULT& result) {
    if (msg == win::WM_INITDIALOG) {
        KoBuildDialog(*this, kIddQuality);
        KoFixDialogSize(*this, resize_);
        KoCenterOverOwner(*this);
    }
    // The base gets the first chance; an end command it leaves ends the dialog with that command's
    // id.
    if (KoModalWindow::ProcessWindowMessage(window, msg, wParam, lParam, result)) return true;
    if (msg == win::WM_COMMAND && KoIsDialogEndCommand(win::LOWORD(wParam))) {
        EndDialog(win::LOWORD(wParam));
        result = 0;
        return true;
    }
    return false;
}

intptr_t ShowQualityDialog(ProvidersLogic* logic, win::HWND owner, IKoUiMgr* ui) {
    // Both are needed: the logic drives the dialog and the skins service runs it.
    if (!logic || !ui) return -1;
    return KoRunModalLogic<CQualityDlg>(ui, logic, owner);
}
