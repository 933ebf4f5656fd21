// The Vorbis comment editor on streams oggenc (and flac, for a stream of another kind)
// makes at test time: its error texts, the comment header it writes, and what it keeps
// of everything else: the audio packets and their granule positions, the pages of a
// multiplexed stream in their order, a chained stream after it, a cut-off input.
#include "codecs/vorbis/vorbis_comment_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/utilities.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/ogg_pages.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::WriteAll;

// Runs the editor over `input`, replacing the comments by `comments`; the new stream,
// or the error text when a step fails.
struct Edited {
    bool opened = false;
    bool written = false;
    std::string output;
    std::string error;
    std::string vendor;
};

Edited Edit(const std::string& input, const std::vector<std::string>& comments) {
    Edited e;
    VorbisCommentEditor editor;
    size_t at = 0;
    e.opened = editor.Open([&](void* buffer, size_t count) {
        const size_t n = std::min(count, input.size() - at);
        std::memcpy(buffer, input.data() + at, n);
        at += n;
        return n;
    });
    if (!e.opened) {
        e.error = editor.LastError() ? editor.LastError() : "";
        return e;
    }
    e.vendor = editor.Vendor();
    vorbis_comment_clear(&editor.Comments());
    vorbis_comment_init(&editor.Comments());
    for (const auto& c : comments) vorbis_comment_add(&editor.Comments(), c.c_str());
    e.written = editor.Write([&](const void* bytes, size_t count) {
        e.output.append(static_cast<const char*>(bytes), count);
        return true;
    });
    if (editor.LastError()) e.error = editor.LastError();
    return e;
}

class Editor : public testing::Test {
protected:
    std::string Ogg(const std::string& name, int rate, int channels, int64_t frames,
                    std::vector<std::string> options = {}) {
        const fs::path wav = dir_ / (name + ".wav"), ogg = dir_ / (name + ".ogg");
        EXPECT_TRUE(codectest::MakeChannelTones(wav, {}, rate, channels, 16, frames));
        std::vector<std::string> argv{"oggenc", "-Q", "-q", "2", "-o", ogg.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(wav.string());
        EXPECT_EQ(testsupport::Run(argv).exitCode, 0);
        return ReadAll(ogg);
    }

    // What oggdec makes of a stream, as raw samples.
    std::string Pcm(const std::string& ogg) {
        WriteAll(dir_ / "pcm.ogg", ogg);
        return testsupport::Run({"oggdec", "-Q", "-R", "-o", "-", (dir_ / "pcm.ogg").string()}).out;
    }

    std::vector<std::string> Listed(const std::string& ogg) {
        WriteAll(dir_ / "list.ogg", ogg);
        return testsupport::Lines(
            testsupport::Run({"vorbiscomment", "-l", (dir_ / "list.ogg").string()}).out);
    }

    // ogginfo's warnings and errors about a stream.
    std::vector<std::string> Complaints(const std::string& ogg) {
        WriteAll(dir_ / "info.ogg", ogg);
        std::vector<std::string> out;
        for (const auto& line :
             testsupport::Lines(testsupport::Run({"ogginfo", (dir_ / "info.ogg").string()}).out))
            if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos)
                out.push_back(line);
        return out;
    }

    testsupport::ScratchDir dir_;
};

TEST_F(Editor, InputsItCannotEditAreNamed) {
    const std::string ogg = Ogg("a", 44100, 2, 44100);
    const auto pages = oggtest::Pages(ogg);
    // A comment long enough to spread the headers over several pages.
    const std::string spread = Ogg("b", 44100, 2, 44100, {"-c", "COMMENT=" + std::string(70000, 'c')});
    const auto spreadPages = oggtest::Pages(spread);
    ASSERT_GE(spreadPages.size(), 4u);
    // An Ogg stream of another kind only: FLAC in Ogg.
    ASSERT_TRUE(codectest::MakeChannelTones(dir_ / "f.wav", {}, 44100, 2, 16, 4410));
    ASSERT_EQ(testsupport::Run(
                  {"flac", "-s", "-f", "--ogg", "-o", (dir_ / "f.oga").string(), (dir_ / "f.wav").string()})
                  .exitCode,
              0);
    struct Case {
        const char* name;
        std::string input;
        const char* error;
    };
    const Case cases[] = {
        {"empty", "", "Input truncated or empty."},
        {"shorter than a page", ogg.substr(0, 40), "Input truncated or empty."},
        {"45056 bytes without a page", std::string(45056, 'x'), "Input is not an Ogg bitstream."},
        {"a few bytes of text", std::string(5000, 'x'), "Input truncated or empty."},
        {"FLAC in Ogg", ReadAll(dir_ / "f.oga"), "Ogg bitstream does not contain a supported data-type."},
        {"first page only", ogg.substr(0, pages[0].size), "EOF before recognised stream."},
        {"cut inside the second page", ogg.substr(0, pages[1].offset + pages[1].size / 2),
         "EOF before recognised stream."},
        {"cut inside the headers", spread.substr(0, spreadPages[2].offset + spreadPages[2].size / 2),
         "EOF before end of Vorbis headers."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Edited e = Edit(c.input, {"TITLE=x"});
        EXPECT_FALSE(e.opened);
        EXPECT_EQ(e.error, c.error);
    }
}

// New comments in place of the old; the vendor string, the decoded audio and the
// granule positions stay, and the result is a clean stream, however long the comments.
TEST_F(Editor, CommentsAreReplacedAndEverythingElseStays) {
    const std::string ogg = Ogg("a", 44100, 2, 200000, {"-c", "TITLE=Old", "-c", "MOOD=calm"});
    const uint32_t serial = oggtest::Pages(ogg)[0].serial;
    const std::string pcm = Pcm(ogg);
    ASSERT_EQ(pcm.size(), 200000u * 4);
    const std::vector<std::vector<std::string>> lists = {
        {"title=New", "artist=Grüße"},
        {},
        {"comment=" + std::string(20000, 'c'), "title=Long"},
    };
    for (const auto& comments : lists) {
        SCOPED_TRACE(comments.size());
        const Edited e = Edit(ogg, comments);
        ASSERT_TRUE(e.opened) << e.error;
        ASSERT_TRUE(e.written) << e.error;
        EXPECT_EQ(e.error, "");
        EXPECT_EQ(e.vendor, "Xiph.Org libVorbis I 20200704 (Reducing Environment)");
        EXPECT_EQ(Listed(e.output), comments);
        EXPECT_EQ(Complaints(e.output), std::vector<std::string>{});
        EXPECT_TRUE(Pcm(e.output) == pcm);
        // The header pages may differ; the audio pages keep their positions.
        std::vector<int64_t> before = oggtest::Granules(ogg, serial),
                             after = oggtest::Granules(e.output, serial);
        before.erase(std::remove(before.begin(), before.end(), 0), before.end());
        after.erase(std::remove(after.begin(), after.end(), 0), after.end());
        EXPECT_EQ(after, before);
    }
}

// Another logical stream multiplexed with the Vorbis one keeps its pages, in their
// order among the Vorbis pages.
TEST_F(Editor, AMultiplexedStreamKeepsItsPagesInOrder) {
    const std::string vorbis = Ogg("v", 44100, 2, 100000);
    ASSERT_TRUE(codectest::MakeChannelTones(dir_ / "f.wav", {}, 8000, 1, 16, 40000));
    ASSERT_EQ(testsupport::Run({"flac", "-s", "-f", "--ogg", "--serial-number=4242", "-o",
                                (dir_ / "f.oga").string(), (dir_ / "f.wav").string()})
                  .exitCode,
              0);
    const std::string flac = ReadAll(dir_ / "f.oga");
    const auto vp = oggtest::Pages(vorbis), fp = oggtest::Pages(flac);
    auto page = [](const std::string& s, const oggtest::Page& p) { return s.substr(p.offset, p.size); };
    // Both first pages first, then the pages of the two streams taking turns.
    std::string muxed = page(vorbis, vp[0]) + page(flac, fp[0]);
    for (size_t i = 1; i < std::max(vp.size(), fp.size()); ++i) {
        if (i < vp.size()) muxed += page(vorbis, vp[i]);
        if (i < fp.size()) muxed += page(flac, fp[i]);
    }
    const Edited e = Edit(muxed, {"title=Muxed"});
    ASSERT_TRUE(e.written) << e.error;
    // The FLAC stream's pages, byte for byte and in order.
    std::string flacAfter;
    std::vector<size_t> flacAt;
    const auto pages = oggtest::Pages(e.output);
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i].serial == 4242) {
            flacAfter += page(e.output, pages[i]);
            flacAt.push_back(i);
        }
    EXPECT_TRUE(flacAfter == flac);
    // Spread among the Vorbis pages, not gathered at one end.
    ASSERT_EQ(flacAt.size(), fp.size());
    EXPECT_LT(flacAt.front(), 3u);
    EXPECT_LT(flacAt[flacAt.size() / 2], pages.size() * 3 / 4);
    EXPECT_EQ(Listed(e.output).front(), "title=Muxed");
}

// In a chained file only the first stream gets the new comments; the streams after it
// are copied as they are.
TEST_F(Editor, StreamsChainedAfterTheFirstAreCopied) {
    const std::string first = Ogg("one", 44100, 2, 60000, {"-c", "TITLE=One"});
    const std::string second = Ogg("two", 22050, 1, 30000, {"-c", "TITLE=Two", "--serial", "99"});
    const Edited e = Edit(first + second, {"title=Changed"});
    ASSERT_TRUE(e.written) << e.error;
    ASSERT_GT(e.output.size(), second.size());
    EXPECT_TRUE(e.output.substr(e.output.size() - second.size()) == second);
    EXPECT_EQ(Listed(e.output.substr(0, e.output.size() - second.size())),
              std::vector<std::string>{"title=Changed"});
    EXPECT_TRUE(Pcm(e.output.substr(0, e.output.size() - second.size())) == Pcm(first));
}

// A stream cut off in its audio (no last page) is written to where it ends.
TEST_F(Editor, ACutOffStreamIsWrittenToItsEnd) {
    const std::string ogg = Ogg("a", 44100, 2, 200000);
    const auto pages = oggtest::Pages(ogg);
    const std::string cut = ogg.substr(0, pages[pages.size() - 2].offset + 100);
    const Edited e = Edit(cut, {"title=Cut"});
    ASSERT_TRUE(e.written) << e.error;
    EXPECT_EQ(Listed(e.output), std::vector<std::string>{"title=Cut"});
    const size_t whole = Pcm(cut).size();
    EXPECT_GT(whole, 0u);
    EXPECT_EQ(Pcm(e.output).size(), whole);
}

// Packets that are not audio (a stray header packet) add no samples: the positions the
// editor gives packets that carry none stay those of the audio around them.
TEST_F(Editor, PacketsThatAreNoAudioDoNotMoveGranulePositions) {
    const std::string ogg = Ogg("a", 44100, 2, 300000);
    // Take the packets apart with libogg, then put them into pages twice as long, each
    // ending where an input page ended, and keep the positions of those ends only: the
    // editor, paging anew, must work out the others. With or without a one-byte
    // header-type packet in the middle of the audio.
    auto remux = [&](bool stray) {
        ogg_sync_state sync;
        ogg_stream_state in, out;
        ogg_sync_init(&sync);
        char* buffer = ogg_sync_buffer(&sync, long(ogg.size()));
        std::memcpy(buffer, ogg.data(), ogg.size());
        ogg_sync_wrote(&sync, long(ogg.size()));
        ogg_page page;
        bool started = false;
        std::string result;
        int packets = 0, pageEnds = 0;
        auto write = [&](ogg_page& p) {
            result.append(reinterpret_cast<char*>(p.header), size_t(p.header_len));
            result.append(reinterpret_cast<char*>(p.body), size_t(p.body_len));
        };
        while (ogg_sync_pageout(&sync, &page) == 1) {
            if (!started) {
                ogg_stream_init(&in, ogg_page_serialno(&page));
                ogg_stream_init(&out, ogg_page_serialno(&page));
                started = true;
            }
            ogg_stream_pagein(&in, &page);
            const bool header = packets < 3;
            const bool flush = header || ++pageEnds % 2 == 0 || ogg_page_eos(&page);
            ogg_packet packet;
            while (ogg_stream_packetout(&in, &packet) == 1) {
                ++packets;
                // Only the packets that end an output page say where they are.
                if (!flush) packet.granulepos = -1;
                ogg_stream_packetin(&out, &packet);
                if (stray && packets == 200) {
                    unsigned char one = 1;
                    ogg_packet extra{&one, 1, 0, 0, -1, packet.packetno};
                    ogg_stream_packetin(&out, &extra);
                }
            }
            // Headers on their own pages; audio pages two input pages long.
            if (flush)
                while (ogg_stream_flush(&out, &page)) write(page);
        }
        ogg_stream_clear(&in);
        ogg_stream_clear(&out);
        ogg_sync_clear(&sync);
        return result;
    };
    const std::string clean = remux(false), stray = remux(true);
    ASSERT_EQ(Pcm(clean).size(), 300000u * 4);
    const Edited a = Edit(clean, {"title=A"}), b = Edit(stray, {"title=A"});
    ASSERT_TRUE(a.written) << a.error;
    ASSERT_TRUE(b.written) << b.error;
    const uint32_t serial = oggtest::Pages(ogg)[0].serial;
    const auto expected = oggtest::Granules(a.output, serial), got = oggtest::Granules(b.output, serial);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}

TEST(VorbisCommentPacket, LaysOutTheHeaderAsTheFormatDefinesIt) {
    vorbis_comment comments;
    vorbis_comment_init(&comments);
    vorbis_comment_add(&comments, "A=b");
    const std::vector<unsigned char> packet = BuildVorbisCommentPacket(comments, "V");
    vorbis_comment_clear(&comments);
    const std::vector<unsigned char> expected{3, 'v', 'o', 'r', 'b', 'i', 's', 1, 0,   0,   0,   'V',
                                              1, 0,   0,   0,   3,   0,   0,   0, 'A', '=', 'b', 1};
    EXPECT_EQ(packet, expected);
}

}  // namespace
