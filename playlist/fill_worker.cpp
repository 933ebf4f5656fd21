#include "playlist/fill_worker.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/memory.h"
#include "platform/thread.h"

struct PlaylistFillWorker::State {
    IKoQueryInterface* mgr = nullptr;
    PlaylistFillMode mode = PlaylistFillMode::Files;
    std::vector<std::wstring> paths;
    int32_t itemMode = kItemModeDecode;
    DoneCallback done;

    // Sticky: once asked, every later test of the stop condition sees it.
    std::atomic<bool> cancel{false};
    platform::Event ended{true, false};

    mutable CriticalSectionMutex lock;  // guards result, found and lastFound
    PlaylistItemList result;
    size_t found = 0;
    PlaylistItemPtr lastFound;
};

namespace {

// The count and, when there is an item, the last one's file path.
size_t CountAndLastPath(size_t count, const PlaylistItemPtr& last, std::wstring* lastPath) {
    if (lastPath) {
        lastPath->clear();
        if (count != 0 && last) last->GetMeta(MetaType::FilePath, *lastPath);
    }
    return count;
}

}  // namespace

PlaylistFillWorker::PlaylistFillWorker(IKoQueryInterface& mgr, PlaylistFillMode mode,
                                       std::vector<std::wstring> paths, int32_t itemMode, DoneCallback done)
    : state_(std::make_shared<State>()) {
    state_->mgr = &mgr;
    state_->mode = mode;
    state_->paths = std::move(paths);
    state_->itemMode = itemMode;
    state_->done = std::move(done);
}

PlaylistFillWorker::~PlaylistFillWorker() {
    Stop();
}

bool PlaylistFillWorker::Start() {
    if (started_ || state_->paths.empty() || state_->mode == PlaylistFillMode::Save) return false;
    try {
        thread_ = platform::StartThread([state = state_] { Run(state); });
    } catch (const std::system_error&) {
        return false;
    }
    started_ = true;
    return true;
}

void PlaylistFillWorker::Run(const std::shared_ptr<State>& state) {
    PlaylistItemList local;
    // The readers ask between files whether to stop: the moment to tell how far they are.
    size_t told = 0;
    const StopTest stop = [raw = state.get(), &local, &told] {
        if (local.size() != told) {
            told = local.size();
            CriticalSectionLock lock(raw->lock);
            raw->found = told;
            raw->lastFound = local.back();
        }
        return raw->cancel.load();
    };
    for (const auto& path : state->paths) {
        if (stop()) break;
        if (state->mode == PlaylistFillMode::Folder)
            ScanFolder(local, *state->mgr, path, stop);
        else
            AddPathItems(local, *state->mgr, path, state->itemMode, true, stop);
    }
    // What the reading held only for a while (folder listings, the decoders' buffers)
    // lies free between the items now: its pages go back to the system before the
    // items grow into rows of the list.
    platform::GiveBackFreeMemory();
    if (!stop()) {
        {
            CriticalSectionLock lock(state->lock);
            state->found = local.size();
            state->lastFound = local.empty() ? nullptr : local.back();
            state->result.insert(state->result.end(), local.begin(), local.end());
        }
        if (state->done) state->done();
    }
    state->ended.Set();
}

void PlaylistFillWorker::Cancel() {
    state_->cancel = true;
}

bool PlaylistFillWorker::Cancelled() const {
    return state_->cancel.load();
}

bool PlaylistFillWorker::WaitEnded(uint32_t timeoutMs) {
    if (!started_) return true;
    return state_->ended.Wait(timeoutMs);
}

bool PlaylistFillWorker::Stop(uint32_t graceMs) {
    if (!thread_.joinable()) return true;
    Cancel();
    if (state_->ended.Wait(graceMs)) {
        thread_.join();
        return true;
    }
    // Hung in a read: leave it; it holds its own reference to the state.
    thread_.detach();
    return false;
}

size_t PlaylistFillWorker::PublishedCount(std::wstring* lastPath) const {
    CriticalSectionLock lock(state_->lock);
    return CountAndLastPath(state_->result.size(), state_->result.empty() ? nullptr : state_->result.back(),
                            lastPath);
}

size_t PlaylistFillWorker::FoundCount(std::wstring* lastPath) const {
    CriticalSectionLock lock(state_->lock);
    return CountAndLastPath(state_->found, state_->lastFound, lastPath);
}

PlaylistItemList PlaylistFillWorker::TakeResult() {
    CriticalSectionLock lock(state_->lock);
    PlaylistItemList out;
    out.swap(state_->result);
    return out;
}
