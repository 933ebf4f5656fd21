#include "providers/encoder_version.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <system_error>
#include <tuple>

#include "core/utilities.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "providers/format_texts.h"
#include "providers/provider_groups.h"
#include "providers/provider_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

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
    const auto deadline = Clock::now() + std::chrono::milliseconds(kEncoderVersionRunMs);
    std::optional<std::string> version;
    std::string line;
    std::smatch match;
    for (int lines = 0; lines < kMaxLines && !version; ++lines) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !process.ReadLine(line, static_cast<int>(left.count()))) break;
        if (std::regex_search(line, match, expression) && match.size() > 1) version = match[1].str();
    }
    // A program that says more, or waits, is ended; it is reaped either way.
    process.WaitOrKill(200);
    return version;
}

struct Answer {
    Clock::time_point started;
    bool given = false;
    std::optional<std::string> version;
};

// The answers by program, argument and pattern. Never destroyed: a program may still run when
// the process ends, and its thread then writes here.
struct Answers {
    std::mutex lock;
    std::condition_variable given;
    std::map<std::tuple<std::string, std::string, std::string>, Answer> byProgram;
    bool AllGiven() const {
        for (const auto& [key, answer] : byProgram)
            if (!answer.given) return false;
        return true;
    }
};

Answers& TheAnswers() {
    static Answers* answers = new Answers;
    return *answers;
}

// Asks in a thread of its own, so that no window waits for a slow program longer than it will.
void StartAsking(Answer& answer, const std::string& path, const std::string& argument,
                 const std::string& pattern) {
    answer.started = Clock::now();
    auto ask = [&answer, path, argument, pattern] {
        std::optional<std::string> version = RunForVersion(path, argument, pattern);
        Answers& answers = TheAnswers();
        {
            std::lock_guard guard(answers.lock);
            answer.version = std::move(version);
            answer.given = true;
        }
        answers.given.notify_all();
    };
    try {
        platform::StartThread(std::move(ask)).detach();
    } catch (const std::system_error&) {
        answer.given = true;
    }
}

std::optional<std::string> VersionOf(const std::string& path, const std::string& argument,
                                     const std::string& pattern, int waitMs) {
    Answers& answers = TheAnswers();
    std::unique_lock guard(answers.lock);
    auto [it, added] = answers.byProgram.try_emplace({path, argument, pattern});
    Answer& answer = it->second;
    if (added) StartAsking(answer, path, argument, pattern);
    answers.given.wait_until(guard, answer.started + std::chrono::milliseconds(waitMs),
                             [&answer] { return answer.given; });
    return answer.version;
}

}  // namespace

std::wstring KoEncoderProgramVersion(const std::wstring& key, const std::wstring& program,
                                     const std::string& argument, const std::string& pattern, int waitMs) {
    std::wstring path;
    if (auto* manager = dynamic_cast<KoProviderManager*>(ProviderKeyManager(key)))
        path = manager->ResolveEncoderProgram(program);
    else
        path = Utf8ToWide(platform::FindProgramOnPath(WideToUtf8(program)));
    if (path.empty() || !FileExists(path)) return kTextEncoderNotInstalled.Load();
    const std::optional<std::string> version = VersionOf(WideToUtf8(path), argument, pattern, waitMs);
    return version ? L"ver. " + Utf8ToWide(*version) : kTextEncoderVersionUnknown.Load();
}

bool WaitForEncoderVersions(int timeoutMs) {
    Answers& answers = TheAnswers();
    std::unique_lock guard(answers.lock);
    return answers.given.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [&answers] { return answers.AllGiven(); });
}
