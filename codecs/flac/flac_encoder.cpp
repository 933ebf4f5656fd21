/*
 * Turns a record's compression level into flac's argument string once, at construction;
 * GetCommandLine then hands out the program name, that string and the extensible-header flag.
 */
#include "codecs/flac/flac_encoder.h"

#include "codecs/flac/flac_settings.h"

FlacEncoder::FlacEncoder(const KoProviderFormat& record) : KoEncoderBaseExt("FlacEncoder") {
    int32_t level = kFlacDefaultLevel;
    // The parse result is not checked here; CreateEncoder only builds this encoder after
    // ParseFlacLevel has accepted the record's settings.
    ParseFlacLevel(record.settings, level);
    arguments_ = FlacArgumentTemplate(level);
}

FlacEncoder::~FlacEncoder() = default;

KoResult FlacEncoder::GetCommandLine(std::wstring& program, std::wstring& arguments, bool& extensibleHeader) {
    program = L"flac";
    arguments = arguments_;
    extensibleHeader = true;
    return KO_OK;
}
