/*
 * Holds the program's identity strings and version numbers in one function-local static, and
 * compares other versions with its own. A text version is split at its first two dots, and each
 * part is parsed as unsigned decimal. The numbers then go to the same tuple comparison as the
 * numeric form.
 */
#include "core/program_info.h"

#include <climits>
#include <tuple>

KoProgramInfo::KoProgramInfo(KoModuleHandle instance, const wchar_t* product, const wchar_t* suffix,
                             const wchar_t* code, const wchar_t* company, const wchar_t* version, int32_t major,
                             int32_t minor, int32_t build)
    : instance_(instance),
      product_(product),
      suffix_(suffix),
      code_(code),
      company_(company),
      version_(version),
      major_(major),
      minor_(minor),
      build_(build) {}

KoProgramInfo& KoProgramInfo::Instance() {
    // Built on the first call only; every later call returns the same object, whose module handle
    // is null.
    static KoProgramInfo info(nullptr, L"Quillet", L"", L"QL", L"Brenmoor", L"2.0.5", 2, 0, 5);
    return info;
}

std::wstring KoProgramInfo::GetFullProductName() const { return std::wstring(product_) + suffix_; }

int KoProgramInfo::CompareVersion(int32_t major, int32_t minor, int32_t build) const {
    // Tuples compare major, then minor, then build: against 2.1.0 the program's 2.0.5 is smaller,
    // so the result is 1.
    auto mine = std::make_tuple(major_, minor_, build_);
    auto theirs = std::make_tuple(major, minor, build);
    if (mine == theirs) return 0;
    return mine < theirs ? 1 : -1;
}

namespace {
bool ParsePart(const std::wstring& part, int32_t& value) {
    // Empty parts, signs and any other non-digit fail; a value above INT32_MAX is held there, so
    // "99999999999" gives 2147483647.
    if (part.empty()) return false;
    int64_t v = 0;
    for (wchar_t c : part) {
        if (c < L'0' || c > L'9') return false;
        v = v * 10 + (c - L'0');
        if (v > INT32_MAX) v = INT32_MAX;  // saturate
    }
    value = static_cast<int32_t>(v);
    return true;
}
}  // namespace

int KoProgramInfo::CompareVersionText(const std::wstring& text, bool* parsed) const {
    auto fail = [&] {
        if (parsed) *parsed = false;
        return 0;
    };
    size_t first = text.find(L'.');
    if (first == std::wstring::npos) return fail();
    size_t second = text.find(L'.', first + 1);
    std::wstring majorText = text.substr(0, first);
    std::wstring minorText =
        second == std::wstring::npos ? text.substr(first + 1) : text.substr(first + 1, second - first - 1);
    // With one dot the build defaults to 0, so "2.0" reads as 2.0.0; with three dots the build
    // text "5.1" holds a dot and fails.
    std::wstring buildText = second == std::wstring::npos ? L"0" : text.substr(second + 1);
    int32_t major = 0, minor = 0, build = 0;
    if (!ParsePart(majorText, major) || !ParsePart(minorText, minor) || !ParsePart(buildText, build))
        return fail();
    if (parsed) *parsed = true;
    return CompareVersion(major, minor, build);
}
