// The reading half of a playlist fill: one thread that turns the queued paths (audio
// files, playlist files, or one folder tree) into items. It stops between files once
// cancelled, and publishes its items once, after its last path; a cancelled worker
// publishes nothing. Meanwhile it tells how far it has come (the items found so far),
// for the progress display. The thread shares its state through a shared pointer, so a worker
// that does not end in time when stopped is left to finish on its own (detached)
// without anything it uses going away under it. No thread is ever killed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "playlist/playlist_fill.h"

class PlaylistFillWorker {
public:
    // Called on the worker thread once the items are published (not after a cancel).
    using DoneCallback = std::function<void()>;

    // The manager must outlive the thread; the fill dialog stops the worker before the
    // program releases its services.
    PlaylistFillWorker(IKoQueryInterface& mgr, PlaylistFillMode mode, std::vector<std::wstring> paths,
                       int32_t itemMode, DoneCallback done);
    // Stop() with the default grace period.
    ~PlaylistFillWorker();
    PlaylistFillWorker(const PlaylistFillWorker&) = delete;
    PlaylistFillWorker& operator=(const PlaylistFillWorker&) = delete;

    // Starts the thread; false when there is nothing to read or it cannot be made.
    bool Start();
    bool Started() const { return started_; }
    // Asks the thread to stop at the next file.
    void Cancel();
    // True once the cancel was asked for.
    bool Cancelled() const;
    // True when the thread has ended within the time.
    bool WaitEnded(uint32_t timeoutMs);
    // Cancels and waits for the end; a thread still running after the grace period is
    // detached. True when it ended in time (or never started).
    bool Stop(uint32_t graceMs = kStopGraceMs);

    // The published items' count and, when there is one, the last item's file path.
    size_t PublishedCount(std::wstring* lastPath) const;
    // The same for the items found so far, published or not (a cancelled worker's too).
    size_t FoundCount(std::wstring* lastPath) const;
    // Hands the published items over (once).
    PlaylistItemList TakeResult();

    static constexpr uint32_t kStopGraceMs = 5000;

private:
    struct State;
    static void Run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
    bool started_ = false;
};
