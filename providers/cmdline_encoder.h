// The bridge to external encoder programs (lame, flac, oggenc...). A provider of such
// a format only describes the program (KoEncoderBaseExt); the provider manager puts a
// KoCmdlineEncoder in its place, which starts the program with the output folder as
// its working folder and a pipe as its standard input, writes a WAVE header and then
// the PCM data into the pipe as the conversion pulls audio through it, and at the end
// checks the program's exit status. To the rest of the program it is an ordinary
// in-process encoder.
//
// The program gets an argument vector, never a shell command line: the argument
// template is split at blanks and "%s" in a piece becomes the output file's name.
// A name that the locale of the child cannot carry is replaced by an ASCII temporary
// name in the private temporary folder ("kocle..."), moved onto the output path when
// the program succeeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"
#include "providers/provider_base.h"

// The program's arguments after its own name: the template split at blanks (empty
// pieces dropped), every "%s" inside a piece replaced by `fileName` (text inserted is
// not searched again).
std::vector<std::wstring> BuildEncoderArguments(const std::wstring& argumentTemplate,
                                                const std::wstring& fileName);

class KoCmdlineEncoder : public KoEncoderBaseInt {
public:
    // `extensibleHeader`: the program gets the 68-byte WAVE header, else the 44-byte one.
    KoCmdlineEncoder(std::wstring programPath, std::wstring argumentTemplate, bool extensibleHeader);
    ~KoCmdlineEncoder() override;

    // Starts the program. KO_E_INVALID_ARG for an output format whose valid bits are
    // not whole bytes, a program path that names no file, a template without "%s" or a
    // command line of 260 characters or more; KO_E_IO when the program cannot start.
    KoResult Open(const std::wstring& path) override;
    // Pulls a block and writes it into the pipe (the header before the first data).
    // The end block pads an odd byte count, waits until the program has read
    // everything, and closes; any failure clears the block's valid flag.
    KoSoundDataPtr Read(int32_t frames) override;
    // Closes the pipe, gives the program 3000 ms to end (then kills it) and moves a
    // temporary output into place. KO_OK only for a program that exited with 0.
    KoResult Close();

    // The path the program writes: the output path, or the temporary "kocle" file.
    std::wstring GetProgramOutputPath() const;

private:
    bool WritePipe(const uint8_t* bytes, size_t count);
    bool WriteHeader();

    bool open_ = false;
    bool headerPending_ = false;
    const bool extensibleHeader_;
    const std::wstring programPath_;
    const std::wstring argumentTemplate_;
    std::wstring outputPath_;
    std::wstring tempPath_;
    platform::Process process_;
    uint64_t bytesWritten_ = 0;
};
