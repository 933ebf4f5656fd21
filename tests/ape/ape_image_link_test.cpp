/*
 * Tests the image-link parser and the opening of one track of an image through a link file. The
 * first test feeds texts, built by Link or written by hand, into ApeImageLink::Parse together with
 * the link's own path. It compares validity, the resolved image path and the block range. The
 * second test encodes an image and writes a link to part of it beside the image, then tags the
 * link file. It checks that OpenApeUnpacker on the link decodes exactly that slice, agrees with
 * ffmpeg's trim of the image, and reports the link's own tags.
 */
#include "ape/ape_image_link.h"

#include <gtest/gtest.h>

#include "ape/ape_codec.h"
#include "ape/ape_tag.h"
#include "ape/ape_text.h"
#include "tests/ape/ape_fixtures.h"
#include "tests/support/test_support.h"

namespace {

// Builds a well-formed link text: the header line first, the three keys in a fixed order, and CRLF
// line ends.
std::string Link(const std::string& image, const std::string& start, const std::string& finish) {
    return "[Monkey's Audio Image Link File]\r\nImage File=" + image + "\r\nStart Block=" + start +
           "\r\nFinish Block=" + finish + "\r\n";
}

TEST(ApeImageLink, ParsesItsKeysAnywhereAndResolvesTheImageBesideTheLink) {
    struct Row {
        const char* what;
        std::string text;
        std::wstring linkPath;
        bool valid;
        std::wstring image;
        int64_t start, finish;
    };
    const std::string longJunk(1000, ' ');
    // Keys are matched case-sensitively and may appear in any order among other text. Values may
    // carry leading spaces and a plus sign. A value with no digits parses as 0 and still leaves
    // the link valid. A number past 64 bits makes the link invalid, as do keys pushed past the
    // first 1024 bytes by a 1000-space prefix.
    const Row rows[] = {
        {"plain", Link("disc.ape", "0", "44100"), L"/music/a/track.apl", true, L"/music/a/disc.ape", 0, 44100},
        {"keys in another order, other text around",
         "Comment\nFinish Block=20\nImage File=disc.ape\nnoise [Monkey's Audio Image Link File] x\nStart Block=  +10",
         L"/m/t.apl", true, L"/m/disc.ape", 10, 20},
        {"a key in another case", "[Monkey's Audio Image Link File]\nimage file=disc.ape\nStart Block=1\nFinish Block=2",
         L"/m/t.apl", false, L"", 0, 0},
        {"an absolute image path", Link("/srv/disc.ape", "5", "6"), L"/m/t.apl", true, L"/srv/disc.ape", 5, 6},
        {"a Windows folder in the name", Link("sub\\disc.ape", "5", "6"), L"/m/t.apl", true, L"/m/sub/disc.ape", 5, 6},
        {"a link path without a folder", Link("disc.ape", "5", "6"), L"t.apl", true, L"disc.ape", 5, 6},
        {"UTF-8 name", Link("d\xC3\xA9j\xC3\xA0.ape", "1", "2"), L"/m/t.apl", true, L"/m/d\u00e9j\u00e0.ape", 1, 2},
        {"negative start", Link("disc.ape", "-5", "9"), L"/m/t.apl", true, L"/m/disc.ape", -5, 9},
        {"no digits", Link("disc.ape", "x", "9"), L"/m/t.apl", true, L"/m/disc.ape", 0, 9},
        {"a number past 64 bits", Link("disc.ape", "99999999999999999999", "9"), L"/m/t.apl", false, L"", 0, 0},
        {"a key after byte 1023", longJunk + Link("disc.ape", "1", "2"), L"/m/t.apl", false, L"", 0, 0},
        {"missing header key", "Image File=disc.ape\nStart Block=1\nFinish Block=2", L"/m/t.apl", false, L"", 0, 0},
    };
    for (const Row& r : rows) {
        ApeImageLink link;
        link.Parse(r.text, r.linkPath);
        EXPECT_EQ(link.IsValid(), r.valid) << r.what;
        // Path and range are compared only for valid rows; the empty expectations of invalid rows
        // are never read.
        if (!r.valid) continue;
        EXPECT_EQ(link.ImagePath(), r.image) << r.what;
        EXPECT_EQ(link.StartBlock(), r.start) << r.what;
        EXPECT_EQ(link.FinishBlock(), r.finish) << r.what;
    }
}

// A link file of a track of an image decodes to exactly the image's blocks
// [start, finish), as ffmpeg's atrim of the image gives them, with the link's own tags.
TEST(ApeImageLink, OpensTheTrackOfAnImage) {
    if (!testsupport::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    testsupport::ScratchDir dir;
    // The image is 200000 blocks of 16-bit stereo sine, 4 bytes per block.
    const auto source = apetest::MakePcm(apetest::Signal::Sine, 16, 2, 44100, 200000);
    ApeError e = ApeError::Undefined;
    apetest::WriteFile(dir / "image.ape", apetest::Encode(source, apetest::Format(16, 2, 44100), 2000, &e));
    ASSERT_EQ(e, ApeError::Success);
    // The range is half-open, so the track holds 150001 - 70000 = 80001 blocks.
    const int64_t start = 70000, finish = 150001;
    testsupport::WriteAll(dir / "track.apl", Link("image.ape", std::to_string(start), std::to_string(finish)));
    {
        // The tags are written into the .apl file itself. The tag set goes out of scope before the
        // link is opened.
        auto tags = CreateApeTagSet(Utf8ToWideAlloc((dir / "track.apl").string()));
        ASSERT_EQ(tags->SetTextW(L"Title", L"Second track"), ApeError::Success);
        ASSERT_EQ(tags->Save(false), ApeError::Success);
    }
    auto unpacker = OpenApeUnpacker(Utf8ToWideAlloc((dir / "track.apl").string()), &e);
    ASSERT_TRUE(unpacker) << int(e);
    // RangeBlocks reports the track's length of 80001 blocks, not the image's 200000.
    EXPECT_EQ(unpacker->QueryInfo(ApeInfoId::RangeBlocks), finish - start);
    const apetest::Decoded out = apetest::ReadToEnd(*unpacker, 3000);
    EXPECT_EQ(out.callsWithErrors, 0);
    // At 4 bytes per block, the expected slice is source bytes 280000 up to 600004.
    const std::vector<uint8_t> slice(source.begin() + start * 4, source.begin() + finish * 4);
    EXPECT_TRUE(out.pcm == slice);
    // ffmpeg decodes the image itself and trims it to the same half-open sample range, giving a
    // reference that does not go through the link code.
    const auto r = testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", (dir / "image.ape").string(), "-af",
                                     "atrim=start_sample=" + std::to_string(start) + ":end_sample=" + std::to_string(finish),
                                     "-f", "s16le", "-"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(std::vector<uint8_t>(r.out.begin(), r.out.end()) == out.pcm);
    wchar_t title[64];
    // chars passes in the buffer's capacity of 64 wide characters.
    int32_t chars = 64;
    // The title is found through the unpacker's info, showing that the tags come from the link
    // file; the image itself was never tagged.
    ASSERT_EQ(unpacker->Info()->TagSet()->GetTextW(L"Title", title, &chars), ApeError::Success);
    EXPECT_EQ(std::wstring(title), L"Second track");
    // A link whose image is missing, or which is no link, does not open.
    testsupport::WriteAll(dir / "lost.apl", Link("gone.ape", "0", "10"));
    // A link whose image does not exist and an empty file both return no unpacker and report
    // BadInputFile.
    EXPECT_EQ(OpenApeUnpacker(Utf8ToWideAlloc((dir / "lost.apl").string()), &e), nullptr);
    EXPECT_EQ(e, ApeError::BadInputFile);
    testsupport::WriteAll(dir / "empty.apl", "");
    EXPECT_EQ(OpenApeUnpacker(Utf8ToWideAlloc((dir / "empty.apl").string()), &e), nullptr);
    EXPECT_EQ(e, ApeError::BadInputFile);
}

}  // namespace
