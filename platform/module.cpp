/*
 * Module owns at most one dlopen handle: Load closes any earlier one before opening, Find answers
 * only while one is held, and move assignment hands the handle over so just one object closes it.
 */
#include "platform/module.h"

#include <dlfcn.h>

namespace platform {

int ModuleKeepFlags() {
#ifdef QUILLET_KEEP_MODULES_LOADED
    return RTLD_NODELETE;
#else
    return 0;
#endif
}

Module& Module::operator=(Module&& other) noexcept {
    // Without this check, Reset would close the very handle about to be taken over.
    if (this != &other) {
        Reset();
        handle_ = other.handle_;
        other.handle_ = nullptr;
        error_ = std::move(other.error_);
    }
    return *this;
}

bool Module::Load(const std::string& path) {
    Reset();
    error_.clear();
    if (path.empty()) {
        error_ = "no library named";
        return false;
    }
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | ModuleKeepFlags());
    if (!handle_) {
        const char* why = ::dlerror();
        // dlerror can give null; the path then names what failed.
        error_ = why ? why : "cannot load " + path;
    }
    return handle_ != nullptr;
}

void* Module::Find(const char* name) const {
    if (!handle_ || !name) return nullptr;
    return ::dlsym(handle_, name);
}

void Module::Reset() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace platform
