// The Destination dialog (template 204: write beside each source track or into one folder, with
// the folder shown and Browse / Open buttons) and the Existing Files dialog (template 212: what a
// conversion does when its output file exists, with the policy's description). Both are driven by
// one DestinationLogic, which only talks to the destination service: it stores every choice at
// once and follows the service's change signals, so the dialogs have no OK step and no state of
// their own. The track list's settings rows open them.
#pragma once

#include <boost/signals2.hpp>
#include <memory>
#include <string>
#include <vector>

#include "core/base_logic.h"
#include "core/dialogs/modal_window.h"
#include "core/program_mgr.h"
#include "core/ui_mgr.h"
#include "engine/encoding_destination.h"
#include "ui/animated_static.h"
#include "ui/dialog_template.h"
#include "ui/toolbar_dlg.h"

// The name a folder is shown by: the name of a user folder of the desktop (Music, Documents, ...,
// as the desktop's user-dirs settings name it in the user's language), else the full path.
std::wstring KoFolderDisplayName(const std::wstring& folder);

// The description of an existing-file policy; empty for a value outside 0..3.
std::wstring KoIfExistDescription(int policy);

class DestinationLogic : public KoBaseLogic {
public:
    explicit DestinationLogic(IKoQueryInterface& mgr);
    ~DestinationLogic() override;

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result, uint32_t mapId) override;
    bool OnWindowChanged(win::HWND previous) override;

private:
    friend std::shared_ptr<DestinationLogic> CreateDestinationLogic(IKoQueryInterface& mgr);
    void ShowType(DestinationFolderType type);
    void ShowFolder(const std::wstring& folder);
    void ShowIfExist(DestinationIfExist policy);
    void Browse();
    void OpenFolder();

    IKoQueryInterface& mgr_;
    std::vector<boost::signals2::scoped_connection> connections_;
};

// A new logic with its signals connected (the connections end with the logic).
std::shared_ptr<DestinationLogic> CreateDestinationLogic(IKoQueryInterface& mgr);

// What the built-in Destination and Existing Files dialogs share: built from their template at a
// fixed size and centred over the owner; every choice is stored as it is made, so Enter, Escape, the
// close box and any other standard button command (1..7) end the dialog with IDOK.
class CInstantChoiceDlg : public KoModalWindow<win::Dialog> {
public:
    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override;

protected:
    CInstantChoiceDlg(KoBaseLogic* logic, int templateId);
    // After the controls are made and before the dialog is placed.
    virtual void OnControlsMade(win::HWND window) = 0;
    void keyPressEvent(QKeyEvent* event) override;

private:
    KoDialogResize resize_;
};

// The built-in Destination dialog: the toolbar over placeholder 11366.
class CDestinationDlg : public CInstantChoiceDlg {
public:
    explicit CDestinationDlg(KoBaseLogic* logic);
    QToolBar* toolbar() const { return toolbar_.toolbar(); }

private:
    void OnControlsMade(win::HWND window) override;
    CToolbarInDlg toolbar_;
};

// The built-in Existing Files dialog: the image 305 beside the description.
class CIfExistDlg : public CInstantChoiceDlg {
public:
    explicit CIfExistDlg(KoBaseLogic* logic);
    const CAnimatedStatic& image() const { return image_; }

private:
    void OnControlsMade(win::HWND window) override;
    CAnimatedStatic image_;
};

// The skins service first, else the built-in dialog; -1 without a logic or a skins service.
intptr_t ShowDestinationDialog(DestinationLogic* logic, win::HWND owner, IKoUiMgr* ui);
intptr_t ShowIfExistDialog(DestinationLogic* logic, win::HWND owner, IKoUiMgr* ui);
