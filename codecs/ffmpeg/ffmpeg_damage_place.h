// Where the audio lost to damage goes in a stream read through FFmpeg. Damage is often
// met before decoding shows what it took: the demuxer logs a part it skipped when it
// reads it (ffmpeg_log.h), ahead of the packets decoded, and a packet the codec gives up
// may state no length. Such damage waits, and is counted when its loss shows: at the
// next gap in the frames' time stamps (silence of the gap's length in its place), or at
// the end of the stream (silence of what the stream falls short of its stated length,
// after the audio). Decoded audio that no time stamp has placed (frames without one)
// waits with it, so that the silence goes before it; a frame whose time stamp shows no
// gap puts what waited in its place.
//
// `Chunk` is the decoder's unit of decoded audio; `Out` takes chunks and silence into
// the decoder's output queue and counts the damage notes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

template <class Chunk>
class FfDamagePlace {
public:
    struct Out {
        std::function<void(Chunk&&)> audio;
        std::function<bool(int64_t)> silence;  // false: no memory for it
        std::function<void(const std::wstring&)> note;
        // "what: N samples lost, replaced by silence" and the other forms (LostText).
        std::function<std::wstring(const std::wstring&, int64_t)> lost;
        std::function<std::wstring(int64_t)> time;  // a frame as "m:ss.mmm"
        std::function<std::wstring(int64_t)> gap;   // "a gap in the stream at m:ss.mmm"
    };

    explicit FfDamagePlace(Out out) : out_(std::move(out)) {}

    // Frames of the stream up to the end of the output, waiting audio included.
    int64_t Decoded() const { return decoded_; }
    bool Waiting() const { return !damage_.empty(); }

    // A new position (at the open, after a seek): what waited is left unplaced, and
    // counted as of unknown loss; the audio that waited is dropped with the output the
    // seek empties. Damage waits for at most `maxWait` frames of decoding.
    void Restart(int64_t decoded, int64_t maxWait) {
        held_.clear();
        Count(reachedAt_, -1);
        decoded_ = decoded;
        maxWait_ = maxWait;
    }

    // Damage decoding has reached: its account, and the byte the demuxer named its place
    // by (-1: the account names its place itself).
    void Reached(std::wstring what, int64_t byte) {
        if (damage_.empty()) reachedAt_ = decoded_;
        damage_.emplace_back(std::move(what), byte);
    }
    std::vector<std::pair<std::wstring, int64_t>>& ReachedList() {
        if (damage_.empty()) reachedAt_ = decoded_;
        return damage_;
    }

    // The time stamp of the next frame shows `gap` frames missing before it (0: none).
    // Fails (false) only when the silence finds no memory.
    bool Stamped(int64_t gap) {
        if (gap > 0) {
            const int64_t at = held_.empty() ? decoded_ : heldFrom_;
            if (damage_.empty()) out_.note(out_.lost(out_.gap(at), gap));
            if (!PutSilence(gap)) return false;
            Count(at, gap);
        } else {
            GiveUpWhenLate();
        }
        Release();
        return true;
    }

    // Decoded audio of `frames` frames, in its place or waiting for it.
    void Audio(Chunk&& chunk, int64_t frames, bool stamped) {
        if (!stamped) GiveUpWhenLate();
        if (damage_.empty() || stamped) {
            Release();
            out_.audio(std::move(chunk));
        } else {
            if (held_.empty()) heldFrom_ = decoded_;
            held_.push_back(std::move(chunk));
        }
        decoded_ += frames;
    }

    // Silence in place of a loss known at once (a packet of stated length the codec gave
    // up), counted with `what`.
    bool Lost(const std::wstring& what, int64_t frames) {
        out_.note(out_.lost(what, frames));
        Release();
        return PutSilence(frames);
    }

    // The end of the stream: the audio that waited goes out, then silence of `lost`
    // frames (0: none, -1 not known) charged to the damage still waiting, at its end.
    bool End(int64_t lost) {
        Release();
        if (damage_.empty()) return true;
        const int64_t at = decoded_;
        if (lost > 0 && !PutSilence(lost)) return false;
        Count(lost > 0 ? at : reachedAt_, lost);
        return true;
    }

    // The end of a stream the end of its file cut short: the audio that waited goes out; the
    // damage still waiting is the last packets the cut broke, which the cut's own account tells.
    void EndCut() {
        Release();
        damage_.clear();
    }

private:
    bool PutSilence(int64_t frames) {
        if (frames <= 0) return true;
        if (!out_.silence(frames)) return false;
        decoded_ += frames;
        return true;
    }
    // So long after the damage the time stamps are not going to tell.
    void GiveUpWhenLate() {
        if (damage_.empty() || decoded_ - reachedAt_ <= maxWait_) return;
        Count(reachedAt_, -1);
        Release();
    }
    void Release() {
        for (Chunk& chunk : held_) out_.audio(std::move(chunk));
        held_.clear();
    }
    // The waiting damage, placed at `at` with `lost` frames (counted once, with the first);
    // a loss not known is placed where decoding reached it.
    void Count(int64_t at, int64_t lost) {
        for (const auto& [what, byte] : damage_) {
            // The demuxer names its place by the byte; the time is where the loss is.
            out_.note(out_.lost(what + (byte >= 0 ? L" (" + out_.time(at) + L")" : std::wstring()), lost));
            lost = lost > 0 ? 0 : lost;
        }
        damage_.clear();
    }

    Out out_;
    int64_t decoded_ = 0;
    int64_t maxWait_ = 0;
    std::vector<std::pair<std::wstring, int64_t>> damage_;
    int64_t reachedAt_ = 0;
    std::vector<Chunk> held_;
    int64_t heldFrom_ = 0;
};
