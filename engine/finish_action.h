// What happens when a conversion batch ends: FinishAction remembers the output file of
// every track that converted and, unless the batch was cancelled, runs the actions the
// user chose in the options: show the log window, open the output folder with the new
// files selected, hand the new files to the companion player. The settings are read at
// each end of a batch. The encoding manager's signals arrive on the UI thread, so all
// of this runs there.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/program_mgr.h"
#include "engine/encoding_mgr.h"

class FinishAction {
public:
    FinishAction(IKoQueryInterface& mgr, std::function<void()> showLog);

    // Subscribes `self` to the encoding manager; the connections end with the object.
    static void Connect(const std::shared_ptr<FinishAction>& self);

    void OnTrackFinished(KoTrackFinishedParam* const& result);
    void OnFinished(const bool& cancelled);

    const std::vector<std::wstring>& Remembered() const { return paths_; }
    // Replaces the way the folder is opened (the file manager by default).
    void SetFolderOpener(std::function<void(const std::wstring&, const std::set<std::wstring>&)> opener) {
        openFolder_ = std::move(opener);
    }

private:
    IKoQueryInterface& mgr_;
    std::vector<std::wstring> paths_;
    std::function<void()> showLog_;
    std::function<void(const std::wstring&, const std::set<std::wstring>&)> openFolder_;
};

// Opens the folder in the file manager with the files selected (the folder alone when
// the set is empty or the file manager cannot select).
void OpenFolderAndSelectFiles(const std::wstring& folder, const std::set<std::wstring>& files);
