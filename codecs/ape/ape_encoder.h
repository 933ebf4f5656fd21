// Encodes into a Monkey's Audio file in the process, at one of the five levels. The file
// is made at Open; the first block starts it again sized for the frames to come once they
// are known, so its seek table fits the track instead of the largest file possible.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
    int32_t level_;
    std::wstring path_;
    std::unique_ptr<IApePacker> packer_;
    bool started_ = false;  // the first block has arrived
    std::wstring failure_;
};
