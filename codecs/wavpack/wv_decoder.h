// Reads WavPack files (with their correction file, when one lies beside them) through
// libwavpack's 64-bit stream reader into integer PCM of the file's own width (24-bit
// samples packed in 3 bytes) or normalised 32-bit float.
//
// Damage: blocks whose check sums fail come out as silence, counted with their place and
// length (GetDamage); a file that ends before its stated length fails the read, and one
// whose first block states a length no file of its size could hold is refused. A hybrid file
// written with a correction file that is not beside it is read lossy, and says so
// (GetDamage().notice).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "providers/binary_file.h"
#include "providers/provider_base.h"

struct WavpackContext;

class WvDecoder final : public KoDecoderBase {
public:
    WvDecoder();
    ~WvDecoder() override;

    // KO_E_INVALID_ARG for a file that cannot be read, is no WavPack file, has no known
    // length, or a format the program cannot carry.
    KoResult Open(const std::wstring& path) override;
    KoSoundDataPtr Read(int32_t frames) override;
    // KO_E_CODEC when the library cannot seek there; the decoder is unusable afterwards.
    KoResult SeekSample(int64_t frame) override;
    int32_t GetCompressionKind() override { return compressionKind_; }
    std::wstring GetShortName() override { return L"Wavpack"; }

    // A file the library reads from.
    struct Stream {
        KoBinaryFile file;
        uint64_t offset = 0;
    };

private:
    struct ContextCloser {
        void operator()(WavpackContext* context) const;
    };

    std::wstring BuildInfoText(int mode);
    // The length the first block header states; -1 when not known.
    int64_t StatedLength();
    // Whether the file was written with a correction file (its encoder's settings say so).
    bool MadeWithCorrectionFile();
    // The damaged block a read of `count` frames from `from` met (`samples`, `channels` to a
    // frame): its first sample and sample count (-1 when no block of the file ends there).
    std::pair<int64_t, int64_t> DamagedBlock(int64_t from, int64_t count, const int32_t* samples,
                                             size_t channels);

    // The streams outlive the context that reads them.
    Stream main_;
    Stream correction_;
    std::unique_ptr<WavpackContext, ContextCloser> context_;
    int32_t compressionKind_ = 0;
    int errors_ = 0;                                   // check sum errors reported so far
    bool broken_ = false;                              // a seek failed: the library's state is lost
    std::vector<std::pair<int64_t, int64_t>> blocks_;  // first sample and count, read when damage is met
    std::vector<int32_t> unpacked_;                    // the library's samples of the last read
};

std::shared_ptr<KoDecoderBase> NewWvDecoder();
