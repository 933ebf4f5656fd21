// The contract between the program and its skin library (skin_controls.so in the
// program's folder). The program loads the library by absolute path, finds the two C
// exports by name and talks to it through the three interfaces below; their slot order
// is the binary contract, so slots without a use keep their place as reserved entries.
//
// ko_get_interface(4, program manager) -> the root, or null when the library cannot serve
// this version; ko_free() once before the library is unloaded.
#pragma once

#include <cstdint>

#include "core/ui_mgr.h"

class IKoQueryInterface;

namespace skin {

inline constexpr int kInterfaceVersion = 4;
inline constexpr const char* kGetInterfaceExport = "ko_get_interface";
inline constexpr const char* kFreeExport = "ko_free";
inline constexpr const wchar_t* kLibraryFileName = L"skin_controls.so";
inline constexpr const wchar_t* kSkinsFolder = L"skins";

class IKoSkinScheme {
public:
    virtual void Reserved0() = 0;
    // Non-zero when the file is a skin for this product and language: its display name goes
    // to the buffer (size in characters, in/out) and `append` says whether it joins the end
    // of the list (non-zero) or its front (0).
    virtual int ProbeSkin(const wchar_t* path, const wchar_t* product, const wchar_t* language, wchar_t* name,
                          uint32_t* size, int* append) = 0;
    virtual void Reserved2() = 0;
    virtual bool LoadSkin(const wchar_t* path) = 0;
    virtual void Reserved4() = 0;
    virtual void Reserved5() = 0;
    // Non-zero when the skin defines the rectangle named by the locator.
    virtual int GetCustomRect(const wchar_t* locator, KoRect* rect, uint32_t* flags, const uint32_t* id,
                              intptr_t reserved) = 0;
    virtual KoColorRef GetSysColor(int index) = 0;
    virtual int32_t GetMetric(int32_t id, int32_t def) = 0;
    virtual int32_t GetValueByName(const wchar_t* name) = 0;

protected:
    ~IKoSkinScheme() = default;
};

class IKoSkinUi {
public:
    virtual void Reserved0() = 0;
    virtual IKoSkinScheme* GetScheme() = 0;
    virtual void Reserved2() = 0;
    virtual void Notify(int value, int one) = 0;
    virtual void Reserved4() = 0;
    virtual void Reserved5() = 0;
    virtual void Reserved6() = 0;
    // Non-zero when the library showed the box; the pressed button's id is in *result.
    virtual int MessageBox(const wchar_t* text, const wchar_t* caption, win::UINT type, win::HWND owner,
                           int* result) = 0;
    // Non-zero when the library showed the menu; the answer is in *result.
    virtual int TrackPopupMenu(int* result, win::Menu* menu, win::UINT flags, int x, int y, win::HWND window,
                               intptr_t a, intptr_t b, intptr_t c) = 0;
    virtual void Reserved9() = 0;
    // Modal (1): the dialog's result, or -1 when the library has no window for it. Modeless
    // (0): the created window's handle as a number, or 0.
    virtual intptr_t RunDialog(KoBaseLogic* logic, const wchar_t* locator, win::HWND owner, int modal) = 0;

protected:
    ~IKoSkinUi() = default;
};

class IKoSkinLibrary {
public:
    // False makes the program unload the library at once.
    virtual bool Initialize(int reserved) = 0;
    virtual IKoSkinUi* GetUi() = 0;
    // Called before the library is unloaded at shutdown.
    virtual void Release() = 0;

protected:
    ~IKoSkinLibrary() = default;
};

using GetInterfaceFn = IKoSkinLibrary* (*)(int version, IKoQueryInterface* mgr);
using FreeFn = void (*)();

}  // namespace skin
