/*
 * Fixes lame's arguments once, from the record's parsed settings and sample rate; GetCommandLine
 * only hands them back with the program name and a plain, non-extensible WAVE header.
 */
#include "codecs/mp3/mp3_encoder.h"

#include "codecs/mp3/mp3_settings.h"

Mp3Encoder::Mp3Encoder(const KoProviderFormat& record) {
    Mp3Settings settings;
    ParseMp3Settings(record.settings, settings);
    arguments_ = Mp3ArgumentTemplate(settings, record.format.samplesPerSec);
}

Mp3Encoder::~Mp3Encoder() = default;

KoResult Mp3Encoder::GetCommandLine(std::wstring& program, std::wstring& arguments, bool& extensibleHeader) {
    program = kMp3EncoderProgram;
    arguments = arguments_;
    extensibleHeader = false;
    return KO_OK;
}
