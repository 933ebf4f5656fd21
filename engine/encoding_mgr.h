// The batch conversion service. EncodeList runs on the UI thread and converts the
// given playlist items in order: for each one it decides the output (name, folder,
// existing-file policy) on the UI thread, lets one worker thread decode, convert and
// encode the track, and waits for that worker while it keeps running the UI thread's
// messages, so dialogs stay live. Everything the user sees of a batch comes from the
// seven signals:
//   Started, TrackStarted, LogLine, TrackFinished, Finished  - on the calling UI thread;
//   Progress (done, total seconds of audio), Times (elapsed, remaining seconds)
//                                                           - also on the worker thread,
//     so their slots must only store the numbers (a UI timer shows them). Times also comes
//     every half second while the batch runs, so that the elapsed time goes on through a
//     stretch of a track that brings no progress.
// A line the worker writes goes out on the UI thread before its track's TrackFinished.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/signals2.hpp>

#include "core/interface_ref.h"
#include "platform/thread.h"
#include "platform/window/messages.h"
#include "playlist/playlist_model.h"

KO_DECLARE_SERVICE(IKoEncodingMgr, "KoEncodingMgr", KoEncodingMgrEmpty)

// The outcome of one item, reset before the item starts.
struct KoTrackFinishedParam {
    int32_t id = 0;
    std::wstring outputPath;
    std::wstring message;  // why the track was not converted; empty otherwise
    bool ok = false;       // the output file is in place
};

// (item id, item) pairs in the order they are converted.
using KoEncodeItem = std::pair<uint32_t, PlaylistItemPtr>;
using KoEncodeItemList = std::vector<KoEncodeItem>;

class IKoEncodingMgr {
public:
    using ProgressSignal = boost::signals2::signal<void(const float& done, const float& total)>;
    using TimesSignal = boost::signals2::signal<void(const float& elapsed, const float& remaining)>;
    using StartedSignal = boost::signals2::signal<void()>;
    using FinishedSignal = boost::signals2::signal<void(const bool& cancelled)>;
    using TrackStartedSignal = boost::signals2::signal<void(const PlaylistItemPtr& item, const uint32_t& id)>;
    using LogSignal = boost::signals2::signal<void(const std::wstring& line)>;
    using TrackFinishedSignal = boost::signals2::signal<void(KoTrackFinishedParam* const& result)>;
    using Position = boost::signals2::connect_position;

    // Converts the batch; returns when it is over. `cancel` is a manual-reset event of
    // the caller: once set, the current track stops at its next block and no further
    // track starts. `owner` owns the question box about an existing file.
    virtual void EncodeList(const KoEncodeItemList& items, platform::Event* cancel, win::HWND owner) = 0;
    virtual bool IsRunning() = 0;
    virtual boost::signals2::connection ConnectProgress(const ProgressSignal::slot_type& slot,
                                                        Position at = boost::signals2::at_back) = 0;
    virtual boost::signals2::connection ConnectTimes(const TimesSignal::slot_type& slot,
                                                     Position at = boost::signals2::at_back) = 0;
    virtual boost::signals2::connection ConnectStarted(const StartedSignal::slot_type& slot,
                                                       Position at = boost::signals2::at_back) = 0;
    virtual boost::signals2::connection ConnectFinished(const FinishedSignal::slot_type& slot,
                                                        Position at = boost::signals2::at_back) = 0;
    virtual boost::signals2::connection ConnectTrackStarted(const TrackStartedSignal::slot_type& slot,
                                                            Position at = boost::signals2::at_back) = 0;
    virtual boost::signals2::connection ConnectLog(const LogSignal::slot_type& slot,
                                                   Position at = boost::signals2::at_back) = 0;
    virtual boost::signals2::connection ConnectTrackFinished(const TrackFinishedSignal::slot_type& slot,
                                                             Position at = boost::signals2::at_back) = 0;
    virtual ~IKoEncodingMgr() = default;
};

class KoEncodingMgrEmpty : public IKoEncodingMgr {
public:
    void EncodeList(const KoEncodeItemList&, platform::Event*, win::HWND) override {}
    bool IsRunning() override { return false; }
    boost::signals2::connection ConnectProgress(const ProgressSignal::slot_type&, Position) override {
        return {};
    }
    boost::signals2::connection ConnectTimes(const TimesSignal::slot_type&, Position) override { return {}; }
    boost::signals2::connection ConnectStarted(const StartedSignal::slot_type&, Position) override {
        return {};
    }
    boost::signals2::connection ConnectFinished(const FinishedSignal::slot_type&, Position) override {
        return {};
    }
    boost::signals2::connection ConnectTrackStarted(const TrackStartedSignal::slot_type&, Position) override {
        return {};
    }
    boost::signals2::connection ConnectLog(const LogSignal::slot_type&, Position) override { return {}; }
    boost::signals2::connection ConnectTrackFinished(const TrackFinishedSignal::slot_type&,
                                                     Position) override {
        return {};
    }
};

class EncodingSession;

// Start-up parameters of "KoEncodingMgr": "GetSamplesCount" (not 0: a source that
// cannot tell its length is counted in a first pass, so progress stays meaningful),
// "TagsFromMeta" (not 0: the output's tags come from the playlist item instead of the
// source) and "NotifyDelay" (milliseconds of audio between progress signals; 0 or
// less: every 10240 frames).
class EncodingMgr : public IKoEncodingMgr {
public:
    explicit EncodingMgr(IKoQueryInterface& mgr);
    ~EncodingMgr() override;
    EncodingMgr(const EncodingMgr&) = delete;
    EncodingMgr& operator=(const EncodingMgr&) = delete;

    // A call made while a batch runs (from a message handled during the wait) returns at
    // once: the running batch's state is in use by its worker.
    void EncodeList(const KoEncodeItemList& items, platform::Event* cancel, win::HWND owner) override;
    bool IsRunning() override;
    boost::signals2::connection ConnectProgress(const ProgressSignal::slot_type& slot,
                                                Position at = boost::signals2::at_back) override;
    boost::signals2::connection ConnectTimes(const TimesSignal::slot_type& slot,
                                             Position at = boost::signals2::at_back) override;
    boost::signals2::connection ConnectStarted(const StartedSignal::slot_type& slot,
                                               Position at = boost::signals2::at_back) override;
    boost::signals2::connection ConnectFinished(const FinishedSignal::slot_type& slot,
                                                Position at = boost::signals2::at_back) override;
    boost::signals2::connection ConnectTrackStarted(const TrackStartedSignal::slot_type& slot,
                                                    Position at = boost::signals2::at_back) override;
    boost::signals2::connection ConnectLog(const LogSignal::slot_type& slot,
                                           Position at = boost::signals2::at_back) override;
    boost::signals2::connection ConnectTrackFinished(const TrackFinishedSignal::slot_type& slot,
                                                     Position at = boost::signals2::at_back) override;

private:
    friend class EncodingSession;

    ProgressSignal progress_;
    TimesSignal times_;
    StartedSignal started_;
    FinishedSignal finished_;
    TrackStartedSignal trackStarted_;
    LogSignal logLine_;
    TrackFinishedSignal trackFinished_;
    std::unique_ptr<EncodingSession> session_;
};

// An item's weight in a batch: its length in seconds (0 without one).
float ItemWeight(const PlaylistItemPtr& item);
