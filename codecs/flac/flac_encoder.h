// FLAC output through the external encoder flac. The encoder only describes the
// program and its arguments; the command-line encoder bridge runs it, feeding it an
// extensible WAVE stream on its standard input.
#pragma once

#include <string>

#include "providers/provider_base.h"

class FlacEncoder final : public KoEncoderBaseExt {
public:
    // The arguments are fixed here from the record's level (5 when it holds none).
    explicit FlacEncoder(const KoProviderFormat& record);
    ~FlacEncoder() override;

    // "flac", the argument template, and the 68-byte extensible header.
    KoResult GetCommandLine(std::wstring& program, std::wstring& arguments, bool& extensibleHeader) override;
    // flac keeps the mask of every extensible header it reads as a
    // WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment, which taggers show. Channels in the layout that
    // flac, FFmpeg and this program all read a stream without the comment in go with the plain
    // header. Five and six channels keep it: flac and FFmpeg take side speakers for them, this
    // program back ones (ChannelMaskFor).
    std::vector<uint32_t> PlainHeaderMasks() override { return {0x1, 0x3, 0x7, 0x33, 0, 0, 0x70F, 0x63F}; }

private:
    std::wstring arguments_;
};
