// Speex packets that end early. A Speex stream packs a fixed number of frames into each
// packet (its header says how many); the encoders end the last packet of a stream after the
// frames it holds, with a terminator code in place of each frame it lacks (speexenc, FFmpeg's
// libspeex encoder). FFmpeg 5.1's own Speex decoder takes such a packet for damage and gives
// none of its audio. In place of each terminator code, of the same five bits, goes a frame
// that carries nothing (a narrowband frame of submode 0, whose higher bands are absent): the
// decoder then decodes the frames the packet holds, and after them the empty ones, which lie
// past the stream's last granule position.
#pragma once

#include <cstddef>
#include <cstdint>

// What Speex's header packet says (kSpeexHeaderBytes, SpeexHeaderMode, ...).
#include "providers/ogg_codec_headers.h"

// The number of frames `packet` holds before terminator codes for the rest of the
// `framesPerPacket` frames (at least one, then those codes and the terminator's fill to the
// byte's end): each such code becomes an empty frame, in place. 0, and the packet unchanged,
// for a packet of all its frames or one that is not of this form (damaged data is left for
// the decoder to find).
int FillSpeexTerminators(uint8_t* packet, size_t bytes, int mode, int framesPerPacket);
// The frames `packet` holds, its terminator codes left as they are: `framesPerPacket` for
// one of all its frames, or not of this form.
int SpeexFramesHeld(const uint8_t* packet, size_t bytes, int mode, int framesPerPacket);
