// The sound player: the player of kind 0 behind the playback service. It plays one
// playlist item through the effect chain to the sound output. A DecoderProxy opens the
// item's decoder and hands out its samples as they are (16-bit sources thus play bit
// for bit; effects get float from the queue); the active effect queue builds the chain
// behind the proxy; the SoundPlayerWrapper is the last stage of that chain and the pull
// callback of the output: when the output asks for bytes, it pulls blocks through the
// chain into a sample queue and hands them out interleaved. Volume, mute and changes of
// the effect queue apply while the item plays.
//
// Threads: FillBuffer and the output's reports run on the output's refill thread, the
// rest on the UI thread. The player's own stage lock guards its source and its sample
// queue; the output is never stopped or destroyed while that lock is held, because the
// refill thread takes it.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "core/program_mgr.h"
#include "engine/playback.h"
#include "engine/sound_output.h"
#include "providers/effect_base.h"
#include "providers/provider_base.h"
#include "providers/sample_queues.h"

// Opens an item's decoder and hands out its samples in the decoder's format.
class DecoderProxy : public KoEffectBase {
public:
    DecoderProxy(IKoQueryInterface& mgr, const PlaylistItemPtr& item);
    ~DecoderProxy() override;

    // With a decoder, its blocks; without, an empty valid block (the end).
    KoSoundDataPtr Read(int32_t frames) override;

    KoDecoderPtr GetDecoder() const { return decoder_; }
    bool HasDecoder() const { return decoder_ != nullptr; }
    // Seconds, from the crossfade settings (0 while switched off, at most 5). Playback
    // does not blend tracks; the value is kept for a player that does.
    float GetCrossfadeLength() const { return crossfade_.load(); }

private:
    void OpenItemDecoder(const PlaylistItemPtr& item);
    void ReadCrossfade();

    IKoQueryInterface& mgr_;
    KoDecoderPtr decoder_;
    std::atomic<float> crossfade_{0.0f};
    std::vector<boost::signals2::scoped_connection> settingConnections_;
};

class SoundPlayerWrapper : public PlayerWrapper,
                           public SoundPlayerCb,
                           public KoEffectBase,
                           public std::enable_shared_from_this<SoundPlayerWrapper> {
public:
    SoundPlayerWrapper(PlayerWrapperCb& callback, const PlaylistItemPtr& item, IKoQueryInterface& mgr);
    ~SoundPlayerWrapper() override;

    // Connects to the volume and effect-queue services and opens the output; false when
    // the item has no decoder or no chain could be built.
    bool Open();

    // PlayerWrapper
    bool ProcessWindowMessage(win::HWND, win::UINT, win::WPARAM, win::LPARAM, win::LRESULT&, int) override {
        return false;
    }
    KoPlayerState Resume() override;
    KoPlayerState Pause() override;
    KoPlayerState SetPosition(float fraction) override;
    float GetPosition(float& duration) override;
    bool IsSeekable() override;
    KoPlayerState GetState() override;
    uint32_t GetBufferLength() override;
    bool HandleNavigation(int) override { return false; }

    // SoundPlayerCb (refill thread)
    bool FillBuffer(uint8_t* destination, uint32_t bytes, uint32_t& written) override;
    void NotifyTrackEnded() override;
    void NotifyError() override;

    const std::shared_ptr<DecoderProxy>& GetProxy() const { return proxy_; }

private:
    bool OpenOutput();
    bool FillFifo(int32_t frames);
    void ApplyVolume();
    void OnEffectsChanged();
    void DropOutput();

    PlayerWrapperCb& callback_;
    IKoQueryInterface& mgr_;
    std::unique_ptr<ISoundPlayer> output_;  // UI thread only
    std::shared_ptr<DecoderProxy> proxy_;
    AudioFifo fifo_;  // guarded by the stage lock
    std::vector<boost::signals2::scoped_connection> connections_;
};

// The factory of kind 0: a sound player for the item, or none when it cannot be opened.
std::shared_ptr<PlayerWrapper> CreateSoundPlayer(PlayerWrapperCb& callback, const PlaylistItemPtr& item,
                                                 IKoQueryInterface& mgr);

// Registers CreateSoundPlayer with the playback service as its kind-0 factory.
void RegisterSoundPlayerFactory(IKoQueryInterface& mgr);
