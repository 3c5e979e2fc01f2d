// End-to-end: the system calls a merged file costs in the merge folder (on a
// share, each is a round trip) are the same few however many files the
// folder already holds; traced with strace on the platform's own file
// system, which knows the folder's changes and holds it open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "support/os_skip.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

struct TFolderCalls {
  int merged = 0;
  int calls = 0;  // on the merge folder and the files in it, its listing left out
};

// Merges a sample of three chains over 60 days into `work`/merged, which
// first gets `already` merged files of other years.
TFolderCalls MergeTraced(const fs::path& work, int already) {
  EXPECT_EQ(e2e::RunGenerator(work, {"--seed", "3", "--chains", "3", "--days", "60", "--per-day",
                                     "3", (work / "sample").string()}),
            0);
  fs::create_directory(work / "merged");
  if (already > 0) {
    EXPECT_EQ(e2e::RunGenerator(work,
                                {"--seed", "2", "--standard-names", "--chains", "20", "--files",
                                 std::to_string(already), "--days", "100", "--start", "2009-01-01",
                                 "--payload", "64", (work / "merged").string()}),
              0);
  }
  const e2e::RunResult r =
      e2e::RunIn(work, "/usr/bin/strace",
                 {"-f", "-qq", "-y", "-o", "trace.txt", VANTRECK_EXE, "sample/",
                  "-MERGE_PER_DAY:10", "-MERGE_PATH:merged/", "-THREADS:0"},
                 "vantreck.log");
  EXPECT_EQ(r.exitCode, 0) << r.console << r.errors;
  TFolderCalls counted;
  for (const std::string& line : e2e::SplitLines(r.console)) {
    if (line.rfind("writing merged ", 0) == 0) ++counted.merged;
  }
  for (const std::string& line : e2e::SplitLines(testsupport::ReadText(work / "trace.txt"))) {
    // The folder or a file in it, by a path or a descriptor (strace -y);
    // not a line of text that names a merged file.
    const bool inFolder =
        line.find("merged/") != std::string::npos || line.find("merged>") != std::string::npos;
    // A call another thread's split into two lines counts once.
    if (inFolder && line.find("getdents") == std::string::npos &&
        line.find(" resumed>") == std::string::npos) {
      ++counted.calls;
    }
  }
  return counted;
}

TEST(MergeFolderCalls, EachMergedFileCostsTheSameFewCallsHoweverFullTheFolder) {
  VT_POSIX_ONLY("strace");
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  TempDir emptyWork, fullWork;
  const TFolderCalls empty = MergeTraced(emptyWork.path(), 0);
  const TFolderCalls full = MergeTraced(fullWork.path(), 2000);
  ASSERT_GT(empty.merged, 10);
  EXPECT_EQ(full.merged, empty.merged);
  EXPECT_EQ(full.calls, empty.calls);
  // Per merged file: the look whether the folder changed, the creation and
  // lock of the temporary, one write, its sync and close, the rename, the
  // folder's sync and its new change stamp; and some 15 for the run (the
  // folder's opening and the start of its listing among them).
  EXPECT_LE(empty.calls, 9 * empty.merged + 20) << "calls for " << empty.merged << " merged files";
}

}  // namespace
}  // namespace vt
