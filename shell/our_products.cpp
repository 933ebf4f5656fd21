/*
 * Holds the catalogue of the maker's products, plus products added at run time, and answers
 * queries about them. Installation is judged from the registry key a product writes: ExePath reads
 * the folder, and for standard-key products the executable name, and accepts only an absolute
 * folder with a plain file name naming a runnable regular file. IsInstalled, GetInstalledExePath
 * and GetInstalledVersion all go through ExePath. Icons are PNG files under the program folder;
 * URLs join the site address, a fixed path per kind and a product code. ShowNotInstalled tries the
 * skinned dialog first and falls back to the built-in Qt one.
 */
#include "shell/our_products.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "core/program_info.h"
#include "core/settings.h"
#include "core/ui_mgr.h"
#include "core/utilities.h"
#include "shell/not_installed_dlg.h"

namespace {

constexpr char kScope[] = "KoOurProducts";

struct Product {
    std::string code;
    int32_t category = 0;
    std::wstring displayName;
    bool standardKey = true;  // the folder lives under "Software\<maker>\<display name>"
    uint16_t iconId = 0;
    std::wstring exeName;  // without the standard key
    std::wstring keyPath;  // without the standard key
    bool currentUser = true;
    // Set only by AddProduct and reported by GetProducts.
    bool added = false;
};

// The maker's products. The companion player comes first and names its own settings key.
std::vector<Product> Catalogue() {
    // Entries built here keep the defaults of the other fields, so they use the standard key and
    // must name their executable in it.
    auto row = [](std::string code, int32_t category, std::wstring name, uint16_t icon) {
        Product p;
        p.code = std::move(code);
        p.category = category;
        p.displayName = std::move(name);
        p.iconId = icon;
        return p;
    };
    return {
        row("DZR", 0, L"Dazzler", 11171),  row("QL", 2, L"Quillet", 0),
        row("TGR", 1, L"Tagrow", 11172),   row("CDG", 2, L"Rip & Burn", 11173),
        row("VDQ", 2, L"Vidquill", 11174), row("RCB", 3, L"Recbird", 11175),
        row("SLC", 1, L"Slicer", 11176),   row("DZS", 3, L"Dazzler Skin Studio", 0),
        row("PKM", 3, L"Pickmark", 0),     row("BKM", 3, L"Backmoor", 0),
        row("LYR", 1, L"Lyricon", 0),
    };
}

// A name that stays inside the folder it is joined to.
bool IsPlainFileName(const std::wstring& name) {
    // "player" passes; "../bin/sh", "a/b", "." and ".." fail, so the joined path cannot leave the
    // folder.
    return !name.empty() && name != L"." && name != L".." && name.find(L'/') == std::wstring::npos &&
           name.find(L'\0') == std::wstring::npos;
}

bool IsRunnableFile(const std::wstring& path) {
    const std::string bytes = WideToUtf8(path);
    struct stat st {};
    // stat follows symbolic links; the file must be regular and executable for the current user.
    return stat(bytes.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(bytes.c_str(), X_OK) == 0;
}

// "major.minor.build", each a non-negative decimal number.
bool ParseVersion(const std::wstring& text, int32_t out[3]) {
    // "3.10.2" gives {3, 10, 2}. "3.10" fails on the missing dot, "3.10.2b" on the leftover text,
    // and "3.-1.2" on the negative part. On failure out may already be partly written.
    const std::string narrow = WideToUtf8(text);
    const char* p = narrow.data();
    const char* end = p + narrow.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != '.') return false;
            ++p;
        }
        auto [next, error] = std::from_chars(p, end, out[i]);
        if (error != std::errc() || next == p || out[i] < 0) return false;
        p = next;
    }
    return p == end;
}

}  // namespace

struct KoOurProducts::impl {
    explicit impl(IKoQueryInterface& m) : mgr(m), products(Catalogue()) {}

    IKoQueryInterface& mgr;
    std::vector<Product> products;
    // Empty when no program folder could be found.
    std::wstring programFolder;  // ends with '/'

    const Product* Find(const std::string& code) const {
        auto found =
            std::find_if(products.begin(), products.end(), [&](const Product& p) { return p.code == code; });
        // The first match wins, so a product added with a code already present stays hidden behind
        // the earlier entry.
        return found == products.end() ? nullptr : &*found;
    }

    std::wstring CompanyName() { return KoInterfaceRef<IKoProgramInfo>(mgr, kScope).Get()->GetCompanyName(); }

    // The registry key the product's installation writes.
    KoRegistry Key(const Product& p) {
        if (p.standardKey)
            return KoRegistry(platform::Hive::CurrentUser,
                              L"Software\\" + CompanyName() + L"\\" + p.displayName);
        return KoRegistry(p.currentUser ? platform::Hive::CurrentUser : platform::Hive::LocalMachine,
                          p.keyPath);
    }

    // The executable of an installed product; empty when it is not installed.
    std::wstring ExePath(const Product& p) {
        const KoRegistry key = Key(p);
        std::wstring folder;
        if (!key.QueryString(L"", folder)) return {};
        // Backslashes become slashes and trailing slashes go, keeping a lone root: "\\opt\\tool\\"
        // becomes "/opt/tool".
        for (wchar_t& c : folder)
            if (c == L'\\') c = L'/';
        while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
        if (!IsAbsolutePath(folder)) return {};
        std::wstring exe = p.exeName;
        // Standard-key products must store the executable's name in the key; added products use
        // the name given to AddProduct.
        if (p.standardKey && !key.QueryString(kKoValueExeName, exe)) return {};
        if (!IsPlainFileName(exe)) return {};
        // The root is joined without a second slash: "/" and "tool" give "/tool".
        const std::wstring path = (folder == L"/" ? folder : folder + L"/") + exe;
        return IsRunnableFile(path) ? path : std::wstring();
    }
};

KoOurProducts::KoOurProducts(IKoQueryInterface& mgr) : impl_(std::make_unique<impl>(mgr)) {
    // The ProgramFolder start-up parameter wins; otherwise the folder of the running module is
    // used.
    std::wstring folder = mgr.GetInitParam(kScope)->GetString("ProgramFolder", L"");
    if (folder.empty())
        folder = ResolveModulePath(L"", KoInterfaceRef<IKoProgramInfo>(mgr, kScope).Get()->GetInstance());
    if (!folder.empty() && folder.back() != L'/') folder += L'/';
    impl_->programFolder = std::move(folder);
}

KoOurProducts::~KoOurProducts() = default;

void KoOurProducts::GetProducts(std::vector<KoProductSummary>& products) {
    products.clear();
    // Catalogue entries come first, then added products in the order they were added.
    for (const auto& p : impl_->products) products.push_back({p.category, p.code, p.displayName, p.added});
}

bool KoOurProducts::FindProduct(const std::string& code, std::wstring& displayName, int32_t* category) {
    const Product* p = impl_->Find(code);
    if (!p) return false;
    displayName = p->displayName;
    if (category) *category = p->category;
    return true;
}

bool KoOurProducts::IsInstalled(const std::string& code) {
    std::wstring path;
    return GetInstalledExePath(code, path);
}

bool KoOurProducts::GetInstalledExePath(const std::string& code, std::wstring& path) {
    const Product* p = impl_->Find(code);
    if (!p) return false;
    std::wstring exe = impl_->ExePath(*p);
    if (exe.empty()) return false;
    path = std::move(exe);
    return true;
}

bool KoOurProducts::GetInstalledVersion(const std::string& code, int32_t* major, int32_t* minor,
                                        int32_t* build) {
    const Product* p = impl_->Find(code);
    // No version is reported for a product whose executable is missing, whatever the key holds.
    if (!p || impl_->ExePath(*p).empty()) return false;
    std::wstring text;
    int32_t version[3] = {0, 0, 0};
    if (!impl_->Key(*p).QueryString(kKoValueVersion, text) || !ParseVersion(text, version)) return false;
    if (major) *major = version[0];
    if (minor) *minor = version[1];
    // The outputs are written only after the whole version text has parsed.
    if (build) *build = version[2];
    return true;
}

std::wstring KoOurProducts::GetIcon(const std::string& code, bool small) {
    // Linux executables carry no icons: installed or not, a product shows the catalogue's.
    const Product* p = impl_->Find(code);
    if (!p || p->iconId == 0) return {};
    const std::wstring base = impl_->programFolder + L"resources/icons/" + std::to_wstring(p->iconId);
    // The small icon is "<id>-16.png" when that file exists, otherwise "<id>.png"; empty when
    // neither exists.
    if (small && FileExists(base + L"-16.png")) return base + L"-16.png";
    return FileExists(base + L".png") ? base + L".png" : std::wstring();
}

std::wstring KoOurProducts::GetUrl(int32_t kind, const std::string& code) {
    // Indexed by kind, 0 to 4.
    static const wchar_t* const kPaths[] = {L"/dzr-redir/help.php?p=", L"/dzr-redir/tutorials.php?p=",
                                            L"/dzr-redir/learn-more.php?p=", L"/dzr-redir/download.php?p=",
                                            L"/dzr-redir/learn-more.php?act=promotion&p="};
    const std::wstring product =
        code.empty()
            ? std::wstring(KoInterfaceRef<IKoProgramInfo>(impl_->mgr, kScope).Get()->GetProductCode())
            : ToWide(code, CP_ACP);
    // An empty code means the running program's own product. A kind outside 0 to 4, or no product
    // code at all, gives an empty string.
    if (product.empty() || kind < 0 || kind >= static_cast<int32_t>(std::size(kPaths))) return {};
    return kKoSiteAddress + std::wstring(kPaths[kind]) + product;
}

void KoOurProducts::AddProduct(const std::string& code, const std::wstring& displayName, int32_t category,
                               const std::wstring& keyPath, bool currentUser, const std::wstring& exeName) {
    Product p;
    p.code = code;
    p.category = category;
    p.displayName = displayName;
    p.standardKey = false;
    p.keyPath = keyPath;
    p.currentUser = currentUser;
    p.exeName = exeName;
    p.added = true;
    impl_->products.push_back(std::move(p));
}

const std::vector<std::string>& GetCompanionProductCodes() {
    // The first seven catalogue codes, built once on first use.
    static const std::vector<std::string> codes = {"DZR", "QL", "TGR", "CDG", "VDQ", "RCB", "SLC"};
    return codes;
}

int ShowNotInstalled(IKoQueryInterface& mgr, const std::string& code, win::HWND owner) {
    NotInstalledLogic logic(mgr, code);
    auto ui = KoInterfaceRef<IKoUiMgr>(mgr, kScope).Get();
    const intptr_t skinned = ui->RunModalDialog(&logic, kIddNotInstalled, owner);
    // -1 from RunModalDialog makes the same logic run in the built-in dialog; any other value is
    // returned as the dialog's result.
    if (skinned != -1) return static_cast<int>(skinned);
    CNotInstalledDlg dialog(&logic);
    return dialog.DoModal(owner);
}
