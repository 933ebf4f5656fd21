/*
 * Implements the typed accessors of the in-memory settings: every value is kept as text in values_
 * under its name, each setter overwrites it and returns true, and each getter falls back to its
 * default only when the name is absent.
 */
#include "engine/effect_settings.h"

#include <cwchar>
#include <locale>
#include <sstream>

template <class Interface>
float KoSettingsInMemory<Interface>::GetFloat(const std::wstring& name, float def) const {
    auto it = values_.find(name);
    if (it == values_.end()) return def;
    // As the C library reads a number, but always with '.' as the decimal point.
    std::wistringstream in(it->second);
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    // Text that is present but unreadable gives 0, not the default.
    return in.fail() ? 0.0f : static_cast<float>(value);
}

template <class Interface>
bool KoSettingsInMemory<Interface>::SetFloat(const std::wstring& name, float value) {
    std::wostringstream out;
    out.imbue(std::locale::classic());
    // Written with the stream's default six significant digits, so 0.1234567 is stored as
    // "0.123457".
    out << value;
    values_[name] = out.str();
    return true;
}

template <class Interface>
int32_t KoSettingsInMemory<Interface>::GetInt(const std::wstring& name, int32_t def) const {
    auto it = values_.find(name);
    if (it == values_.end()) return def;
    // wcstol stops at the first non-digit, so "12abc" gives 12 and text with no digits gives 0.
    return static_cast<int32_t>(std::wcstol(it->second.c_str(), nullptr, 10));
}

template <class Interface>
bool KoSettingsInMemory<Interface>::SetInt(const std::wstring& name, int32_t value) {
    values_[name] = std::to_wstring(value);
    return true;
}

template <class Interface>
std::wstring KoSettingsInMemory<Interface>::GetString(const std::wstring& name,
                                                      const std::wstring& def) const {
    auto it = values_.find(name);
    return it == values_.end() ? def : it->second;
}

template <class Interface>
bool KoSettingsInMemory<Interface>::SetString(const std::wstring& name, const std::wstring& value) {
    values_[name] = value;
    return true;
}

template class KoSettingsInMemory<IKoSettings>;
