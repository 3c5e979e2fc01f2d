// TMerged::AlreadyMerged: a merged file counts as already written only when
// its header, index, size, payloads and trailer are what this run would
// write; any other file under the name says where it differs, read within
// bounds.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "merge/merge_test_support.h"
#include "merge/merged.h"
#include "support/os_skip.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using testsupport::At;
using testsupport::BglFile;
using testsupport::MakeBglFile;
using testsupport::ReadBytes;
using Bytes = std::vector<uint8_t>;

const TMoment kBase = At(2011, 11, 26, 0, 0, 0);
// One second after the last source's end, because WriteMerged refuses an end moment that is not
// later than every source; the digits 20111126235801 in kTarget are this moment.
const TMoment kEnd = At(2011, 11, 26, 23, 58, 1);
const std::string kTarget = "BRA420111126235801L.BGL";

// Offsets in the merged file of three sources.
constexpr size_t kIndex = 51;         // merge index record
constexpr size_t kEntries = 51 + 28;  // its first entry
// Records up to the entries 79, three entries of 40 bytes 120, payloads 100 + 0 + 250 = 350,
// trailer 14: 563 bytes, the number the size messages below quote.
constexpr size_t kSize = 79 + 120 + 350 + 14;

// Each test starts from one good merge of three sources already on disk. chain_ keeps the sources
// as recorded, so a test can alter the target or a source and ask the same chain again.
class AlreadyMergedTest : public ::testing::Test {
 protected:
  AlreadyMergedTest() {
    fs::create_directory(srcDir());
    fs::create_directory(outDir());
    // Payloads 100, 0 and 250.
    for (const BglFile& f : {MakeBglFile(0, 4, 'L', kBase, kBase + 8 * 3600, 100),
                             MakeBglFile(0, 4, 'L', kBase + 8 * 3600, kBase + 16 * 3600, 0),
                             MakeBglFile(0, 4, 'L', kBase + 16 * 3600, kEnd - 1, 250)}) {
      // The file on disk and the entry in chain_ must describe the same source, since
      // AlreadyMerged checks both the recorded length and the bytes in the source directory.
      testsupport::WriteBglFile(srcDir(), f);
      testsupport::AddSource(chain_, f);
    }
    // Not an ASSERT, as gtest's fatal assertions return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(chain_.WriteMerged(src(), out(), kEnd), kMergeOk);
    written_ = ReadBytes(outDir() / kTarget);
  }
  fs::path srcDir() const { return root_.path() / "src"; }
  fs::path outDir() const { return root_.path() / "out"; }
  std::string src() const { return srcDir().string() + "/"; }
  std::string out() const { return outDir().string() + "/"; }

  testsupport::TempDir root_;
  // The key order is country, letter code, then the 4 of BRA4, unlike MakeBglFile(0, 4, 'L', ...),
  // which takes the letter last.
  TMerged chain_{TChainKey{0, 0, 4}};
  Bytes written_;
};

TEST_F(AlreadyMergedTest, OnlyTheFileThisRunWouldWriteCounts) {
  // Every offset in the table relies on this layout, so a wrong size ends the test before any byte
  // is changed.
  ASSERT_EQ(written_.size(), kSize);
  const std::string first = "BRA420111126080000L.BGL (start 2011/11/26-00:00:00, ";
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    bool already;
    std::string difference;
  };
  // Each change starts from the intact file and most keep its size, so that a check behind the
  // size check has to find it. Payloads begin at kEntries + 120, so offset 105 there skips the 100
  // bytes of the first and the empty second and hits the sixth byte of the third.
  const Case cases[] = {
      {"as written", [](Bytes&) {}, true, ""},
      {"another byte in the last payload", [](Bytes& b) { b[kEntries + 120 + 105] ^= 0xFF; }, false,
       "the payload of source BRA420111126235800L.BGL differs"},
      {"one byte longer", [](Bytes& b) { b.push_back(0); }, false,
       "it is 564 bytes, this run would write 563"},
      {"cut to its SOB record", [](Bytes& b) { b.resize(51); }, false,
       "it is 51 bytes, this run would write 563"},
      {"no SOB tag", [](Bytes& b) { b[0] = 0xE2; }, false, "it has no SOB tag"},
      {"another variant", [](Bytes& b) { b[5] = 1; }, false, "its SOB header differs"},
      {"another index magic", [](Bytes& b) { b[kIndex + 4] ^= 1; }, false,
       "it has no valid merge index"},
      // A count the length field does not match is never followed.
      {"a count of 65535", [](Bytes& b) { b[kIndex + 8] = b[kIndex + 9] = 0xFF; }, false,
       "it has no valid merge index"},
      {"an index of two sources",
       [](Bytes& b) {
         // The length field counts 24 bytes plus 40 per entry: 104 for two entries, 144 for the
         // three written. Both fit the low byte, and count and length must change together to pass
         // as a valid index.
         b[kIndex + 2] = 24 + 80;
         b[kIndex + 8] = 2;
       },
       false, "its index lists 2 sources, this run merges 3"},
      {"another start of the first source", [](Bytes& b) { b[kEntries] ^= 1; }, false,
       "source 1 of its index is BRA420111126080000L.BGL (start 2011/11/26-00:00:01, 100 "
       "bytes), this run merges " +
           first + "100 bytes)"},
      {"payload lengths 250, 0, 100 (same size)",
       [](Bytes& b) {
         // Entries are 40 bytes with the payload length at offset 36. The sum stays 350, so the
         // file size still fits and only the comparison of entries can notice the swap.
         b[kEntries + 36] = 250;
         b[kEntries + 2 * 40 + 36] = 100;
       },
       false,
       "source 1 of its index is " + first + "250 bytes), this run merges " + first + "100 bytes)"},
      {"no EOB trailer", [](Bytes& b) { b[kSize - 14] = '1'; }, false, "it has no EOB trailer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = written_;
    c.change(bytes);
    testsupport::WriteBytes(outDir(), kTarget, bytes);
    // A leftover text shows that the call clears the string itself when the file matches.
    std::string difference = "stale";
    EXPECT_EQ(chain_.AlreadyMerged(src(), out(), kEnd, difference), c.already);
    EXPECT_EQ(difference, c.difference);
    EXPECT_EQ(ReadBytes(outDir() / kTarget), bytes);
  }
}

TEST_F(AlreadyMergedTest, NothingThereIsNoDifferenceAndAFolderIsOne) {
  std::string difference = "stale";
  // One second later gives another target name, under which nothing exists: not merged, but no
  // difference to report either.
  EXPECT_FALSE(chain_.AlreadyMerged(src(), out(), kEnd + 1, difference));
  EXPECT_EQ(difference, "");

  fs::remove(outDir() / kTarget);
  fs::create_directory(outDir() / kTarget);
  EXPECT_FALSE(chain_.AlreadyMerged(src(), out(), kEnd, difference));
  EXPECT_EQ(difference, "it is not an ordinary file");

  EXPECT_FALSE(chain_.AlreadyMerged(src(), root_.path().string() + "/missing/", kEnd, difference));
  EXPECT_EQ(difference, "");
}

// A source edited after the merge must make the target stale even though the target itself is
// untouched.
TEST_F(AlreadyMergedTest, ASourceThatChangedNoLongerMatches) {
  const fs::path first = srcDir() / "BRA420111126080000L.BGL";
  Bytes bytes = ReadBytes(first);
  std::string difference;
  bytes[51 + 7] ^= 1;  // inside its payload
  testsupport::WriteBytes(srcDir(), first.filename().string(), bytes);
  EXPECT_FALSE(chain_.AlreadyMerged(src(), out(), kEnd, difference));
  EXPECT_EQ(difference, "the payload of source BRA420111126080000L.BGL differs");

  // The payload is still altered, but the file is now 166 bytes instead of 51 + 100 + 14 = 165,
  // and the mismatch with the recorded length is reported ahead of the payload.
  bytes.push_back(0);
  testsupport::WriteBytes(srcDir(), first.filename().string(), bytes);
  EXPECT_FALSE(chain_.AlreadyMerged(src(), out(), kEnd, difference));
  EXPECT_EQ(difference, "source BRA420111126080000L.BGL changed since the listing");
  EXPECT_EQ(ReadBytes(outDir() / kTarget), written_);
}

// The link leads to identical bytes, so a check that followed it would accept the file; the entry
// itself must be an ordinary file.
TEST_F(AlreadyMergedTest, ALinkToTheSameMergedFileDoesNotCount) {
  VT_POSIX_ONLY("symbolic links");
  fs::rename(outDir() / kTarget, root_.path() / kTarget);
  fs::create_symlink(root_.path() / kTarget, outDir() / kTarget);
  std::string difference;
  EXPECT_FALSE(chain_.AlreadyMerged(src(), out(), kEnd, difference));
  EXPECT_EQ(difference, "it is not an ordinary file");
}

}  // namespace
}  // namespace vt
