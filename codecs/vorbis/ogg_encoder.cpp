/*
 * Fixes oggenc's arguments once, at construction, from the record's quality (the default when it
 * does not parse); GetCommandLine hands out the same program and arguments on every call.
 */
#include "codecs/vorbis/ogg_encoder.h"

#include "codecs/vorbis/ogg_settings.h"

OggEncoder::OggEncoder(const KoProviderFormat& record) : KoEncoderBaseExt("OggEncoder") {
    float quality = kOggDefaultQuality;
    ParseOggQuality(record.settings, quality);
    arguments_ = OggArgumentTemplate(quality);
}

OggEncoder::~OggEncoder() = default;

KoResult OggEncoder::GetCommandLine(std::wstring& program, std::wstring& arguments, bool& extensibleHeader) {
    program = L"oggenc";
    arguments = arguments_;
    extensibleHeader = true;
    return KO_OK;
}
