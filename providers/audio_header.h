// Recognises, from a file's first bytes, the audio formats that the program's own
// providers read: WAV, FLAC, MPEG audio, Ogg Vorbis, Ogg Speex, FLAC in Ogg, Monkey's
// Audio, WavPack, TTA, Musepack and WMA audio, and Ogg Opus (which it reads through
// FFmpeg). Such a file holds no moving picture (a
// cover picture is a tag, not a stream), so nothing needs to look further into it for
// one. Containers that may carry video are recognised only when their header shows
// every stream: an Ogg file only when each of its first pages starts a stream of one
// of those codecs, an ASF file only when each stream it declares is WMA audio.
// Anything else (a damaged or unusual header among them) is not recognised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

enum class AudioHeaderFormat {
    None,
    Wave,
    Flac,
    Mpeg,
    OggVorbis,
    OggSpeex,
    OggFlac,
    Ape,
    WavPack,
    Tta,
    Musepack,
    WmaAudio,
    OggOpus,
};

// Copies up to `count` bytes from `offset` of the source into `buffer` and returns how
// many it copied (fewer at the end of the source, 0 on failure).
using AudioHeaderReader = std::function<size_t(uint64_t offset, uint8_t* buffer, size_t count)>;

// At most this many bytes are read from a source, an ID3v2 tag in front skipped.
inline constexpr size_t kAudioHeaderWindow = 64 * 1024;

// One MPEG audio frame header (layers I to III of MPEG-1, MPEG-2 and MPEG-2.5), read from
// its first four bytes. The MP3 reader walks a stream's frames with it as well.
struct MpegFrameHeader {
    uint32_t length = 0;   // bytes, the padding byte (or word) included
    uint32_t samples = 0;  // per channel
    uint32_t rate = 0;     // Hz
    uint32_t bitrate = 0;  // bit/s
    int version = 0;       // as in the header: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer = 0;         // 1, 2 or 3
    bool mono = false;
    uint32_t key = 0;  // the sync, version, layer and rate bits, which every frame of a stream shares
};

// False for bytes that are no frame header, and for a free-format frame (bit rate index
// 0), whose length is not in its header.
bool ParseMpegFrameHeader(const uint8_t* p, MpegFrameHeader& frame);

AudioHeaderFormat RecogniseAudioHeader(const AudioHeaderReader& read);
AudioHeaderFormat RecogniseAudioHeader(const uint8_t* data, size_t size);
// None as well for a path that is no readable regular file.
AudioHeaderFormat RecogniseAudioHeaderOfFile(const std::wstring& path);
