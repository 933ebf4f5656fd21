// The sound output: turns a pull callback into audio through one looping output buffer of
// the sound layer, divided into equal segments, each with a position notification. A
// refill thread sleeps until a segment has been played and refills what was played
// behind the play position, so the first data is heard one buffer length after Play. The
// end of the data and failures are reported only after the data already in the buffer has
// played (one more pass of the buffer). Volume travels in percent here and in hundredths
// of a decibel in the buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/sound/loop_buffer.h"
#include "platform/thread.h"
#include "providers/audio_format.h"

// What the output pulls audio from and reports its end to. Called on the refill thread.
class SoundPlayerCb {
public:
    // Writes up to `bytes` bytes (whole frames) and sets `written`; fewer bytes than asked
    // mean the data has ended. False when the source failed.
    virtual bool FillBuffer(uint8_t* destination, uint32_t bytes, uint32_t& written) = 0;
    virtual void NotifyTrackEnded() = 0;
    virtual void NotifyError() = 0;

protected:
    ~SoundPlayerCb() = default;
};

class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    virtual bool Play() = 0;
    virtual bool Stop() = 0;
    virtual bool IsStopped() = 0;
    virtual int GetVolume() = 0;  // percent
    virtual void SetVolume(float percent) = 0;
    virtual uint32_t GetBufferLength() = 0;  // milliseconds
};

inline constexpr uint32_t kDefaultBufferMs = 800;
inline constexpr uint32_t kDefaultSegments = 10;

// The decibels of a volume in percent: -100 at or below 0.00001, else 20 log10(|v| / 100).
double LevelToDecibels(float percent);
// The buffer volume for a percentage, in hundredths of a decibel (100 gives 0, 50 gives
// -602, 0 gives -10000).
int32_t PercentToHundredths(float percent);
// The percentage a buffer volume stands for, rounded (-10000 and below give 0).
int HundredthsToPercent(int32_t hundredths);

class DirectSoundPlayer : public ISoundPlayer {
public:
    // Segments are clamped to 1..10 and the buffer length to 100..4000 ms; a mono format
    // plays with the front-centre speaker mask. Without a callback, with a format the
    // device cannot take or without a device the output is not ready: every operation then
    // fails or does nothing. An empty back-end means the sound layer's current one.
    DirectSoundPlayer(const WAVEFORMATEXTENSIBLE& format, SoundPlayerCb* callback,
                      uint32_t bufferMs = kDefaultBufferMs, uint32_t segments = kDefaultSegments,
                      std::unique_ptr<platform::sound::Backend> backend = {});
    ~DirectSoundPlayer() override;
    DirectSoundPlayer(const DirectSoundPlayer&) = delete;
    DirectSoundPlayer& operator=(const DirectSoundPlayer&) = delete;

    bool Play() override;
    bool Stop() override;
    bool IsStopped() override { return stopped_; }
    int GetVolume() override;
    void SetVolume(float percent) override;
    uint32_t GetBufferLength() override { return bufferMs_; }

    bool IsReady() const { return ready_; }
    uint32_t GetSegmentBytes() const { return segmentBytes_; }
    uint32_t GetSegmentCount() const { return segmentCount_; }
    uint32_t GetBufferBytes() const { return segmentBytes_ * segmentCount_; }
    // The format the buffer plays (the mono channel mask applied).
    const WAVEFORMATEXTENSIBLE& GetFormat() const { return format_; }

private:
    enum RefillStatus { kRefillOk = 0, kRefillError = 1, kRefillEnded = 2 };

    void RefillThread();
    int RefillSegment();
    uint32_t PlayedBytes() const;
    void ClearPlayed();
    void EndThread();

    SoundPlayerCb* callback_;
    WAVEFORMATEXTENSIBLE format_;
    std::unique_ptr<platform::sound::LoopBuffer> buffer_;
    std::vector<std::unique_ptr<platform::Event>> segmentEvents_;  // manual-reset
    platform::Event stopEvent_;                                    // auto-reset
    std::thread refillThread_;
    uint32_t writePosition_ = 0;  // refill thread only
    // After the refill that found the end: bytes still to play up to the last byte of the
    // data, and the play position they were counted from (refill thread only).
    int64_t endRemaining_ = 0;
    uint32_t endCountedFrom_ = 0;
    bool stopped_ = true;
    bool ready_ = false;
    uint32_t segmentBytes_ = 0;
    uint32_t segmentCount_ = 0;
    uint32_t bufferMs_ = 0;
};
