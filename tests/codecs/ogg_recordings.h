// Recordings of a running Ogg stream, made as a stream recorder makes them: it keeps the
// stream's header pages and then every page from the one it joined at, bytes unchanged,
// so that page numbers and granule positions jump after the headers. Also a stream whose
// encoder ends pages inside packets (pages that go on with a packet, pages no packet
// ends on), for a recorder to join at such a page, a stream's audio given over and over (a
// long file), oggdec's decoding to compare with, and Vorbis files as other tools than oggenc
// make them.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/codecs/ogg_pages.h"
#include "tests/support/test_support.h"

namespace oggtest {

// The header pages at the start of a stream (granule position 0) that a recorder keeps.
inline size_t HeaderPages(const std::vector<Page>& pages) {
    size_t n = 0;
    while (n < pages.size() && pages[n].granule == 0) ++n;
    return n;
}

// What a recorder keeps when it joins the stream at page `join`.
inline std::string Recording(const std::string& bytes, size_t join) {
    const std::vector<Page> pages = Pages(bytes);
    return bytes.substr(0, pages[HeaderPages(pages)].offset) + bytes.substr(pages[join].offset);
}

// The first audio page at or after `fraction` of the bytes whose flags hold `flags` and,
// with `noGranule`, on which no packet ends; pages.size() when there is none.
inline size_t PageFrom(const std::string& bytes, double fraction, uint8_t flags = 0, bool noGranule = false) {
    const std::vector<Page> pages = Pages(bytes);
    for (size_t i = HeaderPages(pages); i < pages.size(); ++i)
        if (double(pages[i].offset) >= fraction * double(bytes.size()) && (pages[i].flags & flags) == flags &&
            (!noGranule || pages[i].granule == -1))
            return i;
    return pages.size();
}

// The stream as an encoder that ends pages inside packets writes it: each audio page
// whose first packet starts on it and takes more than one lacing segment is split after
// that segment, into a page no packet ends on (granule position -1) and a page that goes
// on with the packet; the pages are numbered again from there.
inline std::string WithPagesEndingInPackets(const std::string& bytes) {
    const std::vector<Page> pages = Pages(bytes);
    const size_t headers = HeaderPages(pages);
    std::string out = bytes.substr(0, pages[headers].offset);
    uint32_t sequence = pages[headers].sequence;
    const auto add = [&](const Page& from, uint8_t flags, int64_t granule, const std::string& lacing,
                         const std::string& body) {
        Page page;
        page.offset = out.size();
        out += bytes.substr(from.offset, 26);
        out[page.offset + 5] = char(flags);
        std::memcpy(&out[page.offset + 6], &granule, 8);
        std::memcpy(&out[page.offset + 18], &sequence, 4);
        out += char(lacing.size()) + lacing + body;
        page.size = out.size() - page.offset;
        FixCheckSum(out, page);
        ++sequence;
    };
    for (size_t i = headers; i < pages.size(); ++i) {
        const Page& p = pages[i];
        const size_t segments = uint8_t(bytes[p.offset + 26]);
        const std::string lacing = bytes.substr(p.offset + 27, segments);
        const std::string body = bytes.substr(p.offset + 27 + segments, p.size - 27 - segments);
        if (!(p.flags & 1) && segments > 1 && uint8_t(lacing[0]) == 255) {
            add(p, uint8_t(p.flags & ~4), -1, lacing.substr(0, 1), body.substr(0, 255));
            add(p, uint8_t(p.flags | 1), p.granule, lacing.substr(1), body.substr(255));
        } else {
            add(p, p.flags, p.granule, lacing, body);
        }
    }
    return out;
}

// The stream with its audio pages `times` over after its header pages, numbered and timed on
// (each round's positions after the round before's last), the end mark on the last page alone:
// a long file, page for page as its encoder wrote the short one, made in no time.
inline std::string Looped(const std::string& bytes, int times) {
    const std::vector<Page> pages = Pages(bytes);
    const size_t headers = HeaderPages(pages);
    std::string out = bytes.substr(0, pages[headers].offset);
    uint32_t sequence = pages[headers].sequence;
    for (int round = 0; round < times; ++round) {
        for (size_t i = headers; i < pages.size(); ++i) {
            Page page = pages[i];
            page.offset = out.size();
            out += bytes.substr(pages[i].offset, page.size);
            const int64_t granule = page.granule + round * pages.back().granule;
            std::memcpy(&out[page.offset + 6], &granule, 8);
            std::memcpy(&out[page.offset + 18], &sequence, 4);
            if (round + 1 < times) out[page.offset + 5] = char(page.flags & ~4);
            FixCheckSum(out, page);
            ++sequence;
        }
    }
    return out;
}

// oggdec's decoding of a file (libvorbisfile's reading, the independent one to compare
// with): interleaved 16-bit samples.
inline std::vector<int16_t> OggdecS16(const std::string& path) {
    const std::string pcm = testsupport::Run({"oggdec", "-Q", "-R", "-o", "-", path}).out;
    std::vector<int16_t> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    return samples;
}

// Vorbis files as tools other than oggenc make or leave them, in `dir`: a comment header of 66
// pages (vorbiscomment with a COMMENT of 4.2 MB), the same on a stream GStreamer made that
// starts at 3 s; oggsplt's pieces of an 8-second file (their first positions below what their
// first pages hold, which libvorbis trims); oggz-chop's cut with its Skeleton stream (the
// stream's first page numbered on past the Skeleton's end); a file, and a chain's second link,
// whose every page states position -1. Each has the name of what it is; none is damaged but the
// last two, which oggdec reads whole.
struct ToolMade {
    std::string what;
    std::filesystem::path file;
};

inline std::vector<ToolMade> MakeVorbisFilesOtherToolsMake(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    const auto run = [](const std::vector<std::string>& argv) {
        return testsupport::Run(argv).exitCode == 0;
    };
    std::vector<ToolMade> made;
    const fs::path wav = dir / "tools.wav", eight = dir / "tools.ogg";
    if (!run({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "8", "sine",
              "220-3000", "pinknoise", "vol", "0.4"}) ||
        !run({"oggenc", "-Q", "-o", eight.string(), wav.string()}))
        return made;
    std::string text = "COMMENT=";
    for (size_t i = 0; text.size() < 4200000; ++i) text += char('a' + (i * 7 + i / 26) % 26);
    testsupport::WriteAll(dir / "comment.txt", text + "\n");
    const fs::path big = dir / "big comment.ogg";
    if (run({"vorbiscomment", "-w", "-c", (dir / "comment.txt").string(), eight.string(), big.string()}))
        made.push_back({"a comment header of 66 pages", big});
    const fs::path later = dir / "at 3 s.ogg", laterBig = dir / "at 3 s, big comment.ogg";
    if (run({"gst-launch-1.0", "-q", "audiotestsrc", "timestamp-offset=3000000000", "num-buffers=100", "!",
             "audio/x-raw,rate=44100,channels=1", "!", "vorbisenc", "!", "oggmux", "!", "filesink",
             "location=" + later.string()}) &&
        run({"vorbiscomment", "-w", "-c", (dir / "comment.txt").string(), later.string(), laterBig.string()}))
        made.push_back({"that header on a stream GStreamer starts at 3 s", laterBig});
    const fs::path pieces = dir / "pieces";
    fs::create_directories(pieces);
    if (run({"oggsplt", "-q", "-d", pieces.string(), "-o", "@f_@n", eight.string(), "0.00", "0.02", "0.04.50",
             "EOF"}))
        for (int i = 1; i <= 3; ++i)
            made.push_back(
                {"oggsplt's piece " + std::to_string(i), pieces / ("tools_" + std::to_string(i) + ".ogg")});
    const fs::path chopped = dir / "chopped.ogg";
    if (run({"oggz-chop", "-s", "1.5", "-e", "4.2", "-o", chopped.string(), eight.string()}))
        made.push_back({"oggz-chop's cut behind its Skeleton stream", chopped});
    // Position -1 on every page, the header pages' too.
    const auto unstated = [](std::string bytes) {
        for (const Page& page : Pages(bytes)) {
            const int64_t none = -1;
            std::memcpy(&bytes[page.offset + 6], &none, 8);
            FixCheckSum(bytes, page);
        }
        return bytes;
    };
    const fs::path one = dir / "one.wav", second = dir / "second.ogg";
    if (run({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", one.string(), "synth", "1", "sine",
             "900", "vol", "0.4"}) &&
        run({"oggenc", "-Q", "--serial", "2", "-o", second.string(), one.string()})) {
        testsupport::WriteAll(dir / "no positions.ogg", unstated(testsupport::ReadAll(second)));
        made.push_back({"a file whose pages state no position", dir / "no positions.ogg"});
        testsupport::WriteAll(dir / "then no positions.ogg",
                              testsupport::ReadAll(eight) + unstated(testsupport::ReadAll(second)));
        made.push_back({"a chain whose second link states no position", dir / "then no positions.ogg"});
    }
    return made;
}

}  // namespace oggtest
