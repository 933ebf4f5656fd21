// The Ogg page reader over pages made in memory: the packets split from a page's segment table,
// the searches forward and back, how a stream ends, where a chained file's links begin (walked
// and found by halving), the length a list states from a link's first and last pages, and files
// made to cost: a flood of capture patterns, and a hundred thousand streams of a page each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "providers/ogg_page_reader.h"
#include "providers/ogg_stated_length.h"
#include "providers/read_once_bytes.h"
#include "tests/providers/ogg_page_maker.h"

namespace {

using oggmake::Page;

// Pages laid end to end, with where each begins.
struct Laid {
    std::string bytes;
    std::vector<uint64_t> at;

    void Add(const std::string& page) {
        at.push_back(bytes.size());
        bytes += page;
    }
    void Add(const std::vector<std::string>& pages) {
        for (const std::string& page : pages) Add(page);
    }
    OggPageReader Reader() const { return OggPagesInMemory(bytes.data(), bytes.size()); }
};

oggmake::Stream OpusStream(uint32_t serial = 7) {
    oggmake::Stream s;
    s.serial = serial;
    s.head = oggmake::OpusHead(312);
    s.packet = oggmake::OpusPacket();
    s.firstGranule = s.step = 9600;  // ten packets of 20 ms a page
    return s;
}

// A page to stand for one the searches must not take: its check sum does not hold.
std::string Damaged(std::string page) {
    page.back() = char(page.back() ^ 0x40);
    return page;
}

constexpr uint64_t kNone = ~uint64_t{0};
// Where a search's page starts; kNone, when it finds none, once the page it was given is
// found untouched.
uint64_t Found(bool found, const OggPage& page) {
    if (found) return page.at;
    EXPECT_EQ(page.at, 12345u) << "a search that found nothing changed its page";
    return kNone;
}
OggPage Untouched() {
    OggPage page;
    page.at = 12345;
    return page;
}

TEST(OggPageReader, SearchesFindWholePagesForwardAndBack) {
    // Bytes that look like a page's start, a stream whose third page is damaged, and a page
    // begun at the end.
    const std::vector<std::string> pages = OpusStream().Pages();
    Laid file;
    file.bytes = std::string("xyOggS\0\x01", 8);
    file.Add({pages[0], pages[1], Damaged(pages[2]), pages[3], pages[4]});
    file.bytes += std::string("OggS\0\x02\0", 7);
    const OggPageReader reader = file.Reader();
    const std::vector<uint64_t>& at = file.at;
    struct Search {
        const char* what;
        bool forward;
        uint64_t from, to;  // NextWhole's from and to, LastWhole's floor and end
        uint64_t expected;
    };
    const Search searches[] = {
        {"the first page after what is none", true, 0, file.bytes.size(), at[0]},
        {"a page from the byte after one", true, at[0] + 1, file.bytes.size(), at[1]},
        {"past a damaged page", true, at[1] + 1, file.bytes.size(), at[3]},
        {"none that starts before the end given", true, at[1] + 1, at[3], kNone},
        {"none in the page begun at the end", true, at[4] + 1, file.bytes.size(), kNone},
        {"the last page before a page begun at the end", false, 0, file.bytes.size(), at[4]},
        {"the page that ends before the end given", false, 0, at[4], at[3]},
        {"back past a damaged page", false, 0, at[3], at[1]},
        {"none that starts at the floor or after", false, at[3] + 1, at[4] + 10, kNone},
        {"none in bytes that are no page", false, 0, 8, kNone},
    };
    for (const Search& s : searches) {
        SCOPED_TRACE(s.what);
        OggPage page = Untouched();
        const bool found =
            s.forward ? reader.NextWhole(s.from, s.to, page) : reader.LastWhole(s.from, s.to, page);
        EXPECT_EQ(Found(found, page), s.expected);
    }
    // The header of the damaged page reads, but it is not whole; the page that ends where
    // another begins is found by its header.
    OggPage page = Untouched();
    EXPECT_TRUE(reader.Head(at[2], page));
    EXPECT_EQ(page.sequence, 2u);
    EXPECT_FALSE(reader.Whole(at[2]));
    EXPECT_TRUE(reader.Whole(at[3]));
    page = Untouched();
    EXPECT_EQ(Found(reader.PageEndingAt(at[4], page), page), at[3]);
    page = Untouched();
    EXPECT_EQ(Found(reader.PageEndingAt(at[4] + 5, page), page), kNone);
}

// The packets that end on a page, split from its segment table as its header counts them: a
// packet of a multiple of 255 bytes ends with a 0, an empty packet is one, a packet that goes on
// on the next page is none of them, and a continued page's first is the part on it.
TEST(OggPageReader, SplitsThePacketsThatEndOnAPage) {
    const std::string a(300, 'a'), b(510, 'b'), c(10, 'c'), d(255, 'd');
    struct Split {
        const char* what;
        uint8_t flags;
        std::vector<std::string> packets;
        bool goesOn;
        std::vector<std::string> ending;
    };
    const Split splits[] = {
        {"a packet of 255 bytes twice, an empty one", 0, {"x", a, b, ""}, false, {"x", a, b, ""}},
        {"the last goes on", 0, {c, d}, true, {c}},
        {"one that goes on alone, of 255 bytes twice", 0, {b}, true, {}},
        {"a continued page", oggmake::kContinued, {"tail", c}, false, {"tail", c}},
    };
    for (const Split& split : splits) {
        SCOPED_TRACE(split.what);
        const std::string bytes = Page(7, 1, split.flags, 960, split.packets, split.goesOn);
        const OggPageReader reader = OggPagesInMemory(bytes.data(), bytes.size());
        OggPage page;
        ASSERT_TRUE(reader.Whole(0, &page));
        EXPECT_EQ(page.packetsEnding, int(split.ending.size()));
        EXPECT_EQ(page.lastContinues, split.goesOn);
        std::vector<uint8_t> read;
        ASSERT_TRUE(reader.PageBytes(page, read));
        std::vector<std::string> ending;
        EachPacketEndingOn(read.data(), page, [&ending](const uint8_t* packet, size_t size) {
            ending.emplace_back(reinterpret_cast<const char*>(packet), size);
            return true;
        });
        EXPECT_EQ(ending, split.ending);
        // A caller that has what it needs stops the split.
        int calls = 0;
        EachPacketEndingOn(read.data(), page, [&calls](const uint8_t*, size_t) { return ++calls < 1; });
        EXPECT_EQ(calls, split.ending.empty() ? 0 : 1);
    }
}

TEST(OggPageReader, TellsHowAStreamEnds) {
    const oggmake::Stream closed = OpusStream();
    oggmake::Stream stopped = OpusStream();
    stopped.closed = false;
    const std::string whole = closed.Bytes();
    const size_t lastAt = whole.size() - closed.Pages().back().size();
    std::string damagedLast = whole;
    damagedLast.back() = char(damagedLast.back() ^ 1);
    struct Ending {
        const char* what;
        std::string bytes;
        OggEnd how;
        uint64_t lastAt;  // the last whole page
        bool damagedLast;
        uint64_t dataEnd;
    };
    const Ending endings[] = {
        {"closed", whole, OggEnd::kClosed, lastAt, false, whole.size()},
        {"stopped", stopped.Bytes(), OggEnd::kStopped, lastAt, false, whole.size()},
        {"stopped, a tag after it", stopped.Bytes() + "TAG" + std::string(125, ' '), OggEnd::kStopped, lastAt,
         false, whole.size()},
        {"cut inside its last page", whole.substr(0, whole.size() - 10), OggEnd::kCut,
         lastAt - closed.Pages()[3].size(), false, lastAt},
        {"its last page damaged", damagedLast, OggEnd::kClosed, lastAt - closed.Pages()[3].size(), true,
         whole.size()},
        {"no page", "not an Ogg file at all, though long enough", OggEnd::kUnknown, 0, false, 0},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.what);
        const OggEnding end = OggPagesInMemory(e.bytes.data(), e.bytes.size()).End();
        EXPECT_EQ(end.how, e.how);
        if (e.how == OggEnd::kUnknown) continue;
        EXPECT_EQ(end.last.at, e.lastAt);
        EXPECT_EQ(end.damagedLast, e.damagedLast);
        if (e.damagedLast) {
            EXPECT_EQ(end.damaged.at, lastAt);
        }
        EXPECT_EQ(end.dataEnd, e.dataEnd);
    }
    // A stream's own end, before the pages of another stream after it.
    Laid both;
    both.Add(closed.Pages());
    both.Add(Page(9, 0, oggmake::kFirst | oggmake::kLast, 0, {"other"}));
    const OggEnding own = both.Reader().StreamEnd(7);
    EXPECT_EQ(own.how, OggEnd::kClosed);
    EXPECT_EQ(own.last.at, lastAt);
    EXPECT_EQ(own.dataEnd, both.bytes.size());
}

TEST(OggPageReader, FindsWhereTheLinksOfAChainBegin) {
    // Streams long enough that the halving search halves (pages of 4 kB).
    const auto big = [](uint32_t serial) {
        oggmake::Stream s = OpusStream(serial);
        s.packet = oggmake::OpusPacket(400);
        s.audioPages = 40;
        return s.Bytes();
    };
    const std::string a = big(1), b = big(2);
    // Two files in turn, five times, as cat joins them: each file's pages are numbered and timed
    // on from its other copies', a halving step apart.
    std::string turns;
    std::vector<uint64_t> turnStarts;
    for (int i = 0; i < 10; ++i) {
        turnStarts.push_back(turns.size());
        turns += i % 2 ? b : a;
    }
    std::string muxed;
    {
        // Two streams begun together, their pages in turn.
        const std::vector<std::string> one = OpusStream(3).Pages(), two = OpusStream(4).Pages();
        muxed = one[0] + two[0];
        for (size_t i = 1; i < one.size(); ++i) muxed += one[i] + two[i];
    }
    struct Chain {
        const char* what;
        std::string bytes;
        std::vector<uint64_t> starts;
        // Of a list, which finds a link by its whole first page: where the walk finds one.
        std::vector<uint64_t> listed = starts;
    };
    const Chain chains[] = {
        {"one stream", a, {0}},
        {"two streams one after the other", a + b, {0, a.size()}},
        {"one stream twice, its serial number kept", a + a, {0, a.size()}},
        {"two streams begun together, then another", muxed + b, {0, muxed.size()}},
        {"three links", a + b + a, {0, a.size(), a.size() + b.size()}},
        {"two links in turn, five times", turns, turnStarts},
        {"the next link's first bytes lost", a + b.substr(100), {0, a.size()}, {0}},
    };
    for (const Chain& c : chains) {
        SCOPED_TRACE(c.what);
        const OggPageReader reader = OggPagesInMemory(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(reader.LinkStarts(), c.starts);
        std::vector<uint64_t> listed;
        for (const OggLinkSpan& link : reader.LinksBisected()) listed.push_back(link.start);
        EXPECT_EQ(listed, c.listed);
    }
}

// The samples a list states of one link's stream: where the stream's first page of audio
// starts (a position beyond what its packets hold: a stream that starts later, whatever its
// page numbers say), to its last position, less Opus's pre-skip.
TEST(OggStatedLength, CountsFromWhereTheFirstPageOfAudioStarts) {
    const auto opus = [](int64_t first, int64_t last = -2) {
        oggmake::Stream s = OpusStream();
        s.firstGranule = first;
        s.lastGranule = last;
        return s;
    };
    // Wideband Speex: frames of 320 samples, one a packet, ten packets a page; its encoder's
    // positions count from 143 samples (its lookahead) into the first packet.
    const auto speex = [](int64_t first) {
        oggmake::Stream s;
        s.head = oggmake::SpeexHeader(16000, 1, 320, 1);
        s.packet = std::string(70, '\x30');
        s.firstGranule = first;
        s.step = 3200;
        return s;
    };
    // FLAC frames of 4096 samples, four a page, after the comments' header packet.
    const auto flac = [](int64_t first, int64_t last = -2) {
        oggmake::Stream s;
        s.head = oggmake::FlacHead(44100, 1);
        s.packet = oggmake::FlacFrame(4096);
        s.packets = 4;
        s.firstGranule = first;
        s.step = 16384;
        s.lastGranule = last;
        return s;
    };
    // Vorbis packets of 100 bytes whose blocks the list does not read: at most half a long
    // block (1024 samples) each; its pages hold 10,000 samples.
    const auto vorbis = [](int64_t first) {
        oggmake::Stream s;
        s.head = oggmake::VorbisIdentity(44100);
        s.moreHeaders = {"comments", "setup"};
        s.packet = std::string(100, '\x3E');
        s.firstGranule = first;
        s.step = 10000;
        return s;
    };
    oggmake::Stream joined = vorbis(500000);
    joined.audioSequenceGap = 5000;
    oggmake::Stream renumbered = opus(96312);
    renumbered.audioSequenceGap = 77;
    oggmake::Stream recorded = opus(9600, -1);
    recorded.closed = false;
    struct Stated {
        const char* what;
        std::string bytes;
        int64_t samples;
    };
    const Stated cases[] = {
        {"Opus from its start", opus(9600, 38000).Bytes(), 38000 - 312},
        {"Opus from 312 samples in (a segment's first)", opus(9912).Bytes(), 38400 - 312},
        {"Opus from two seconds in (a segment, a stream copy)", opus(96312).Bytes(), 38400 - 312},
        {"Opus from two seconds in, its pages numbered with a gap", renumbered.Bytes(), 38400 - 312},
        {"Opus whose first page states less than it holds", opus(9000).Bytes(), 37800 - 312},
        {"Opus whose recorder stopped it without a last position", recorded.Bytes(), 38400 - 312},
        {"Speex from its start", speex(3200 - 143).Bytes(), 12800 - 143},
        {"Speex from two seconds in", speex(32000 - 143).Bytes(), 12800 - 143},
        {"Speex from before its first position (a copy cut inside a page)", speex(-4800).Bytes(),
         12800 - 143},
        {"Ogg FLAC from its start, its last frame short", flac(16384, 60000).Bytes(), 60000},
        {"Ogg FLAC from two seconds in", flac(90112 + 16384).Bytes(), 65536},
        {"Vorbis from its start", vorbis(9000).Bytes(), 39000},
        {"Vorbis that joined a running stream (reckoned pro rata)", joined.Bytes(), 40000},
    };
    for (const Stated& c : cases) {
        SCOPED_TRACE(c.what);
        const OggPageReader reader = OggPagesInMemory(c.bytes.data(), c.bytes.size());
        const std::vector<OggLinkSpan> links = reader.LinksBisected();
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(OggStatedSamples(reader, links.front()), c.samples);
    }
}

// A last position its page cannot hold after the page before it (a 5-hour position on a file of
// seconds; one before the page before's) is damaged: the list counts to the page before it and
// its last page pro rata. A stream none of whose pages states a position is reckoned from its
// bytes at what its first pages of audio hold.
TEST(OggStatedLength, ADamagedLastPositionOrNoneIsReckonedFromTheBytes) {
    const auto opus = [](int64_t last, int64_t granules = 0) {
        oggmake::Stream s = OpusStream();
        s.audioPages = 12;
        s.lastGranule = last;
        if (granules < 0) s.firstGranule = s.step = -1;
        return s.Bytes();
    };
    struct Stated {
        const char* what;
        std::string bytes;
        int64_t samples;
    };
    const int64_t whole = 12 * 9600 - 312;
    const Stated cases[] = {
        {"clean", opus(12 * 9600), whole},
        {"five hours at its end", opus(int64_t{5} * 3600 * 48000), whole},
        {"its last position before the page before's", opus(9600), whole},
        {"no position on any page", opus(-1, -1), whole},
    };
    for (const Stated& c : cases) {
        SCOPED_TRACE(c.what);
        const OggPageReader reader = OggPagesInMemory(c.bytes.data(), c.bytes.size());
        const std::vector<OggLinkSpan> links = reader.LinksBisected();
        ASSERT_EQ(links.size(), 1u);
        EXPECT_NEAR(double(OggReckonedSamples(reader, links.front(), c.bytes.size())), double(c.samples),
                    0.01 * double(c.samples));
    }
}

// A Skeleton stream (its head page, the codec's first page, a bone, its end) is passed over
// for the stream of audio after it.
TEST(OggStatedLength, AStreamOfAudioBehindASkeletonStream) {
    const std::vector<std::string> opus = OpusStream(7).Pages();
    Laid file;
    file.Add(Page(99, 0, oggmake::kFirst, 0, {std::string("fishead\0", 8) + std::string(56, '\0')}));
    file.Add(opus[0]);
    file.Add(Page(99, 1, 0, 0, {std::string("fisbone\0", 8) + std::string(44, '\0')}));
    file.Add(Page(99, 2, oggmake::kLast, 0, {}));
    for (size_t i = 1; i < opus.size(); ++i) file.Add(opus[i]);
    const OggPageReader reader = file.Reader();
    const std::vector<OggLinkSpan> links = reader.LinksBisected();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links.front().start, 0u);
    EXPECT_EQ(links.front().first.at, file.at[1]);
    EXPECT_EQ(OggStatedSamples(reader, links.front()), 38400 - 312);
    EXPECT_NEAR(OggChainSeconds(reader, links), (38400 - 312) / 48000.0, 1e-9);
}

// A chain's seconds: each link's samples at its own rate; a link whose position is beyond
// what its bytes can hold counts at the bytes' rate of the others.
TEST(OggStatedLength, AChainsSecondsAreItsLinksTogether) {
    oggmake::Stream opus = OpusStream(1), later = OpusStream(2), jumped = OpusStream(3);
    later.firstGranule = 96312;
    jumped.lastGranule = int64_t{1} << 40;
    oggmake::Stream flac44, flac8;
    flac44.serial = 4;
    flac44.head = oggmake::FlacHead(44100, 1);
    flac44.packet = oggmake::FlacFrame(4096);
    flac44.firstGranule = flac44.step = 40960;
    flac8 = flac44;
    flac8.serial = 5;
    flac8.head = oggmake::FlacHead(8000, 1);
    flac8.packet = oggmake::FlacFrame(1024);
    flac8.firstGranule = flac8.step = 10240;
    const double opusSeconds = (38400 - 312) / 48000.0;
    struct Chain {
        const char* what;
        std::string bytes;
        double seconds;
    };
    const Chain chains[] = {
        {"segments joined", opus.Bytes() + later.Bytes(), 2 * opusSeconds},
        {"Ogg FLAC at two rates", flac44.Bytes() + flac8.Bytes(), 163840 / 44100.0 + 40960 / 8000.0},
        {"a link whose position jumped", opus.Bytes() + jumped.Bytes(), 2 * opusSeconds},
        {"a link of no codec known here",
         opus.Bytes() + Page(9, 0, oggmake::kFirst | oggmake::kLast, 0, {"x"}), -1},
    };
    for (const Chain& c : chains) {
        SCOPED_TRACE(c.what);
        const OggPageReader reader = OggPagesInMemory(c.bytes.data(), c.bytes.size());
        EXPECT_NEAR(OggChainSeconds(reader, reader.LinksBisected()), c.seconds, 1e-6);
    }
}

// Bytes that look like page headers everywhere, and a hundred thousand streams of a page each
// after a file: the reader answers as for any bytes (what each costs is bench/providers'
// ogg_page_reader_bench's to show).
TEST(OggPageReader, FilesMadeToCost) {
    const std::string file = OpusStream().Bytes();
    std::string flooded = file;
    for (int i = 0; i < (1 << 20) / 5; ++i) flooded.append("OggS", 5);
    const OggPageReader flood = OggPagesInMemory(flooded.data(), flooded.size());
    OggPage page = Untouched();
    EXPECT_FALSE(flood.NextWhole(file.size(), flooded.size(), page));
    EXPECT_EQ(flood.End().last.at, file.size() - OpusStream().Pages().back().size());
    EXPECT_EQ(flood.LinkStarts(), std::vector<uint64_t>{0});
    ASSERT_EQ(flood.LinksBisected().size(), 1u);
    // Another file after the flood: the halving finds it past the flood.
    const std::string then = flooded + OpusStream(8).Bytes();
    const OggPageReader floodThen = OggPagesInMemory(then.data(), then.size());
    std::vector<uint64_t> listed;
    for (const OggLinkSpan& link : floodThen.LinksBisected()) listed.push_back(link.start);
    EXPECT_EQ(listed, (std::vector<uint64_t>{0, flooded.size()}));

    Laid streams;
    streams.bytes = file;
    constexpr uint32_t kStreams = 100000;
    for (uint32_t i = 0; i < kStreams; ++i)
        streams.Add(Page(1000 + i, 0, oggmake::kFirst | oggmake::kLast, 0, {"a"}));
    const OggPageReader many = streams.Reader();
    EXPECT_EQ(many.LinkStarts(), (std::vector<uint64_t>{0, file.size()}));
    EXPECT_EQ(many.StreamPagesBefore(streams.bytes.size(), 1000 + kStreams - 1), 1);
    EXPECT_EQ(many.StreamPagesBefore(streams.bytes.size(), 7), int64_t(OpusStream().Pages().size()));
    const std::vector<OggLinkSpan> links = many.LinksBisected();
    ASSERT_FALSE(links.empty());
    EXPECT_EQ(links.front().last.granule, 38400);
}

// A file of `size` bytes, counting how often each byte is read from it.
struct CountedFile {
    std::string bytes;
    std::vector<int> times;
    explicit CountedFile(size_t size) : bytes(size, '\0'), times(size, 0) {
        for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 7 + i / 251);
    }
    ReadOnceBytes::ReadAt Reader() {
        return [this](uint64_t at, void* to, size_t n) -> int64_t {
            if (at > bytes.size()) return -1;
            n = std::min<size_t>(n, bytes.size() - at);
            std::memcpy(to, bytes.data() + at, n);
            for (size_t i = 0; i < n; ++i) ++times[at + i];
            return int64_t(n);
        };
    }
    // Reads through `once` and checks that the bytes are the file's.
    void Read(ReadOnceBytes& once, uint64_t at, size_t n) {
        std::string got(n, '\0');
        const size_t expected = at < bytes.size() ? std::min<size_t>(n, bytes.size() - size_t(at)) : 0;
        ASSERT_EQ(once.Read(at, got.data(), n), int64_t(expected)) << at;
        ASSERT_EQ(got.substr(0, expected), bytes.substr(size_t(at), expected)) << at;
    }
};

// Two readers that go through a file together (one a little ahead of the other) through a
// ReadWindow read each byte from the file once, and a few seeks between the file's start and its
// end read those stretches once more at most; the bytes are the file's.
TEST(ReadWindow, ReadersInStepReadEachByteOnce) {
    CountedFile file(3000000);
    ReadWindow window(file.Reader());
    const auto read = [&](uint64_t at, size_t n) {
        std::string got(n, '\0');
        const int64_t count = window.Read(at, got.data(), n);
        const size_t expected = std::min<size_t>(n, file.bytes.size() - size_t(at));
        ASSERT_EQ(count, int64_t(expected)) << at;
        ASSERT_EQ(got.substr(0, expected), file.bytes.substr(size_t(at), expected)) << at;
    };
    const size_t size = file.bytes.size();
    // An open: the start, the end, the start again.
    read(0, 300);
    read(size - 5000, 2048);
    read(size - 2952, 2952);
    read(0, 4000);
    // Then in step: pages of 4 kB looked at ahead, then read in pieces of 2 kB.
    for (uint64_t at = 0, ahead = 0; at < size; at += 2048) {
        for (; ahead < std::min<uint64_t>(at + 4 * 4096, size); ahead += 4096)
            read(ahead, size_t(std::min<uint64_t>(4096, size - ahead)));
        read(at, 2048);
    }
    for (size_t i = 0; i < size; ++i) ASSERT_LE(file.times[i], i < 8192 || i + 8192 > size ? 2 : 1) << i;
}

// Readers that share a ReadOnceBytes read each byte from the file once: what one read (or
// handed over) the next finds, whatever the overlaps; the bytes are the file's.
TEST(ReadOnceBytes, ReadsEachByteFromTheFileOnce) {
    CountedFile file(20000);
    ReadOnceBytes bytes(file.Reader(), 8192);
    bytes.Keep(100, file.bytes.data() + 100, 400);  // what another reader read
    struct Read {
        uint64_t at;
        size_t n;
    };
    const Read reads[] = {{0, 300},     {250, 1000}, {1200, 100}, {0, 2000},
                          {19900, 500}, {3000, 10},  {2990, 40}};
    for (const Read& r : reads) file.Read(bytes, r.at, r.n);
    for (size_t i = 0; i < file.bytes.size(); ++i) {
        ASSERT_LE(file.times[i], 1) << i;
        // Handed over: never read from the file.
        if (i >= 100 && i < 500) {
            ASSERT_EQ(file.times[i], 0) << i;
        }
    }
    // Beyond what it keeps, reads go to the file each time.
    file.Read(bytes, 8000, 10000);
    file.Read(bytes, 8000, 10000);
    EXPECT_GE(file.times[17000], 2);
    EXPECT_LE(bytes.Held(), 8192u);
}

// However the reads fall, the memory held stays within the bound (each block's room and what it
// costs beside it), and bytes that touch are held as one block: read a byte at a time forwards or
// backwards, a region is one block; gaps filled join their neighbours; reads a byte apart, which
// no block can join, stop being kept at the bound and go to the file, each one still right.
TEST(ReadOnceBytes, HoldsTouchingBytesAsOneBlockWithinItsBound) {
    constexpr size_t kMost = 64 << 10;
    {
        SCOPED_TRACE("a byte at a time, forwards, then backwards");
        CountedFile file(40000);
        ReadOnceBytes bytes(file.Reader(), kMost);
        for (uint64_t at = 10000; at < 20000; ++at) file.Read(bytes, at, 1);
        for (uint64_t at = 10000; at-- > 0;) file.Read(bytes, at, 1);
        EXPECT_EQ(bytes.Blocks(), 1u);
        EXPECT_LE(bytes.Held(), kMost);
        file.Read(bytes, 0, 20000);
        EXPECT_EQ(*std::max_element(file.times.begin(), file.times.end()), 1);
    }
    {
        SCOPED_TRACE("gaps filled");
        CountedFile file(1000);
        ReadOnceBytes bytes(file.Reader(), kMost);
        for (uint64_t at : {0, 20, 40, 60}) file.Read(bytes, at, 10);
        EXPECT_EQ(bytes.Blocks(), 4u);
        bytes.Keep(5, file.bytes.data() + 5, 40);  // joins the first three
        file.Read(bytes, 48, 13);                  // the gap between the third and the fourth
        EXPECT_EQ(bytes.Blocks(), 1u);
        file.Read(bytes, 0, 70);
        // Handed over only: the gaps between the first three.
        for (size_t i = 0; i < 70; ++i) ASSERT_EQ(file.times[i], i % 20 >= 10 && i < 40 ? 0 : 1) << i;
    }
    {
        SCOPED_TRACE("a byte every other byte");
        CountedFile file(200000);
        ReadOnceBytes bytes(file.Reader(), kMost);
        for (uint64_t at = 0; at < file.bytes.size(); at += 2) {
            file.Read(bytes, at, 1);
            ASSERT_LE(bytes.Held(), kMost);
        }
        EXPECT_LT(bytes.Blocks(), kMost / 64);
        for (uint64_t at = 0; at < file.bytes.size(); at += 2) file.Read(bytes, at, 1);
        EXPECT_EQ(file.times[0], 1);
        EXPECT_EQ(file.times[file.bytes.size() - 2], 2);
        file.Read(bytes, 0, file.bytes.size());
    }
}

}  // namespace
