/*
 * Converts between an argument list and a single command-line text under the Windows quoting
 * rules. KoGetCommandLine reads this process's NUL-separated arguments, converts each from UTF-8
 * and joins them; KoJoinCommandLine quotes each argument through Quote, whose escaping mirrors
 * what KoSplitCommandLine undoes.
 */
#include "core/command_line.h"

#include <fstream>
#include <iterator>

#include "platform/text.h"

namespace {

// Quotes one argument so that the Windows splitting rules read it back unchanged:
// backslashes are literal unless they come before a quote, where 2n of them stand for
// n and 2n+1 for n and a literal quote.
std::wstring Quote(const std::wstring& arg) {
    // Plain arguments pass through unchanged; an empty one must be quoted so that it is not lost,
    // and it becomes "".
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    // Backslashes are counted rather than copied until the next character shows whether a quote
    // follows them.
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Before a quote, each backslash is doubled and one more escapes the quote; for
            // example, a\"b becomes "a\\\"b".
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

}  // namespace

std::wstring KoJoinCommandLine(const std::vector<std::wstring>& args) {
    std::wstring line;
    for (const auto& arg : args) {
        if (!line.empty()) line += L' ';
        line += Quote(arg);
    }
    return line;
}

std::wstring KoGetCommandLine() {
    // A /proc file tells no size: read it to its end.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::wstring> args;
    size_t start = 0;
    // Each NUL ends an argument. Two NULs in a row give an empty argument, the final NUL adds
    // none, and an unreadable file gives an empty line.
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.push_back(platform::FromUtf8(std::string_view(raw).substr(start, end - start)));
        start = end + 1;
    }
    return KoJoinCommandLine(args);
}

std::vector<std::wstring> KoSplitCommandLine(const std::wstring& line) {
    std::vector<std::wstring> args;
    std::wstring current;
    bool inArg = false;
    bool quoted = false;
    size_t i = 0;
    while (i < line.size()) {
        const wchar_t c = line[i];
        // A separator ends the current argument only if one has started, so runs of blanks add
        // nothing; a quoted empty part sets inArg and still yields an argument.
        if (!quoted && (c == L' ' || c == L'\t')) {
            if (inArg) args.push_back(current);
            current.clear();
            inArg = false;
            ++i;
            continue;
        }
        inArg = true;
        if (c == L'\\') {
            // Three backslashes before a quote give one backslash and a literal quote; two give
            // one backslash and leave the quote to toggle quoting on the next pass.
            size_t n = 0;
            while (i < line.size() && line[i] == L'\\') {
                ++n;
                ++i;
            }
            if (i < line.size() && line[i] == L'"') {
                current.append(n / 2, L'\\');
                if (n % 2) {
                    current += L'"';
                    ++i;
                }
            } else {
                current.append(n, L'\\');
            }
            continue;
        }
        if (c == L'"') {
            // Inside a quoted part, "" adds one literal quote and quoting stays on.
            if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
                current += L'"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    if (inArg) args.push_back(current);
    return args;
}
