#include "providers/ogg_stated_length.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Pages of audio whose packets a stream without positions is reckoned from.
constexpr int kSampledPages = 8;

double PerByte(double samples, uint64_t bytes) {
    return bytes == 0 ? 0.0 : samples / static_cast<double>(bytes);
}

// The samples of one packet as its own bytes tell them (Opus's table of contents, a FLAC
// frame's header); 0 where they do not.
int64_t PacketSamples(const uint8_t* packet, size_t n, const OggCodecHead& head) {
    switch (head.codec) {
        case OggCodec::kOpus:
            return OpusPacketSamples(packet, n);
        case OggCodec::kFlac:
            return FlacFrameSamples(packet, n);
        default:
            return 0;
    }
}

// The stream's first page of audio, among the pages from `first` (its first page) on that start
// up to `until`: its page after its header packets (however many pages
// they fill: a comment header may hold a picture of megabytes), or, where the codec does not tell
// how many, its first page that states a position. Pages of other streams between them (a
// Skeleton's) are passed, as many as a look back passes.
bool FirstAudioPage(const OggPageReader& reader, const OggPage& first, uint64_t until,
                    const OggCodecHead& head, OggPage& audio) {
    uint64_t headers = 0;  // header packets passed
    int others = 0;        // pages of other streams passed
    for (OggPage page = first; page.at <= until;) {
        if (page.serial == first.serial) {
            const bool past = head.headerPackets > 0 ? headers >= head.headerPackets
                                                     : page.granule != 0 && page.granule != -1;
            if (past) {
                audio = page;
                return true;
            }
            headers += static_cast<uint64_t>(page.packetsEnding);
        } else if (++others > kOggMostPagesBack) {
            return false;
        }
        if (!reader.Head(page.End(), page)) return false;
    }
    return false;
}

// Where the samples of a stream start among its granule positions, from its first page of
// audio, `audio`, and its last page with a position, `last` (reckoned in doubles: the
// positions of damaged or made-up pages may be anything).
double StreamStart(const OggPageReader& reader, const OggPage& audio, const OggPage& last,
                   const OggCodecHead& head) {
    // No position, or one the last page's contradicts: taken from 0.
    if (audio.granule == -1 || audio.granule > last.granule || audio.at > last.at) return 0;
    bool exact = false;
    const int64_t held = OggPageSamples(reader, audio, head, exact);
    if (held < 0) return 0;
    const auto granule = static_cast<double>(audio.granule);
    const double least = granule - static_cast<double>(held);
    double begin = 0;
    if (exact) {
        // Speex's encoders count positions from their input's first sample, the stream's
        // first packet starting its lookahead before position 0.
        begin = least + static_cast<double>(head.encoderLead);
    } else if (least > 0) {
        // The packets tell only the most they hold: the page holds, pro rata to its bytes, the
        // samples the pages after it hold for theirs.
        begin = last.at == audio.at
                    ? least
                    : std::max(least, granule - static_cast<double>(audio.bytes) *
                                                    PerByte(static_cast<double>(last.granule) - granule,
                                                            last.End() - audio.End()));
    }
    // A first position short of what the page holds: Opus's and Vorbis's decoders trim the
    // stream's first samples, and a stream's only page of audio (or its last) trims its end.
    const bool trims = head.codec == OggCodec::kOpus || head.codec == OggCodec::kVorbis ||
                       audio.at == last.at || audio.EndsStream();
    return trims ? std::max(begin, 0.0) : begin;
}

// The last position `last` states the samples after the first page of audio, `audio`, at more
// than four times what that page's packets hold for its bytes at most, or at less than a sixteenth
// of it (or none): the look at the page before it is worth its bytes.
bool Unlikely(const OggPageReader& reader, const OggPage& audio, const OggPage& last,
              const OggCodecHead& head) {
    if (last.at <= audio.at || audio.granule < 0) return false;
    if (last.granule <= audio.granule) return true;
    bool exact = false;
    const int64_t held = OggPageSamples(reader, audio, head, exact);
    const double stated = static_cast<double>(last.granule - audio.granule);
    const double rate =
        PerByte(static_cast<double>(held), audio.bytes) * static_cast<double>(last.End() - audio.End());
    return held > 0 && (stated > 4 * rate || 16 * stated < rate);
}

// `link` with a last position its page can hold: where that page states more samples after the
// stream's page before it than its packets can hold (or fewer than that page), its position is
// damaged, and the page before it is the link's last with a position, the damaged one's bytes
// after it.
OggLinkSpan BelievedEnd(const OggPageReader& reader, const OggLinkSpan& link, const OggCodecHead& head) {
    const OggPage& last = link.last;
    const auto before = [&last](const OggPage& page) {
        return page.serial == last.serial && page.granule > 0;
    };
    OggPage previous;
    if (head.codec == OggCodec::kNone || !reader.LastWholeBefore(last, before, previous) ||
        previous.at < link.first.at)
        return link;
    bool exact = false;
    const int64_t held = OggPageSamples(reader, last, head, exact);
    // The pages between them end no packet (they state no position): their packets end on it.
    const int64_t most = held * std::max<int64_t>(int64_t{last.sequence} - previous.sequence, 1);
    if (held < 0 || (last.granule >= previous.granule && last.granule - previous.granule <= most))
        return link;
    OggLinkSpan believed = link;
    believed.last = previous;
    believed.bytesAfter += last.End() - previous.End();
    return believed;
}

}  // namespace

int64_t OggReckonedSamples(const OggPageReader& reader, const OggLinkSpan& link, uint64_t end) {
    OggCodecHead head;
    OggPage audio;
    if (!reader.CodecHead(link.first, head) ||
        (link.last.granule >= 0 && FirstAudioPage(reader, link.first, link.last.at, head, audio)) ||
        !FirstAudioPage(reader, link.first, end, head, audio))
        return OggStatedSamples(reader, link);
    // No page of its audio states a position: what its first pages of audio hold, at most, for
    // their bytes, over the bytes of its audio.
    double samples = 0;
    uint64_t bytes = 0;
    OggPage page = audio;
    for (int k = 0; k < kSampledPages && page.End() <= end; ++k) {
        bool exact = false;
        const int64_t held = OggPageSamples(reader, page, head, exact);
        if (page.serial == link.first.serial && held > 0) {
            samples += static_cast<double>(held);
            bytes += page.bytes;
        }
        if (!reader.Head(page.End(), page)) break;
    }
    return std::llround(PerByte(samples, bytes) * static_cast<double>(end - std::min(end, audio.at)));
}

int64_t OggPageSamples(const OggPageReader& reader, const OggPage& page, const OggCodecHead& head,
                       bool& exact) {
    exact = false;
    // Every packet of Speex and of Vorbis holds the same samples, or at most as many.
    if (head.codec == OggCodec::kSpeex || head.codec == OggCodec::kVorbis) {
        exact = head.packetSamplesExact;
        return head.packetSamples > 0 ? page.packetsEnding * head.packetSamples : -1;
    }
    std::vector<uint8_t> bytes;
    if (head.codec == OggCodec::kNone || !reader.PageBytes(page, bytes)) return -1;
    int64_t samples = 0;
    bool told = true, first = true;
    exact = true;
    EachPacketEndingOn(bytes.data(), page, [&](const uint8_t* packet, size_t size) {
        // A packet begun on a page before has its table of contents (or frame header) there.
        const bool begunBefore = std::exchange(first, false) && page.Continued();
        int64_t own = begunBefore ? 0 : PacketSamples(packet, size, head);
        if (own <= 0) {
            // Its bytes do not tell: the most a packet holds, where the codec says that.
            if (head.packetSamples <= 0) {
                told = false;
                return false;
            }
            own = head.packetSamples;
            exact = false;
        }
        samples += own;
        return true;
    });
    return told ? samples : -1;
}

int64_t OggStatedSamples(const OggPageReader& reader, const OggLinkSpan& stated) {
    if (stated.last.granule < 0) return 0;
    // A stream of no codec known here: its positions as they are.
    OggCodecHead head;
    reader.CodecHead(stated.first, head);
    OggLinkSpan link = stated;
    OggPage audio;
    bool found = FirstAudioPage(reader, link.first, link.last.at, head, audio);
    if (found && Unlikely(reader, audio, link.last, head)) {
        link = BelievedEnd(reader, link, head);
        found = FirstAudioPage(reader, link.first, link.last.at, head, audio);
    }
    const OggPage& last = link.last;
    const double begin = found ? StreamStart(reader, audio, last, head) : 0;
    const auto lastGranule = static_cast<double>(last.granule);
    const double perByte = found ? PerByte(lastGranule - begin, last.End() - audio.at) : 0;
    const double samples = lastGranule + static_cast<double>(link.bytesAfter) * perByte - begin -
                           static_cast<double>(head.preSkip);
    return samples > 0 ? std::llround(std::min(samples, static_cast<double>(kOggMostGranule))) : 0;
}

double OggChainSeconds(const OggPageReader& reader, const std::vector<OggLinkSpan>& links) {
    // A link's seconds from its stated samples; those of links whose samples are beyond what
    // their bytes can hold (a packet of a byte each, each as long as the codec's longest) are
    // reckoned from their bytes, at the rate in bytes of the links believed.
    double seconds = 0;
    uint64_t believedBytes = 0, doubtedBytes = 0;
    for (size_t i = 0; i < links.size(); ++i) {
        const OggLinkSpan& link = links[i];
        OggCodecHead head;
        if (!reader.CodecHead(link.first, head) || link.last.granule < 0) return -1;
        const uint64_t end = i + 1 < links.size() ? links[i + 1].start : reader.Size();
        const uint64_t bytes = end > link.start ? end - link.start : 0;
        const auto samples = static_cast<double>(OggStatedSamples(reader, link));
        if (head.packetSamples > 0 &&
            samples > static_cast<double>(bytes) * static_cast<double>(head.packetSamples)) {
            doubtedBytes += bytes;
            continue;
        }
        seconds += samples / head.rate;
        believedBytes += bytes;
    }
    if (doubtedBytes == 0) return seconds;
    if (believedBytes == 0 || seconds <= 0) return -1;
    return seconds * (1 + static_cast<double>(doubtedBytes) / static_cast<double>(believedBytes));
}
