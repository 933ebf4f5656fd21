// Arbitrary text as an image link file.
#include <cstdint>
#include <string_view>

#include "ape/ape_image_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ApeImageLink link;
    // The text is parsed against a fixed link path; a link judged valid must name a non-empty
    // image path.
    link.Parse(std::string_view(reinterpret_cast<const char*>(data), size), L"/music/disc/track.apl");
    if (link.IsValid() && link.ImagePath().empty()) __builtin_trap();
    return 0;
}
