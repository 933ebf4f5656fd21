/*
 * Fixes the wavpack argument template from the record's settings at construction; GetCommandLine
 * hands back that template, the program name and the extensible-header flag.
 */
#include "codecs/wavpack/wv_encoder.h"

#include "codecs/wavpack/wv_settings.h"

WvEncoder::WvEncoder(const KoProviderFormat& record) : KoEncoderBaseExt("IKoEncoder") {
    WvSettings settings;
    ParseWvSettings(record.settings, settings);
    arguments_ = WvArgumentTemplate(settings);
}

WvEncoder::~WvEncoder() = default;

KoResult WvEncoder::GetCommandLine(std::wstring& program, std::wstring& arguments, bool& extensibleHeader) {
    program = L"wavpack";
    arguments = arguments_;
    extensibleHeader = true;
    return KO_OK;
}
