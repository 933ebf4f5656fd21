// The state of a running conversion batch and the conversion of one track.
//
// StartTrack (UI thread) decides where the track's output goes: the name from the
// template, the destination folder, the output format's extension and the
// existing-file policy (overwrite, skip, ask, add a number), which is for files that were there
// before the batch: a name the batch wrote itself takes a number instead. It then starts the worker
// that runs ConvertTrack: decode, run the effect chain and any format conversion,
// encode into a temporary file beside the output, write the tags and move the file
// into place. A track that fails or is cancelled leaves no file behind.
//
// The two threads share the fields without a lock, one at a time: the UI thread sets
// the current item and resets the result before it starts the worker and reads them
// only after the worker has ended; the worker keeps done, total, remaining and the
// batch stopwatch current in between (the batch's clock on the UI thread reads the last two
// meanwhile, under their locks). The worker's lines for the log wait for the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/language.h"
#include "core/program_mgr.h"
#include "core/temp_path.h"
#include "core/utilities.h"
#include "engine/encoding_destination.h"
#include "engine/encoding_mgr.h"
#include "platform/thread.h"
#include "platform/window/messages.h"
#include "providers/provider_base.h"
#include "providers/tag.h"

// Milliseconds of work, counted only while running. One thread starts and stops it; any
// thread may read it.
class Stopwatch {
public:
    void Start();
    void Stop();
    void Reset();
    // The accumulated time, with the running stretch so far.
    uint64_t ElapsedMs() const;

private:
    mutable std::mutex lock_;
    uint64_t accumulated_ = 0;
    uint64_t last_ = 0;
    bool stopped_ = true;
};

class EncodingSession {
public:
    EncodingSession(IKoQueryInterface& mgr, EncodingMgr& owner);
    ~EncodingSession();
    EncodingSession(const EncodingSession&) = delete;
    EncodingSession& operator=(const EncodingSession&) = delete;

    // UI thread. The started worker, or none when the item is not converted (the
    // result then says why). The worker sets WorkerDone() as its last act.
    std::unique_ptr<std::thread> StartTrack(const PlaylistItemPtr& item);
    // The worker's body: converts the current item and moves the output into place.
    void ConvertTrack();
    // UI thread, after the worker has ended: what the worker left to it (the question about a
    // file that took the output's name during the conversion, the lines for the log).
    void FinishTrack();
    // Emits Times; with allowEstimate the remaining time is estimated anew first. Any thread:
    // the figures go out in the order they were taken.
    void UpdateTimes(bool allowEstimate);
    // A tag made of the current item's values.
    IKoTagPtr TagFromMeta();

    platform::Event& WorkerDone() { return workerDone_; }
    // Any thread: wakes the current track's encoder from a wait on an outside program
    // (a hung encoder program); the track then fails.
    void AbortTrack();
    // The caller's cancel event, or (cleared) one of the session's own.
    void SetCancelEvent(platform::Event* cancel);
    bool IsCancelled();
    // UI thread, at the end of a stopped batch: one line for each item from `firstNotConverted`
    // on (the first hundred; one more line counts the rest), then the stop with their count, so
    // that the log tells the stop wherever it fell.
    void LogBatchStopped(const KoEncodeItemList& items, size_t firstNotConverted);

    IKoQueryInterface& mgr_;
    EncodingMgr& owner_;
    // The thread that runs the batch, where the log's lines go out.
    std::thread::id uiThread_;
    bool running_ = false;
    float done_ = 0;
    float total_ = 0;
    Stopwatch batchWatch_;
    float remaining_ = 0;
    PlaylistItemPtr currentItem_;
    platform::Event* cancel_ = nullptr;
    win::HWND ownerWindow_ = nullptr;
    KoTrackFinishedParam result_;
    bool tagsSaved_ = false;
    // The current track ended unconverted because the user stopped the batch.
    bool trackStopped_ = false;
    // The output folders of this batch that were cleared of abandoned temporary files.
    std::set<std::wstring> sweptFolders_;
    // The files this batch put in place, by device and inode, so that a name compares as its file
    // system compares names: a later track never replaces one of them, whatever the policy.
    std::set<std::pair<uint64_t, uint64_t>> written_;

    // The current track's existing-file policy, and whether its output may replace a file that
    // has its name (the overwriting policy, or Yes to the question).
    DestinationIfExist ifExist_ = kIfExistOverwrite;
    bool mayReplace_ = false;
    // The output's folder and name without the extension, and the extension, for numbered names.
    std::wstring outputStem_;
    std::wstring outputExtension_;

private:
    std::wstring Text(int id, const wchar_t* def);
    std::wstring Text(int id, const wchar_t* def, const std::vector<KoFormatArg>& args);
    // A line for the log: out at once on the UI thread; the worker's wait for FinishTrack.
    void Log(const std::wstring& line);
    // The track ends unconverted because the user stopped the batch.
    void StoppedByUser();
    // The log's line for an item the stop left unconverted: its path, and its number in a cue sheet.
    std::wstring NotConvertedLine(const PlaylistItemPtr& item);
    // Progress at a notification point; the slots' time is kept out of both stopwatches.
    void Notify(float done, Stopwatch& trackWatch);
    // The conversion proper; false (with the result's message set) when the track ended early.
    bool Convert(KoTempPath& temp, float doneAtStart, float& seconds);
    enum class Placement { kPlaced, kNotPlaced, kAsk };
    // Moves the finished temporary output to the output path. A file that took that name during
    // the conversion is replaced only when the track may replace it; otherwise the policy is
    // applied again: skip, the next free numbered name, or the question (kAsk: on the UI thread).
    Placement PlaceOutput();
    // The account of a temporary output that could not be made or locked.
    std::wstring OutputNotMade(int error);
    // The account of a final move that failed with the system's error (0: unknown).
    std::wstring OutputNotPlaced(int error);
    // The output path with " (n)" added to its name.
    std::wstring NumberedName(uint64_t n) const;
    // Whether the entry at the path is a file this batch put in place.
    bool WrittenByBatch(const std::wstring& path) const;
    // A track whose output name this batch has written already: the first numbered name the batch
    // has not written (under "add a number", the first free one) takes its place, with a line in
    // the log; the policy then goes on with that name, for a file there before the batch.
    void AvoidWrittenName(DestinationIfExist policy);
    // Asks whether the file at the output's name may be replaced: true for Yes; false, with
    // the message set, for No and for Cancel (which cancels the batch).
    bool AskToReplace();
    // Replaces whatever has the output's name; false, with the message set, when it cannot.
    bool ReplaceOutput();
    // The track's final progress and time figures.
    void FinishFigures(bool ok);
    // The message of a track whose chain gave an invalid block: the decoder's account of
    // the damage when it has one.
    std::wstring FailureText(IKoDecoder& decoder);
    // The message of a source that no conversion joins to the output, with the channel counts
    // when they are why: "... (6 channels; MP3 takes 1 or 2)".
    std::wstring IncompatibleText(int sourceChannels, int outputChannels);
    // An external program may end well without having encoded everything it was sent (or
    // with more), or with its file cut by a failed write: judged by what its reader finds in
    // the file. False, with the message set, when the file cannot be read to its end, or
    // holds fewer frames than were sent, or, for a lossless format, another number; the
    // message then counts the frames its reader gives from its start.
    bool CheckEncoderOutput(const std::wstring& path, int64_t framesSent);

    // The encoder of the running track, for AbortTrack.
    void SetRunningEncoder(std::shared_ptr<KoEncoderBase> encoder);

    // The finished output waiting for the question, the track's start for its figures, and the
    // worker's lines for the log, which go out on the UI thread.
    std::unique_ptr<KoTempPath> temp_;
    bool askPending_ = false;
    float doneAtStart_ = 0;
    float seconds_ = 0;
    std::vector<std::wstring> trackLog_;
    std::mutex timesLock_;  // guards remaining_ and the order of the Times figures

    platform::Event workerDone_{true, false};
    std::mutex encoderLock_;
    std::shared_ptr<KoEncoderBase> runningEncoder_;
    platform::Event ownCancel_{true, false};  // the cancel event of a batch whose caller gave none
};
