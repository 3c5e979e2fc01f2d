// A console that goes away (the reader of a pipe exits) must not stop a run:
// the merge and the moves still finish and the exit code still tells.
#include <string>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "support/os_skip.h"
#include "support/temp_dir.h"

namespace vt::e2e {
namespace {

TEST(ClosedConsoleEndToEnd, RunFinishesWhenTheConsoleReaderHasGone) {
  VT_POSIX_ONLY("a pipe closed by bash's head");
  testsupport::TempDir work;
  ASSERT_EQ(RunGenerator(work.path(), {"--merge-dir", "merged", "sample"}), 0);
  // `head -c 1` exits after the first byte; every later console write meets a
  // closed pipe. bash reports the exit code of vantreck itself.
  const std::string command = "cd " + ShellQuote(work.path().string()) + " && bash -c " +
                              ShellQuote(ShellQuote(VANTRECK_EXE) +
                                         " sample -A -MERGE_PER_DAY:10 -MERGE_PATH:merged -MX"
                                         " | head -c 1 > /dev/null; exit ${PIPESTATUS[0]}");
  EXPECT_EQ(platform::RunShell(command), 0);
  const std::vector<std::string> log = SplitLines(ReadText(work.path() / "vantreck.log"), "\r\n");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().substr(kStampLength), "end ok");
  EXPECT_FALSE(fs::is_empty(work.path() / "merged"));
}

}  // namespace
}  // namespace vt::e2e
