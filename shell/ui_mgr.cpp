/*
 * Implements the skins service behind a pimpl. The constructor settles the program folder.
 * Initialize loads the skin library from that folder, lists the skins its scheme accepts in the
 * skins sub-folder and applies the stored one. The other methods route message boxes, popup menus,
 * dialogs, colours and metrics through the library's UI or scheme when present, and fall back to
 * the built-in windows otherwise. The impl's SkinLibrary owns the loaded module and its root
 * interface, from which the UI and scheme are fetched again on each call. Initialize must run
 * before the skin list, the current name or skinned output mean anything.
 */
#include "shell/ui_mgr.h"

#include <dlfcn.h>

#include <QApplication>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <system_error>

#include "core/base_program_stuff.h"
#include "core/language.h"
#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "platform/window/menu.h"
#include "platform/window/message_box.h"
#include "platform/window/widget_window.h"
#include "skin_controls/palette_colors.h"
#include "skin_controls/skin_interface.h"

namespace {

constexpr const char* kScope = "KoUiMgr";
// Capacity in wide characters of the buffer a skin's display name is probed into; the last slot is
// always overwritten with a terminator, so names keep at most 127 characters.
constexpr size_t kProbeNameChars = 128;

// The colour source installed by KoInstallPaletteSysColors: takes the entry from the running GUI
// application's palette, and falls back to KoDefaultSysColor while the application object is
// missing or is only a QCoreApplication.
KoColorRef PaletteSource(int index) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return skin::PaletteSysColor(app->palette(), index);
    return KoDefaultSysColor(index);
}

struct SkinEntry {
    std::wstring name;
    std::wstring path;  // empty: the built-in look
};

// The loaded skin library: its module, its root interface and its two exports.
class SkinLibrary {
public:
    SkinLibrary(std::wstring path, IKoQueryInterface* mgr) : path_(std::move(path)), mgr_(mgr) {}
    ~SkinLibrary() { Unload(); }
    SkinLibrary(const SkinLibrary&) = delete;
    SkinLibrary& operator=(const SkinLibrary&) = delete;

    // True when the library gave its root interface.
    bool Load() {
        // Any earlier module is unloaded first; the free export is optional, while the interface
        // export is required for success.
        Unload();
        module_ = ::dlopen(WideToUtf8(path_).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module_) return false;
        auto get = reinterpret_cast<skin::GetInterfaceFn>(::dlsym(module_, skin::kGetInterfaceExport));
        free_ = reinterpret_cast<skin::FreeFn>(::dlsym(module_, skin::kFreeExport));
        if (!get) return false;
        // The root is asked for with the interface version and the service manager; a null root
        // makes Load fail, and callers such as Initialize then call Unload.
        root_ = get(skin::kInterfaceVersion, mgr_);
        return root_ != nullptr;
    }

    // Forgets the root, lets the library clean up and unloads it.
    void Unload() {
        root_ = nullptr;
        if (!module_) return;
        // The library's free export runs before dlclose, while its code is still mapped; root_ was
        // cleared above, so no caller reaches the interface during teardown.
        if (free_) free_();
        ::dlclose(module_);
        module_ = nullptr;
        free_ = nullptr;
    }

    // The shutdown path: the root is told first.
    void Release() {
        if (root_) root_->Release();
        Unload();
    }

    skin::IKoSkinLibrary* root() const { return root_; }
    // UI and scheme are fetched through the root on each call, so both are null once the library
    // is unloaded; the callers in this file check for null.
    skin::IKoSkinUi* ui() const { return root_ ? root_->GetUi() : nullptr; }
    skin::IKoSkinScheme* scheme() const {
        skin::IKoSkinUi* u = ui();
        return u ? u->GetScheme() : nullptr;
    }

private:
    void* module_ = nullptr;
    skin::IKoSkinLibrary* root_ = nullptr;
    skin::FreeFn free_ = nullptr;
    std::wstring path_;
    IKoQueryInterface* mgr_;
};

}  // namespace

struct KoUiMgr::impl {
    impl(KoUiMgr* owner, IKoQueryInterface& m, std::wstring folder)
        : owner(owner),
          mgr(m),
          folder(std::move(folder)),
          library(this->folder + skin::kLibraryFileName, &m) {}

    KoUiMgr* owner;
    IKoQueryInterface& mgr;
    std::wstring folder;  // ends with '/'
    // Display name and path of each offered skin, in menu order; a deque because probed skins go
    // to the front or the back.
    std::deque<SkinEntry> skins;
    SkinLibrary library;
    // True only when a skin file from the list was loaded; with the native entry or a failed load,
    // message boxes, popups and dialogs use the built-in windows or are refused.
    bool skinsActive = false;
    std::wstring current;
    // Rectangle and flags per id, kept by SetCustomRect and read by GetCustomRect only while no
    // skin is active.
    std::map<uint32_t, std::pair<KoRect, uint32_t>> rects;

    void EnumerateSkins() {
        skin::IKoSkinScheme* scheme = library.scheme();
        if (!scheme) return;
        // Product and language names go with each probe, so the name a skin reports can depend on
        // both.
        const std::wstring product = KoInterfaceRef<IKoProgramInfo>(mgr, kScope).Get()->GetProductName();
        const std::wstring language =
            KoInterfaceRef<IKoMultiLanguage>(mgr, kScope).Get()->GetCurrentLanguage().DisplayName();

        // The folder's entries in name order, so that the list is the same on every start.
        std::vector<std::filesystem::path> entries;
        std::error_code ec;
        const std::filesystem::path dir(WideToUtf8(folder + skin::kSkinsFolder));
        // An error opening or reading the folder ends the loop quietly, so a missing skins folder
        // gives an empty list.
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        std::sort(entries.begin(), entries.end());

        for (const auto& entry : entries) {
            const std::wstring path = Utf8ToWide(entry.string());
            std::vector<wchar_t> buffer(kProbeNameChars, L'\0');
            uint32_t size = static_cast<uint32_t>(buffer.size());
            int append = 0;
            // The scheme rejects files that are not skins; for the others it writes the display
            // name into the buffer and says through append whether the skin goes after or before
            // those already listed.
            if (!scheme->ProbeSkin(path.c_str(), product.c_str(), language.c_str(), buffer.data(), &size,
                                   &append))
                continue;
            // Terminates the name even if the library filled the whole buffer.
            buffer.back() = L'\0';
            SkinEntry skinEntry{std::wstring(buffer.data()), path};
            // Worked example: sorted files a, b, c, where a and c ask for the front and b for the
            // back, give the list c, a, b, since each front insert goes before the earlier
            // entries.
            if (append)
                skins.push_back(std::move(skinEntry));
            else
                skins.push_front(std::move(skinEntry));
        }
    }

    // True when the skin file goes by `name` in one of the program's languages.
    bool NamedInAnyLanguage(const SkinEntry& entry, const std::wstring& name) {
        skin::IKoSkinScheme* scheme = library.scheme();
        // Entries without a path (the native look) and an empty stored name never match here.
        if (!scheme || entry.path.empty() || name.empty()) return false;
        const std::wstring product = KoInterfaceRef<IKoProgramInfo>(mgr, kScope).Get()->GetProductName();
        // Probes the same file once per program language and compares the name it gets under each.
        for (const LanguageInfo& language :
             KoInterfaceRef<IKoMultiLanguage>(mgr, kScope).Get()->GetLanguages()) {
            std::vector<wchar_t> buffer(kProbeNameChars, L'\0');
            uint32_t size = static_cast<uint32_t>(buffer.size());
            int append = 0;
            if (!scheme->ProbeSkin(entry.path.c_str(), product.c_str(), language.DisplayName().c_str(),
                                   buffer.data(), &size, &append))
                continue;
            buffer.back() = L'\0';
            if (name == buffer.data()) return true;
        }
        return false;
    }
};

KoUiMgr::KoUiMgr(IKoQueryInterface& mgr) {
    KoInstallPaletteSysColors();
    // An empty "ProgramFolder" falls back to the folder of the program's module; if that is empty
    // too, the folder stays empty and the library path is its bare file name.
    std::wstring folder = mgr.GetInitParam(kScope)->GetString("ProgramFolder", L"");
    if (folder.empty())
        folder = ResolveModulePath(L"", KoInterfaceRef<IKoProgramInfo>(mgr, kScope).Get()->GetInstance());
    // Appends '/' so that the library and skins-folder names can be concatenated directly.
    if (!folder.empty() && folder.back() != L'/') folder += L'/';
    impl_ = std::make_unique<impl>(this, mgr, std::move(folder));
}

KoUiMgr::~KoUiMgr() {
    // Release tells the root before the module goes away; the impl's own SkinLibrary destructor
    // then finds nothing left to unload.
    impl_->library.Release();
    impl_->rects.clear();
    impl_->current.clear();
    impl_->skins.clear();
}

bool KoUiMgr::Initialize() {
    auto params = impl_->mgr.GetInitParam(kScope);
    const bool useSkins = params->GetInt("UseSkins", 1) != 0;
    const bool useNative = params->GetInt("UseNative", 0) != 0;
    // Resets the list and the active flag so that a repeated call starts afresh; current keeps its
    // previous value until a skin is chosen below.
    impl_->skins.clear();
    impl_->skinsActive = false;

    // A library whose root refuses Initialize is unloaded, leaving only the native entry if
    // UseNative allows it.
    if (useSkins && impl_->library.Load()) {
        if (!impl_->library.root()->Initialize(0))
            impl_->library.Unload();
        else
            impl_->EnumerateSkins();
    } else {
        impl_->library.Unload();
    }
    // The native look is appended after the probed skins and has an empty path.
    if (useNative) impl_->skins.push_back({kKoNativeSkinName, L""});

    const std::wstring stored =
        KoInterfaceRef<IKoProgramSettings>(impl_->mgr, kScope).Get()->GetString(kKoSettingSkinCurrent, L"");
    // When nothing was probed and UseNative is 0, Initialize fails and current is left as it was.
    if (impl_->skins.empty()) return false;
    auto chosen = std::find_if(impl_->skins.begin(), impl_->skins.end(),
                               [&](const SkinEntry& e) { return e.name == stored; });
    // The setting holds the name in the language it was chosen in: after a change of language
    // the same skin goes by another name, and stays the user's choice.
    if (chosen == impl_->skins.end())
        chosen = std::find_if(impl_->skins.begin(), impl_->skins.end(),
                              [&](const SkinEntry& e) { return impl_->NamedInAnyLanguage(e, stored); });
    // Neither lookup matched, so the first listed skin is taken, for example the native entry when
    // it is alone.
    if (chosen == impl_->skins.end()) chosen = impl_->skins.begin();

    if (!chosen->path.empty()) {
        skin::IKoSkinScheme* scheme = impl_->library.scheme();
        // A skin file the scheme cannot load fails Initialize with skinsActive still false and
        // current unchanged.
        if (!scheme || !scheme->LoadSkin(chosen->path.c_str())) return false;
    }
    impl_->skinsActive = !chosen->path.empty();
    impl_->current = chosen->name;
    return true;
}

int KoUiMgr::ShowMessageBox(const std::wstring& text, win::UINT type, win::HWND owner,
                            const std::wstring* caption) {
    auto stuff = KoInterfaceRef<IKoBaseProgramStuff>(impl_->mgr, kScope).Get();
    if (!owner) owner = stuff->GetHostWindow();
    // Without a caption, the full product name is the title; a null owner means the host window.
    const std::wstring title =
        caption ? *caption : KoInterfaceRef<IKoProgramInfo>(impl_->mgr, kScope).Get()->GetFullProductName();
    if (impl_->skinsActive) {
        int result = 0;
        // The skin UI may decline the box by returning false; the built-in box is then shown
        // instead.
        if (skin::IKoSkinUi* ui = impl_->library.ui();
            ui && ui->MessageBox(text.c_str(), title.c_str(), type, owner, &result))
            return result;
    }
    // The hidden host window has no place on the screen of its own: it stands where the
    // main window is, so a box it owns is centred on the main window.
    win::HWND centreOn = owner;
    if (!win::WidgetOf(owner) && owner == stuff->GetHostWindow() && win::WidgetOf(stuff->GetMainWindow()))
        centreOn = stuff->GetMainWindow();
    return win::MessageBox(centreOn, text, title, type);
}

int KoUiMgr::TrackPopupMenu(win::Menu* menu, win::UINT flags, int x, int y, win::HWND window, intptr_t a,
                            intptr_t b, intptr_t c) {
    if (impl_->skinsActive) {
        int result = 0;
        // As with message boxes, a popup the skin UI declines falls back to the built-in menu; a,
        // b and c go only to the skin UI.
        if (skin::IKoSkinUi* ui = impl_->library.ui();
            ui && ui->TrackPopupMenu(&result, menu, flags, x, y, window, a, b, c))
            return result;
    }
    if (!menu) return 0;
    return win::TrackPopupMenu(*menu, flags, x, y, window);
}

bool KoUiMgr::GetCustomRect(uint32_t id, KoRect& rect, uint32_t& flags) {
    if (impl_->skinsActive) {
        skin::IKoSkinScheme* scheme = impl_->library.scheme();
        // The scheme is asked with a locator built from the id (id 7 gives Custom\?Id=7);
        // rectangles stored by SetCustomRect are not consulted while a skin is active.
        const std::wstring locator = L"Custom\\?Id=" + std::to_wstring(id);
        return scheme && scheme->GetCustomRect(locator.c_str(), &rect, &flags, &id, 0) != 0;
    }
    auto it = impl_->rects.find(id);
    if (it == impl_->rects.end()) return false;
    rect = it->second.first;
    flags = it->second.second;
    return true;
}

void KoUiMgr::SetCustomRect(uint32_t id, const KoRect& rect, uint32_t flags) {
    // Overwrites any earlier entry for the id; it is stored even while a skin is active, but read
    // only when none is.
    impl_->rects[id] = {rect, flags};
}

intptr_t KoUiMgr::RunModalDialog(KoBaseLogic* logic, int dialogId, win::HWND owner) {
    skin::IKoSkinUi* ui = impl_->library.ui();
    // -1 tells the caller that no skinned dialog ran; RunDialog gets 1 as its last argument here
    // and 0 in the modeless form below.
    if (!impl_->skinsActive || !ui) return -1;
    const std::wstring locator = L"Custom/Dialog?id=" + std::to_wstring(dialogId);
    return ui->RunDialog(logic, locator.c_str(), owner, 1);
}

win::HWND KoUiMgr::CreateModelessDialog(KoBaseLogic* logic, int dialogId, win::HWND owner) {
    skin::IKoSkinUi* ui = impl_->library.ui();
    if (!impl_->skinsActive || !ui) return nullptr;
    const std::wstring locator = L"Custom/Dialog?id=" + std::to_wstring(dialogId);
    // The value RunDialog returns in its modeless form is taken as the dialog's window handle; the
    // result is null when no skin is active.
    return reinterpret_cast<win::HWND>(ui->RunDialog(logic, locator.c_str(), owner, 0));
}

void KoUiMgr::NotifySkinUi(int value, int) {
    if (!impl_->skinsActive) return;
    // The second parameter is ignored; the skin UI always receives 1 along with the value.
    if (skin::IKoSkinUi* ui = impl_->library.ui()) ui->Notify(value, 1);
}

std::wstring KoUiMgr::GetCurrentSkin() {
    return impl_->current;
}

void KoUiMgr::GetSkinNames(std::vector<std::wstring>& names) {
    names.clear();
    for (const SkinEntry& e : impl_->skins) names.push_back(e.name);
}

void KoUiMgr::SetCurrentSkin(const std::wstring& name) {
    // Names not in the list are ignored, so no setting is written and no signal fires.
    if (std::none_of(impl_->skins.begin(), impl_->skins.end(),
                     [&](const SkinEntry& e) { return e.name == name; }))
        return;
    impl_->current = name;
    // Only the name and the setting change here: the loaded skin and skinsActive stay as they are
    // until Initialize runs again and picks up the stored name.
    KoInterfaceRef<IKoProgramSettings>(impl_->mgr, kScope).Get()->SetString(kKoSettingSkinCurrent, name);
    // Slots connected through ConnectSkinChanged run synchronously here with the new name.
    SkinChanged(name);
}

boost::signals2::connection KoUiMgr::ConnectSkinChanged(const KoSkinChangedSignal::slot_type& slot) {
    return SkinChanged.connect(slot);
}

KoColorRef KoUiMgr::GetSysColor(int index) {
    // The scheme is consulted whenever the library is loaded, even when skinsActive is false,
    // since only the scheme's presence is checked; the same holds for metrics and named values
    // below.
    if (skin::IKoSkinScheme* scheme = impl_->library.scheme()) return scheme->GetSysColor(index);
    return KoGetSysColor(index);
}

int32_t KoUiMgr::GetSkinMetric(int32_t id, int32_t def) {
    if (skin::IKoSkinScheme* scheme = impl_->library.scheme()) return scheme->GetMetric(id, def);
    return def;
}

int32_t KoUiMgr::GetSkinValueByName(const std::wstring& name) {
    if (skin::IKoSkinScheme* scheme = impl_->library.scheme()) return scheme->GetValueByName(name.c_str());
    return 0;
}

bool KoUiMgr::IsLibraryLoaded() const {
    return impl_->library.root() != nullptr;
}

bool KoUiMgr::IsSkinActive() const {
    return impl_->skinsActive;
}

void KoInstallPaletteSysColors() {
    // Routes the program's system colour lookups through PaletteSource; the KoUiMgr constructor
    // calls this before anything else.
    KoSetSysColorSource(&PaletteSource);
}
