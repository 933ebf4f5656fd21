// Where and whether tag readers look for cover pictures, and the two questions every
// reader asks of the options before it adds an embedded picture.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "providers/tag.h"

enum CoverArtMode : int32_t {
    kCoverArtEmbedded = 1,
    kCoverArtFilesOnly = 2,
    kCoverArtEmbeddedThenFiles = 3,
    kCoverArtFilesThenEmbedded = 4,
};

struct CoverArtOptions {
    int32_t maxPerType = 1;  // a picture is added while the tag holds fewer of its type
    int32_t mode = 0;        // CoverArtMode; any other value: no pictures
    std::array<uint8_t, kPictureTypeMax + 1> typeFlags{};  // one per picture type
    // Appended to the source's folder as they are ("" is the folder itself, "covers/").
    std::vector<std::wstring> subFolders;
    // (picture type, base name); the base name may hold the wildcards * and ?.
    std::vector<std::pair<int32_t, std::wstring>> fileNames;
};

bool WantsEmbeddedPictures(const CoverArtOptions* options);
// True when the type is wanted and the tag holds fewer pictures of it than allowed.
bool CanAddPicture(IKoTag& tag, const CoverArtOptions* options, int32_t type);
