// The "not installed" dialog (11151): names a product of the maker that is not installed,
// links to its page ("Learn more") and opens its download page ("Download Now", result 1);
// closing it opens nothing (result 2). NotInstalledLogic holds the behaviour; the built-in
// window is CNotInstalledDlg. Links leave the program only as http or https links.
#pragma once

#include <optional>
#include <string>

#include <QFont>

#include "core/base_logic.h"
#include "core/dialogs/modal_window.h"
#include "core/program_mgr.h"

class QLabel;
class QPushButton;

inline constexpr int kIddNotInstalled = 11151;
inline constexpr int kIdcNotInstalledLink = 11161;
inline constexpr int kIdcNotInstalledName = 11162;
// The private message of the hyperlink control: wParam 26 sets its target, 27 its label, to
// the text lParam points at (a NUL-terminated wide string). Both answer 1.
inline constexpr win::UINT kKoMsgSkinNotify = 0x8114;
inline constexpr win::WPARAM kLinkSetTarget = 26;
inline constexpr win::WPARAM kLinkSetLabel = 27;

class NotInstalledLogic : public KoBaseLogic {
public:
    NotInstalledLogic(IKoQueryInterface& mgr, std::string code);

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result, uint32_t mapId) override;
    bool OnWindowChanged(win::HWND previous) override;

private:
    IKoQueryInterface& mgr_;
    std::string code_;
};

class CNotInstalledDlg : public KoModalWindow<> {
public:
    explicit CNotInstalledDlg(KoBaseLogic* logic);

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override;

    // The link's target as the logic set it (for tests and the click).
    const std::wstring& LinkTarget() const { return linkTarget_; }

private:
    void OnInitDialog();
    void ShowLink();

    QLabel* name_;
    QLabel* notice_;
    QLabel* link_;
    QPushButton* download_;
    std::optional<QFont> nameFont_;
    std::wstring linkTarget_;
    std::wstring linkLabel_;
};
