// The user-interface manager: the one way the program shows message boxes, popup menus
// and dialogs, so that a skin can draw them. The service itself lives with the
// application shell (skins, popup menus, dialogs); services below the user interface use
// it only to ask the user a question. Without it, the null object shows nothing and
// tells every caller to use its built-in dialog.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "core/interface_ref.h"
#include "core/rect.h"
#include "platform/window/messages.h"

class KoBaseLogic;
namespace win {
class Menu;
}

KO_DECLARE_SERVICE(IKoUiMgr, "KoUiMgr", KoUiMgrEmpty)

// A colour as 0x00BBGGRR.
using KoColorRef = uint32_t;
constexpr KoColorRef KoRgb(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<KoColorRef>(r) | (static_cast<KoColorRef>(g) << 8) |
           (static_cast<KoColorRef>(b) << 16);
}

// System colour indices, with the Windows numbers.
enum KoSysColorIndex : int {
    kColorScrollbar = 0,
    kColorBackground = 1,
    kColorActiveCaption = 2,
    kColorInactiveCaption = 3,
    kColorMenu = 4,
    kColorWindow = 5,
    kColorWindowFrame = 6,
    kColorMenuText = 7,
    kColorWindowText = 8,
    kColorCaptionText = 9,
    kColorActiveBorder = 10,
    kColorInactiveBorder = 11,
    kColorAppWorkspace = 12,
    kColorHighlight = 13,
    kColorHighlightText = 14,
    kColorBtnFace = 15,
    kColorBtnShadow = 16,
    kColorGrayText = 17,
    kColorBtnText = 18,
    kColorInactiveCaptionText = 19,
    kColorBtnHighlight = 20,
    kColor3dDkShadow = 21,
    kColor3dLight = 22,
    kColorInfoText = 23,
    kColorInfoBk = 24,
    kColorHotLight = 26,
    kColorGradientActiveCaption = 27,
    kColorGradientInactiveCaption = 28,
    kColorMenuHilight = 29,
    kColorMenuBar = 30,
};

// The system colours: the user interface installs the source that reads the application's
// palette; until then (and below the user interface) a fixed light scheme answers. An index
// that names no colour gives 0, as on Windows.
using KoSysColorSource = KoColorRef (*)(int index);
inline std::atomic<KoSysColorSource> g_koSysColorSource{nullptr};
inline void KoSetSysColorSource(KoSysColorSource source) {
    g_koSysColorSource.store(source);
}
inline KoColorRef KoDefaultSysColor(int index) {
    switch (index) {
        case kColorWindow:
        case kColorHighlightText:
        case kColorBtnHighlight:
            return KoRgb(255, 255, 255);
        case kColorWindowText:
        case kColorMenuText:
        case kColorBtnText:
        case kColorCaptionText:
        case kColorInfoText:
        case kColorWindowFrame:
            return KoRgb(0, 0, 0);
        case kColorBtnFace:
        case kColorMenu:
        case kColorMenuBar:
        case kColorScrollbar:
            return KoRgb(240, 240, 240);
        case kColorBtnShadow:
            return KoRgb(160, 160, 160);
        case kColor3dDkShadow:
            return KoRgb(105, 105, 105);
        case kColor3dLight:
            return KoRgb(227, 227, 227);
        case kColorGrayText:
            return KoRgb(109, 109, 109);
        case kColorHighlight:
        case kColorMenuHilight:
            return KoRgb(51, 153, 255);
        case kColorHotLight:
            return KoRgb(0, 102, 204);
        case kColorInfoBk:
            return KoRgb(255, 255, 225);
        case kColorBackground:
        case kColorAppWorkspace:
            return KoRgb(171, 171, 171);
        case kColorActiveCaption:
        case kColorGradientActiveCaption:
            return KoRgb(153, 180, 209);
        case kColorInactiveCaption:
        case kColorGradientInactiveCaption:
            return KoRgb(191, 205, 219);
        case kColorInactiveCaptionText:
            return KoRgb(67, 78, 84);
        case kColorActiveBorder:
        case kColorInactiveBorder:
            return KoRgb(180, 180, 180);
        default:
            return 0;
    }
}

inline KoColorRef KoGetSysColor(int index) {
    if (KoSysColorSource source = g_koSysColorSource.load()) return source(index);
    return KoDefaultSysColor(index);
}

using KoSkinChangedSignal = boost::signals2::signal<void(const std::wstring& name)>;

// The operations keep the order of the skin library's view of the service, which reaches
// it through the program manager.
class IKoUiMgr {
public:
    // A message box with the Windows type bits (MB_YESNOCANCEL | MB_ICONQUESTION, ...)
    // over the owner (null: the host window) with the caption (null: the product's full
    // name); returns the pressed button's id (IDYES, IDNO, IDCANCEL, ...).
    virtual int ShowMessageBox(const std::wstring& text, win::UINT type, win::HWND owner,
                               const std::wstring* caption) = 0;
    // Shows the popup menu; the three values are for the skin only. As win::TrackPopupMenu.
    virtual int TrackPopupMenu(win::Menu* menu, win::UINT flags, int x, int y, win::HWND window, intptr_t a,
                               intptr_t b, intptr_t c) = 0;
    virtual bool GetCustomRect(uint32_t id, KoRect& rect, uint32_t& flags) = 0;
    virtual void SetCustomRect(uint32_t id, const KoRect& rect, uint32_t flags) = 0;
    // The dialog's result, or -1 when no skin showed it (the caller runs its built-in dialog).
    virtual intptr_t RunModalDialog(KoBaseLogic* logic, int dialogId, win::HWND owner) = 0;
    // The skinned window, or null when there is none (the caller creates its built-in one).
    virtual win::HWND CreateModelessDialog(KoBaseLogic* logic, int dialogId, win::HWND owner) = 0;
    virtual void NotifySkinUi(int value, int ignored) = 0;
    // True when a skin (or the native look) is in force; called once at start-up.
    virtual bool Initialize() = 0;
    virtual void Reserved(intptr_t a, intptr_t b) = 0;
    virtual std::wstring GetCurrentSkin() = 0;
    virtual void GetSkinNames(std::vector<std::wstring>& names) = 0;
    // Records the skin for the next start; an unknown name changes nothing.
    virtual void SetCurrentSkin(const std::wstring& name) = 0;
    virtual boost::signals2::connection ConnectSkinChanged(const KoSkinChangedSignal::slot_type& slot) = 0;
    virtual KoColorRef GetSysColor(int index) = 0;
    virtual int32_t GetSkinMetric(int32_t id, int32_t def) = 0;
    virtual int32_t GetSkinValueByName(const std::wstring& name) = 0;
    virtual ~IKoUiMgr() = default;
};

class KoUiMgrEmpty : public IKoUiMgr {
public:
    int ShowMessageBox(const std::wstring&, win::UINT, win::HWND, const std::wstring*) override { return 0; }
    int TrackPopupMenu(win::Menu*, win::UINT, int, int, win::HWND, intptr_t, intptr_t, intptr_t) override {
        return 0;
    }
    bool GetCustomRect(uint32_t, KoRect&, uint32_t&) override { return false; }
    void SetCustomRect(uint32_t, const KoRect&, uint32_t) override {}
    intptr_t RunModalDialog(KoBaseLogic*, int, win::HWND) override { return -1; }
    win::HWND CreateModelessDialog(KoBaseLogic*, int, win::HWND) override { return nullptr; }
    void NotifySkinUi(int, int) override {}
    bool Initialize() override { return true; }
    void Reserved(intptr_t, intptr_t) override {}
    std::wstring GetCurrentSkin() override { return {}; }
    void GetSkinNames(std::vector<std::wstring>& names) override { names.clear(); }
    void SetCurrentSkin(const std::wstring&) override {}
    boost::signals2::connection ConnectSkinChanged(const KoSkinChangedSignal::slot_type&) override {
        return {};
    }
    KoColorRef GetSysColor(int index) override { return KoGetSysColor(index); }
    int32_t GetSkinMetric(int32_t, int32_t def) override { return def; }
    int32_t GetSkinValueByName(const std::wstring&) override { return 0; }
};
