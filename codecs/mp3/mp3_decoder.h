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
// any damage). A list entry needs only what the headers state (OpenStated): the Info frame of
// each part, or a part's first frames and its size; such a decoder looks at the whole file
// when it is first read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/mp3/mp3_window.h"
#include "platform/fs.h"
#include "providers/provider_base.h"

class Mp3Stream;

class Mp3Decoder final : public KoDecoderBase {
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
    struct Part {
        Mp3Window window;
        WAVEFORMATEXTENSIBLE format{};  // the stream's own
        int64_t start = 0;              // frames of the output before it
        int64_t frames = 0;             // frames of the output it gives; -1 not known
        KoDecodeDamage damage;          // what it met while it was read before
    };

    KoResult OpenFile(const std::wstring& path, bool stated);
    // The parts found in the whole file, or as the headers state them.
    KoResult OpenParts(bool stated);
    // Looks at the whole file, where it was opened from its headers; false when that fails.
    bool Prepare();
    // Makes part `index` the one read, from its start (past the last: the end); false when
    // its stream cannot be read, with why in `failure_`.
    bool EnterPart(size_t index);
    // Where part `index` begins and how long the file is, in the frames of its own rate.
    int64_t InPartFrames(size_t index, int64_t frames) const;
    bool Converted(size_t index) const;

    platform::UniqueFd file_;
    struct stat st_ {};
    bool stated_ = false;  // the parts are as the headers state them
    std::vector<Part> parts_;
    size_t current_ = 0;
    std::shared_ptr<Mp3Stream> stream_;
    std::shared_ptr<KoEffectBase> source_;  // the stream, or its conversion to the output format
    int64_t partRead_ = 0;                  // frames of the output handed out of the current part
    int64_t dropFrames_ = 0;                // of a converted part, frames before the one sought
    std::wstring failure_;
};
