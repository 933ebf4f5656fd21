// Parses arbitrary bytes as an ASF Header Object, decodes every attribute and reads the
// file properties; rebuilds the header with string attributes set and parses the result
// again, which must hold them (once, unless the header extension's metadata objects held
// them too).
#include <cstdint>
#include <string>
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
    AsfFileProperties properties;
    ParseAsfFileProperties(data, size, properties);

    const std::vector<std::pair<std::wstring, std::wstring>> strings{
        {L"Title", L"T"}, {L"WM/AlbumTitle", L"A"}, {L"Description", L""}};
    std::string rebuilt;
    int titlesBefore = 0, albumsBefore = 0;
    for (const auto& a : attributes) {
        titlesBefore += a.name == L"Title";
        albumsBefore += a.name == L"WM/AlbumTitle";
    }
    if (RebuildAsfHeader(data, size, size + 1000, strings, rebuilt)) {
        std::vector<AsfAttribute> again;
        if (!ParseAsfHeader(reinterpret_cast<const uint8_t*>(rebuilt.data()), rebuilt.size(), again))
            __builtin_trap();
        int titles = 0, albums = 0;
        for (const auto& a : again) {
            titles += a.name == L"Title";
            albums += a.name == L"WM/AlbumTitle";
        }
        if (titles < 1 || titles > 1 + titlesBefore || albums < 1 || albums > 1 + albumsBefore) __builtin_trap();
    }
    return 0;
}
