/*
 * Collects the four settings-row launchers of the source settings into one KoSourceSettingsDialogs
 * bundle and hands it over, after installing the settings panel factories. Each launcher builds
 * its logic from the manager, looks up the UI manager in the GlobalUse scope, and shows its dialog
 * over the owner it is given.
 */
#include "ui/output_settings.h"

#include <QApplication>

#include "core/interface_ref.h"
#include "core/ui_mgr.h"
#include "platform/window/widget_window.h"
#include "ui/destination_dlg.h"
#include "ui/out_files_pattern_dlg.h"
#include "ui/quality_dlg.h"
#include "ui/settings_panel.h"
#include "ui/source_panel.h"

namespace {

constexpr char kScope[] = "GlobalUse";

// The reference is stored in the caller's holder, so the returned raw pointer stays valid for as
// long as that holder lives; each launcher keeps its holder local for the whole call.
IKoUiMgr* UiMgr(IKoQueryInterface& mgr, std::shared_ptr<IKoUiMgr>& holder) {
    holder = KoInterfaceRef<IKoUiMgr>(mgr, kScope).Get();
    return holder.get();
}

}  // namespace

void InstallOutputSettingsDialogs() {
    InstallSettingsPanelFactories();
    KoSourceSettingsDialogs dialogs;
    dialogs.destination = [](IKoQueryInterface& mgr, win::HWND owner) {
        std::shared_ptr<IKoUiMgr> ui;
        const auto logic = CreateDestinationLogic(mgr);
        ShowDestinationDialog(logic.get(), owner, UiMgr(mgr, ui));
    };
    dialogs.existingFiles = [](IKoQueryInterface& mgr, win::HWND owner) {
        std::shared_ptr<IKoUiMgr> ui;
        const auto logic = CreateDestinationLogic(mgr);
        ShowIfExistDialog(logic.get(), owner, UiMgr(mgr, ui));
    };
    dialogs.fileNameTemplate = [](IKoQueryInterface& mgr, win::HWND owner) {
        // Owned by the active window, as the panel's other dialogs are by the panel.
        QWidget* activeWidget = QApplication::activeWindow();
        // Falls back to the row's owner when no Qt window is active or the active one has no
        // handle.
        const win::HWND active = activeWidget ? win::HandleOf(activeWidget) : nullptr;
        KoRunOutFilesPatternDialog(mgr, active ? active : owner);
    };
    dialogs.quality = [](IKoQueryInterface& mgr, win::HWND owner) {
        std::shared_ptr<IKoUiMgr> ui;
        // The quality dialog gets a pointer to logic on this lambda's stack, so it must not keep
        // it beyond this call.
        ProvidersLogic logic(mgr);
        ShowQualityDialog(&logic, owner, UiMgr(mgr, ui));
    };
    KoSetSourceSettingsDialogs(std::move(dialogs));
}
