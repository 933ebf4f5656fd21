// The length of an Ogg file as its pages state it, for a list entry: from a link's first pages
// (its stream's header packet, its first page of audio) and its last ones, never from a walk
// over its bytes.
//
// A stream's granule positions count its samples from some point: its first page of audio
// states where its audio ends. A stream from its start holds, on that page, as many samples
// as the position says or more (an encoder's first samples trimmed); a position beyond what the
// page's packets hold is a stream that starts later (a segment or a stream copy of a longer
// one, a recording that joined a running stream, a copy given an offset), whatever its page
// numbers say, and its samples count from there.
#pragma once

#include <cstdint>
#include <vector>

#include "providers/ogg_codec_headers.h"
#include "providers/ogg_page_reader.h"

// The samples the packets that end on `page` hold as `head`'s codec counts them; `exact` false
// where that is the most they can hold (Vorbis's, or a packet begun on a page before whose
// length its start tells); -1 when the page's bytes cannot be read or do not tell.
int64_t OggPageSamples(const OggPageReader& reader, const OggPage& page, const OggCodecHead& head,
                       bool& exact);

// The samples of a link's stream of audio as its pages state them: from where its first page
// of audio starts (reckoned pro rata to the bytes of its pages where its packets tell only the
// most they hold) up to its last granule position (its pages after that without one add pro
// rata to their bytes: a recorder's last page), less the samples the codec drops at the start
// (Opus's pre-skip). A last position beyond what its page holds after the stream's page before
// it is damaged: that page's is taken. A stream whose first position falls short of what its first page holds
// starts where the page does, or (Opus, Vorbis, a stream of one page) at 0, its first samples
// trimmed.
int64_t OggStatedSamples(const OggPageReader& reader, const OggLinkSpan& link);

// As OggStatedSamples; a link whose pages state no position of its audio (each page -1, or
// its last positions too far back for its look) is reckoned from the bytes up to `end`, where the
// next link begins, at the samples its first pages of audio hold for theirs.
int64_t OggReckonedSamples(const OggPageReader& reader, const OggLinkSpan& link, uint64_t end);

// The seconds of a chained file's links together, each link's samples as OggStatedSamples
// states them at its own stream's rate; a link whose samples are more than its bytes can hold
// (a packet of a byte each, each as long as the codec's longest) is reckoned from its bytes at
// the rate of the others; -1 when a link is of no codec known here, its pages do not tell, or
// no link's position can be believed.
double OggChainSeconds(const OggPageReader& reader, const std::vector<OggLinkSpan>& links);
