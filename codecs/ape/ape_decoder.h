// Decodes a Monkey's Audio file, or the track an image link names, into integer PCM of
// the file's width (24-bit samples packed in three bytes, or widened when the chain asks
// for 24-in-32). A damaged frame comes out as silence of its length and is counted as a
// skipped place; an error the decoder cannot get past fails the block. A header that gives
// the last frame no length ends the blocks before it, said at the end; a file decoded whole
// is checked against its MD5 signature there.
#pragma once

#include <memory>
#include <string>

#include "providers/provider_base.h"

class IApeUnpacker;

class ApeDecoder final : public KoDecoderBase {
public:
    ApeDecoder();
    ~ApeDecoder() override;

    // KO_E_INVALID_ARG for a file the library cannot open, or whose format the program
    // cannot carry.
    KoResult Open(const std::wstring& path) override;
    KoSoundDataPtr Read(int32_t frames) override;
    KoResult SeekSample(int64_t frame) override;
    std::wstring GetShortName() override { return L"APE"; }
    int32_t GetCompressionKind() override { return kCompressionLossless; }

private:
    std::wstring BuildInfoText();
    // At the end of the decoder's blocks: where they are the file's, says a last frame the
    // header gives no length for, or a file that does not match its MD5 signature.
    void SayFileEnd();

    std::unique_ptr<IApeUnpacker> unpacker_;
    bool wholeFile_ = true;  // read from its start without a seek elsewhere
    bool endSaid_ = false;
};
