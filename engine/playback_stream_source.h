// The source of stream items (playlist items of type 512, named by their address
// rather than a file path). The program registers no implementation, so every lookup
// gives the null object, which opens nothing: stream items can be listed but are
// neither played nor converted.
#pragma once

#include <memory>
#include <string>

#include "core/interface_ref.h"
#include "providers/provider_base.h"

KO_DECLARE_SERVICE(IKoPlaybackStreamSource, "KoPlaybackStreamSource", KoPlaybackStreamSourceEmpty)

class IKoPlaybackStreamSource {
public:
    // A decoder for the stream of that name, or none.
    virtual KoDecoderPtr OpenStream(const std::wstring& name) = 0;
    virtual ~IKoPlaybackStreamSource() = default;
};

class KoPlaybackStreamSourceEmpty : public IKoPlaybackStreamSource {
public:
    KoDecoderPtr OpenStream(const std::wstring&) override { return {}; }
};
