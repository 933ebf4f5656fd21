#include "codecs/tta/tta_encoder.h"

TtaEncoder::TtaEncoder() : KoEncoderBaseExt("IKoEncoder") {}

TtaEncoder::~TtaEncoder() = default;

std::wstring TtaArgumentTemplate() {
    // -ignore_length: the header's length may be a placeholder when the source's length
    // is unknown; the stream is read to its end. -map_metadata -1 and +bitexact: ffmpeg
    // writes no tags of its own (its muxer would name itself in an APE tag "encoder");
    // the file's tags are the program's alone, written after the encoding.
    return L"-hide_banner -loglevel error -ignore_length 1 -f wav -i pipe:0 -map_metadata -1 -c:a tta "
           L"-fflags +bitexact -f tta -y file:%s";
}

KoResult TtaEncoder::GetCommandLine(std::wstring& program, std::wstring& arguments, bool& extensibleHeader) {
    program = kTtaEncoderProgram;
    arguments = TtaArgumentTemplate();
    extensibleHeader = true;
    return KO_OK;
}

std::vector<std::string> TtaEncoder::WriteFailureMarks() {
    return {"Error writing trailer", "Error closing file"};
}
