// FLAC output through the external encoder flac. The encoder only describes the
// program and its arguments; the command-line encoder bridge runs it, feeding it an
// extensible WAVE stream on its standard input.
#pragma once

#include <string>

#include "providers/provider_base.h"

class FlacEncoder final : public KoEncoderBaseExt {
public:
    // The arguments are fixed here from the record's level (5 when it holds none).
    explicit FlacEncoder(const KoProviderFormat& record);
    ~FlacEncoder() override;

    // "flac", the argument template, and the 68-byte extensible header.
    KoResult GetCommandLine(std::wstring& program, std::wstring& arguments, bool& extensibleHeader) override;

private:
    std::wstring arguments_;
};
