// Speex output through speexenc, run by the command-line encoder bridge. speexenc gets
// headerless samples, their rate, width and channels in its arguments.
#pragma once

#include <string>

#include "codecs/speex/speex_settings.h"
#include "providers/provider_base.h"

class SpeexEncoder final : public KoEncoderBaseExt {
public:
    SpeexEncoder(const SpeexSettings& settings, const WAVEFORMATEXTENSIBLE& format);
    ~SpeexEncoder() override;

    KoResult GetCommandLine(std::wstring& program, std::wstring& arguments, bool& extensibleHeader) override;
    bool SendsWaveHeader() override { return false; }
    // speexenc reads its first 12 bytes to look for a header and fails on fewer.
    size_t LeastInputBytes() override { return 12; }

private:
    std::wstring arguments_;
};
