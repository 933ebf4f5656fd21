/*
 * Routes FFmpeg's log to per-context watches. A single process-wide map from format context to
 * watch, guarded by one mutex, is filled by Watch and read by the library's callback. The callback
 * formats each error message for a watched context, trims its line end and notes the input's read
 * position. FfDemuxerDamage drains its watch, removes re-read, non-damage and duplicate places,
 * and may hold the rest until decoding reaches them.
 */
#include "codecs/ffmpeg/ffmpeg_log.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>

#include "codecs/ffmpeg/ffmpeg_api.h"
#include "core/utilities.h"
#include "providers/damage_texts.h"

struct FfLogRouting {
    std::mutex lock;
    std::map<const void*, FfLogWatch*> watches;

    static FfLogRouting& Get() {
        static FfLogRouting routing;
        return routing;
    }

    // Called by FFmpeg on whatever thread logs, possibly inside a decoder's own calls.
    static void Log(void* context, int level, const char* format, va_list arguments) {
        // Lower levels are more severe, so warnings and chattier messages stop here, as do
        // messages with no context to route by.
        if (level > AV_LOG_ERROR || !context || !format) return;
        FfLogRouting& routing = Get();
        std::lock_guard guard(routing.lock);
        const auto it = routing.watches.find(context);
        // A full watch drops messages before any formatting is done, until Take empties it.
        if (it == routing.watches.end() || it->second->held_.size() >= FfLogWatch::kMaxHeld) return;
        char text[256];
        // Longer messages are cut to 255 characters.
        std::vsnprintf(text, sizeof text, format, arguments);
        FfLogMessage message{text, -1};
        while (!message.text.empty() && (message.text.back() == '\n' || message.text.back() == '\r'))
            message.text.pop_back();
        // The read position of the input: where the demuxer stood when it met the damage.
        const auto* input = static_cast<const AVFormatContext*>(context);
        if (const AVIOContext* io = input->pb; io && !io->write_flag)
            message.position = io->pos - (io->buf_end - io->buf_ptr);
        it->second->held_.push_back(std::move(message));
    }
};

FfLogWatch::~FfLogWatch() {
    Watch(nullptr);
}

void FfLogWatch::Watch(const void* formatContext) {
    FfLogRouting& routing = FfLogRouting::Get();
    std::lock_guard guard(routing.lock);
    if (context_) routing.watches.erase(context_);
    context_ = formatContext;
    // A context holds one watch; watching it again replaces the earlier one.
    if (context_) routing.watches[context_] = this;
}

std::vector<FfLogMessage> FfLogWatch::Take() {
    FfLogRouting& routing = FfLogRouting::Get();
    std::lock_guard guard(routing.lock);
    std::vector<FfLogMessage> taken;
    // Taken under the lock because Log may append from another thread meanwhile.
    taken.swap(held_);
    return taken;
}

std::vector<std::pair<std::wstring, int64_t>> FfDemuxerDamage::TakeNewPlaces(
    const std::function<bool(int64_t)>& readAgain) {
    std::vector<std::pair<std::wstring, int64_t>> accounts;
    for (FfLogMessage& m : watch_.Take()) {
        // Re-read places are skipped before seen_ records them, so they count when decoding meets
        // them.
        if ((readAgain && readAgain(m.position)) || (noDamage_ && noDamage_(m))) continue;
        if (!seen_.emplace(m.text, m.position).second) continue;
        const std::wstring said = Utf8ToWide(m.text);
        accounts.emplace_back(m.position >= 0
                                  ? kDamageDemuxerSkippedAtByte.Format({said, offset_ + m.position})
                                  : kDamageDemuxerSkipped.Format({said}),
                              m.position);
    }
    return accounts;
}

void FfDemuxerDamage::HoldNew(const std::function<bool(int64_t)>& readAgain) {
    for (auto& place : TakeNewPlaces(readAgain)) held_.push_back(std::move(place));
}

void FfDemuxerDamage::DropHeldAt(int64_t position) {
    std::erase_if(held_, [position](const auto& place) { return place.second == position; });
}

void FfDemuxerDamage::TakeReached(int64_t packetPosition,
                                  std::vector<std::pair<std::wstring, int64_t>>& reached) {
    for (auto it = held_.begin(); it != held_.end();) {
        // With a -1 packet position every place moves; with 4096, a place at 500 moves and one at
        // 9000 stays.
        if (packetPosition >= 0 && it->second > packetPosition) {
            ++it;
            continue;
        }
        reached.push_back(std::move(*it));
        it = held_.erase(it);
    }
}

void FfLogToWatches(void* context, int level, const char* format, va_list arguments) {
    FfLogRouting::Log(context, level, format, arguments);
}
