/*
 * Exercises the two stream types through short scripts: a file stream opened on a scratch file,
 * sought, read, truncated, written and deleted, and a memory stream that must follow the same
 * seek, short-read and truncate rules. Each file test makes its own scratch folder.
 */
#include "ape/ape_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ape/ape_text.h"
#include "tests/support/test_support.h"

namespace {

// Converts through UTF-8, so a path with non-ASCII bytes reaches Open as the same wide text that
// CopyPath must give back.
std::wstring Wide(const std::filesystem::path& p) {
    return Utf8ToWideAlloc(p.string());
}

TEST(ApeFileStream, ReadsShortAtTheEndAndRefusesNegativeSeeks) {
    testsupport::ScratchDir dir;
    const auto path = dir / "fich\xC3\xA9.bin";
    testsupport::WriteAll(path, "0123456789");
    ApeFileStream s;
    ASSERT_EQ(s.Open(Wide(path), false), ApeError::Success);
    EXPECT_FALSE(s.IsReadOnly());
    EXPECT_EQ(s.Size(), 10);
    // Seeking 4 back from the end of 10 bytes puts the position at 6, so a 16-byte read stops
    // short with the 4 bytes 6789.
    ASSERT_EQ(s.Seek(-4, ApeSeekOrigin::End), ApeError::Success);
    char buf[16] = {};
    size_t got = 0;
    EXPECT_EQ(s.Read(buf, sizeof buf, &got), ApeError::Success);
    EXPECT_EQ(std::string(buf, got), "6789");
    // 11 back from the end would be position -1, so the seek is refused and the position stays at
    // 10, where the read left it.
    EXPECT_NE(s.Seek(-11, ApeSeekOrigin::End), ApeError::Success);
    EXPECT_EQ(s.Position(), 10);
    std::wstring stored;
    s.CopyPath(&stored);
    EXPECT_EQ(stored, Wide(path));
}

TEST(ApeFileStream, TruncatesAtThePositionAndWrites) {
    testsupport::ScratchDir dir;
    const auto path = dir / "t.bin";
    testsupport::WriteAll(path, "0123456789");
    ApeFileStream s;
    ASSERT_EQ(s.Open(Wide(path), false), ApeError::Success);
    // Truncate cuts at the current position, 4, and the write then lands right there.
    ASSERT_EQ(s.Seek(4, ApeSeekOrigin::Begin), ApeError::Success);
    ASSERT_EQ(s.Truncate(), ApeError::Success);
    size_t written = 0;
    EXPECT_EQ(s.Write("xy", 2, &written), ApeError::Success);
    EXPECT_EQ(written, 2u);
    s.Close();
    EXPECT_EQ(testsupport::ReadAll(path), "0123xy");
}

TEST(ApeFileStream, FallsBackToReadOnly) {
    if (geteuid() == 0) GTEST_SKIP() << "root can write read-only files";
    testsupport::ScratchDir dir;
    const auto path = dir / "ro.bin";
    testsupport::WriteAll(path, "abc");
    // Open still succeeds on a file whose mode forbids writing, but the stream reports itself
    // read-only and refuses Truncate.
    chmod(path.c_str(), 0444);
    ApeFileStream s;
    ASSERT_EQ(s.Open(Wide(path), false), ApeError::Success);
    EXPECT_TRUE(s.IsReadOnly());
    EXPECT_NE(s.Truncate(), ApeError::Success);
    EXPECT_EQ(s.Size(), 3);
}

TEST(ApeFileStream, CreateDeleteAndMissingFiles) {
    testsupport::ScratchDir dir;
    ApeFileStream s;
    EXPECT_NE(s.Open(Wide(dir / "missing"), true), ApeError::Success);
    EXPECT_NE(s.Open(Wide(dir.path()), true), ApeError::Success);  // a folder is no file
    ASSERT_EQ(s.Create(Wide(dir / "new.bin")), ApeError::Success);
    size_t written = 0;
    EXPECT_EQ(s.Write("abc", 3, &written), ApeError::Success);
    EXPECT_EQ(s.Size(), 3);
    EXPECT_EQ(s.Delete(), ApeError::Success);
    EXPECT_FALSE(std::filesystem::exists(dir / "new.bin"));
    char c;
    size_t got = 0;
    // Once the file is deleted, a read fails with ReadFailed.
    EXPECT_EQ(s.Read(&c, 1, &got), ApeError::ReadFailed);
}

TEST(ApeMemoryStream, BehavesLikeAFile) {
    ApeMemoryStream s(std::vector<uint8_t>{1, 2, 3, 4});
    ASSERT_EQ(s.Seek(-1, ApeSeekOrigin::End), ApeError::Success);
    uint8_t b[4];
    size_t got = 0;
    s.Read(b, 4, &got);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(b[0], 4);
    // From position 4, 5 back would be -1, so the seek fails as on a file; Truncate at 2 then
    // leaves {1, 2} and the write appends 9.
    EXPECT_NE(s.Seek(-5, ApeSeekOrigin::Current), ApeError::Success);
    s.Seek(2, ApeSeekOrigin::Begin);
    s.Truncate();
    size_t written = 0;
    s.Write("\x09", 1, &written);
    EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{1, 2, 9}));
}

}  // namespace
