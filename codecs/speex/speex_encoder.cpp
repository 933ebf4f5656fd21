/*
 * Gives the command-line bridge the program speexenc and an argument template built once from the
 * settings and the input format, with no extensible header.
 */
#include "codecs/speex/speex_encoder.h"

SpeexEncoder::SpeexEncoder(const SpeexSettings& settings, const WAVEFORMATEXTENSIBLE& format)
    : KoEncoderBaseExt("IKoEncoder"), arguments_(SpeexArgumentTemplate(settings, format)) {}

SpeexEncoder::~SpeexEncoder() = default;

KoResult SpeexEncoder::GetCommandLine(std::wstring& program, std::wstring& arguments, bool& extensibleHeader) {
    program = L"speexenc";
    arguments = arguments_;
    extensibleHeader = false;
    return KO_OK;
}
