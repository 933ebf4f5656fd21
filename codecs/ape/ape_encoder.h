// Encodes into a Monkey's Audio file in the process, at one of the five levels. The file
// is made at Open; the first block starts it again sized for the frames to come once they
// are known, so its seek table fits the track instead of the largest file possible. A file
// that cannot be made or written is told with the system's reason (a full disk, a read-only
// folder).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ape/ape_stream.h"
#include "providers/provider_base.h"

class IApePacker;

class ApeEncoder final : public KoEncoderBaseInt {
public:
    explicit ApeEncoder(int32_t level);
    ~ApeEncoder() override;

    // KO_E_CODEC without a packer; KO_E_INVALID_ARG when the file cannot be begun.
    KoResult Open(const std::wstring& path) override;
    KoSoundDataPtr Read(int32_t frames) override;
    std::wstring GetFailureText() override;

private:
    // Makes the file afresh and begins it for at most `maxAudioBytes` of PCM (-1: unknown).
    ApeError Begin(int64_t maxAudioBytes);
    // The account of a failure of the library: the file's own reason when the system gave
    // one, else the library's error number.
    std::wstring Account(const std::wstring& what, ApeError e) const;

    int32_t level_;
    std::wstring path_;
    ApeFileStream file_;  // the packer writes through it, and goes before it
    std::unique_ptr<IApePacker> packer_;
    bool started_ = false;  // the first block has arrived
    std::wstring failure_;
};
