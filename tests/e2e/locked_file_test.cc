// End-to-end: a BGL file held by another process. The run waits for it; a
// file released in time is audited as usual, one still held after 20 seconds
// ends the run with exit code 4453 (101 on POSIX) and its log line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "platform/platform.h"
#include "support/bgl_builder.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using e2e::RunResult;
using testsupport::At;
using testsupport::TempDir;
namespace fs = std::filesystem;

const std::string kHeldName = "BRA420111206235959L.BGL";

void WriteChain(const fs::path& dir) {
  testsupport::WriteBglFile(dir, testsupport::MakeBglFile(0, 4, 'L', At(2011, 12, 6, 0, 0, 0),
                                                          At(2011, 12, 6, 11, 59, 59), 20));
  testsupport::WriteBglFile(dir, testsupport::MakeBglFile(0, 4, 'L', At(2011, 12, 6, 11, 59, 59),
                                                          At(2011, 12, 6, 23, 59, 59), 20));
}

// A second process that holds `path` locked for `ms`; stopped by its id when
// the test ends.
class Holder {
 public:
  Holder(const fs::path& work, const fs::path& path, int ms) : pidFile_(work / "holder.pid") {
    const fs::path ready = work / "holder.ready";
    const std::string probe = std::string(VANTRECK_TOOLS_DIR) + "/fs_probe";
    platform::RunShell(e2e::ShellQuote(probe) + " hold " + e2e::ShellQuote(path.string()) + " " +
                       std::to_string(ms) + " " + e2e::ShellQuote(ready.string()) +
                       " > /dev/null 2>&1 & echo $! > " + e2e::ShellQuote(pidFile_.string()));
    for (int i = 0; i < 100 && !fs::exists(ready); ++i) platform::SleepMs(100);
    locked_ = fs::exists(ready);
  }
  ~Holder() {
    const std::string pid = e2e::ReadText(pidFile_);
    if (!pid.empty() && pid.find_first_not_of("0123456789\n") == std::string::npos) {
      platform::RunShell("kill " + pid.substr(0, pid.find('\n')) + " 2> /dev/null");
    }
  }
  bool locked() const { return locked_; }

 private:
  fs::path pidFile_;
  bool locked_ = false;
};

TEST(LockedFileEndToEnd, FileReleasedWithinTheWaitIsAuditedAsUsual) {
  TempDir dir, work;
  WriteChain(dir.path());
  Holder holder(work.path(), dir.path() / kHeldName, 3000);
  ASSERT_TRUE(holder.locked());

  const RunResult r = e2e::RunVantreck(work.path(), {dir.path().string()});

  EXPECT_EQ(r.exitCode, 0);
  EXPECT_GE(r.seconds, 1.5);
  EXPECT_EQ(r.log.back(), "end ok");
}

// The one test of the suite that waits the full 20 seconds.
TEST(LockedFileEndToEnd, FileStillHeldAfterTwentySecondsEndsTheRunWith4453) {
  TempDir dir, work;
  WriteChain(dir.path());
  const auto before = e2e::Snapshot(dir.path());
  Holder holder(work.path(), dir.path() / kHeldName, 60000);
  ASSERT_TRUE(holder.locked());

  const RunResult r = e2e::RunVantreck(
      work.path(), {dir.path().string(), "-MERGE_ALL:-1", "-MERGE_PATH:" + work.path().string(),
                    "-DX"});

  EXPECT_EQ(r.exitCode, e2e::kExitUnavailable);
  EXPECT_GE(r.seconds, 20.0);
  EXPECT_LT(r.seconds, 40.0);
  ASSERT_FALSE(r.log.empty());
  EXPECT_EQ(r.log.back(),
            "Erro 4453 ao abrir o arquivo " + dir.path().string() + "/" + kHeldName + ".");
  EXPECT_EQ(e2e::IndexOf(r.log, "end ok"), -1);
  EXPECT_EQ(e2e::IndexOf(r.log, "Errors found!"), -1);
  // The run stopped at that file: the one before it was verified, nothing
  // after it happened.
  EXPECT_NE(r.console.find("BRA420111206115959L        2011/12/06-00:00:00 -> "
                           "2011/12/06-11:59:59"),
            std::string::npos);
  EXPECT_EQ(e2e::IndexOf(r.screen(), "merged!"), -1);
  EXPECT_EQ(e2e::Snapshot(dir.path()), before);
}

}  // namespace
}  // namespace vt
