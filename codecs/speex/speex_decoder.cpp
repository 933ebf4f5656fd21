/*
 * Decodes Speex in Ogg through SpeexStream, whose read and rewind callbacks read the file at
 * offset_, and queues the decoded samples in an AudioFifo. Read and SeekSample both run under
 * lock_ and take from the queue, calling DecodeMore when it runs dry; ended_ and fatal_ stop any
 * further decoding. QueueStart ties the queue to stream positions: the frames produced minus the
 * frames still queued is the frame the next Read returns. Open must succeed before Read or
 * SeekSample, and both of them check stream_ first.
 */
#include "codecs/speex/speex_decoder.h"

#include <algorithm>
#include <cmath>

#include "codecs/speex/speex_settings.h"
#include "core/utilities.h"
#include "providers/damage_texts.h"
#include "providers/pcm_layout.h"

SpeexDecoder::SpeexDecoder() : KoDecoderBase("SpeexDecoder") {}

SpeexDecoder::~SpeexDecoder() {
    // Released under the lock so that no Read or SeekSample can still be using it.
    std::lock_guard guard(lock_);
    stream_.reset();
}

KoResult SpeexDecoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    // A decoder opens only one stream: a second Open after a successful one is refused.
    if (stream_ || !file_.OpenRead(path)) return KO_E_INVALID_ARG;
    const int64_t size = file_.Size();
    auto stream = std::make_unique<SpeexStream>(
        [this](void* buffer, size_t count) {
            const int64_t got = file_.ReadAt(offset_, buffer, count);
            if (got <= 0) return size_t{0};
            offset_ += static_cast<uint64_t>(got);
            return static_cast<size_t>(got);
        },
        [this] {
            // Rewinding only resets the offset, because reads go by position rather than by a file
            // pointer.
            offset_ = 0;
            return true;
        });
    if (!stream->Open()) return KO_E_INVALID_ARG;
    const SpeexStream::Header& h = stream->GetHeader();
    const WAVEFORMATEXTENSIBLE format =
        MakeWaveFormat(static_cast<uint32_t>(h.rate), static_cast<uint16_t>(h.channels), 16, true);
    if (!IsValidWaveFormat(format)) return KO_E_INVALID_ARG;

    // stream_ is set only after the stream and its format check out, so a failed Open leaves the
    // decoder unopened.
    stream_ = std::move(stream);
    SetDecoderFormat(format);
    SetTotalFrames(stream_->TotalFrames());
    dataSize_ = size;
    const double seconds = static_cast<double>(stream_->TotalFrames()) / h.rate;
    // Average kbit/s over the whole file, headers included: 160000 bytes over 40 s give 32.
    bitrate_ = static_cast<float>(static_cast<double>(size) * 8 / 1000 / seconds);
    // The quality and complexity are not in the file; the bitrate is the measured one.
    SpeexSettings settings;
    // Rounded and held to the 3 to 44 range the settings accept for an average bitrate, so 60
    // becomes 44.
    settings.bitrate = static_cast<int32_t>(std::clamp(std::lround(bitrate_), 3L, 44L));
    SetSourceSettings(kCodecSpeex, SerializeSpeexSettings(settings));

    std::wstring text = L"Created by " + Utf8ToWide(h.version) + L"\n";
    if (!h.modeName.empty()) text += Utf8ToWide(h.modeName) + L" mode\n";
    text += std::wstring(L"VBR: ") + (h.vbr ? L"yes" : L"no") + L"\nChannels: " + std::to_wstring(h.channels) +
            L"\nFrames per packet: " + std::to_wstring(h.framesPerPacket) + L"\nExtra headers: " +
            std::to_wstring(h.extraHeaders) + L"\nEncoding: lossy\nused libspeex decoder";
    SetInfoText(text);
    ended_ = false;
    return KO_OK;
}

bool SpeexDecoder::DecodeMore() {
    samples_.clear();
    // samples_ is cleared first, so it holds only this step's interleaved samples.
    const SpeexStream::Step step = stream_->Decode(samples_);
    for (const SpeexStream::Damage& d : stream_->TakeDamage())
        // Decoding again after a seek back meets the same damage: counted once.
        if (noted_.insert(d.frame).second)
            NoteSkipped((d.gap ? kDamageOggGap : kDamageSpeexPacket).Format({TimeText(d.frame)}));
    if (!samples_.empty()) {
        const WAVEFORMATEXTENSIBLE& format = outputFormat_;
        // Samples are interleaved, so 640 samples in stereo make 320 frames.
        const auto frames = static_cast<int32_t>(samples_.size() / format.channels);
        KoSoundDataPtr block = BlockFromInterleaved(samples_.data(), frames, format);
        if (!block || !block->valid) {
            fatal_ = kDamageOutOfMemory.Load();
            return false;
        }
        fifo_.Append(block);
    }
    if (step == SpeexStream::Step::kFailed) {
        // An open stream fails only where the file ends before the stream does: cut short.
        if (stream_->IsOpen()) {
            NoteCutEnd(kDamageSpeexEndsEarly.Format({TimeText(stream_->Produced())}));
            ended_ = true;
        } else {
            fatal_ = kDamageSpeexNotOpen.Format({TimeText(stream_->Produced())});
        }
        return false;
    }
    // The last step's samples are already queued; only later decoding stops.
    if (step == SpeexStream::Step::kEnd) ended_ = true;
    return true;
}

int64_t SpeexDecoder::QueueStart() const {
    // With 8000 frames produced and 1000 still queued, the next frame read is 7000.
    return stream_->Produced() - fifo_.FramesAvailable();
}

KoSoundDataPtr SpeexDecoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr base = KoDecoderBase::Read(frames);
    if (!base->valid) return base;
    if (!stream_) return FailBlock(base, kDamageNotOpen.Load());
    // The queue is refilled only while the stream has neither ended nor failed.
    return ReadQueued(base, frames, fifo_, [this] { return !ended_ && fatal_.empty() && DecodeMore(); }, fatal_);
}

KoResult SpeexDecoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    // The total frame count itself is allowed, as a seek to the very end.
    if (!stream_ || frame < 0 || frame > stream_->TotalFrames()) return KO_E_CODEC;
    // The queue cannot go back, so the stream restarts from the beginning and the end and failure
    // states are cleared.
    if (frame < QueueStart()) {
        fifo_.Clear();
        if (!stream_->Restart()) return KO_E_CODEC;
        ended_ = false;
        fatal_.clear();
    }
    // A look at the end of the stream only: the pages before the place are walked, not decoded.
    if (inexactSeeks_ && frame > stream_->Produced()) {
        fifo_.Clear();
        // The queued samples lie before the place the stream skips to, so they are dropped.
        stream_->SkipUntil(frame);
    }
    while (QueueStart() < frame) {
        if (fifo_.FramesAvailable() > 0) {
            // Drops queued frames toward the place, never more than the gap or than what is
            // queued.
            fifo_.ReadAudioFifo(static_cast<int32_t>(std::min<int64_t>(frame - QueueStart(), fifo_.FramesAvailable())),
                                outputFormat_);
            continue;
        }
        // An ended stream stops the seek short of the place with KO_OK; only a failure gives
        // KO_E_CODEC.
        if (ended_ || !fatal_.empty() || !DecodeMore()) return fatal_.empty() ? KO_OK : KO_E_CODEC;
    }
    return KO_OK;
}

std::shared_ptr<KoDecoderBase> NewSpeexDecoder() {
    return std::make_shared<SpeexDecoder>();
}
