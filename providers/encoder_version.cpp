#include "providers/encoder_version.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <tuple>

#include "core/utilities.h"
#include "platform/process.h"
#include "providers/format_texts.h"
#include "providers/provider_groups.h"
#include "providers/provider_manager.h"

namespace {

constexpr int kRunLimitMs = 5000;
constexpr int kMaxLines = 64;  // a version is said in the first lines

// Runs the program until a line matches (or it ends, or the limit passes); the match's group 1.
std::optional<std::string> RunForVersion(const std::string& path, const std::string& argument,
                                         const std::string& pattern) {
    const std::regex expression(pattern);
    platform::Process process;
    platform::SpawnOptions options;
    options.stdoutMode = platform::SpawnOptions::Output::Pipe;
    options.stderrMode = platform::SpawnOptions::Output::Pipe;
    // As an encoding runs it: what it starts in turn is ended with it, and it never outlives the
    // program (this thread waits for it).
    options.ownProcessGroup = true;
    options.dieWithParent = true;
    if (!process.Start({path, argument}, options)) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
    std::optional<std::string> version;
    std::string line;
    std::smatch match;
    for (int lines = 0; lines < kMaxLines && !version; ++lines) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !process.ReadLine(line, static_cast<int>(left.count()))) break;
        if (std::regex_search(line, match, expression) && match.size() > 1) version = match[1].str();
    }
    // A program that says more, or waits, is ended; it is reaped either way.
    process.WaitOrKill(200);
    return version;
}

std::optional<std::string> VersionOf(const std::string& path, const std::string& argument,
                                     const std::string& pattern) {
    static std::mutex lock;
    static std::map<std::tuple<std::string, std::string, std::string>, std::optional<std::string>> found;
    std::lock_guard guard(lock);
    auto [it, added] = found.try_emplace({path, argument, pattern});
    if (added) it->second = RunForVersion(path, argument, pattern);
    return it->second;
}

}  // namespace

std::wstring KoEncoderProgramVersion(const std::wstring& key, const std::wstring& program,
                                     const std::string& argument, const std::string& pattern) {
    std::wstring path;
    if (auto* manager = dynamic_cast<KoProviderManager*>(ProviderKeyManager(key)))
        path = manager->ResolveEncoderProgram(program);
    else
        path = Utf8ToWide(platform::FindProgramOnPath(WideToUtf8(program)));
    if (path.empty() || !FileExists(path)) return kTextEncoderNotInstalled.Load();
    const std::optional<std::string> version = VersionOf(WideToUtf8(path), argument, pattern);
    return version ? L"ver. " + Utf8ToWide(*version) : kTextEncoderVersionUnknown.Load();
}
