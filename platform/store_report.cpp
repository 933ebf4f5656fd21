#include "platform/store_report.h"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

namespace platform {
namespace {

struct Reports {
    std::mutex lock;
    std::set<std::pair<int, std::string>> done;
    std::function<void(const std::string&)> handler;
};

Reports& State() {
    static Reports reports;
    return reports;
}

}  // namespace

void ReportStoreProblem(StoreProblem problem, const std::string& file, const std::string& detail) {
    const std::string why = detail.empty() ? "" : " (" + detail + ")";
    std::string text;
    switch (problem) {
        case StoreProblem::kUnreadable:
            text = file + " could not be read" + why + "; it was kept as " + file +
                   ".corrupt and the program started afresh.";
            break;
        case StoreProblem::kUnreadableLeft:
            text = file + " could not be read" + why + "; it is left as it is and nothing is stored in it.";
            break;
        case StoreProblem::kWriteFailed:
            text = file + " could not be saved" + why +
                   "; the changes since it was last saved are lost, and what it held before is kept.";
            break;
        case StoreProblem::kPlaylistUnreadable:
            text = file + " is not a playlist this program can read" + why + "; nothing was added from it.";
            break;
    }
    std::function<void(const std::string&)> handler;
    {
        Reports& r = State();
        std::lock_guard guard(r.lock);
        if (!r.done.emplace(static_cast<int>(problem), file).second) return;
        handler = r.handler;
    }
    std::fprintf(stderr, "quillet: %s\n", text.c_str());
    if (handler) handler(text);
}

bool SetAsideUnreadableStore(const std::string& file, const std::string& detail) {
    struct stat st {};
    const bool moved = ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                       std::rename(file.c_str(), (file + ".corrupt").c_str()) == 0;
    ReportStoreProblem(moved ? StoreProblem::kUnreadable : StoreProblem::kUnreadableLeft, file, detail);
    return moved;
}

void SetStoreProblemHandler(std::function<void(const std::string& text)> handler) {
    Reports& r = State();
    std::lock_guard guard(r.lock);
    r.handler = std::move(handler);
}

void ResetStoreProblemReports() {
    Reports& r = State();
    std::lock_guard guard(r.lock);
    r.done.clear();
}

}  // namespace platform
