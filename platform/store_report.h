// Problems with the program's own stores (the settings file, playlists.bin, the effect
// queue, own playlist files) that the user must hear of: a store that could not be read and was moved
// aside, or one that could not be written (a full disk). Each kind of problem is
// reported once per file and run: written to the standard error and handed to the
// handler the program installs, on whatever thread found it.
#pragma once

#include <functional>
#include <string>

namespace platform {

enum class StoreProblem {
    kUnreadable,          // moved aside to <file>.corrupt
    kUnreadableLeft,      // could not be moved aside: left as it is, and not written over
    kWriteFailed,         // the previous contents are kept
    kPlaylistUnreadable,  // an own playlist file the user opened: nothing was added from it
};

// `file` is the store's path; `detail` says more (why it could not be read).
void ReportStoreProblem(StoreProblem problem, const std::string& file, const std::string& detail = {});

// The handler gets the English text of each first report; an empty function removes it.
void SetStoreProblemHandler(std::function<void(const std::string& text)> handler);

// A store that could not be read: a regular file is moved aside to <file>.corrupt and
// reported as kUnreadable; anything else (a folder in its place, a rename that fails) is
// left as it is and reported as kUnreadableLeft. True when it was moved aside.
bool SetAsideUnreadableStore(const std::string& file, const std::string& detail = {});

// Forgets which problems were reported (tests).
void ResetStoreProblemReports();

}  // namespace platform
