// Damage that FFmpeg's demuxers report only to the library's log. A demuxer that meets a
// damaged part of its input and reads on past it (an Ogg page whose checksum fails, an
// ASF packet of an impossible size) returns no error: it logs one and drops the part.
// The program sends the library's log to a callback of its own that hands the error
// messages logged for a watched format context to that context's watch; a decoder takes
// them after its calls into the library and counts them as damage. Everything else that
// FFmpeg logs stays unseen, as the program's quiet log level wants.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct FfLogMessage {
    std::string text;       // the message, without its line end
    int64_t position = -1;  // the input's read position when it was logged (bytes), -1 unknown
};

class FfLogWatch {
public:
    FfLogWatch() = default;
    ~FfLogWatch();
    FfLogWatch(const FfLogWatch&) = delete;
    FfLogWatch& operator=(const FfLogWatch&) = delete;

    // Collects the error messages logged for `formatContext` (an AVFormatContext) from
    // now on; null stops collecting. A context must be left before it is freed.
    void Watch(const void* formatContext);
    // The messages collected since the last call, oldest first (at most kMaxHeld; later
    // ones are dropped until the next call).
    std::vector<FfLogMessage> Take();

    static constexpr size_t kMaxHeld = 256;

private:
    friend struct FfLogRouting;
    const void* context_ = nullptr;
    std::vector<FfLogMessage> held_;
};

// Leaves the watched context when it goes, unless kept: an open that fails on the way
// leaves the input's log before the input goes.
class FfLogWatchUntilKept {
public:
    explicit FfLogWatchUntilKept(FfLogWatch& watch) : watch_(watch) {}
    ~FfLogWatchUntilKept() {
        if (!kept_) watch_.Watch(nullptr);
    }
    FfLogWatchUntilKept(const FfLogWatchUntilKept&) = delete;
    FfLogWatchUntilKept& operator=(const FfLogWatchUntilKept&) = delete;
    void Keep() { kept_ = true; }

private:
    FfLogWatch& watch_;
    bool kept_ = false;
};

// The damage one input's demuxer reported, each place once: a part that is read again
// (the stream information read at the open, the data after a seek back) is reported
// again with the same message at the same position.
class FfDemuxerDamage {
public:
    FfLogWatch& Watch() { return watch_; }
    // An account of each place newly reported since the last call ("damaged data the
    // demuxer skipped (CRC mismatch!) at byte 8600"), each with the input's read position
    // when it was logged (bytes, -1 not known): the damage lies before it. Places for which
    // `readAgain` holds are left out and not remembered: the demuxer only looked ahead there,
    // and decoding reads them again in order.
    std::vector<std::pair<std::wstring, int64_t>> TakeNewPlaces(
        const std::function<bool(int64_t)>& readAgain = {});
    // Drops what was logged since the last call (messages of a seek, not of damage).
    void Discard() { watch_.Take(); }
    // A new input: every place counts anew.
    void Forget() { seen_.clear(); }
    // The input's bytes begin at byte `offset` of the file: the places said are the file's.
    void BytesFrom(int64_t offset) { offset_ = offset; }
    // Messages that tell no damage of this input (what its reader judges itself), dropped
    // wherever they are taken; none when empty.
    void PassOver(std::function<bool(const FfLogMessage&)> noDamage) { noDamage_ = std::move(noDamage); }

    // The demuxer reads ahead of decoding (the more so while the stream is probed at the
    // open): what it logged is held until decoding reaches it. Holds what was logged since
    // the last call, but for the places of `readAgain` (TakeNewPlaces).
    void HoldNew(const std::function<bool(int64_t)>& readAgain = {});
    // Decoding has reached the packet at `packetPosition` (bytes; -1: everything): moves the
    // held places that lie before it, with their positions, to `reached`.
    void TakeReached(int64_t packetPosition, std::vector<std::pair<std::wstring, int64_t>>& reached);
    // After a seek: nothing held is met in order any more.
    void DropHeld() { held_.clear(); }
    // What was held of the place at `position` goes (a read that failed there, which the
    // decoder says itself).
    void DropHeldAt(int64_t position);

private:
    FfLogWatch watch_;
    std::set<std::pair<std::string, int64_t>> seen_;
    std::vector<std::pair<std::wstring, int64_t>> held_;
    std::function<bool(const FfLogMessage&)> noDamage_;
    int64_t offset_ = 0;
};

// The log callback the loader gives the library: error messages of watched contexts go
// to their watches, everything else nowhere.
void FfLogToWatches(void* context, int level, const char* format, va_list arguments);
