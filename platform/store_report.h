// Problems with the program's own stores (the settings file, playlists.bin, the effect
// queue, own playlist files) that the user must hear of: a store that could not be read and was moved
// aside, or one that could not be written (a full disk). Each kind of problem is
// reported once per file and run: written to the standard error (in English) and handed to the
// handler the program installs, on whatever thread found it. A report says what happened and why
// in parts (a kind of problem, a cause, the system's reason), so that the program can word it in
// its user's language; the English text goes with it.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace platform {

enum class StoreProblem {
    kUnreadable,          // moved aside to <file>.corrupt
    kUnreadableLeft,      // could not be moved aside: left as it is, and not written over
    kWriteFailed,         // the previous contents are kept
    kPlaylistUnreadable,  // an own playlist file the user opened: nothing was added from it
};

// Why a store could not be read or written.
enum class StoreCause {
    kNone,        // nothing more to say
    kCannotOpen,  // "it cannot be opened", with the reason when there is one
    kCannotExamine,
    kTooLarge,
    kNotAFile,
    kCannotRead,
    kEmpty,
    kSyntax,  // the text is not of the store's form: a line and what is wrong there
    kFolderNotMade,
    kCannotLock,
    kCannotEncode,
    kSystem,  // the system's reason alone
};

// What is wrong with a line of a settings file (kSyntax).
enum class StoreSyntax {
    kNotRegistryFile,
    kUnterminatedKey,
    kBadKeyName,
    kUnexpectedText,
    kValueOutsideKey,
    kBadValueName,
    kMissingEquals,
    kBadTextValue,
    kBadDwordValue,
    kBadValueType,
    kBadHexValue,
    kUnterminatedHexValue,
    kBadHexBytes,
    kBadValueData,
};

struct StoreDetail {
    StoreCause cause = StoreCause::kNone;
    std::string reason;  // the system's reason (strerror), where the cause has one
    size_t line = 0;     // kSyntax: the line, from 1
    StoreSyntax syntax = StoreSyntax::kNotRegistryFile;

    StoreDetail() = default;
    explicit StoreDetail(StoreCause c, std::string why = {}) : cause(c), reason(std::move(why)) {}
    static StoreDetail Syntax(size_t line, StoreSyntax what);

    // In English: "it cannot be opened: Permission denied", "line 3: bad key name"; empty for kNone.
    std::string Text() const;
};

// The English words of a syntax problem ("bad key name").
const char* StoreSyntaxText(StoreSyntax what);

struct StoreReport {
    StoreProblem problem = StoreProblem::kWriteFailed;
    std::string file;    // the store's path
    StoreDetail detail;  // why
    std::string text;    // in English, as the standard error has it
};

// `file` is the store's path; `detail` says more (why it could not be read or written).
void ReportStoreProblem(StoreProblem problem, const std::string& file, const StoreDetail& detail = {});

// The handler gets each first report; an empty function removes it.
void SetStoreProblemHandler(std::function<void(const StoreReport& report)> handler);

// A store that could not be read: a regular file is moved aside to <file>.corrupt and
// reported as kUnreadable; anything else (a folder in its place, a rename that fails) is
// left as it is and reported as kUnreadableLeft. True when it was moved aside.
bool SetAsideUnreadableStore(const std::string& file, const StoreDetail& detail = {});

// Forgets which problems were reported (tests).
void ResetStoreProblemReports();

}  // namespace platform
