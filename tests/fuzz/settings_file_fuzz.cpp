// The settings file (.reg text): whatever parses must serialise to a text that parses
// to the same document.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::RegDocument doc;
    if (!doc.Parse(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
    const std::string text = doc.Serialize();
    platform::RegDocument again;
    if (!again.Parse(text) || !(again == doc)) __builtin_trap();
    return 0;
}
