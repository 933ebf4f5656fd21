// The fuzz targets' entry points in the program that replays their seeds (the table is made
// from tests/fuzz/CMakeLists.txt's list of targets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzEntry {
    std::string target;
    int (*testOneInput)(const uint8_t* data, size_t size);
};

const std::vector<FuzzEntry>& FuzzEntries();
