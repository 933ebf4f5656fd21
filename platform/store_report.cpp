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
    std::function<void(const StoreReport&)> handler;
};

Reports& State() {
    static Reports reports;
    return reports;
}

}  // namespace

StoreDetail StoreDetail::Syntax(size_t line, StoreSyntax what) {
    StoreDetail detail(StoreCause::kSyntax);
    detail.line = line;
    detail.syntax = what;
    return detail;
}

const char* StoreSyntaxText(StoreSyntax what) {
    switch (what) {
        case StoreSyntax::kNotRegistryFile:
            return "not a registry file";
        case StoreSyntax::kUnterminatedKey:
            return "unterminated key";
        case StoreSyntax::kBadKeyName:
            return "bad key name";
        case StoreSyntax::kUnexpectedText:
            return "unexpected text";
        case StoreSyntax::kValueOutsideKey:
            return "value outside a key";
        case StoreSyntax::kBadValueName:
            return "bad value name";
        case StoreSyntax::kMissingEquals:
            return "missing '='";
        case StoreSyntax::kBadTextValue:
            return "bad text value";
        case StoreSyntax::kBadDwordValue:
            return "bad dword value";
        case StoreSyntax::kBadValueType:
            return "bad value type";
        case StoreSyntax::kBadHexValue:
            return "bad hex value";
        case StoreSyntax::kUnterminatedHexValue:
            return "unterminated hex value";
        case StoreSyntax::kBadHexBytes:
            return "bad hex bytes";
        case StoreSyntax::kBadValueData:
            return "bad value data";
    }
    return "";
}

std::string StoreDetail::Text() const {
    switch (cause) {
        case StoreCause::kNone:
            return {};
        case StoreCause::kCannotOpen:
            return reason.empty() ? "it cannot be opened" : "it cannot be opened: " + reason;
        case StoreCause::kCannotExamine:
            return "it cannot be examined: " + reason;
        case StoreCause::kTooLarge:
            return "it is too large";
        case StoreCause::kNotAFile:
            return "it is not a file";
        case StoreCause::kCannotRead:
            return "it cannot be read: " + reason;
        case StoreCause::kEmpty:
            return "it is empty";
        case StoreCause::kSyntax:
            return "line " + std::to_string(line) + ": " + StoreSyntaxText(syntax);
        case StoreCause::kFolderNotMade:
            return "its folder cannot be made: " + reason;
        case StoreCause::kCannotLock:
            return "it cannot be locked: " + reason;
        case StoreCause::kCannotEncode:
            return "its contents cannot be encoded";
        case StoreCause::kSystem:
            return reason;
    }
    return {};
}

void ReportStoreProblem(StoreProblem problem, const std::string& file, const StoreDetail& detail) {
    const std::string said = detail.Text();
    const std::string why = said.empty() ? "" : " (" + said + ")";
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
    std::function<void(const StoreReport&)> handler;
    {
        Reports& r = State();
        std::lock_guard guard(r.lock);
        if (!r.done.emplace(static_cast<int>(problem), file).second) return;
        handler = r.handler;
    }
    std::fprintf(stderr, "quillet: %s\n", text.c_str());
    if (handler) handler(StoreReport{problem, file, detail, text});
}

bool SetAsideUnreadableStore(const std::string& file, const StoreDetail& detail) {
    struct stat st {};
    const bool moved = ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                       std::rename(file.c_str(), (file + ".corrupt").c_str()) == 0;
    ReportStoreProblem(moved ? StoreProblem::kUnreadable : StoreProblem::kUnreadableLeft, file, detail);
    return moved;
}

void SetStoreProblemHandler(std::function<void(const StoreReport& report)> handler) {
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
