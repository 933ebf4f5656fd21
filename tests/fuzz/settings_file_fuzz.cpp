// The settings file (.reg text): whatever parses must serialise to a text that parses to the
// same document, and so must what was read whole of a text that does not (it replaces a damaged
// file).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace {

void RoundTrips(const platform::RegDocument& doc) {
    platform::RegDocument again;
    if (!again.Parse(doc.Serialize()) || !(again == doc)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::RegDocument doc, whole;
    platform::StoreDetail why;
    if (doc.Parse(std::string_view(reinterpret_cast<const char*>(data), size), why, &whole))
        RoundTrips(doc);
    else
        RoundTrips(whole);
    return 0;
}
