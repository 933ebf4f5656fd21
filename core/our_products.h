// The companion-programs service as the program sees it: the maker's products by product
// code ("QL" this program, "DZR" the companion player): their names, whether and where one
// is installed, its version, its icon and the links to its pages. The service itself lives
// with the application shell; without it, the null object knows no product.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/interface_ref.h"

KO_DECLARE_SERVICE(IKoOurProducts, "KoOurProducts", KoOurProductsEmpty)

// The kinds of link GetUrl makes.
enum KoProductLink : int32_t {
    kLinkHelp = 0,
    kLinkTutorials = 1,
    kLinkLearnMore = 2,
    kLinkDownload = 3,
    kLinkPromotion = 4,
};

struct KoProductSummary {
    int32_t category = 0;
    std::string code;
    std::wstring displayName;
    bool added = false;  // added at run time with AddProduct
    bool operator==(const KoProductSummary&) const = default;
};

class IKoOurProducts {
public:
    // Every known product, in catalogue order (the list is cleared first).
    virtual void GetProducts(std::vector<KoProductSummary>& products) = 0;
    // True when the code is known; then the display name (and, when asked, the category) is set.
    virtual bool FindProduct(const std::string& code, std::wstring& displayName, int32_t* category) = 0;
    virtual bool IsInstalled(const std::string& code) = 0;
    // The version the product's installation records; false when it records none.
    virtual bool GetInstalledVersion(const std::string& code, int32_t* major, int32_t* minor,
                                     int32_t* build) = 0;
    // True when the product is installed and its executable exists; then the path is set.
    virtual bool GetInstalledExePath(const std::string& code, std::wstring& path) = 0;
    // The product's icon as the path of its image file (a value: the caller makes its own
    // icon from it); empty when the product has none.
    virtual std::wstring GetIcon(const std::string& code, bool small) = 0;
    // A link to one of the product's pages (an empty code: this program); empty for an
    // unknown kind.
    virtual std::wstring GetUrl(int32_t kind, const std::string& code) = 0;
    // Adds a product whose installation folder is the default value of its own key, and
    // whose executable has the given name.
    virtual void AddProduct(const std::string& code, const std::wstring& displayName, int32_t category,
                            const std::wstring& keyPath, bool currentUser, const std::wstring& exeName) = 0;
    virtual ~IKoOurProducts() = default;
};

class KoOurProductsEmpty : public IKoOurProducts {
public:
    void GetProducts(std::vector<KoProductSummary>& products) override { products.clear(); }
    bool FindProduct(const std::string&, std::wstring&, int32_t*) override { return false; }
    bool IsInstalled(const std::string&) override { return false; }
    bool GetInstalledVersion(const std::string&, int32_t*, int32_t*, int32_t*) override { return false; }
    bool GetInstalledExePath(const std::string&, std::wstring&) override { return false; }
    std::wstring GetIcon(const std::string&, bool) override { return {}; }
    std::wstring GetUrl(int32_t, const std::string&) override { return {}; }
    void AddProduct(const std::string&, const std::wstring&, int32_t, const std::wstring&, bool,
                    const std::wstring&) override {}
};
