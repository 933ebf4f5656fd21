// Reads MPEG audio files (layers 1 to 3, MPEG 1, 2 and 2.5) through libmpg123 into
// 16-bit integer PCM. The whole stream is scanned at open so that the length is exact,
// and gapless decoding removes the encoder delay and padding that a LAME header
// declares, once: a file made from N frames decodes to N frames, and seeks are
// sample-accurate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/fs.h"
#include "providers/provider_base.h"
#include "providers/sample_queues.h"

struct mpg123_handle_struct;

class Mp3Decoder final : public KoDecoderBase {
public:
    Mp3Decoder();
    ~Mp3Decoder() override;

    // KO_E_INVALID_ARG for a file that cannot be read or holds no MPEG audio that
    // decodes to mono or stereo; KO_E_CODEC when the library gives no handle.
    KoResult Open(const std::wstring& path) override;
    // Hands out at most the frames left in the range. Damage the library searches
    // through, and frames of another format found inside it, are skipped and counted
    // (GetDamage); a decoding error clears the block's valid flag.
    KoSoundDataPtr Read(int32_t frames) override;
    // KO_E_CODEC when the library cannot seek there.
    KoResult SeekSample(int64_t frame) override;
    int32_t GetCompressionKind() override { return kCompressionLossy; }
    std::wstring GetShortName() override { return L"MP3"; }

private:
    // Called after each decoded frame, `decoded` frames into the file: notes bytes
    // skipped before it, and false for a frame whose samples do not belong to the stream.
    bool AcceptFrame(int64_t decoded);

    struct HandleCloser {
        void operator()(mpg123_handle_struct* handle) const;
    };
    using Handle = std::unique_ptr<mpg123_handle_struct, HandleCloser>;

    // Reads the file for the library in large pieces (it asks for a few bytes at a time).
    class FileReader;
    struct FileReaderDeleter {
        void operator()(FileReader* reader) const;
    };

    // The file and its reader outlive the handle that reads them.
    platform::UniqueFd file_;
    std::unique_ptr<FileReader, FileReaderDeleter> reader_;
    Handle handle_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t bufferBytes_ = 0;
    PcmByteQueue queue_;
    int64_t nextFrameOffset_ = -1;  // where the frame after the last decoded one should start
};
