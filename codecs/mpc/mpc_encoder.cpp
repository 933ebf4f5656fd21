/*
 * Hands the command-line bridge the program mpcenc and an argument template built once from the
 * quality, asking for the plain, non-extensible WAVE header.
 */
#include "codecs/mpc/mpc_encoder.h"

#include "codecs/mpc/mpc_settings.h"

MpcEncoder::MpcEncoder(float quality)
    : KoEncoderBaseExt("IKoEncoder"), arguments_(MpcArgumentTemplate(quality)) {}

MpcEncoder::~MpcEncoder() = default;

KoResult MpcEncoder::GetCommandLine(std::wstring& program, std::wstring& arguments, bool& extensibleHeader) {
    program = kMpcEncoderProgram;
    arguments = arguments_;
    extensibleHeader = false;
    return KO_OK;
}
