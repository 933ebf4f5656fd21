// Loading shared libraries at run time: by absolute path, or by a bare file name
// (a soname such as "libavutil.so.57"), which the system's library search finds.
#pragma once

#include <string>

namespace platform {

// Extra dlopen flags for every library loaded at run time: none, except in the
// sanitizer build, where a library stays mapped once loaded (RTLD_NODELETE). The leak
// check runs at exit, after the libraries are closed; what their own initialisers
// allocated and keep in their globals (libsrt's, loaded with libavformat) would then
// show as leaked from an unknown module.
int ModuleKeepFlags();

// Owns one dlopen handle and closes it.
class Module {
public:
    Module() = default;
    ~Module() { Reset(); }
    Module(Module&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Module& operator=(Module&& other) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Loads the library with its symbols kept to itself (RTLD_LOCAL) and every
    // reference resolved now, so that a library missing one of its own dependencies
    // fails here rather than at a later call. Replaces what was loaded before. False
    // when it cannot be loaded; LastError() then says why.
    bool Load(const std::string& path);
    // The address of an exported symbol, or null.
    void* Find(const char* name) const;
    bool Loaded() const { return handle_ != nullptr; }
    void Reset();

    const std::string& LastError() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace platform
