// What the playlists need of the media probe: a file's container duration and its
// streams. The probe itself is built on FFmpeg with the codec providers, which
// install it at start-up; until then every probe fails and files go to the decoders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct MediaProbeStream {
    int32_t kind = 0;        // 1 video, 2 audio
    int64_t durationUs = 0;  // 0 when not given
};

struct MediaProbeResult {
    int64_t durationUs = 0;  // the container's, 0 when not given
    std::vector<MediaProbeStream> streams;

    bool HasVideo() const;
};

inline constexpr int32_t kProbeStreamVideo = 1;
inline constexpr int32_t kProbeStreamAudio = 2;

using MediaProbeFunction = std::function<bool(const std::wstring& path, MediaProbeResult& out)>;

// Installs (or, with an empty function, removes) the process-wide probe.
void SetMediaProbe(MediaProbeFunction probe);
// False when no probe is installed or the file cannot be probed.
bool ProbeMediaFile(const std::wstring& path, MediaProbeResult& out);
// Whether the probe finds a video stream in the file. A file whose header shows an
// audio format of the program's own providers holds none and is not probed (then
// `out` stays empty).
bool ProbeFindsVideo(const std::wstring& path, MediaProbeResult& out);
