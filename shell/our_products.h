// The companion-programs service: the maker's products (a built-in catalogue, plus any a
// caller adds), whether one is installed, where, its version, its icon and links to its
// pages on the maker's site.
//
// A catalogue product is installed when the key "Software\<maker>\<display name>" of the
// current user holds its folder (an absolute path) as default value and the name of its
// executable as "program_exe_name" (a plain file name: no "/", not "." or ".."), and that
// executable is a regular file we may run. Its installation may record its version as
// "program_version" ("major.minor.build"); Linux programs carry no version resource. Icons
// are the catalogue's, as image files in the program's "resources/icons" folder (start-up
// parameter "ProgramFolder" of "KoOurProducts", default the program's own folder), handed
// out by path. Nothing is cached: each question reads the settings and the disk again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/our_products.h"
#include "platform/window/messages.h"

inline constexpr char kKoProductCodeSelf[] = "QL";
inline constexpr wchar_t kKoSiteAddress[] = L"https://www.brenmoor.com";
inline constexpr wchar_t kKoValueExeName[] = L"program_exe_name";
inline constexpr wchar_t kKoValueVersion[] = L"program_version";

class KoOurProducts : public IKoOurProducts {
public:
    explicit KoOurProducts(IKoQueryInterface& mgr);
    ~KoOurProducts() override;
    KoOurProducts(const KoOurProducts&) = delete;
    KoOurProducts& operator=(const KoOurProducts&) = delete;

    void GetProducts(std::vector<KoProductSummary>& products) override;
    bool FindProduct(const std::string& code, std::wstring& displayName, int32_t* category) override;
    bool IsInstalled(const std::string& code) override;
    bool GetInstalledVersion(const std::string& code, int32_t* major, int32_t* minor,
                             int32_t* build) override;
    bool GetInstalledExePath(const std::string& code, std::wstring& path) override;
    std::wstring GetIcon(const std::string& code, bool small) override;
    std::wstring GetUrl(int32_t kind, const std::string& code) override;
    void AddProduct(const std::string& code, const std::wstring& displayName, int32_t category,
                    const std::wstring& keyPath, bool currentUser, const std::wstring& exeName) override;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// The product codes of the companion-products menu, in menu order: the companion player,
// this program, then further products of the maker. Every code is a catalogue row.
const std::vector<std::string>& GetCompanionProductCodes();

// Runs the "not installed" dialog for the product over the owner: through the skins
// service first, else the built-in dialog. Returns its result (1: the download page was
// opened, 2: closed).
int ShowNotInstalled(IKoQueryInterface& mgr, const std::string& code, win::HWND owner);
