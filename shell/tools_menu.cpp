/*
 * Fills the Tools menu with entries for the maker's other products and with a language submenu,
 * and carries out their commands. Product commands map to codes by their index in codes_, fixed at
 * construction; language commands map to indexes in the multi-language service's list. Each
 * handler returns false only for ids outside its range, so other handlers can try them.
 */
#include "shell/tools_menu.h"

#include <algorithm>
#include <memory>

#include "core/base_program_stuff.h"
#include "core/language.h"
#include "core/our_products.h"
#include "core/program_info.h"
#include "core/ui_mgr.h"
#include "core/ui_update.h"
#include "core/utilities.h"
#include "platform/process.h"
#include "platform/window/window.h"
#include "resources/resource_ids.h"
#include "resources/resource_texts.h"
#include "shell/our_products.h"

namespace {

constexpr const char* kScope = "GlobalUse";

// Both ends are inclusive, so the range holds last - first + 1 commands.
constexpr size_t kMaxLanguages = kCmdLastLanguage - kCmdFirstLanguage + 1;
// A language is a radio item of popup menus: a kind and a state in one set of flags.
constexpr uint16_t kLanguageItem = uint16_t{kUiMenuPopup} | uint16_t{kUiRadio};

// The same language for the menu: name, code and region (where its pack lies does not count).
bool SameLanguage(const LanguageInfo& a, const LanguageInfo& b) {
    return a.name == b.name && a.code == b.code && a.region == b.region;
}

}  // namespace

std::wstring EscapeMenuAmpersands(const std::wstring& text) {
    std::wstring escaped;
    escaped.reserve(text.size());
    // Doubles each ampersand so the menu shows it rather than taking it as a mnemonic: Rock & Roll
    // becomes Rock && Roll.
    for (wchar_t c : text) {
        escaped += c;
        if (c == L'&') escaped += L'&';
    }
    return escaped;
}

std::vector<std::string> MenuProductCodes(IKoQueryInterface& mgr) {
    const std::string self = WideToUtf8(KoInterfaceRef<IKoProgramInfo>(mgr, kScope).Get()->GetProductCode());
    std::vector<std::string> codes;
    // Keeps the companion list's order and drops only this program's own code.
    for (const std::string& code : GetCompanionProductCodes())
        if (code != self) codes.push_back(code);
    return codes;
}

// CDispatchTools -------------------------------------------------------------------------

CDispatchTools::CDispatchTools(IKoQueryInterface& mgr) : mgr_(mgr), codes_(MenuProductCodes(mgr)) {}

void CDispatchTools::AddProductItems(win::Menu& menu) {
    // The product items go at the top of the menu's first submenu; a menu without one is left
    // alone.
    win::Menu* tools = menu.ItemCount() > 0 ? menu.SubMenuAt(0) : nullptr;
    if (!tools) return;
    auto products = KoInterfaceRef<IKoOurProducts>(mgr_, kScope).Get();
    int position = 0;
    // The id follows the product's place in the list, not in the menu: a product the
    // catalogue lacks leaves a gap rather than shifting the later ones onto other programs.
    const size_t count = std::min(codes_.size(), static_cast<size_t>(kCmdLastProduct - kCmdFirstProduct + 1));
    // Example with codes A, B, C where the catalogue lacks B: A gets the first id at position 0, C
    // gets first + 2 at position 1, and the separator goes to position 2. Codes beyond the id
    // range are not shown.
    for (size_t i = 0; i < count; ++i) {
        std::wstring name;
        if (!products->FindProduct(codes_[i], name, nullptr)) continue;
        tools->InsertItem(position++, kCmdFirstProduct + static_cast<int>(i), EscapeMenuAmpersands(name));
    }
    // The separator appears only when at least one product was inserted.
    if (position != 0) tools->InsertSeparator(position);
}

bool CDispatchTools::OnProductCommand(int id, win::HWND owner) {
    if (id < kCmdFirstProduct || id > kCmdLastProduct) return false;
    const size_t index = static_cast<size_t>(id - kCmdFirstProduct);
    // An id in range but past the list is still consumed, with nothing opened.
    if (index < codes_.size()) OpenProduct(codes_[index], owner);
    return true;
}

void CDispatchTools::OpenProduct(const std::string& code, win::HWND owner) {
    std::wstring path;
    // Only an installed product is started, as a detached process whose working folder is its
    // executable's own; otherwise the not-installed dialog is shown.
    if (KoInterfaceRef<IKoOurProducts>(mgr_, kScope).Get()->GetInstalledExePath(code, path)) {
        // Started by itself, with no shell between: the path is one argument, whatever it holds.
        platform::StartDetached({WideToUtf8(path)}, WideToUtf8(DirectoryOf(path)));
        return;
    }
    ShowNotInstalled(mgr_, code, owner);
}

// CDispatchLanguage ----------------------------------------------------------------------

CDispatchLanguage::CDispatchLanguage(IKoQueryInterface& mgr) : mgr_(mgr) {}

void CDispatchLanguage::OnCreate(win::Menu& menu) {
    // Commands are registered with the UI updater, up to kMaxLanguages, only when the Tools
    // submenu exists; the menu is built either way.
    if (menu.ItemCount() > 0 && menu.SubMenuAt(0)) {
        const size_t count =
            std::min(KoInterfaceRef<IKoMultiLanguage>(mgr_, kScope).Get()->GetLanguages().size(), kMaxLanguages);
        auto ui = KoInterfaceRef<IKoUiUpdate>(mgr_, kScope).Get();
        for (size_t i = 0; i < count; ++i)
            ui->AddCommand(kCmdFirstLanguage + static_cast<uint32_t>(i), kLanguageItem);
    }
    BuildLanguageMenu(menu);
}

void CDispatchLanguage::BuildLanguageMenu(win::Menu& menu) {
    win::Menu* tools = menu.ItemCount() > 0 ? menu.SubMenuAt(0) : nullptr;
    if (!tools) return;
    auto language = KoInterfaceRef<IKoMultiLanguage>(mgr_, kScope).Get();
    auto ui = KoInterfaceRef<IKoUiUpdate>(mgr_, kScope).Get();
    const LanguageList languages = language->GetLanguages();
    const LanguageInfo stored = language->FindCurrentLanguage();

    auto popup = std::make_unique<win::Menu>();
    for (const LanguageInfo& info : languages) {
        // Ids follow the popup's item count, and the loop stops once the last id is used, so
        // further languages are left off.
        const int id = kCmdFirstLanguage + popup->ItemCount();
        popup->AppendItem(id, info.name);
        // Marks the stored language's item within the radio group that spans the whole language id
        // range.
        if (SameLanguage(info, stored)) ui->SetRadioCommand(id, kCmdFirstLanguage, kCmdLastLanguage, true);
        if (id == kCmdLastLanguage) break;
    }
    // With no languages there is no submenu and no separator.
    if (popup->ItemCount() == 0) return;
    tools->InsertSubMenu(0, std::move(popup), kTextLanguage.Load());
    tools->InsertSeparator(1);
}

bool CDispatchLanguage::OnLanguageCommand(int id, win::HWND owner, win::HWND host) {
    if (id < kCmdFirstLanguage || id > kCmdLastLanguage) return false;
    auto language = KoInterfaceRef<IKoMultiLanguage>(mgr_, kScope).Get();
    const LanguageList languages = language->GetLanguages();
    const size_t index = static_cast<size_t>(id - kCmdFirstLanguage);
    // An id past the current list is consumed without acting.
    if (index >= languages.size()) return true;
    // Kept so that, after selection, the current language can be compared with it to tell whether
    // the switch took effect at once.
    const LanguageInfo chosen = languages[index];

    // With "onfly" the switch has happened (menu and windows remade) when this returns.
    language->SelectLanguage(index);
    // The radio mark moves to the chosen item whether or not the language applies now.
    KoInterfaceRef<IKoUiUpdate>(mgr_, kScope).Get()->SetRadioCommand(id, kCmdFirstLanguage, kCmdLastLanguage,
                                                                     true);
    if (SameLanguage(language->GetCurrentLanguage(), chosen)) return true;
    // With the onfly start-up parameter set, no restart is offered.
    if (mgr_.GetInitParam("KoMultiLanguage")->GetInt("onfly", 0) != 0) return true;

    // The language applies from the next start: offer to restart now, in both languages.
    std::wstring question = kTextRestartForLanguage.Load();
    std::wstring other;
    // The same question is loaded from the chosen language's texts and appended after a blank
    // line, only when it loads and differs.
    if (language->LoadLanguageInfo(chosen.DisplayName(), kTextRestartForLanguage.id, other) && other != question)
        question += L"\n\n" + other;
    const int answer = KoInterfaceRef<IKoUiMgr>(mgr_, kScope).Get()->ShowMessageBox(
        question, win::MB_YESNO | win::MB_ICONQUESTION, owner, nullptr);
    if (answer == win::IDYES) {
        KoInterfaceRef<IKoBaseProgramStuff>(mgr_, kScope).Get()->SetRestartRequested(true);
        // Yes marks the restart and posts the exit command to the host window rather than exiting
        // here.
        win::PostCommand(host, kCmdAppExit, 0);
    }
    return true;
}
