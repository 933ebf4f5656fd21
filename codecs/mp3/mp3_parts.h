// The parts of an MPEG audio file that holds several streams one after another (files joined
// end to end: an audiobook's chapters, a mix), each read as the file it was. A new stream
// begins where an Info frame stands, where the frames change their rate, layer or channels,
// or after the frames an Info frame counts where they end as it states; tags between the
// frames of one stream do not end it.
#pragma once

#include <sys/stat.h>

#include <vector>

#include "codecs/mp3/mp3_window.h"

// The parts of a file found by walking its frames, one after another, each window ending
// where the next begins (the tags after a part's audio are its own, those in front of the
// next part's the next part's). A file of one stream is one part; none when the file holds
// no MPEG audio. The headers of each part, the walk over its frames included, are kept (mp3_headers.h).
std::vector<Mp3Window> FindMp3Parts(int fd, const struct stat& st);

// The parts as the headers state them, read from each part's first bytes: a part whose Info
// frame states the bytes of its stream ends after them (and the tags there); the last part
// ends at the file's end. The windows share what they read (ListingBytesOf) until the caller
// lets it go.
std::vector<Mp3Window> StateMp3Parts(int fd, const struct stat& st);
