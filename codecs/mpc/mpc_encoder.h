// Musepack output through the external encoder mpcenc. The encoder only describes the
// program and its arguments; the command-line encoder bridge runs it, feeding it a
// plain WAVE stream on its standard input.
#pragma once

#include <string>

#include "providers/provider_base.h"

// The external encoder program.
inline constexpr wchar_t kMpcEncoderProgram[] = L"mpcenc";

class MpcEncoder final : public KoEncoderBaseExt {
public:
    explicit MpcEncoder(float quality);
    ~MpcEncoder() override;

    // "mpcenc", the argument template, and the 44-byte plain header.
    KoResult GetCommandLine(std::wstring& program, std::wstring& arguments, bool& extensibleHeader) override;

private:
    std::wstring arguments_;
};
