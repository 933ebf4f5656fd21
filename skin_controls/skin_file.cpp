/*
 * Reads skin files under byte limits and turns the leading block comment of a skin style sheet
 * into lower-cased key/value pairs. ParseSkinHeader accepts the text only when that comment holds
 * a non-empty Name and a Product key. The resulting SkinHeader answers lookups through Find and
 * language-specific display names through NameFor. ParseInt32 converts a single value strictly.
 */
#include "skin_controls/skin_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>

namespace skin {
namespace {

// An all-blank string gives an empty result, because b runs up to e.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string Lower(std::string s) {
    // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

const std::string* SkinHeader::Find(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

std::string SkinHeader::NameFor(const std::string& language) const {
    // Both sides are lower case, so "de-AT" matches a "Name[DE-at]" line: it tries name[de-at],
    // then name[de], then name; an empty language goes straight to name.
    const std::string lang = Lower(language);
    if (!lang.empty()) {
        if (auto* v = Find("name[" + lang + "]")) return *v;
        const size_t dash = lang.find('-');
        if (dash != std::string::npos)
            if (auto* v = Find("name[" + lang.substr(0, dash) + "]")) return *v;
    }
    const std::string* v = Find("name");
    return v ? *v : std::string();
}

std::optional<SkinHeader> ParseSkinHeader(const std::string& text) {
    // Only the first kHeaderLimit bytes are searched, so a comment closing after 16 KiB is
    // refused.
    std::string_view view(text.data(), std::min(text.size(), kHeaderLimit));
    if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
    while (!view.empty() && std::isspace(static_cast<unsigned char>(view.front()))) view.remove_prefix(1);
    if (view.substr(0, 2) != "/*") return std::nullopt;
    const size_t end = view.find("*/", 2);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view body = view.substr(2, end - 2);

    SkinHeader header;
    size_t pos = 0;
    // The test uses <= so that text after the last newline is still read: a final line without
    // '\n' sets pos to size + 1 and ends the loop.
    while (pos <= body.size()) {
        size_t nl = body.find('\n', pos);
        if (nl == std::string_view::npos) nl = body.size();
        std::string line(body.substr(pos, nl - pos));
        pos = nl + 1;
        line = Trim(line);
        while (!line.empty() && line.front() == '*') line.erase(0, 1);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = Lower(Trim(line.substr(0, colon)));
        // Prose such as "Made for: x" is skipped because its key holds a space.
        if (key.empty() || key.find(' ') != std::string::npos) continue;
        // A repeated key keeps its last value.
        header.values[key] = Trim(line.substr(colon + 1));
    }
    const std::string* name = header.Find("name");
    // Product only has to be present, and may be empty.
    if (!name || name->empty() || !header.Find("product")) return std::nullopt;
    return header;
}

std::optional<std::string> ReadSkinFile(const std::string& path, size_t limit, bool whole) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // With whole set, a larger file is refused; otherwise only its first limit bytes are read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (whole && static_cast<uint64_t>(st.st_size) > limit)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    out.resize(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), limit));
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // A file that ends early (n == 0) is returned at the length actually read.
    out.resize(got);
    return out;
}

std::optional<int32_t> ParseInt32(const std::string& text) {
    const std::string t = Trim(text);
    int32_t value = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The whole trimmed text must be the number: "+5", "5x" and empty text fail, and values beyond
    // 32 bits give result_out_of_range.
    if (ec != std::errc() || ptr != t.data() + t.size() || t.empty()) return std::nullopt;
    return value;
}

}  // namespace skin
