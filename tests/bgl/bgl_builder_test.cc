// The test library that every later test builds its BGL files with.
#include "support/bgl_builder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace vt::testsupport {
namespace {

// A TDD number of 0 leaves the digit out, so the stem has 18 characters instead of 19. RawBglName
// joins its texts as they are, even a one-digit moment, and an empty extension drops the point
// too.
TEST(BglBuilderTest, Names) {
  const TMoment end = At(2011, 12, 6, 23, 59, 59);
  EXPECT_EQ(BglName(0, 4, 'L', end), "BRA420111206235959L.BGL");
  EXPECT_EQ(BglName(0, 0, 'L', end), "BRA20111206235959L.BGL");
  EXPECT_EQ(BglName(7, 5, 'X', end, false), "GBR520111206235959X");
  EXPECT_EQ(RawBglName("bra", "4", "20111206235959", "l"), "bra420111206235959l.BGL");
  EXPECT_EQ(RawBglName("BRA", "", "20111206235959", "L", "TXT"), "BRA20111206235959L.TXT");
  EXPECT_EQ(RawBglName("BRA", "4", "1", "L", ""), "BRA41L");
}

TEST(BglBuilderTest, PayloadIsDeterministicAndDependsOnSeed) {
  EXPECT_EQ(PayloadBytes(500, 1), PayloadBytes(500, 1));
  EXPECT_NE(PayloadBytes(500, 1), PayloadBytes(500, 2));
  // A shorter payload is the start of a longer one with the same seed, so changing a file's size
  // keeps the bytes both sizes share.
  const auto bytes = PayloadBytes(4096, 7);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100), PayloadBytes(100, 7));
}

TEST(BglBuilderTest, FileBytesAndWriting) {
  const TMoment end = At(2011, 12, 6, 23, 59, 59);
  BglFile file = MakeBglFile(1, 4, 'G', end - 60, end, 20);
  // Nonzero values let the header comparison below notice a field lost in writing; zeros could
  // match by chance.
  file.header.variant = 1;
  file.header.tailByte = 9;
  file.header.reserved[0] = 0x5A;
  file.end = EndMarker::kOne;
  const std::vector<uint8_t> bytes = BglFileBytes(file);
  ASSERT_EQ(bytes.size(), 51u + 20u + 1u);
  EXPECT_EQ(bytes[0], kSobTag);
  EXPECT_EQ(DecodeSobHeader(bytes.data() + 1), file.header);
  // The payload lies between the 51-byte SOB record and the one-byte marker, and its seed is the
  // end moment.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 51, bytes.end() - 1),
            PayloadBytes(20, uint32_t(end)));
  EXPECT_EQ(bytes.back(), '1');

  TempDir dir;
  const std::filesystem::path path = WriteBglFile(dir.path(), file);
  EXPECT_EQ(path, dir.path() / "USA420111206235959G.BGL");
  EXPECT_EQ(ReadBytes(path), bytes);
  EXPECT_EQ(dir.WithSeparator(), dir.path().string() + platform::kSeparator);
  EXPECT_TRUE(ReadBytes(dir.path() / "missing.BGL").empty());
}

TEST(BglBuilderTest, TempDirIsRemovedWithItsFiles) {
  // The path is copied out because dir is destroyed at the inner brace, and the last check needs
  // the path after that.
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    WriteBytes(dir.path(), "a.BGL", {1, 2, 3});
    EXPECT_TRUE(std::filesystem::exists(kept / "a.BGL"));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace vt::testsupport
