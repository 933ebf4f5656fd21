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

// The size of Speex's header packet, and what it says.
inline constexpr size_t kSpeexHeaderBytes = 80;
// 0 narrowband, 1 wideband, 2 ultra-wideband.
int SpeexHeaderMode(const uint8_t* header);
int SpeexHeaderFramesPerPacket(const uint8_t* header);
// Samples of one frame.
int SpeexHeaderFrameSize(const uint8_t* header);

// Speex's encoder and its decoder each give the audio late by their lookahead, which the
// mode fixes (0 for a mode there is not). The encoders count granule positions from the
// input's first sample, so that a stream's first packet starts the encoder's lookahead
// before granule position 0, and what the decoder gives of a packet starts the decoder's
// lookahead before the packet's time.
int SpeexEncoderLookahead(int mode);
int SpeexDecoderLookahead(int mode);

// The number of frames `packet` holds before terminator codes for the rest of the
// `framesPerPacket` frames (at least one, then those codes and the terminator's fill to the
// byte's end): each such code becomes an empty frame, in place. 0, and the packet unchanged,
// for a packet of all its frames or one that is not of this form (damaged data is left for
// the decoder to find).
int FillSpeexTerminators(uint8_t* packet, size_t bytes, int mode, int framesPerPacket);
// The frames `packet` holds, its terminator codes left as they are: `framesPerPacket` for
// one of all its frames, or not of this form.
int SpeexFramesHeld(const uint8_t* packet, size_t bytes, int mode, int framesPerPacket);
