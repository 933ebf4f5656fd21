#include "codecs/ape/ape_decoder.h"

#include <sstream>

#include "ape/ape_codec.h"
#include "providers/audio_format.h"
#include "providers/damage_texts.h"
#include "providers/pcm_layout.h"

ApeDecoder::ApeDecoder() : KoDecoderBase("ApeDecoder") {}

ApeDecoder::~ApeDecoder() = default;

KoResult ApeDecoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    unpacker_.reset();
    ApeError error = ApeError::Success;
    std::unique_ptr<IApeUnpacker> unpacker = OpenApeUnpacker(path, &error);
    if (!unpacker) return KO_E_INVALID_ARG;
    ApeWaveFormat wave;
    unpacker->QueryInfo(ApeInfoId::WaveFormat, 0, &wave);
    const WAVEFORMATEXTENSIBLE format = MakeWaveFormat(wave.sampleRate, wave.channels, wave.bitsPerSample, true);
    // A rate the program cannot carry (outside 6 to 192 kHz) is refused here rather than
    // left without an output format.
    if (!IsValidWaveFormat(format)) return KO_E_INVALID_ARG;
    unpacker_ = std::move(unpacker);
    SetDecoderFormat(format);
    SetSourceParameter(kCodecApe, static_cast<uint32_t>(unpacker_->QueryInfo(ApeInfoId::CompressionLevel)));
    const int64_t blocks = unpacker_->QueryInfo(ApeInfoId::RangeBlocks);
    const int64_t allBlocks = unpacker_->QueryInfo(ApeInfoId::TotalBlocks);
    SetTotalFrames(blocks);
    const double fileBytes = double(unpacker_->QueryInfo(ApeInfoId::ApeTotalBytes));
    dataSize_ = allBlocks > 0 ? static_cast<int64_t>(fileBytes * double(blocks) / double(allBlocks)) : 0;
    duration_ = static_cast<float>(double(blocks) / wave.sampleRate);
    bitrate_ = static_cast<float>(unpacker_->QueryInfo(ApeInfoId::RangeAverageBitrate));
    infoText_ = BuildInfoText();
    wholeFile_ = true;
    endSaid_ = false;
    return KO_OK;
}

std::wstring ApeDecoder::BuildInfoText() {
    static const wchar_t* kLevelNames[] = {L"fast", L"normal", L"high", L"extra high", L"insane"};
    const int64_t level = unpacker_->QueryInfo(ApeInfoId::CompressionLevel);
    std::wostringstream text;
    text << L"File version: " << double(unpacker_->QueryInfo(ApeInfoId::FileVersion)) / 1000 << L"\n";
    text << L"Compression level: "
         << (level % 1000 == 0 && level >= 1000 && level <= 5000 ? kLevelNames[level / 1000 - 1] : L"unknown") << L"\n";
    text << L"Data format: " << unpacker_->QueryInfo(ApeInfoId::BitsPerSample) << L" bit integer\n";
    const double wavBytes = double(unpacker_->QueryInfo(ApeInfoId::WavTotalBytes));
    text << L"Compression: "
         << (wavBytes > 0 ? double(unpacker_->QueryInfo(ApeInfoId::ApeTotalBytes)) / wavBytes * 100 : 0.0) << L"%\n";
    text << L"Encoding: lossless\n";
    text << L"used Monkey's Audio 4.11 (File version " << 3.99 << L")";
    return text.str();
}

KoSoundDataPtr ApeDecoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = KoDecoderBase::Read(frames);
    if (!block->valid) return block;
    if (!unpacker_) return FailBlock(block, kDamageNotOpen.Load());
    const int64_t remaining = GetRemainingFrames();
    const int64_t wanted = remaining < 0 ? frames : std::clamp<int64_t>(remaining, 0, frames);
    if (wanted == 0) {
        if (!endSaid_ && rangeStart_ + position_ >= unpacker_->QueryInfo(ApeInfoId::RangeBlocks))
            SayFileEnd();
        block->frameCount = 0;
        return block;
    }
    // Room for the widest layout the block may need (24 bits in 32-bit containers).
    const int64_t packedAlign = unpacker_->QueryInfo(ApeInfoId::BlockAlign);
    const int64_t bytes = wanted * std::max<int64_t>(packedAlign, outputFormat_.blockAlign);
    PcmArray data = std::make_shared_for_overwrite<uint8_t[]>(static_cast<size_t>(bytes));
    int64_t got = 0;
    const int64_t at = GetPosition();
    const ApeError error = unpacker_->ReadBlocks(data.get(), wanted, &got);
    if (error == ApeError::FrameCrcMismatch) {
        // The damaged frames' blocks came as silence: the stream goes on at its place.
        for (const auto& [first, end] : unpacker_->DamagedSpans())
            NoteSkipped(LostText(kDamageApeFrame.Format({TimeText(first)}), end - first));
        if (unpacker_->DamagedSpans().empty())
            NoteSkipped(LostText(kDamageApeFrame.Format({TimeText(at)}), -1));
    } else if (error != ApeError::Success) {
        return FailBlock(block, kDamageApeError.Format({static_cast<int>(error), TimeText(at)}));
    }
    // Short of the length the header states: the file was cut. What it holds goes out
    // first; the next read ends the stream.
    if (got == 0 && remaining >= 0) return EndCut(block, at, totalFrames_);
    ExpandPcm24To32(data.get(), got, outputFormat_);
    DeinterleaveBuffer(data, static_cast<size_t>(got * outputFormat_.blockAlign), block, outputFormat_);
    if (block->valid) AdvancePosition(block->frameCount);
    if (block->valid && !endSaid_ && rangeStart_ + position_ >= unpacker_->QueryInfo(ApeInfoId::RangeBlocks))
        SayFileEnd();
    return block;
}

void ApeDecoder::SayFileEnd() {
    endSaid_ = true;
    ApeStreamInfo& info = *unpacker_->Info();
    const ApeStreamRecord& record = info.Record();
    // The end of the file's blocks, not of an image link's range inside them.
    if (unpacker_->QueryInfo(ApeInfoId::RangeEndBlock) != record.totalBlocks) return;
    if (record.finalFrameDamaged) {
        NoteSkipped(
            LostText(kDamageApeFrame.Format({TimeText(unpacker_->QueryInfo(ApeInfoId::RangeBlocks))}), -1));
        return;
    }
    // The signature covers the file's bytes: it is checked where the whole file was decoded
    // and met no damage (which it would only repeat).
    if (wholeFile_ && GetDamage().skipped == 0 && info.Md5Matches() == false)
        NoteSkipped(kDamageApeMd5.Load());
}

KoResult ApeDecoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    if (!unpacker_ || frame < 0) return KO_E_CODEC;
    wholeFile_ = wholeFile_ && frame == 0 && position_ == 0;
    // A seek to the very end lands on the last block; the range then has nothing left.
    return unpacker_->SeekToBlock(frame) == ApeError::Success ? KO_OK : KO_E_CODEC;
}
