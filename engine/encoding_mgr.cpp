#include "engine/encoding_mgr.h"

#include <charconv>

#include "core/language.h"
#include "core/utilities.h"
#include "engine/encoding_constants.h"
#include "engine/encoding_session.h"
#include "platform/window/message_loop.h"
#include "platform/window/window.h"

namespace {

constexpr uintptr_t kClockTimer = 1;
// Often enough that a clock shown in whole seconds shows every second.
constexpr unsigned kClockTickMs = 500;

}  // namespace

std::vector<KoText> KoEncodingTexts() {
    return {
#define KO_ENCODING_TEXT(name, english_name, id, english) {id, english},
#include "engine/encoding_texts.inc"
#undef KO_ENCODING_TEXT
    };
}

float ItemWeight(const PlaylistItemPtr& item) {
    std::wstring text;
    if (!item || !item->GetMeta(MetaType::LengthSecondsFloat, text)) return 0;
    const std::string narrow = WideToUtf8(text);
    double seconds = 0;
    const auto [end, ec] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), seconds);
    if (ec != std::errc() || !(seconds > 0)) return 0;
    return static_cast<float>(seconds);
}

EncodingMgr::EncodingMgr(IKoQueryInterface& mgr) : session_(std::make_unique<EncodingSession>(mgr, *this)) {}

EncodingMgr::~EncodingMgr() = default;

bool EncodingMgr::IsRunning() {
    return session_->running_;
}

void EncodingMgr::EncodeList(const KoEncodeItemList& items, platform::Event* cancel, win::HWND owner) {
    EncodingSession& s = *session_;
    if (s.running_) return;

    s.SetCancelEvent(cancel);
    s.ownerWindow_ = owner;
    s.uiThread_ = std::this_thread::get_id();
    s.sweptFolders_.clear();
    s.written_.clear();
    s.done_ = 0;
    s.total_ = 0;
    for (const auto& entry : items) s.total_ += ItemWeight(entry.second);
    s.running_ = true;
    started_();
    progress_(s.done_, s.total_);
    s.remaining_ = 0;
    s.batchWatch_.Reset();
    // The elapsed time goes on while a track gives no progress for a while (an encoder program
    // that takes its time): the batch's clock is told at every tick as well.
    const win::HWND clock = win::CreateMessageWindow(
        [&s](win::HWND, win::UINT msg, win::WPARAM, win::LPARAM, win::LRESULT& result) {
            if (msg != win::WM_TIMER) return false;
            s.UpdateTimes(false);
            result = 0;
            return true;
        });
    win::SetTimer(clock, kClockTimer, kClockTickMs);

    auto language = KoInterfaceRef<IKoMultiLanguage>(s.mgr_, kScopeEncodingMgr);
    size_t next = 0;  // the first item not yet finished
    for (; next < items.size(); ++next) {
        const auto& [id, item] = items[next];
        trackStarted_(item, id);
        if (std::unique_ptr<std::thread> worker = s.StartTrack(item)) {
            // The wait on the event cannot fail; the worker is always joined before its
            // result is read. A cancel wakes a worker that waits on an encoder program.
            win::WaitWithMessagePump([&s] {
                platform::Event* cancel = s.cancel_;
                if (cancel && platform::WaitAny({&s.WorkerDone(), cancel}) == 1) {
                    if (!cancel->IsManualReset()) cancel->Set();  // the worker still has to see it
                    s.AbortTrack();
                }
                return s.WorkerDone().Wait();
            });
            worker->join();
            s.FinishTrack();
        } else {
            s.total_ -= ItemWeight(item);
            progress_(s.done_, s.total_);
        }
        if (s.result_.ok && !s.tagsSaved_) {
            std::wstring warning = language.Get()->FormatText(kTextTagsNotSaved, kDefTagsNotSaved);
            logLine_(warning.empty() ? std::wstring(kDefTagsNotSaved) : warning);
        }
        s.result_.id = static_cast<int32_t>(id);
        KoTrackFinishedParam* result = &s.result_;
        trackFinished_(result);
        if (s.IsCancelled()) {
            // A track the stop cut short is not converted either.
            s.LogBatchStopped(items, s.trackStopped_ ? next : next + 1);
            break;
        }
    }

    win::DestroyWindow(clock);
    s.running_ = false;
    finished_(s.IsCancelled());
}

boost::signals2::connection EncodingMgr::ConnectProgress(const ProgressSignal::slot_type& slot, Position at) {
    return progress_.connect(slot, at);
}

boost::signals2::connection EncodingMgr::ConnectTimes(const TimesSignal::slot_type& slot, Position at) {
    return times_.connect(slot, at);
}

boost::signals2::connection EncodingMgr::ConnectStarted(const StartedSignal::slot_type& slot, Position at) {
    return started_.connect(slot, at);
}

boost::signals2::connection EncodingMgr::ConnectFinished(const FinishedSignal::slot_type& slot, Position at) {
    return finished_.connect(slot, at);
}

boost::signals2::connection EncodingMgr::ConnectTrackStarted(const TrackStartedSignal::slot_type& slot,
                                                             Position at) {
    return trackStarted_.connect(slot, at);
}

boost::signals2::connection EncodingMgr::ConnectLog(const LogSignal::slot_type& slot, Position at) {
    return logLine_.connect(slot, at);
}

boost::signals2::connection EncodingMgr::ConnectTrackFinished(const TrackFinishedSignal::slot_type& slot,
                                                              Position at) {
    return trackFinished_.connect(slot, at);
}
