// Parses arbitrary bytes as an ASF Header Object and decodes every attribute.
#include <cstdint>
#include <vector>

#include "providers/asf_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<AsfAttribute> attributes;
    ParseAsfHeader(data, size, attributes);
    for (const auto& a : attributes) {
        AsfAttributeText(a);
        AsfPicture picture;
        ParseAsfPicture(a.value, picture);
    }
    AsfPicture picture;
    ParseAsfPicture(KoByteString(data, data + size), picture);
    return 0;
}
