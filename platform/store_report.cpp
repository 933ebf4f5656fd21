#include "platform/store_report.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "platform/temp_output.h"
#include "platform/text.h"

namespace platform {
namespace {

// Set-aside copies of one store beyond which a damaged store is left where it is.
constexpr uint32_t kMostAsideCopies = 10000;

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

namespace {

#define STORE_TEXT(name, id, english) constexpr StoreText name{id, english};
#include "platform/store_texts.inc"
#undef STORE_TEXT

const StoreText& SyntaxText(StoreSyntax what) {
    switch (what) {
        case StoreSyntax::kNotRegistryFile:
            return kStoreNotRegistryFile;
        case StoreSyntax::kUnterminatedKey:
            return kStoreUnterminatedKey;
        case StoreSyntax::kBadKeyName:
            return kStoreBadKeyName;
        case StoreSyntax::kUnexpectedText:
            return kStoreUnexpectedText;
        case StoreSyntax::kValueOutsideKey:
            return kStoreValueOutsideKey;
        case StoreSyntax::kBadValueName:
            return kStoreBadValueName;
        case StoreSyntax::kMissingEquals:
            return kStoreMissingEquals;
        case StoreSyntax::kBadTextValue:
            return kStoreBadTextValue;
        case StoreSyntax::kBadDwordValue:
            return kStoreBadDwordValue;
        case StoreSyntax::kBadValueType:
            return kStoreBadValueType;
        case StoreSyntax::kBadHexValue:
            return kStoreBadHexValue;
        case StoreSyntax::kUnterminatedHexValue:
            return kStoreUnterminatedHexValue;
        case StoreSyntax::kBadHexBytes:
            return kStoreBadHexBytes;
        case StoreSyntax::kKeyTooDeep:
            return kStoreKeyTooDeep;
        case StoreSyntax::kBadValueData:
            break;
    }
    return kStoreBadValueData;
}

// The cause of a detail; empty for kNone.
std::string WordCause(const StoreDetail& detail, const StoreWording& words) {
    const std::string& reason = detail.reason;
    switch (detail.cause) {
        case StoreCause::kNone:
            return {};
        case StoreCause::kCannotOpen:
            return reason.empty() ? words(kStoreCannotOpen, {}) : words(kStoreCannotOpenWhy, {reason});
        case StoreCause::kCannotExamine:
            return words(kStoreCannotExamine, {reason});
        case StoreCause::kTooLarge:
            return words(kStoreTooLarge, {});
        case StoreCause::kNotAFile:
            return words(kStoreNotAFile, {});
        case StoreCause::kCannotRead:
            return words(kStoreCannotRead, {reason});
        case StoreCause::kEmpty:
            return words(kStoreEmpty, {});
        case StoreCause::kSyntax:
            return words(kStoreSyntaxLine,
                         {static_cast<int64_t>(detail.line), words(SyntaxText(detail.syntax), {})});
        case StoreCause::kFolderNotMade:
            return words(kStoreFolderNotMade, {reason});
        case StoreCause::kCannotLock:
            return words(kStoreCannotLock, {reason});
        case StoreCause::kCannotEncode:
            return words(kStoreCannotEncode, {});
        case StoreCause::kSystem:
            return reason;
    }
    return {};
}

}  // namespace

std::vector<StoreText> StoreTexts() {
    return {
#define STORE_TEXT(name, id, english) name,
#include "platform/store_texts.inc"
#undef STORE_TEXT
    };
}

std::string StoreEnglishWords(const StoreText& text, const std::vector<StoreArg>& args) {
    const std::string words = ToUtf8(text.english);
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == '%' && i + 1 < words.size() && (words[i + 1] == 's' || words[i + 1] == 'd') &&
            next < args.size()) {
            const StoreArg& arg = args[next++];
            out += std::holds_alternative<std::string>(arg) ? std::get<std::string>(arg)
                                                            : std::to_string(std::get<int64_t>(arg));
            ++i;
        } else {
            out += words[i];
        }
    }
    return out;
}

std::string StoreDetail::Text() const {
    return WordCause(*this, StoreEnglishWords);
}

std::string WordStoreReport(const StoreReport& report, const StoreWording& words) {
    const std::string why = WordCause(report.detail, words);
    const std::string& file = report.file;
    const bool said = !why.empty();
    switch (report.problem) {
        case StoreProblem::kUnreadable:
            return said ? words(kStoreKeptAsideWhy, {file, why, report.aside})
                        : words(kStoreKeptAside, {file, report.aside});
        case StoreProblem::kUnreadablePartKept:
            return said ? words(kStorePartKeptWhy, {file, why, report.aside})
                        : words(kStorePartKept, {file, report.aside});
        case StoreProblem::kUnreadableLeft:
            return said ? words(kStoreLeftWhy, {file, why}) : words(kStoreLeft, {file});
        case StoreProblem::kWriteFailed:
            return said ? words(kStoreNotSavedWhy, {file, why}) : words(kStoreNotSaved, {file});
        case StoreProblem::kPlaylistUnreadable:
            return said ? words(kStoreNoPlaylistWhy, {file, why}) : words(kStoreNoPlaylist, {file});
    }
    return {};
}

void ReportStoreProblem(StoreProblem problem, const std::string& file, const StoreDetail& detail,
                        const std::string& aside) {
    StoreReport report{problem, file, detail, aside, {}};
    report.text = WordStoreReport(report);
    std::function<void(const StoreReport&)> handler;
    {
        Reports& r = State();
        std::lock_guard guard(r.lock);
        if (!r.done.emplace(static_cast<int>(problem), file).second) return;
        handler = r.handler;
    }
    std::fprintf(stderr, "quillet: %s\n", report.text.c_str());
    if (handler) handler(report);
}

std::string MoveStoreAside(const std::string& file) {
    const std::string first = file + ".corrupt";
    for (uint32_t n = 0; n < kMostAsideCopies; ++n) {
        const std::string aside = n == 0 ? first : first + "-" + std::to_string(n);
        switch (MoveWithoutReplacing(file, aside)) {
        case Placed::kMoved: return aside;
        case Placed::kTaken: continue;
        case Placed::kFailed: return {};
        }
    }
    errno = EEXIST;
    return {};
}

bool SetAsideUnreadableStore(const std::string& file, const StoreDetail& detail) {
    struct stat st {};
    const std::string aside =
        ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? MoveStoreAside(file) : "";
    ReportStoreProblem(aside.empty() ? StoreProblem::kUnreadableLeft : StoreProblem::kUnreadable, file,
                       detail, aside);
    return !aside.empty();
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
