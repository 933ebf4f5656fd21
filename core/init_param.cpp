/*
 * Keeps a service's named start-up values in three maps, one for each value type. Reads give the
 * stored value or the caller's default. Writes are kept only while the weak pointer to the
 * registration record still points at a live record.
 */
#include "core/init_param.h"

KoInterfaceInitParam::KoInterfaceInitParam(std::weak_ptr<InterfaceInfo> attachment)
    : attachment_(std::move(attachment)) {}

std::wstring KoInterfaceInitParam::GetString(const std::string& name, const std::wstring& def) const {
    auto it = strings_.find(name);
    return it == strings_.end() ? def : it->second;
}

std::shared_ptr<void> KoInterfaceInitParam::GetObject(const std::string& name) const {
    auto it = objects_.find(name);
    // An unknown object name yields a null pointer, as there is no default to give.
    return it == objects_.end() ? nullptr : it->second;
}

int32_t KoInterfaceInitParam::GetInt(const std::string& name, int32_t def) const {
    auto it = ints_.find(name);
    return it == ints_.end() ? def : it->second;
}

void KoInterfaceInitParam::SetString(const std::string& name, const std::wstring& value) {
    if (Attached()) strings_[name] = value;
}

void KoInterfaceInitParam::SetObject(const std::string& name, std::shared_ptr<void> value) {
    if (Attached()) objects_[name] = std::move(value);
}

void KoInterfaceInitParam::SetInt(const std::string& name, int32_t value) {
    if (Attached()) ints_[name] = value;
}
