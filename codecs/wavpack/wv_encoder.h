// WavPack output through the external encoder wavpack. The encoder only describes the
// program and its arguments; the command-line encoder bridge runs it, feeding it an
// extensible WAVE stream on its standard input.
#pragma once

#include <string>

#include "providers/provider_base.h"

class WvEncoder final : public KoEncoderBaseExt {
public:
    // The arguments are fixed here from the record's settings (the default when it
    // holds none).
    explicit WvEncoder(const KoProviderFormat& record);
    ~WvEncoder() override;

    // "wavpack", the argument template, and the 68-byte extensible header.
    KoResult GetCommandLine(std::wstring& program, std::wstring& arguments, bool& extensibleHeader) override;

private:
    std::wstring arguments_;
};
