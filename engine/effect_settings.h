// The settings of one effect in the active queue: named values kept as text in memory,
// behind the same typed interface as the program's settings store, so that an effect
// reads and writes them as it would read and write its registry settings. Numbers are
// written and read without the user's locale. Text lists and binary values are not
// kept.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"

template <class Interface>
class KoSettingsInMemory : public Interface {
public:
    float GetFloat(const std::wstring& name, float def) const override;
    bool SetFloat(const std::wstring& name, float value) override;
    int32_t GetInt(const std::wstring& name, int32_t def) const override;
    bool SetInt(const std::wstring& name, int32_t value) override;
    std::wstring GetString(const std::wstring& name, const std::wstring& def) const override;
    bool SetString(const std::wstring& name, const std::wstring& value) override;
    bool SetStringList(const std::wstring&, const std::vector<std::wstring>&) override { return false; }
    bool GetStringList(const std::wstring&, std::vector<std::wstring>&) const override { return false; }
    KoByteString GetBinary(const std::wstring&, const KoByteString&) const override { return {}; }
    bool SetBinary(const std::wstring&, const KoByteString&) override { return false; }

    // Every name and its text, ordered by name.
    const std::map<std::wstring, std::wstring>& Values() const { return values_; }

protected:
    std::map<std::wstring, std::wstring> values_;
};

class KoEffectSettings : public KoSettingsInMemory<IKoSettings> {};

using KoEffectSettingsPtr = std::shared_ptr<KoEffectSettings>;

extern template class KoSettingsInMemory<IKoSettings>;
