// Reads WavPack files (with their correction file, when one lies beside them) through
// libwavpack's 64-bit stream reader into integer PCM of the file's own width (24-bit
// samples packed in 3 bytes, 32-bit ones in 4) or normalised 32-bit float.
//
// Damage: blocks whose check sums fail come out as silence, counted with their place and
// length (GetDamage), the file's first and last blocks too; a file that ends before its stated
// length fails the read, and one whose first block states a length no file of its size could
// hold is refused. A block of the correction file that fails its check leaves that block lossy,
// and is counted as such. A hybrid file written with a correction file that is not beside it, or
// that the library cannot read with it, is read lossy, and says so (GetDamage().notice).
//
// Files joined end to end (cat a.wv b.wv) play whole: each part, found where the blocks' sample
// numbers start again, is read as the file it was by a decoder of its own over its bytes (and
// its part of a correction file joined alike), one after the other; a part of another rate or
// channel count goes through the program's conversion to the first part's format, and its
// length counts at that rate. Seeks land on the sample in every part.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "providers/binary_file.h"
#include "providers/joined_parts.h"
#include "providers/provider_base.h"

struct WavpackContext;

class WvDecoder final : public KoDecoderBase, private JoinedParts::Source {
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

    // A file the library reads from: its bytes from `base` to `end` (-1: to the file's end),
    // a part of a joined file or the whole; offsets count from `base`.
    struct Stream {
        KoBinaryFile file;
        uint64_t offset = 0;
        uint64_t base = 0;
        int64_t end = -1;

        int64_t Size() const;
        int64_t ReadAt(uint64_t at, void* to, size_t count) const;
        bool ReadExactAt(uint64_t at, void* to, size_t count) const;
    };

private:
    struct ContextCloser {
        void operator()(WavpackContext* context) const;
    };

    // Opens the library's reading of main_ (and correction_, when `correction`), set up by Open.
    KoResult OpenStreams(const std::wstring& path, bool correction);
    // Opens each part of a joined file (starting at `starts`, the first at 0) as a decoder of
    // its own.
    KoResult OpenParts(const std::wstring& path, const std::vector<uint64_t>& starts);
    // Read of a joined file, after the base Read gave `base`.
    KoSoundDataPtr ReadParts(KoSoundDataPtr base, int32_t frames);
    // A frame of this decoder's stream as a time in the track.
    std::wstring Place(int64_t frame) { return TimeText(frame + placeOffset_); }

    std::wstring BuildInfoText(int mode);
    // The length the first block header states; -1 when not known.
    int64_t StatedLength();
    // Whether the file was written with a correction file (its encoder's settings say so).
    bool MadeWithCorrectionFile();
    // A block of the file as its header gives it.
    struct Block {
        int64_t first = 0, count = 0;  // samples
        int64_t offset = 0;            // of its first header in the file
        bool whole = true;             // every block of its samples lies whole in the file
    };
    // Reads every block header of the file into blocks_, once.
    void ScanBlocks();
    // The damaged block a read of `count` frames from `from` met (`samples`, `channels` to a
    // frame): the block (-1 samples when no block of the file ends there), and whether it came
    // out muted.
    std::pair<Block, bool> DamagedBlock(int64_t from, int64_t count, const int32_t* samples, size_t channels);
    // Whether the block at `offset` passes its own check (a correction block failed, not it).
    bool BlockVerifies(int64_t offset);
    // Whether the correction file holds the blocks of `block`, each passing its check.
    bool CorrectionVerifies(const Block& block);
    // Says, once, that the correction of `block` is damaged; false when it was said before.
    bool SayCorrectionBlock(const Block& block);
    // Says each block of the frames from `from` (`count` of them) whose correction is damaged;
    // whether there was one not said before.
    bool SayDamagedCorrectionBlocks(int64_t from, int64_t count);
    // Opens the library's reading of the file afresh, at its start.
    bool Reopen();
    // Whether the file holds whole blocks from `at` to the stated length: the library, which
    // passes over a damaged last block, ended there at damage, not at the file's end.
    bool HoldsBlocksFrom(int64_t at);
    // Whether the blocks from `at` to the stated length are whole and all fail their check.
    bool DamagedFrom(int64_t at);
    // The frames from `at` on are silence in place of the damaged blocks there, each counted.
    void SilenceFrom(int64_t at);

    // The streams outlive the context that reads them.
    Stream main_;
    Stream correction_;
    std::unique_ptr<WavpackContext, ContextCloser> context_;
    int32_t compressionKind_ = 0;
    int errors_ = 0;                 // check sum errors reported so far
    bool broken_ = false;            // a seek failed: the library's state is lost
    bool withCorrection_ = false;    // a correction file is read with the file
    // The library met damage of the correction file before a read (the open's first block).
    bool recheckCorrection_ = false;
    // The correction file's blocks with samples (first sample, offset), read when damage is met;
    // and the first samples of the blocks whose damaged correction was said.
    std::vector<std::pair<int64_t, int64_t>> correctionBlocks_;
    std::vector<int64_t> correctionSaid_;
    std::vector<Block> blocks_;      // read when damage is met
    std::vector<int32_t> unpacked_;  // the library's samples of the last read
    // Damaged blocks at the file's edges, silent in the output: the library begins with the
    // first block that passes its check, and its samples count from there (the frames before
    // it); it ends before a damaged last block (the frame from which on the file's blocks are
    // silent, -1 none).
    int64_t leading_ = 0;
    int64_t silentFrom_ = -1;
    bool leadingNoted_ = false;

    // A joined file: its parts, each with its first frame in the track and its length at the
    // track's rate.
    struct Part : JoinedPart {
        // Its bytes in the file and in the correction file (when `corrected`).
        uint64_t base = 0, correctionBase = 0;
        int64_t end = -1, correctionEnd = -1;
        bool corrected = false;
        // Open while the part is read (and the first one from the start): a file of many parts
        // holds no more than that open.
        std::shared_ptr<WvDecoder> reader;
        KoDecodeDamage told;  // of the reader's damage, what the track has said
    };
    // A new decoder of the part; empty when it cannot be opened.
    std::shared_ptr<WvDecoder> OpenPart(const Part& part);
    // Takes the part that `reader` opened into the track, after those taken; false, said, when
    // no conversion takes it to the track's format, which ends the track there.
    bool AddPart(Part part, const std::shared_ptr<WvDecoder>& reader);

    // The parts of a joined file, each read by a decoder of its own, opened where reading
    // starts in it, sought to the sample, and closed where reading leaves it.
    size_t PartCount() const override { return parts_.size(); }
    JoinedPart& PartInTrack(size_t index) override { return parts_[index]; }
    std::shared_ptr<KoEffectBase> StartPart(const JoinedParts::Start& start, std::wstring& why) override;
    void LeavePart(size_t index) override;
    // Tells what the part has noted since it was last looked at.
    void TellPartDamage(size_t index) override;
    std::wstring PartFailure(size_t index, bool conversion) override;

    std::vector<Part> parts_;
    std::wstring path_;  // of a joined file
    JoinedParts joined_{*this};
    // A part's frames before its own start, at its own rate, for the times its notes name.
    int64_t placeOffset_ = 0;
};

std::shared_ptr<KoDecoderBase> NewWvDecoder();
