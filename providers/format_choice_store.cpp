#include "providers/format_choice_store.h"

#include "platform/registry.h"

namespace {

// A value name may hold backslashes: the part after the last one is the registry
// value, the rest joins the store's key ("mp3\Format": sub-key "mp3", value "Format").
void Split(const std::wstring& key, const std::wstring& name, std::wstring& subKey, std::wstring& value) {
    const std::wstring full = key + name;
    const size_t slash = full.rfind(L'\\');
    if (slash == std::wstring::npos) {
        subKey.clear();
        value = full;
    } else {
        subKey = full.substr(0, slash);
        value = full.substr(slash + 1);
    }
}

constexpr wchar_t kLastFormat[] = L"LastFormat";
constexpr wchar_t kFormatValue[] = L"\\Format";

}  // namespace

KoFormatChoiceStore::KoFormatChoiceStore(std::wstring settingsKey) : key_(std::move(settingsKey)) {
    if (!key_.empty() && key_.back() != L'\\') key_ += L'\\';
}

bool KoFormatChoiceStore::ReadFormat(const std::wstring& formatKey, KoProviderFormat& record) const {
    std::wstring subKey, value;
    Split(key_, formatKey + kFormatValue, subKey, value);
    platform::RegValue stored;
    if (!platform::RegQueryValue(platform::Hive::CurrentUser, subKey, value, stored)) return false;
    if (stored.type != platform::kRegBinary) return false;
    return ParseProviderFormat(stored.data, record);
}

bool KoFormatChoiceStore::SaveLastFormat(const std::wstring& formatKey,
                                         const KoProviderFormatPtr* record) const {
    std::wstring subKey, value;
    Split(key_, kLastFormat, subKey, value);
    bool ok =
        platform::RegSetValue(platform::Hive::CurrentUser, subKey, value, platform::RegString(formatKey));
    if (record && *record) {
        Split(key_, formatKey + kFormatValue, subKey, value);
        ok = platform::RegSetValue(platform::Hive::CurrentUser, subKey, value,
                                   platform::RegBinary(SerializeProviderFormat(**record))) &&
             ok;
    }
    return ok;
}

std::wstring KoFormatChoiceStore::ReadLastFormatValue() const {
    std::wstring subKey, value;
    Split(key_, kLastFormat, subKey, value);
    platform::RegValue stored;
    if (!platform::RegQueryValue(platform::Hive::CurrentUser, subKey, value, stored)) return {};
    return platform::RegAsString(stored).value_or(std::wstring());
}

std::wstring LoadLastFormat(const std::wstring& settingsKey, const ProviderCatalogue& encodeCatalogue) {
    if (encodeCatalogue.empty()) return {};
    const std::wstring last = KoFormatChoiceStore(settingsKey).ReadLastFormatValue();
    if (!last.empty() && encodeCatalogue.count(last)) return last;
    if (encodeCatalogue.count(L"mp3")) return L"mp3";
    if (encodeCatalogue.count(L"wav")) return L"wav";
    return encodeCatalogue.begin()->first;
}
