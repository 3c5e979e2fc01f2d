// The test file system that the fault campaigns stand on: it must fail
// exactly the chosen call, as the OS would, and see an unsynced rename.
#include "support/fault_file_system.h"

#include <gtest/gtest.h>

#include <string>

#include "support/bgl_builder.h"
#include "support/temp_dir.h"

namespace vt::testsupport {
namespace {

using platform::Access;
using platform::Disposition;
using platform::File;
using platform::Share;

// Goes through platform::OpenFile, so the open reaches whichever file system is installed at that
// moment: tests install theirs first. The file is held exclusively, so it must be closed before it
// is renamed.
int Create(const std::string& path, File& file) {
  return platform::OpenFile(path, Access::kReadWrite, Share::kExclusive, Disposition::kCreateAlways,
                            file);
}

// The return value is the error code alone; a write cut short still returns 0, so callers must
// compare `written` with the size as well.
int WriteText(File& file, const std::string& text, size_t& written) {
  return file.Write(text.data(), text.size(), written);
}

// A rule reads kind:nth, an optional "+" for every later match too, then :error and an optional @
// with a part of the path. Without the @ the path part is empty.
TEST(FaultFileSystem, ParsesRulesAndRefusesMalformedOnes) {
  FaultRule rule;
  ASSERT_TRUE(ParseFaultRule("write:3:short-write@merged/", rule));
  EXPECT_EQ(rule.kind, FaultKind::kWrite);
  EXPECT_EQ(rule.nth, 3);
  EXPECT_FALSE(rule.onward);
  EXPECT_EQ(rule.error, FaultError::kShortWrite);
  EXPECT_EQ(rule.pathPart, "merged/");
  ASSERT_TRUE(ParseFaultRule("set-file-time:12+:sharing-violation", rule));
  EXPECT_EQ(rule.kind, FaultKind::kSetFileTime);
  EXPECT_EQ(rule.nth, 12);
  EXPECT_TRUE(rule.onward);
  EXPECT_EQ(rule.pathPart, "");
  for (const char* bad : {"", "write", "write:3", "write:0:io-error", "write:x:io-error",
                          "seek:1:io-error", "write:1:full", "read:1:short-write"}) {
    // Counting starts at 1, so 0 is refused like a non-number; a short write is an error that only
    // the write kind accepts.
    EXPECT_FALSE(ParseFaultRule(bad, rule)) << bad;
  }
  std::vector<FaultRule> rules;
  EXPECT_TRUE(ParseFaultRules("open:1:io-error;mkdir:2+:access-denied@x", rules));
  EXPECT_EQ(rules.size(), 2u);
  // One malformed rule refuses the whole list, even after a good one.
  EXPECT_FALSE(ParseFaultRules("open:1:io-error;nonsense", rules));
}

TEST(FaultFileSystem, FailsOnlyTheNthMatchingCallAndCountsEveryCall) {
  TempDir dir;
  const std::string a = (dir.path() / "a.BGL").string(), b = (dir.path() / "b.log").string();
  FaultFileSystem faults;
  // The count runs over matching calls only: "one" is match 1, "log" goes to b.log and is no
  // match, "two" is match 2 and fails.
  faults.AddRule({FaultKind::kWrite, 2, false, FaultError::kDiskFull, ".BGL"});
  faults.AddRule({FaultKind::kRename, 1, true, FaultError::kAccessDenied, "!.log"});
  // Declared after `faults`, so it is destroyed first and the file system is uninstalled while it
  // still exists.
  platform::ScopedFileSystem use(&faults);

  File fa, fb;
  ASSERT_EQ(Create(a, fa), 0);
  ASSERT_EQ(Create(b, fb), 0);
  size_t written = 0;
  EXPECT_EQ(WriteText(fa, "one", written), 0);
  EXPECT_EQ(WriteText(fb, "log", written), 0);  // another path: not counted by the rule
  EXPECT_EQ(WriteText(fa, "two", written), platform::kErrDiskFull);
  EXPECT_EQ(written, 0u);
  // The rule is not onward, so match 3 goes through; "two" left no bytes, hence "onethree" below.
  EXPECT_EQ(WriteText(fa, "three", written), 0);
  fa.Close();
  fb.Close();
  EXPECT_EQ(ReadBytes(a), (std::vector<uint8_t>{'o', 'n', 'e', 't', 'h', 'r', 'e', 'e'}));

  // "!.log": every rename not touching a .log path fails from the first on.
  EXPECT_EQ(platform::RenameNoReplace(a, a + "2"), platform::kErrAccessDenied);
  EXPECT_EQ(platform::RenameNoReplace(a, a + "3"), platform::kErrAccessDenied);
  // Both names contain ".log", so the negated rule passes this rename.
  EXPECT_EQ(platform::RenameNoReplace(b, b + ".old"), 0);

  EXPECT_EQ(faults.Calls(FaultKind::kOpen), 2);
  // Failed and unmatched calls count too: three writes to a and one to b.
  EXPECT_EQ(faults.Calls(FaultKind::kWrite), 4);
  EXPECT_EQ(faults.Calls(FaultKind::kRename), 3);
  // One write and two renames failed, listed in the order they happened; a rename's path joins
  // both names with " -> ".
  ASSERT_EQ(faults.Fired().size(), 3u);
  EXPECT_EQ(faults.Fired()[0].rule, 0u);
  EXPECT_EQ(faults.Fired()[0].path, a);
  EXPECT_EQ(faults.Fired()[1].path, a + " -> " + a + "2");
}

TEST(FaultFileSystem, CutsAWriteShortAsAFillingDiskDoes) {
  TempDir dir;
  const std::string path = (dir.path() / "f").string();
  FaultFileSystem faults;
  faults.AddRule({FaultKind::kWrite, 1, false, FaultError::kShortWrite, ""});
  platform::ScopedFileSystem use(&faults);
  File file;
  ASSERT_EQ(Create(path, file), 0);
  size_t written = 0;
  EXPECT_EQ(WriteText(file, "abcdef", written), 0);
  // Three of the six bytes land and the call still reports success, so only the count shows the
  // loss.
  EXPECT_EQ(written, 3u);
  file.Close();
  EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST(FaultFileSystem, SeesAFileRenamedBeforeItsDataWasSynced) {
  TempDir dir;
  const std::string synced = (dir.path() / "synced").string();
  const std::string unsynced = (dir.path() / "unsynced").string();
  FaultFileSystem faults;
  platform::ScopedFileSystem use(&faults);
  size_t written = 0;
  {
    File file;
    ASSERT_EQ(Create(synced, file), 0);
    ASSERT_EQ(WriteText(file, "x", written), 0);
    ASSERT_EQ(file.Sync(), 0);
  }
  {
    // The block closes the file without a Sync, the one difference from the file above.
    File file;
    ASSERT_EQ(Create(unsynced, file), 0);
    ASSERT_EQ(WriteText(file, "x", written), 0);
  }
  ASSERT_EQ(platform::RenameNoReplace(synced, synced + ".BGL"), 0);
  ASSERT_EQ(platform::RenameNoReplace(unsynced, unsynced + ".BGL"), 0);
  // Both renames succeed; the unsynced one is recorded, not refused.
  EXPECT_EQ(faults.UnsyncedRenames(),
            (std::vector<std::string>{unsynced + " -> " + unsynced + ".BGL"}));
}

}  // namespace
}  // namespace vt::testsupport
