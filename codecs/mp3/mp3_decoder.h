// Reads MPEG audio files (layers 1 to 3, MPEG 1, 2 and 2.5) into 16-bit integer PCM, each
// stream of the file through an Mp3Stream (mp3_stream.h: libmpg123, gapless, exact lengths,
// sample-accurate seeks, damage skipped and counted).
//
// A file may hold several streams one after another: files joined end to end (an audiobook's
// chapters, a mix), each with its own Info frame and tags. Each such part is read as the file
// it was: trimmed by its own delay and padding, its tags and Info frame passed over as what
// they are, and brought to the format of the first part (its rate and channel count) by the
// program's format conversion where it differs. The track is every part, one after another;
// a part whose last frame the next part's start cuts short ends in silence, said as damage,
// so that the parts after it keep their places.
//
// Opening reads the whole file (its frame headers, to find the parts, the exact length and
// any damage), unless the first Info frame vouches for its stream to the file's end
// (mp3_stream.h); the parts found are kept while the file is unchanged, for the next open. A
// list entry needs only what the headers state (OpenStated): the Info frame of each part, or a
// part's first frames and its size; such a decoder looks at the whole file when it is first read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/mp3/mp3_window.h"
#include "platform/fs.h"
#include "providers/joined_parts.h"
#include "providers/provider_base.h"

class Mp3Stream;

class Mp3Decoder final : public KoDecoderBase, private JoinedParts::Source {
public:
    Mp3Decoder();
    ~Mp3Decoder() override;

    // KO_E_INVALID_ARG for a file that cannot be read or holds no MPEG audio that
    // decodes to mono or stereo; KO_E_CODEC when the library gives no handle.
    KoResult Open(const std::wstring& path) override;
    // Opens as Open does, from what the file's headers state: its length is the one the
    // Info frames state, or that its size and first frames make.
    KoResult OpenStated(const std::wstring& path);
    KoSoundDataPtr Read(int32_t frames) override;
    // KO_E_CODEC when the stream cannot seek there.
    KoResult SeekSample(int64_t frame) override;
    int32_t GetCompressionKind() override { return kCompressionLossy; }
    std::wstring GetShortName() override { return L"MP3"; }
    // Every part's.
    KoDecodeDamage GetDamage() override;

private:
    struct Part : JoinedPart {
        Mp3Window window;
        WAVEFORMATEXTENSIBLE format{};  // the stream's own
        KoDecodeDamage damage;          // what it met while it was read before
    };

    KoResult OpenFile(const std::wstring& path, bool stated);
    // The parts found in the whole file, or as the headers state them.
    KoResult OpenParts(bool stated);
    // The streams in `windows` as parts: each opened (`stated`: the first from what its headers
    // state, the others without the library); bytes that are no stream of their own go to the
    // stream before or after them. The first part's stream goes to `first`.
    static KoResult OpenWindows(std::vector<Mp3Window>& windows, bool stated, std::vector<Part>& parts,
                                std::shared_ptr<Mp3Stream>& first);
    // A part after the first of a file opened from its headers: what its headers state, read
    // without the library.
    static Part StatedPart(const Mp3Window& window);
    // The window `index`, which holds no stream of its own, joined to the one before or after
    // it: the index of the window that took it, which is opened anew.
    static size_t JoinToNeighbour(std::vector<Mp3Window>& windows, size_t index);
    // The track in the first part's format, each part's length at its rate and its place.
    void PlaceParts();
    // What the first part's stream tells of the file, its bit rate over every part.
    void DescribeFile(Mp3Stream& first);
    // Looks at the whole file, where it was opened from its headers; false when that fails.
    bool Prepare();

    // The parts, each read by an Mp3Stream of its own, opened where reading enters it and let go
    // where it leaves; each hands out the length it was opened with.
    size_t PartCount() const override { return parts_.size(); }
    JoinedPart& PartInTrack(size_t index) override { return parts_[index]; }
    std::shared_ptr<KoEffectBase> StartPart(const JoinedParts::Start& start, std::wstring& why) override;
    void LeavePart(size_t index) override;
    std::wstring PartFailure(size_t index, bool conversion) override;

    platform::UniqueFd file_;
    struct stat st_ {};
    bool stated_ = false;  // the parts are as the headers state them
    std::vector<Part> parts_;
    std::shared_ptr<Mp3Stream> stream_;  // the current part's
    JoinedParts joined_{*this, JoinedParts::Lengths::kHeld};
};
