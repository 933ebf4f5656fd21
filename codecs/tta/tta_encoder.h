// TTA output. Debian has no TTA encoder program of its own, so the command-line encoder
// bridge runs ffmpeg's TTA encoder, which reads the extensible WAVE stream from its
// standard input and writes the file named with ffmpeg's "file:" prefix (so that a name
// such as "tcp:host.tta" stays a file name).
#pragma once

#include <string>
#include <vector>

#include "providers/provider_base.h"

// The external encoder program.
inline constexpr wchar_t kTtaEncoderProgram[] = L"ffmpeg";

class TtaEncoder final : public KoEncoderBaseExt {
public:
    TtaEncoder();
    ~TtaEncoder() override;

    // "ffmpeg", the argument template and the 68-byte extensible header.
    KoResult GetCommandLine(std::wstring& program, std::wstring& arguments, bool& extensibleHeader) override;
    // ffmpeg's TTA muxer writes the whole file at the end, and ffmpeg ends with 0 when that
    // write fails (a full disk): only its error output tells.
    std::vector<std::string> WriteFailureMarks() override;
};

// ffmpeg's arguments, "%s" where the output name goes.
std::wstring TtaArgumentTemplate();
