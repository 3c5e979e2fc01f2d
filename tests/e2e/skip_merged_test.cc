// End-to-end: the nightly job run twice on the same tree. Without
// -SKIP_MERGED the second run refuses the merged files still in the merge
// folder (4245, "Errors found!"); with it, they count as done, byte for byte
// untouched, and retention goes on. A merged file that differs from what the
// run would write is still refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using e2e::RunResult;
using testsupport::TempDir;

int Count(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0;
  return n;
}

// Each run in a working folder of its own, so that its run log is its own.
RunResult RunNight(const fs::path& root, const std::string& night,
                   const std::vector<std::string>& args) {
  fs::create_directory(root / night);
  return e2e::RunVantreck(root / night, args);
}

TEST(SkipMergedEndToEnd, ARepeatedRunLeavesTheMergedFilesAndGoesOn) {
  TempDir work;
  const fs::path sample = work.path() / "sample", merged = work.path() / "merged";
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--merge-dir", merged.string(), sample.string()}), 0);
  const std::vector<std::string> job = {sample.string(), "-MERGE_PER_DAY:10",
                                        "-MERGE_PATH:" + merged.string(), "-MX", "-SKIP_MERGED"};

  const RunResult first = RunNight(work.path(), "first", job);
  ASSERT_EQ(first.exitCode, 0);
  const auto mergedFiles = e2e::Snapshot(merged);
  ASSERT_GT(mergedFiles.size(), 10u);
  EXPECT_EQ(Count(first.log, "already merged "), 0);

  // The next night, nothing new arrived: every day still in the directory
  // is merged again, and its merged file is still there.
  const RunResult second = RunNight(work.path(), "second", job);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.log.back(), "end ok");
  std::vector<std::string> already;  // in the order the run met them
  for (const std::string& line : second.log) {
    if (line.rfind("already merged ", 0) == 0) already.push_back(line.substr(15));
  }
  ASSERT_GT(already.size(), 10u);
  EXPECT_EQ(Count(second.log, "writing merged "), 0);
  EXPECT_NE(e2e::IndexOf(second.log, "merged!"), -1);
  EXPECT_EQ(Count(second.log, "moving files dated before "), 1);
  EXPECT_EQ(e2e::Snapshot(merged), mergedFiles);
  // The console shows the same line as the log.
  EXPECT_NE(second.console.find("already merged " + already.back() + "\n"), std::string::npos);

  // Without the switch, the usual refusal (4245).
  std::vector<std::string> plain = job;
  plain.pop_back();
  const RunResult refused = RunNight(work.path(), "plain", plain);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.log.back(), "Errors found!");
  EXPECT_NE(e2e::IndexOf(refused.log, "end merge erro:4245"), -1);
  EXPECT_EQ(e2e::Snapshot(merged), mergedFiles);

  // A merged file whose index names another payload length (same size):
  // refused as before, with the difference in the log; the two merged files
  // before it still count as done; nothing is removed.
  const std::string changed = already[2];
  {
    std::fstream f(merged / changed, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(51 + 28 + 36);
    f.put('\x01');
  }
  const auto sampleBefore = e2e::Snapshot(sample);
  const RunResult differs = RunNight(work.path(), "differs", job);
  EXPECT_EQ(differs.exitCode, 1);
  EXPECT_EQ(differs.log.back(), "Errors found!");
  EXPECT_EQ(Count(differs.log, "already merged "), 2);
  EXPECT_EQ(Count(differs.log, changed + " is not the same merge: source 1 of its index is "), 1);
  EXPECT_NE(e2e::IndexOf(differs.log, "end merge erro:4245"), -1);
  EXPECT_EQ(Count(differs.log, "moving files dated before "), 0);
  EXPECT_EQ(e2e::Snapshot(sample), sampleBefore);
}

}  // namespace
}  // namespace vt
