// The About box: "General" (name, build, release date, copyright, web site, legal notice and an
// optional custom link from the settings "custom_name" and "custom_link"), "Computer" (the
// system report with a Copy button) and "Copyrights" (an HTML page of the program folder in
// the embedded HTML view). ShowAbout offers ShowAboutLogic to the skins service first and falls
// back to the built-in CAboutDlg (dialog 10056).
//
// Links leave the program only through the desktop's opener, and only as http, https or
// mailto links; a link inside the legal page navigates there only when it names that page.
#pragma once

#include <QFont>
#include <QImage>
#include <optional>
#include <string>

#include "core/base_logic.h"
#include "core/dialogs/modal_window.h"
#include "core/interface_ref.h"
#include "core/program_mgr.h"
#include "ui/dialog_template.h"

// The page of the "Copyrights" tab, in the program folder.
inline constexpr wchar_t kAboutPageFile[] = L"copyrights\\index.html";

class ShowAboutLogic : public KoBaseLogic {
public:
    // `pageFile` is taken relative to the program folder unless it is absolute.
    ShowAboutLogic(IKoQueryInterface& mgr, const std::wstring& pageFile);
    ~ShowAboutLogic() override;

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result, uint32_t mapId) override;
    bool OnWindowChanged(win::HWND previous) override;

    const std::wstring& PagePath() const { return pagePath_; }
    int CurrentTab() const { return currentTab_; }
    bool PageViewCreated() const { return pageViewCreated_; }

private:
    // Both settings, or false (and both empty) when either is empty.
    bool ReadCustomLink(std::wstring& name, std::wstring& link) const;
    void OnNavigate(const wchar_t* url, int16_t* cancel);
    void CopyReport();
    void OpenCustomLink();
    void OpenSocialLink(int id);
    void OpenWebSite();
    void ShowTab(int id);
    void CreatePageView();
    win::HWND Item(int id) const;

    IKoQueryInterface& mgr_;
    std::wstring pagePath_;
    int currentTab_ = 0;
    bool pageViewCreated_ = false;
    win::HWND pageHost_ = nullptr;
};

class CAboutDlg : public KoModalWindow<win::Dialog> {
public:
    CAboutDlg(const QImage& icon, KoBaseLogic* logic);

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override;

private:
    // The General page's texts stand under each other: one that needs more lines than its place
    // (the window made narrower to fit a small screen) pushes those under it down.
    void FlowTexts();

    QImage icon_;
    std::optional<QFont> noticeFont_;
    KoDialogResize resize_;
};

// Shows the About box over the owner (the host window when null); answers the dialog's result.
intptr_t ShowAbout(IKoQueryInterface& mgr, const std::wstring& pageFile, win::HWND owner);
intptr_t RunAboutDialog(const QImage& icon, KoBaseLogic* logic, win::HWND owner);

// Opens a link with the desktop's opener when it is an http, https or mailto link; anything
// else goes nowhere. True when the desktop took it.
bool KoOpenOutsideLink(const std::wstring& url);
