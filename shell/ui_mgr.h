// The skins service: shows the program's message boxes, popup menus and dialogs through
// the skin library when a skin is active, and otherwise with the built-in windows; keeps
// the list of skins, the current one ("Skin\Current", applied at the next start) and
// rectangles stored for the native look.
//
// The library is skin_controls.so in the program's folder and the skins are the files of
// its "skins" sub-folder. Start-up parameters of "KoUiMgr": "UseSkins" (default 1: load
// the library), "UseNative" (default 0: offer "Classic Windows", the built-in look) and
// "ProgramFolder" (text; default the folder of the program's executable).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/ui_mgr.h"

inline constexpr wchar_t kKoNativeSkinName[] = L"Classic Windows";
inline constexpr wchar_t kKoSettingSkinCurrent[] = L"Skin\\Current";

class KoUiMgr : public IKoUiMgr {
public:
    explicit KoUiMgr(IKoQueryInterface& mgr);
    ~KoUiMgr() override;
    KoUiMgr(const KoUiMgr&) = delete;
    KoUiMgr& operator=(const KoUiMgr&) = delete;

    int ShowMessageBox(const std::wstring& text, win::UINT type, win::HWND owner,
                       const std::wstring* caption) override;
    int TrackPopupMenu(win::Menu* menu, win::UINT flags, int x, int y, win::HWND window, intptr_t a,
                       intptr_t b, intptr_t c) override;
    bool GetCustomRect(uint32_t id, KoRect& rect, uint32_t& flags) override;
    void SetCustomRect(uint32_t id, const KoRect& rect, uint32_t flags) override;
    intptr_t RunModalDialog(KoBaseLogic* logic, int dialogId, win::HWND owner) override;
    win::HWND CreateModelessDialog(KoBaseLogic* logic, int dialogId, win::HWND owner) override;
    void NotifySkinUi(int value, int ignored) override;
    bool Initialize() override;
    void Reserved(intptr_t, intptr_t) override {}
    std::wstring GetCurrentSkin() override;
    void GetSkinNames(std::vector<std::wstring>& names) override;
    void SetCurrentSkin(const std::wstring& name) override;
    boost::signals2::connection ConnectSkinChanged(const KoSkinChangedSignal::slot_type& slot) override;
    KoColorRef GetSysColor(int index) override;
    int32_t GetSkinMetric(int32_t id, int32_t def) override;
    int32_t GetSkinValueByName(const std::wstring& name) override;

    // Whether the skin library is loaded, and whether one of its skins is in force.
    bool IsLibraryLoaded() const;
    bool IsSkinActive() const;

    KoSkinChangedSignal SkinChanged;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Makes the system colours of the program follow the application's palette.
void KoInstallPaletteSysColors();
