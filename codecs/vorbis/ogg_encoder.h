// Ogg Vorbis output through the external encoder oggenc. The encoder only describes
// the program and its arguments; the command-line encoder bridge runs it, feeding it
// an extensible WAVE stream of 32-bit float samples on its standard input.
#pragma once

#include <string>

#include "providers/provider_base.h"

class OggEncoder final : public KoEncoderBaseExt {
public:
    // The arguments are fixed here from the record's quality (7 when it holds none).
    explicit OggEncoder(const KoProviderFormat& record);
    ~OggEncoder() override;

    // "oggenc", the argument template, and the 68-byte extensible header.
    KoResult GetCommandLine(std::wstring& program, std::wstring& arguments, bool& extensibleHeader) override;

private:
    std::wstring arguments_;
};
