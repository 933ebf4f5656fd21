/*
 * Collects the output path of each track the encoding manager reports as converted and, when the
 * batch-finished signal arrives, acts on them according to the settings read at that moment: it
 * shows the log, opens the first path's folder with the paths in it selected, and starts the
 * installed player with every path. OnFinished empties the list at each end of a batch, whether
 * the batch was cancelled or not.
 */
#include "engine/finish_action.h"

#include "core/our_products.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "engine/encoding_constants.h"
#include "platform/process.h"
#include "platform/shell/shell.h"

FinishAction::FinishAction(IKoQueryInterface& mgr, std::function<void()> showLog)
    : mgr_(mgr), showLog_(std::move(showLog)), openFolder_(&OpenFolderAndSelectFiles) {}

void FinishAction::Connect(const std::shared_ptr<FinishAction>& self) {
    auto encoder = KoInterfaceRef<IKoEncodingMgr>(self->mgr_).Get();
    FinishAction* raw = self.get();
    // The slots hold a raw pointer, but track_foreign(self) ties each connection to the shared
    // object, so a slot stops being called once that object is released.
    encoder->ConnectTrackFinished(
        IKoEncodingMgr::TrackFinishedSignal::slot_type([raw](KoTrackFinishedParam* const& result) {
            raw->OnTrackFinished(result);
        }).track_foreign(self));
    encoder->ConnectFinished(IKoEncodingMgr::FinishedSignal::slot_type([raw](const bool& cancelled) {
                                 raw->OnFinished(cancelled);
                             }).track_foreign(self));
}

void FinishAction::OnTrackFinished(KoTrackFinishedParam* const& result) {
    if (result && result->ok) paths_.push_back(result->outputPath);
}

void FinishAction::OnFinished(const bool& cancelled) {
    std::vector<std::wstring> paths;
    // Swapping empties paths_ before the early return, so the paths of a cancelled batch are not
    // carried into the next one.
    paths.swap(paths_);
    if (cancelled) return;

    auto settings = KoInterfaceRef<IKoProgramSettings>(mgr_).Get();
    // The log is shown by default (the setting defaults to 1), even when no track converted; only
    // the steps below need at least one path.
    if (settings->GetInt(kKeyAtFinishShowLog, 1) != 0 && showLog_) showLog_();
    if (paths.empty()) return;

    if (settings->GetInt(kKeyAtFinishOpenFolder, 0) != 0) {
        const std::wstring folder = DirectoryOf(paths.front());
        std::set<std::wstring> selected;
        for (const auto& path : paths)
            if (DirectoryOf(path) == folder) selected.insert(path);
        if (openFolder_) openFolder_(folder, selected);
    }

    if (settings->GetInt(kKeyAtFinishPlayInDzr, 0) != 0) {
        std::wstring player;
        if (KoInterfaceRef<IKoOurProducts>(mgr_).Get()->GetInstalledExePath(kProductCodePlayer, player)) {
            // One argument per file: a path reaches the player as it is, whatever it holds.
            std::vector<std::string> argv{WideToUtf8(player), "--play-files"};
            for (const auto& path : paths) argv.push_back(WideToUtf8(path));
            platform::StartDetached(argv, WideToUtf8(DirectoryOf(player)));
        }
    }
}

void OpenFolderAndSelectFiles(const std::wstring& folder, const std::set<std::wstring>& files) {
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(WideToUtf8(file));
    platform::shell::ShowItems(WideToUtf8(folder), paths);
}
