#include "codecs/ape/ape_encoder.h"

#include "ape/ape_codec.h"
#include "core/utilities.h"
#include "platform/fs.h"
#include "providers/encoder_texts.h"
#include "providers/pcm_layout.h"

namespace {

// The library's PCM format for the encoder's output format: integer samples at their
// valid width (24 bits in 32-bit containers become packed 24-bit samples).
ApeWaveFormat LibraryFormat(const WAVEFORMATEXTENSIBLE& format) {
    ApeWaveFormat wave;
    FillPcmWaveFormat(&wave, static_cast<int32_t>(format.samplesPerSec), format.validBitsPerSample, format.channels);
    return wave;
}

}  // namespace

ApeEncoder::ApeEncoder(int32_t level) : KoEncoderBaseInt("IKoEncoder"), level_(level) {}

ApeEncoder::~ApeEncoder() {
    if (packer_) packer_->Abort();
}

ApeError ApeEncoder::Begin(int64_t maxAudioBytes) {
    if (file_.Create(path_) != ApeError::Success) return ApeError::CannotCreateOutput;
    const ApeError e =
        packer_->BeginStream(&file_, LibraryFormat(outputFormat_), maxAudioBytes, level_, nullptr, -1);
    if (e != ApeError::Success) file_.Delete();  // nothing half-made is left behind
    return e;
}

std::wstring ApeEncoder::Account(const std::wstring& what, ApeError e) const {
    if (const int error = file_.SystemError())
        return (e == ApeError::CannotCreateOutput ? kOutputCannotCreateWhy : kOutputNotWrittenWhy)
            .Format({Utf8ToWide(platform::ErrorText(error))});
    return kApeFailure.Format({what, static_cast<int>(e)});
}

KoResult ApeEncoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    packer_ = CreateApePacker();
    if (!packer_) return KO_E_CODEC;
    path_ = path;
    started_ = false;
    failure_.clear();
    // The length is not known yet: the file is begun for the largest it can be, and begun
    // again with the right size when the first block comes.
    const ApeError e = Begin(-1);
    if (e != ApeError::Success) {
        failure_ = Account(kApeCannotBeginFile.Load(), e);
        packer_.reset();
        return KO_E_INVALID_ARG;
    }
    return KO_OK;
}

std::wstring ApeEncoder::GetFailureText() {
    std::lock_guard guard(lock_);
    return failure_;
}

KoSoundDataPtr ApeEncoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = ReadCounted(frames);
    if (!block || !block->valid) return block;
    auto fail = [&](const std::wstring& what, ApeError e) {
        failure_ = Account(what, e);
        block->valid = false;
        return block;
    };
    if (!packer_) return fail(kApeNotOpen.Load(), ApeError::OutOfMemory);
    const ApeWaveFormat wave = LibraryFormat(outputFormat_);
    if (!started_) {
        started_ = true;
        // A known length sizes the seek table (with room for a twentieth more, should the
        // source's count be an estimate); an unknown one keeps the largest table.
        const int64_t expected = GetExpectedFrames();
        if (expected >= 0) {
            const int64_t bytes = (expected + expected / 20 + 1) * wave.blockAlign;
            const ApeError e = Begin(std::min(bytes, kApeMaxWavDataBytes));
            if (e != ApeError::Success) return fail(kApeBegin.Load(), e);
        }
    }
    if (block->frameCount == 0) {
        ApeError e = packer_->EndFile(nullptr, 0, 0);
        if (e == ApeError::Success) e = file_.Close();
        if (e != ApeError::Success) return fail(kApeComplete.Load(), e);
        packer_.reset();
        return block;
    }
    PcmArray packed;
    size_t bytes = 0;
    if (!PackInterleavedPcm(*block, packed, outputFormat_, &bytes))
        return fail(kApePack.Load(), ApeError::BadParameter);
    const ApeError e = packer_->PutBytes(packed.get(), static_cast<int64_t>(bytes));
    if (e != ApeError::Success) return fail(kApeEncode.Load(), e);
    return block;
}
