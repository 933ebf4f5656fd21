// MP3 output through the external encoder lame. The encoder only describes the
// program and its arguments; the command-line encoder bridge runs it, feeding it a
// plain PCM WAVE stream on its standard input.
#pragma once

#include <string>

#include "providers/provider_base.h"

// The external encoder program.
inline constexpr wchar_t kMp3EncoderProgram[] = L"lame";

class Mp3Encoder final : public KoEncoderBaseExt {
public:
    // The arguments are fixed here from the record's settings and sample rate.
    explicit Mp3Encoder(const KoProviderFormat& record);
    ~Mp3Encoder() override;

    // "lame", the argument template, and the 44-byte header.
    KoResult GetCommandLine(std::wstring& program, std::wstring& arguments, bool& extensibleHeader) override;

private:
    std::wstring arguments_;
};
