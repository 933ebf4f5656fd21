// The companion-programs service as the lower layers see it: the display name of one
// of the maker's products and the executable of an installed one, by product code
// ("QL" this program, "DZR" the companion player). The service itself lives with the
// application shell; without it, the null object knows no product.
#pragma once

#include <cstdint>
#include <string>

#include "core/interface_ref.h"

KO_DECLARE_SERVICE(IKoOurProducts, "KoOurProducts", KoOurProductsEmpty)

class IKoOurProducts {
public:
    // True when the code is known; then the display name (and, when asked, the category) is set.
    virtual bool FindProduct(const std::string& code, std::wstring& displayName, int32_t* category) = 0;
    // True when the product is installed and its executable exists; then the path is set.
    virtual bool GetInstalledExePath(const std::string& code, std::wstring& path) = 0;
    virtual ~IKoOurProducts() = default;
};

class KoOurProductsEmpty : public IKoOurProducts {
public:
    bool FindProduct(const std::string&, std::wstring&, int32_t*) override { return false; }
    bool GetInstalledExePath(const std::string&, std::wstring&) override { return false; }
};
