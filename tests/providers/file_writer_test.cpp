#include "providers/file_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testsupport::ReadAll;

constexpr size_t kMiB = size_t{1} << 20;

// Bytes whose order shows: a run written in the wrong place or twice does not match.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    return s;
}

std::wstring W(const std::filesystem::path& p) {
    return p.wstring();
}

// Writes `total` bytes of the pattern in pieces of the given sizes, taken in turn.
bool WriteInPieces(KoFileWriter& w, const std::string& data, const std::vector<size_t>& pieces,
                   bool reserve) {
    size_t at = 0;
    for (size_t k = 0; at < data.size(); ++k) {
        const size_t n = std::min(pieces[k % pieces.size()], data.size() - at);
        if (reserve) {
            // As a packer does: asks for room, fills it, commits part of it.
            uint8_t* room = w.Reserve(n + 16);
            if (!room) return false;
            std::copy_n(data.data() + at, n, room);
            if (!w.Commit(n)) return false;
        } else if (!w.Write(data.data() + at, n)) {
            return false;
        }
        at += n;
    }
    return true;
}

// The file holds every committed byte in order, whether it stayed within one buffer (written at the
// end) or went through the writing thread, with the header patched in at the end.
TEST(FileWriter, WritesWhatWasCommittedInOrderAndPatchesTheHeader) {
    struct Case {
        const char* name;
        size_t total;
        std::vector<size_t> pieces;
        bool reserve;
    };
    const Case cases[] = {
        {"nothing", 0, {1}, false},
        {"one byte", 1, {1}, false},
        {"under one buffer", 300000, {4096, 44, 17}, true},
        {"exactly one buffer", kMiB, {kMiB}, false},
        {"one byte past a buffer", kMiB + 1, {kMiB, 1}, false},
        {"many buffers in small pieces", 5 * kMiB + 333, {16384, 7, 65536 + 3}, true},
        {"pieces larger than a buffer", 9 * kMiB, {3 * kMiB + 5, 100}, false},
    };
    testsupport::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "out.bin";
        const std::string data = Pattern(c.total);
        KoFileWriter w;
        ASSERT_TRUE(w.Create(W(path)));
        ASSERT_TRUE(WriteInPieces(w, data, c.pieces, c.reserve));
        EXPECT_EQ(w.Size(), c.total);
        std::string want = data;
        const std::string header = "HEAD";
        const size_t patch = std::min(header.size(), c.total);
        want.replace(0, patch, header.substr(0, patch));
        ASSERT_TRUE(w.Finish(0, header.data(), patch));
        EXPECT_FALSE(w.IsOpen());
        EXPECT_TRUE(ReadAll(path) == want) << "size " << ReadAll(path).size();
    }
}

// A header beyond the bytes written is refused; the bytes are still written.
TEST(FileWriter, APatchBeyondTheWrittenBytesIsRefused) {
    testsupport::ScratchDir dir;
    const auto path = dir / "out.bin";
    KoFileWriter w;
    ASSERT_TRUE(w.Create(W(path)));
    ASSERT_TRUE(w.Write("abc", 3));
    EXPECT_FALSE(w.Finish(2, "xy", 2));
    EXPECT_EQ(ReadAll(path), "abc");
}

// A disk that fills up fails the writing, whichever thread met it: the caller learns it from a commit or
// at the latest from Finish, never a success. What fits stays a success.
TEST(FileWriter, AFullDiskFailsTheWritesAndTheFinish) {
    struct Case {
        const char* name;
        uint64_t limit;
        size_t total;
        bool fits;
    };
    const Case cases[] = {
        {"full within the first buffer", 100000, 300000, false},
        {"full after some buffers", 3 * kMiB / 2, 6 * kMiB, false},
        {"full at the last byte", 4 * kMiB - 1, 4 * kMiB, false},
        {"room to spare", 8 * kMiB, 6 * kMiB, true},
    };
    testsupport::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "full.bin";
        const std::string data = Pattern(c.total);
        bool written = false, finished = false;
        {
            testsupport::FileSizeLimit full(c.limit);
            ASSERT_TRUE(full.Active());
            KoFileWriter w;
            ASSERT_TRUE(w.Create(W(path)));
            written = WriteInPieces(w, data, {65536}, true);
            finished = w.Finish();
        }
        EXPECT_EQ(finished, c.fits);
        if (c.fits) {
            EXPECT_TRUE(written);
            EXPECT_TRUE(ReadAll(path) == data);
        }
    }
}

// A writer released before Finish (a conversion stopped half-way) still puts every committed byte in the
// file, as a writer without buffers would have.
TEST(FileWriter, ReleasedUnfinishedKeepsWhatWasCommitted) {
    testsupport::ScratchDir dir;
    for (size_t total : {size_t{5000}, 5 * kMiB / 2}) {
        const auto path = dir / "cut.bin";
        const std::string data = Pattern(total);
        {
            KoFileWriter w;
            ASSERT_TRUE(w.Create(W(path)));
            ASSERT_TRUE(WriteInPieces(w, data, {40000}, true));
        }
        EXPECT_TRUE(ReadAll(path) == data) << total;
    }
}

}  // namespace
