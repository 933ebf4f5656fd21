// The length of an MPEG audio stream as its headers state it, for a list entry: read from a
// few places of the file, never from a walk over all of it.
#pragma once

#include <cstdint>

#include "codecs/mp3/mp3_info_frame.h"
#include "codecs/mp3/mp3_window.h"

// The decoder delay of Layer III, which a LAME header's padding covers at the stream's end.
inline constexpr int64_t kMp3DecoderDelay = 529;

// The samples of the stream in `window` as its headers state them, at the rate of its first
// frame: its Info frame's count less the delay and the padding. Without a count, or with one
// whose Info frame is damaged (believed only where its check sum alone fails and the frames
// bear the count out), the frames its audio bytes hold (those between the tags at either end)
// as the frames that begin at a few dozen places tell, or all of them counted in a short stream;
// where the frames change their rate part way, each stretch at its own. -1 when not even that
// is known.
int64_t StatedMp3Samples(const Mp3Window& window, const Mp3InfoFrame& header);
