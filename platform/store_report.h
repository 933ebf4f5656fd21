// Problems with the program's own stores (the settings file, playlists.bin, the effect
// queue, own playlist files) that the user must hear of: a store that could not be read and was moved
// aside, or one that could not be written (a full disk). Each kind of problem is
// reported once per file and run: written to the standard error (in English) and handed to the
// handler the program installs, on whatever thread found it. A report says what happened and why
// in parts (a kind of problem, a cause, the system's reason); its words are the numbered texts of
// store_texts.inc, in English here, and in the user's language where the program words the report
// with its language pack (WordStoreReport).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

enum class StoreProblem {
    kUnreadable,          // moved aside (MoveStoreAside), and the store starts afresh
    kUnreadableLeft,      // could not be moved aside: left as it is, and not written over
    kWriteFailed,         // the previous contents are kept
    kPlaylistUnreadable,  // an own playlist file the user opened: nothing was added from it
    kUnreadablePartKept,  // moved aside, and what was read whole before the damage stays in the store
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
    kKeyTooDeep,  // more levels than a key may have: that key is left out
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

struct StoreReport {
    StoreProblem problem = StoreProblem::kWriteFailed;
    std::string file;    // the store's path
    StoreDetail detail;  // why
    std::string aside;   // kUnreadable, kUnreadablePartKept: the path the file was moved to
    std::string text;    // in English, as the standard error has it
};

// A numbered text of the notices (store_texts.inc): its id in the language packs and its English
// words, whose %s take a text and %d a number.
struct StoreText {
    int id = 0;
    const wchar_t* english = L"";
};

// Every numbered text of the notices, in the order of store_texts.inc.
std::vector<StoreText> StoreTexts();

// What fills a directive of a text: a text (UTF-8) or a number.
using StoreArg = std::variant<std::string, int64_t>;
// Words a text with its arguments, in UTF-8.
using StoreWording = std::function<std::string(const StoreText& text, const std::vector<StoreArg>& args)>;

// The English words of a text: its directives filled with the arguments in their order.
std::string StoreEnglishWords(const StoreText& text, const std::vector<StoreArg>& args);

// The notice of a report, each of its texts worded by `words` (UTF-8).
std::string WordStoreReport(const StoreReport& report, const StoreWording& words = StoreEnglishWords);

// `file` is the store's path; `detail` says more (why it could not be read or written); `aside` is
// where a store that could not be read was kept (kUnreadable, kUnreadablePartKept).
void ReportStoreProblem(StoreProblem problem, const std::string& file, const StoreDetail& detail = {},
                        const std::string& aside = {});

// The handler gets each first report; an empty function removes it.
void SetStoreProblemHandler(std::function<void(const StoreReport& report)> handler);

// Moves a store that could not be read out of its place, to the first name of <file>.corrupt,
// <file>.corrupt-1, <file>.corrupt-2, ... that nothing has: a copy set aside earlier is never
// written over, also by another program setting a store aside at the same moment. The name it
// was given; empty when it could not be moved (errno tells why).
std::string MoveStoreAside(const std::string& file);

// A store that could not be read: a regular file is moved aside (MoveStoreAside) and reported
// as kUnreadable; anything else (a folder in its place, a rename that fails) is left as it is
// and reported as kUnreadableLeft. True when it was moved aside.
bool SetAsideUnreadableStore(const std::string& file, const StoreDetail& detail = {});

// Forgets which problems were reported (tests).
void ResetStoreProblemReports();

}  // namespace platform
