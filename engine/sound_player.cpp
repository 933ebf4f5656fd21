/*
 * Connects a playlist item to the sound output. DecoderProxy opens the item's first decoder and
 * serves its blocks to an effect chain that the active effects queue builds on top of it.
 * SoundPlayerWrapper is the DirectSoundPlayer's pull callback: on the refill thread it reads that
 * chain into a FIFO under its stage lock and packs the frames into the output's interleaved
 * layout. Volume, mute and effect-queue signals reapply the volume or rebuild the chain, and the
 * output itself is rebuilt only when the byte format changes. CreateSoundPlayer builds the wrapper
 * in a shared_ptr and then calls Open, which the signal tracking needs.
 */
#include "engine/sound_player.h"

#include <algorithm>
#include <cstring>

#include "core/settings.h"
#include "engine/active_effects_queue.h"
#include "engine/navigate_volume.h"
#include "providers/pcm_layout.h"
#include "providers/provider_manager_iface.h"

namespace {

constexpr const char* kScope = "GlobalUse";
constexpr const wchar_t* kCrossfadeEnabled = L"Playback\\CrossfadeEnabled";
constexpr const wchar_t* kCrossfadeDuration = L"Playback\\CrossfadeDuration";

}  // namespace

DecoderProxy::DecoderProxy(IKoQueryInterface& mgr, const PlaylistItemPtr& item)
    : KoEffectBase("DecoderProxy"), mgr_(mgr) {
    OpenItemDecoder(item);
    auto settings = KoInterfaceRef<IKoProgramSettings>(mgr_, kScope).Get();
    // Both settings share one handler, and the direct call after it gives crossfade_ its current
    // value before any change arrives.
    for (const wchar_t* name : {kCrossfadeEnabled, kCrossfadeDuration})
        settingConnections_.emplace_back(
            settings->ConnectSettingChanged([this](const std::wstring&) { ReadCrossfade(); }, name));
    ReadCrossfade();
}

DecoderProxy::~DecoderProxy() = default;

void DecoderProxy::ReadCrossfade() {
    auto settings = KoInterfaceRef<IKoProgramSettings>(mgr_, kScope).Get();
    float seconds = 0.0f;
    // Disabled means 0; otherwise the duration in milliseconds becomes seconds clamped to 0..5, so
    // the default 2000 gives 2.0 and 7000 gives 5.0.
    if (settings->GetInt(kCrossfadeEnabled, 0) != 0)
        seconds = std::clamp(settings->GetInt(kCrossfadeDuration, 2000) * 0.001f, 0.0f, 5.0f);
    crossfade_ = seconds;
}

void DecoderProxy::OpenItemDecoder(const PlaylistItemPtr& item) {
    std::wstring path;
    if (!item || !item->GetMeta(MetaType::SourcePath, path)) return;
    // Stream items would come from a stream source; the program has none, so they get
    // no decoder (the service then reports the item).
    if (item->itemType == kItemTypeStream) return;
    const KoDecoderList decoders =
        KoInterfaceRef<IKoProviderManager>(mgr_, kScope).Get()->OpenFile(path, nullptr);
    // Only the first decoder offered is used; without one decoder_ stays empty, HasDecoder is
    // false and OpenOutput refuses the item.
    if (decoders.empty() || !decoders.front()) return;
    KoDecoderPtr decoder = decoders.front();
    // The decoder's own samples: effects get float from the effect queue, and the sound
    // output plays the rest in the layout it has for them.
    if (!SetOutputFormat(decoder->GetOutputFormat())) return;
    decoder_ = std::move(decoder);
    SetSource(decoder_);
}

KoSoundDataPtr DecoderProxy::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    if (decoder_) return decoder_->Read(frames);
    // Without a decoder a zero-frame block is returned, which FillFifo takes as the end of the
    // data.
    KoSoundDataPtr block = CreateSampleBufferForFormat(0, outputFormat_);
    if (!block) block = CreateSampleBuffer(0, 1, 4);
    return block;
}

SoundPlayerWrapper::SoundPlayerWrapper(PlayerWrapperCb& callback, const PlaylistItemPtr& item,
                                       IKoQueryInterface& mgr)
    : KoEffectBase("SoundPlayerWrapper"),
      callback_(callback),
      mgr_(mgr),
      proxy_(std::make_shared<DecoderProxy>(mgr, item)) {}

SoundPlayerWrapper::~SoundPlayerWrapper() {
    output_.reset();  // ends the refill thread before anything it reads goes
    // With the refill thread gone, the chain can be detached and the queue's chain reset without a
    // FillBuffer call reading through them.
    ClearSource();
    KoInterfaceRef<IKoActiveEffectsQueue>(mgr_, kScope).Get()->ResetChain();
    {
        std::lock_guard guard(lock_);
        fifo_.Clear();
    }
    proxy_.reset();
}

bool SoundPlayerWrapper::Open() {
    // Each slot tracks this weak pointer, so the wrapper must already be owned by a shared_ptr and
    // signals stop reaching it once it is destroyed.
    const std::weak_ptr<SoundPlayerWrapper> self = weak_from_this();
    auto volume = KoInterfaceRef<IKoPlaybackVolume>(mgr_, kScope).Get();
    connections_.emplace_back(volume->ConnectVolumeChanged(
        IKoPlaybackVolume::VolumeChangedSlot([this](const int&) { ApplyVolume(); }).track_foreign(self)));
    connections_.emplace_back(volume->ConnectMuteChanged(
        IKoPlaybackVolume::MuteChangedSlot([this](const bool&) { ApplyVolume(); }).track_foreign(self)));
    auto effects = KoInterfaceRef<IKoActiveEffectsQueue>(mgr_, kScope).Get();
    connections_.emplace_back(effects->ConnectEffectAdded(
        KoEffectAddedSignal::slot_type([this](int, int) { OnEffectsChanged(); }).track_foreign(self)));
    connections_.emplace_back(effects->ConnectEffectRemoved(
        KoEffectRemovedSignal::slot_type([this](int) { OnEffectsChanged(); }).track_foreign(self)));
    connections_.emplace_back(effects->ConnectQueueCleared(
        KoQueueClearedSignal::slot_type([this] { OnEffectsChanged(); }).track_foreign(self)));
    connections_.emplace_back(effects->ConnectEffectEnabled(
        KoEffectMovedSignal::slot_type([this](int, bool) { OnEffectsChanged(); }).track_foreign(self)));
    connections_.emplace_back(
        effects->ConnectEffectUpdated(KoEffectUpdatedSignal::slot_type([this](int, bool changed) {
                                          // An update rebuilds the chain only when it reports a
                                          // change.
                                          if (changed) OnEffectsChanged();
                                      }).track_foreign(self)));
    return OpenOutput();
}

bool SoundPlayerWrapper::OpenOutput() {
    if (!proxy_ || !proxy_->HasDecoder()) return false;
    WAVEFORMATEXTENSIBLE format = proxy_->GetOutputFormat();
    auto chain = KoInterfaceRef<IKoActiveEffectsQueue>(mgr_, kScope).Get()->BuildChain(proxy_, format);
    if (!chain) return false;

    // A byte-identical format keeps the output and the FIFO, whose blocks still fit; only the
    // source is swapped under the lock, so FillBuffer never reads a half-swapped chain.
    if (output_ && WaveFormatToBytes(format) == WaveFormatToBytes(GetOutputFormat())) {
        // Same format: the sound goes on through the new chain without a break.
        std::lock_guard guard(lock_);
        SetSource(chain);
        return true;
    }

    // The paused state carries over: Resume starts the new output and Pause stops it again.
    const bool wasStopped = output_ && output_->IsStopped();
    uint32_t bufferMs = kDefaultBufferMs;
    uint32_t segments = kDefaultSegments;
    const uint32_t buffers = static_cast<uint32_t>(mgr_.GetInitParam("KoPlayback")->GetInt("Buffers", 0));
    // The setting packs the buffer length in milliseconds in the high 16 bits and the segment
    // count in the low 16, both nonzero, so 0x01F4000A gives 500 ms in 10 segments;
    // DirectSoundPlayer still clamps them.
    if ((buffers >> 16) != 0 && (buffers & 0xFFFF) != 0) {
        bufferMs = buffers >> 16;
        segments = buffers & 0xFFFF;
    }
    auto output = std::make_unique<DirectSoundPlayer>(format, this, bufferMs, segments);
    // The old output (and its refill thread, which takes the stage lock) ends outside the lock.
    output_ = std::move(output);
    {
        std::lock_guard guard(lock_);
        // The format changes together with the source, so FillBuffer's frame size always matches
        // the chain it reads.
        SetOutputFormat(format);
        SetSource(chain);
        // Blocks of the old chain's format must not reach the new output.
        fifo_.Clear();
    }
    // A new output starts at its own volume until the current one is applied.
    ApplyVolume();
    Resume();
    if (wasStopped) Pause();
    return true;
}

void SoundPlayerWrapper::DropOutput() {
    output_.reset();
}

KoPlayerState SoundPlayerWrapper::Resume() {
    if (!output_) return KoPlayerState::Stopped;
    // A failed Play drops the output, after which GetState reports Stopped; Pause and SetPosition
    // do the same on failure.
    if (output_->IsStopped() && !output_->Play()) {
        NotifyError();
        DropOutput();
    }
    return GetState();
}

KoPlayerState SoundPlayerWrapper::Pause() {
    if (!output_) return KoPlayerState::Stopped;
    if (!output_->IsStopped() && !output_->Stop()) {
        NotifyError();
        DropOutput();
    }
    return GetState();
}

KoPlayerState SoundPlayerWrapper::SetPosition(float fraction) {
    auto decoder = proxy_ ? proxy_->GetDecoder() : nullptr;
    if (output_ && decoder && decoder->SeekFraction(fraction) != KO_OK) {
        NotifyError();
        DropOutput();
    }
    return GetState();
}

float SoundPlayerWrapper::GetPosition(float& duration) {
    auto decoder = proxy_ ? proxy_->GetDecoder() : nullptr;
    duration = decoder ? decoder->GetDuration() : 0.0f;
    // The negated comparison also rejects a NaN duration; the position in seconds is the fraction
    // times the duration.
    if (!output_ || !decoder || !(duration > 0.0f)) return 0.0f;
    return decoder->GetPositionFraction() * duration;
}

bool SoundPlayerWrapper::IsSeekable() {
    auto decoder = proxy_ ? proxy_->GetDecoder() : nullptr;
    return output_ && decoder && decoder->GetDuration() > 0.0f;
}

KoPlayerState SoundPlayerWrapper::GetState() {
    if (!output_ || !proxy_ || !proxy_->HasDecoder()) return KoPlayerState::Stopped;
    return output_->IsStopped() ? KoPlayerState::Paused : KoPlayerState::Playing;
}

uint32_t SoundPlayerWrapper::GetBufferLength() {
    return output_ ? output_->GetBufferLength() : 0;
}

bool SoundPlayerWrapper::FillFifo(int32_t frames) {
    // Only the frames missing from the FIFO are read: needing 1024 with 256 held asks for 768, and
    // a longer block counts 768 and ends the loop, its excess staying in the FIFO.
    int32_t remaining = frames - fifo_.FramesAvailable();
    while (remaining > 0) {
        KoSoundDataPtr block = KoEffectBase::Read(remaining);
        // A null or invalid block is a failure; a block without frames only stops the loop, so the
        // short FIFO read marks the end.
        if (!block || !block->valid) return false;
        if (block->frameCount <= 0) break;  // the end of the data
        const int32_t got = std::min(block->frameCount, remaining);
        fifo_.Append(std::move(block));
        remaining -= got;
    }
    return true;
}

bool SoundPlayerWrapper::FillBuffer(uint8_t* destination, uint32_t bytes, uint32_t& written) {
    written = 0;
    std::lock_guard guard(lock_);
    const WAVEFORMATEXTENSIBLE format = outputFormat_;
    if (format.blockAlign == 0) return false;
    // Whole frames only: 4410 bytes at a block alignment of 4 give 1102 frames.
    const int32_t frames = static_cast<int32_t>(std::min<uint32_t>(bytes / format.blockAlign, INT32_MAX));
    if (frames == 0) return true;
    if (!FillFifo(frames)) return false;
    KoSoundDataPtr block = fifo_.ReadAudioFifo(frames, format);
    if (!block) return false;
    if (!block->valid) return false;
    // Returning with nothing written tells the output that the data has ended.
    if (block->frameCount == 0) return true;
    PcmArray packed;
    size_t packedBytes = 0;
    if (!PackInterleavedPcm(*block, packed, format, &packedBytes)) return false;
    const size_t outBytes = size_t{format.blockAlign} * static_cast<size_t>(block->frameCount);
    // Packed data may be shorter than whole device frames, but never longer, and the frames must
    // fit the region asked for.
    if (outBytes > bytes || packedBytes > outBytes) return false;
    std::memcpy(destination, packed.get(), packedBytes);
    if (format.validBitsPerSample == 24 && packedBytes < outBytes) {
        // Packed three-byte samples widen in place to the 24-in-32 form the device plays.
        std::memset(destination + packedBytes, 0, outBytes - packedBytes);
        ExpandPcm24To32(destination, block->frameCount, format);
    }
    // The count is in device frames: 100 stereo frames of 24-in-32 are 600 packed bytes but 800
    // written.
    written = static_cast<uint32_t>(outBytes);
    return true;
}

void SoundPlayerWrapper::NotifyTrackEnded() {
    // Both notifications come from the refill thread and are only forwarded to the player
    // callback.
    callback_.PostTrackEnded(0);
}

void SoundPlayerWrapper::NotifyError() {
    callback_.PostError();
}

void SoundPlayerWrapper::ApplyVolume() {
    if (!output_) return;
    auto volume = KoInterfaceRef<IKoPlaybackVolume>(mgr_, kScope).Get();
    // Mute sends 0 percent, which the output turns into its lowest level of -10000 hundredths.
    output_->SetVolume(volume->IsMuted() ? 0.0f : static_cast<float>(volume->GetVolume()));
}

void SoundPlayerWrapper::OnEffectsChanged() {
    const KoPlayerState before = GetState();
    OpenOutput();
    // A state signal goes out only on a change, for example when the rebuilt output fails to play
    // and Playing becomes Stopped.
    if (GetState() != before) callback_.EmitState();
}

std::shared_ptr<PlayerWrapper> CreateSoundPlayer(PlayerWrapperCb& callback, const PlaylistItemPtr& item,
                                                 IKoQueryInterface& mgr) {
    auto player = std::make_shared<SoundPlayerWrapper>(callback, item, mgr);
    // Without a decoder or a chain there is no player at all.
    if (!player->Open()) return nullptr;
    return player;
}

void RegisterSoundPlayerFactory(IKoQueryInterface& mgr) {
    // The factory keeps mgr by reference and ignores its third argument.
    KoInterfaceRef<IKoPlayback>(mgr, kScope)
        .Get()
        ->AddPlayerFactory([&mgr](PlayerWrapperCb& callback, const PlaylistItemPtr& item,
                                  uint32_t) { return CreateSoundPlayer(callback, item, mgr); },
                           kPlayerAudio);
}
