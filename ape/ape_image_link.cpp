/*
 * Reads an image link file and takes from it the image's path and a block range. The constructor
 * reads at most 1023 bytes and hands them to Parse. Parse resets every field, requires all four
 * keys, reads both block numbers and builds a path relative to the link file's folder. The link is
 * valid only when all of that succeeds and the path is not empty.
 */
#include "ape/ape_image_link.h"

#include <algorithm>
#include <limits>

#include "ape/ape_stream.h"
#include "ape/ape_text.h"

namespace {

constexpr size_t kLinkTextBytes = 1023;

// The decimal number after `key`: leading blanks and a sign, digits up to the first other
// character, 0 without digits. False when it does not fit 64 bits.
bool ParseNumber(std::string_view text, size_t at, int64_t* out) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    uint64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
        // Rejects the digit when value × 10 + digit would pass INT64_MAX. With value
        // 922337203685477580, a 7 gives exactly INT64_MAX and an 8 fails.
        if (value > (uint64_t(std::numeric_limits<int64_t>::max()) - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    return true;
}

}  // namespace

ApeImageLink::ApeImageLink(const std::wstring& linkPath) {
    ApeFileStream file;
    // An unreadable file leaves every field at its default, so the link stays invalid.
    if (file.Open(linkPath, true) != ApeError::Success) return;
    std::string text(kLinkTextBytes, '\0');
    size_t got = 0;
    if (file.Read(text.data(), text.size(), &got) != ApeError::Success) return;
    text.resize(got);
    Parse(text, linkPath);
}

void ApeImageLink::Parse(std::string_view text, const std::wstring& linkPath) {
    *this = ApeImageLink();
    // Text stops at the first NUL. With no NUL, find returns npos and the minimum keeps 1023
    // bytes.
    text = text.substr(0, std::min(text.find('\0'), kLinkTextBytes));
    static constexpr std::string_view kHeader = "[Monkey's Audio Image Link File]";
    static constexpr std::string_view kImage = "Image File=";
    static constexpr std::string_view kStart = "Start Block=";
    static constexpr std::string_view kFinish = "Finish Block=";
    const size_t header = text.find(kHeader), image = text.find(kImage), start = text.find(kStart),
                 finish = text.find(kFinish);
    // Each key is taken at its first occurrence anywhere, in any order.
    if (header == text.npos || image == text.npos || start == text.npos || finish == text.npos) return;
    if (!ParseNumber(text, start + kStart.size(), &start_) || !ParseNumber(text, finish + kFinish.size(), &finish_))
        return;
    std::string_view name = text.substr(image + kImage.size());
    // The name runs to the end of its line, with any blanks kept.
    name = name.substr(0, name.find_first_of("\r\n"));
    std::wstring path = Utf8ToWideAlloc(name);
    std::replace(path.begin(), path.end(), L'\\', L'/');
    // A relative name is relative to the link file's folder, not to the working folder.
    const size_t slash = linkPath.find_last_of(L"/\\");
    // The prefix keeps the link's separator, so "/music/a.apl" with "disc.ape" gives
    // "/music/disc.ape".
    if (!path.empty() && path[0] != L'/' && slash != std::wstring::npos) path = linkPath.substr(0, slash + 1) + path;
    imagePath_ = path;
    valid_ = !imagePath_.empty();
}
