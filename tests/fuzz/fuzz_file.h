// For fuzz targets whose parser reads a file: the input written to one file in a
// private scratch folder of the process (removed at exit), rewritten for every input.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fuzzfile {

inline const std::string& Folder() {
    static const std::string folder = [] {
        std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
        std::string pattern = base + "/quillet-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern.data());
        std::string path = made ? made : base;
        static struct Remove {
            std::string dir;
            ~Remove() {
                std::error_code ec;
                std::filesystem::remove_all(dir, ec);
            }
        } remove{path};
        return path;
    }();
    return folder;
}

// Writes the input to Folder()/name and returns the path.
inline std::string Write(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = Folder() + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

}  // namespace fuzzfile
