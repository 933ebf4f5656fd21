// The program's identity: product, maker, code and version, with version comparisons.
// One static object, registered as an existing object under "KoProgramInfo".
#pragma once

#include <cstdint>
#include <string>

#include "core/interface_ref.h"

KO_DECLARE_SERVICE(IKoProgramInfo, "KoProgramInfo", KoProgramInfoEmpty)

// A module handle: on Linux the program's own dlopen handle (or null for the main program).
using KoModuleHandle = void*;

class IKoProgramInfo {
public:
    virtual KoModuleHandle GetInstance() const = 0;
    virtual const wchar_t* GetProductName() const = 0;
    virtual std::wstring GetFullProductName() const = 0;
    virtual const wchar_t* GetProductCode() const = 0;
    virtual const wchar_t* GetCompanyName() const = 0;
    virtual const wchar_t* GetVersionText() const = 0;
    virtual int32_t GetVersionMajor() const = 0;
    virtual int32_t GetVersionMinor() const = 0;
    virtual int32_t GetVersionBuild() const = 0;
    // Compares a "major.minor[.build]" text with the program's version; 0 when the
    // text cannot be parsed (then *parsed is false).
    virtual int CompareVersionText(const std::wstring& text, bool* parsed) const = 0;
    // 0 when equal; 1 when the program's version is older than the given one; -1 when newer.
    virtual int CompareVersion(int32_t major, int32_t minor, int32_t build) const = 0;
    virtual ~IKoProgramInfo() = default;
};

class KoProgramInfo : public IKoProgramInfo {
public:
    KoProgramInfo(KoModuleHandle instance, const wchar_t* product, const wchar_t* suffix, const wchar_t* code,
                  const wchar_t* company, const wchar_t* version, int32_t major, int32_t minor, int32_t build);

    // The program's own identity ("Quillet" 2.0.5 by "Brenmoor").
    static KoProgramInfo& Instance();

    KoModuleHandle GetInstance() const override { return instance_; }
    const wchar_t* GetProductName() const override { return product_; }
    std::wstring GetFullProductName() const override;
    const wchar_t* GetProductCode() const override { return code_; }
    const wchar_t* GetCompanyName() const override { return company_; }
    const wchar_t* GetVersionText() const override { return version_; }
    int32_t GetVersionMajor() const override { return major_; }
    int32_t GetVersionMinor() const override { return minor_; }
    int32_t GetVersionBuild() const override { return build_; }
    int CompareVersionText(const std::wstring& text, bool* parsed) const override;
    int CompareVersion(int32_t major, int32_t minor, int32_t build) const override;

private:
    KoModuleHandle instance_;
    const wchar_t* product_;
    const wchar_t* suffix_;
    const wchar_t* code_;
    const wchar_t* company_;
    const wchar_t* version_;
    int32_t major_;
    int32_t minor_;
    int32_t build_;
};

class KoProgramInfoEmpty : public IKoProgramInfo {
public:
    KoModuleHandle GetInstance() const override { return nullptr; }
    const wchar_t* GetProductName() const override { return L""; }
    std::wstring GetFullProductName() const override { return {}; }
    const wchar_t* GetProductCode() const override { return L""; }
    const wchar_t* GetCompanyName() const override { return L""; }
    const wchar_t* GetVersionText() const override { return L"0.0.0"; }
    int32_t GetVersionMajor() const override { return 0; }
    int32_t GetVersionMinor() const override { return 0; }
    int32_t GetVersionBuild() const override { return 0; }
    int CompareVersionText(const std::wstring&, bool* parsed) const override {
        if (parsed) *parsed = false;
        return 0;
    }
    int CompareVersion(int32_t, int32_t, int32_t) const override { return 0; }
};
