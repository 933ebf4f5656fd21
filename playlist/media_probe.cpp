/*
 * Holds the process-wide probe function behind a mutex. ProbeMediaFile copies the function under
 * the lock and calls the copy outside it, so a slow probe does not hold the lock, and a concurrent
 * SetMediaProbe does not replace the function during a call.
 */
#include "playlist/media_probe.h"

#include <mutex>

#include "providers/audio_header.h"

namespace {

std::mutex g_probeLock;
MediaProbeFunction g_probe;

}  // namespace

bool MediaProbeResult::HasVideo() const {
    for (const auto& stream : streams)
        if (stream.kind == kProbeStreamVideo) return true;
    return false;
}

void SetMediaProbe(MediaProbeFunction probe) {
    std::lock_guard<std::mutex> lock(g_probeLock);
    g_probe = std::move(probe);
}

bool ProbeMediaFile(const std::wstring& path, MediaProbeResult& out) {
    MediaProbeFunction probe;
    {
        std::lock_guard<std::mutex> lock(g_probeLock);
        probe = g_probe;
    }
    if (!probe) return false;
    out = MediaProbeResult{};
    return probe(path, out);
}

bool ProbeFindsVideo(const std::wstring& path, MediaProbeResult& out) {
    // `out` is cleared first, so it is also empty when the audio-header check skips the probe.
    out = MediaProbeResult{};
    if (RecogniseAudioHeaderOfFile(path) != AudioHeaderFormat::None) return false;
    return ProbeMediaFile(path, out) && out.HasVideo();
}
