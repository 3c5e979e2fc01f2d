// End-to-end: a BGL file held by another process. The run waits for it; a
// file released in time is audited as usual, one still held after 20 seconds
// ends the run with exit code 4453 (101 on POSIX, where only 8 bits
// reach the parent) and its log line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "e2e/report_schema.h"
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

// A second process that holds `path` locked for `ms`; told to let go when the
// test ends.
class Holder {
 public:
  Holder(const fs::path& work, const fs::path& path, int ms) : ready_(work / "holder.ready") {
    const std::string probe = std::string(VANTRECK_TOOLS_DIR) + "/fs_probe";
    platform::RunShell(
        e2e::ShellBackground(e2e::ShellQuote(probe) + " hold " + e2e::ShellQuote(path.string()) +
                             " " + std::to_string(ms) + " " + e2e::ShellQuote(ready_.string()) +
                             " > " + e2e::kNullDevice + " 2>&1"));
    for (int i = 0; i < 100 && !fs::exists(ready_); ++i) platform::SleepMs(100);
    locked_ = fs::exists(ready_);
  }
  ~Holder() {
    std::ofstream stop(ready_.string() + ".stop");
    stop.close();
    // The file is released before the directories are removed.
    platform::SleepMs(200);
  }
  bool locked() const { return locked_; }

 private:
  fs::path ready_;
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
  auto holder = std::make_unique<Holder>(work.path(), dir.path() / kHeldName, 60000);
  ASSERT_TRUE(holder->locked());

  // The report goes beside the merge directory: one in it would be refused.
  std::filesystem::create_directory(work.path() / "merged");
  const RunResult r =
      e2e::RunVantreck(work.path(), {dir.path().string(), "-MERGE_ALL:-1",
                                     "-MERGE_PATH:" + (work.path() / "merged").string(), "-DX",
                                     "-REPORT:r.json"});

  EXPECT_EQ(r.exitCode, e2e::kExitUnavailable);
  EXPECT_GE(r.seconds, 20.0);
  EXPECT_LT(r.seconds, 40.0);
  ASSERT_FALSE(r.log.empty());
  EXPECT_EQ(r.log.back(), "Erro 4453 ao abrir o arquivo " + dir.path().string() +
                              platform::kSeparator + kHeldName + ".");
  EXPECT_EQ(e2e::IndexOf(r.log, "end ok"), -1);
  EXPECT_EQ(e2e::IndexOf(r.log, "Errors found!"), -1);
  // Standard error names the file and why it was not available.
  const std::string heldPath = dir.path().string() + platform::kSeparator + kHeldName;
  EXPECT_NE(r.errors.find("vantreck: warning: " + heldPath +
                          ": held by another process; "
                          "not available for 20 seconds, run stopped (exit code 4453)\n"),
            std::string::npos)
      << r.errors;
  // The report tells the whole code and the reason.
  const nlohmann::json report = e2e::ReadReport(work.path() / "r.json");
  EXPECT_EQ(report["run"]["exitCode"], 4453);
  EXPECT_EQ(report["run"]["completed"], false);
  EXPECT_EQ(report["run"]["exitReason"],
            heldPath + ": held by another process; not available for 20 seconds");
  // The run stopped at that file: the one before it was verified, nothing
  // after it happened.
  EXPECT_NE(r.console.find("BRA420111206115959L        2011/12/06-00:00:00 -> "
                           "2011/12/06-11:59:59"),
            std::string::npos);
  EXPECT_EQ(e2e::IndexOf(r.screen(), "merged!"), -1);
  // Windows lets nobody read the file while it is held.
  holder.reset();
  EXPECT_EQ(e2e::Snapshot(dir.path()), before);
}

}  // namespace
}  // namespace vt
