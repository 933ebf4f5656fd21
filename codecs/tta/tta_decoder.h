// Reads True Audio files through the program's own TTA library (tta_library.h) into
// integer PCM of the file's own width (24-bit samples packed in 3 bytes). Seeks are
// exact to the sample when the file's seek table is valid.
//
// Damage: a frame whose check fails comes out as silence and is counted (GetDamage);
// a file cut short, or a damaged frame in a file without a valid seek table (nothing to
// go on from), fails the read. A password-protected file opens, with a note in its
// information, but cannot be decoded: its first read fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "codecs/tta/tta_library.h"
#include "providers/binary_file.h"
#include "providers/provider_base.h"

class TtaDecoder final : public KoDecoderBase {
public:
    TtaDecoder();
    ~TtaDecoder() override;

    // KO_E_INVALID_ARG for a file that cannot be read, holds no TTA1 stream, or has a
    // format the program cannot carry (a rate outside 6000 to 192000 Hz).
    KoResult Open(const std::wstring& path) override;
    KoSoundDataPtr Read(int32_t frames) override;
    // KO_E_NOT_SUPPORTED without a valid seek table; KO_E_CODEC when the file cannot be
    // positioned there.
    KoResult SeekSample(int64_t frame) override;
    bool CanSeek() override;
    int32_t GetCompressionKind() override { return kCompressionLossless; }
    std::wstring GetShortName() override { return L"TTA"; }

    // What the library reads from.
    struct Source {
        KoBinaryFile file;
        uint64_t offset = 0;
    };

private:
    Source source_;
    tta::TtaIoCallbacks io_;
    std::unique_ptr<tta::tta_decoder> library_;
    bool password_ = false;
};

std::shared_ptr<KoDecoderBase> NewTtaDecoder();
