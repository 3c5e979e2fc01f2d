// End-to-end: what operators on Windows rely on. Instances that share one run
// log and read-only files are tested on every system; the full 32-bit exit
// code and "/" switches only where Windows has them. (A BGL file held with
// share mode 0 by another process is tests/e2e/locked_file_test.cc.)
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "platform/platform.h"
#include "support/bgl_builder.h"
#include "support/temp_dir.h"
#include "time/moment.h"

namespace vt::e2e {
namespace {

using testsupport::At;
using testsupport::TempDir;

#ifdef _WIN32
// The parent sees all 32 bits of the code, not its low 8 (101).
TEST(WindowsEndToEnd, ExitCode4453ArrivesWhole) {
  TempDir work;
  const RunResult r = RunIn(work.path(), std::string(VANTRECK_TOOLS_DIR) + "/vt_runtime_probe",
                            {"exit", "4453"}, "vt_runtime_probe.log");
  EXPECT_EQ(r.exitCode, 4453);
}

TEST(WindowsEndToEnd, SlashAndDashSwitchesAreTheSame) {
  TempDir work;
  ASSERT_EQ(RunGenerator(work.path(), {"--seed", "3", "--chains", "2", "--days", "2", "sample"}),
            0);
  const RunResult dash = RunVantreck(work.path(), {"sample", "-A"});
  const RunResult slash = RunVantreck(work.path(), {"sample", "/A"});
  const RunResult lower = RunVantreck(work.path(), {"sample", "/a"});
  const RunResult none = RunVantreck(work.path(), {"sample"});
  EXPECT_EQ(dash.exitCode, 0);
  EXPECT_EQ(slash.console, dash.console);
  EXPECT_EQ(lower.console, dash.console);
  EXPECT_NE(none.console, dash.console);  // the switch did something
}
#endif

// Two instances in one working directory take turns at the shared run log:
// every line of both runs arrives whole, each with its own process id.
TEST(WindowsEndToEnd, TwoInstancesShareTheRunLog) {
  TempDir work;
  ASSERT_EQ(RunGenerator(work.path(), {"--seed", "5", "--chains", "6", "--days", "6", "--per-day",
                                       "4", "sample"}),
            0);
  const RunResult alone = RunVantreck(work.path(), {"sample", "-A"});
  ASSERT_EQ(alone.exitCode, 0);
  fs::remove(work.path() / "vantreck.log");

  platform::RunShell(ShellCd(work.path().string()) + " && " +
                     ShellBackground(ShellQuote(VANTRECK_EXE) + " sample -A > first.txt 2>&1"));
  const RunResult second = RunVantreck(work.path(), {"sample", "-A"});
  EXPECT_EQ(second.exitCode, 0);
  for (int i = 0;
       i < 600 && ReadText(work.path() / "first.txt").find("end ok") == std::string::npos; ++i) {
    platform::SleepMs(100);
  }
  EXPECT_EQ(ReadText(work.path() / "first.txt"), alone.console);

  const std::string log = ReadText(work.path() / "vantreck.log");
  ASSERT_TRUE(log.size() >= 2 && log.compare(log.size() - 2, 2, "\r\n") == 0);
  std::map<std::string, std::vector<std::string>> byProcess;
  for (const std::string& line : SplitLines(log, "\r\n")) {
    ASSERT_GE(line.size(), kStampLength) << line;
    byProcess[line.substr(20, 8)].push_back(line.substr(kStampLength));
  }
  ASSERT_EQ(byProcess.size(), 2u);
  for (const auto& [pid, lines] : byProcess) EXPECT_EQ(lines, alone.log) << pid;
}

// A read-only file is not deleted: -DX removes the other old files, keeps it
// and the run still ends well.
TEST(WindowsEndToEnd, DeleteKeepsAReadOnlyFile) {
  TempDir dir, work;
  std::vector<std::string> names;
  const TMoment first = At(2011, 10, 1, 0, 0, 0);
  constexpr TMoment kDay = 86400;
  for (TMoment day = 0; day < 45; ++day) {
    const testsupport::BglFile file =
        testsupport::MakeBglFile(0, 4, 'L', first + day * kDay, first + (day + 1) * kDay, 10);
    testsupport::WriteBglFile(dir.path(), file);
    names.push_back(file.name);
  }
  const fs::path readOnly = dir.path() / names[1];
  fs::permissions(readOnly,
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);

  const RunResult r = RunVantreck(work.path(), {dir.path().string(), "-DX"});
  fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::add);

  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.log.back(), "end ok");
  // The newest file ends on 2011-11-15 00:00; files ending before 38 days
  // earlier (2011-10-08 00:00) go: the first six, the read-only one stays.
  EXPECT_FALSE(fs::exists(dir.path() / names[0]));
  EXPECT_TRUE(fs::exists(readOnly));
  EXPECT_FALSE(fs::exists(dir.path() / names[5]));
  EXPECT_TRUE(fs::exists(dir.path() / names[7]));
  EXPECT_NE(IndexOf(r.log, "5 files removed from " + dir.path().string() + platform::kSeparator),
            -1);
}

}  // namespace
}  // namespace vt::e2e
