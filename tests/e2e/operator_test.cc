// End-to-end: the operator's switches. Help and version touch nothing;
// warnings go to standard error only and leave the console, the run log and
// the exit code as they are without them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/operator_switches.h"
#include "e2e/e2e_harness.h"
#include "platform/platform.h"
#include "runtime/warning.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using e2e::RunResult;
using testsupport::TempDir;
namespace fs = std::filesystem;

// A generated sample of 60 days: -DX would delete its older files.
fs::path MakeSample(const TempDir& work) {
  // A failure is recorded with EXPECT because ASSERT_* cannot be used in a function that returns a
  // value. After a failed generator run the path is still returned and the calling test goes on.
  const fs::path sample = work.path() / "sample";
  EXPECT_EQ(e2e::RunGenerator(work.path(), {sample.string()}), 0);
  return sample;
}

// Help and version win over every other switch in the table, even -DX, -MX and merging. One
// snapshot taken up front is held against the directory after each run, so a change made by one
// case also fails the cases after it.
TEST(OperatorEndToEnd, HelpAndVersionPrintTheirTextAndTouchNothing) {
  TempDir work;
  const fs::path sample = MakeSample(work);
  // out.txt and err.txt have to go before the snapshot: the loop deletes them after each run, so a
  // snapshot that held them would never match again.
  for (const char* name : {"vt_bglgen.log", "out.txt", "err.txt"}) fs::remove(work.path() / name);
  const auto before = e2e::Snapshot(work.path());
  const std::string dir = sample.string();
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // With both --help and --version on one line, as in the fifth case, the usage text is expected.
  // The last case would leave r.json behind if -REPORT were acted on.
  const std::vector<Case> cases = {
      {{"--help"}, UsageText()},
      {{"-h"}, UsageText()},
      {{"-?"}, UsageText()},
      {{dir, "-HELP", "-DX", "-LI"}, UsageText()},
      {{dir, "-MX", "-MERGE_PER_DAY", "-MERGE_PATH:" + dir, "--help", "--version"}, UsageText()},
      {{"--version", dir, "-DX", "-LI", "-REPORT:r.json"}, VersionText()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const RunResult r = e2e::RunIn(work.path(), VANTRECK_EXE, c.args, "vantreck.log");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.console, c.expected);
    EXPECT_EQ(r.errors, "");
    // The sample is unchanged and no run log, report or page appeared.
    fs::remove(work.path() / "out.txt");
    fs::remove(work.path() / "err.txt");
    // Compared as a plain condition: on a mismatch EXPECT_EQ would print both maps, file contents
    // included.
    EXPECT_TRUE(e2e::Snapshot(work.path()) == before);
  }
  // The cases compare the program with VersionText() itself and so accept any version. This
  // literal pins the number and has to change with it.
  EXPECT_NE(VersionText().find("2011.12.06a"), std::string::npos);
}

// Each case runs twice, as `plain` and as `args`, and just standard error may differ. All cases
// share one sample that is not restored between runs, so none may change it: -DX and -MX are given
// here only with `bad`, whose errors make the program skip retention.
TEST(OperatorEndToEnd, WarningsGoToStandardErrorOnly) {
  TempDir work;
  const fs::path sample = MakeSample(work);
  const std::string dir = sample.string();
  const std::string bad = (work.path() / "bad").string();
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--defect", "bad-eob", bad}), 0);
  // An ordinary file that serves both as the audited directory and as the merge path, to provoke
  // the "not a directory" reason.
  const std::string file = (sample / "not-a-dir.txt").string();
  std::ofstream(file) << "x";
  const std::string missing = (work.path() / "missing").string();
  const std::string merged = (work.path() / "merged").string();
  // Exists so that merging is off for the reason under test, a bad day count or no merge switch,
  // and not because of an unusable path.
  fs::create_directory(merged);
  const std::string kWarn = "vantreck: warning: ";
  const std::string sep(1, platform::kSeparator);
#ifdef _WIN32
  // Windows gives its reasons in its own words: the OS's text for the error
  // of listing each path as a directory.
  const auto reason = [](const std::string& path) {
    platform::DirReader reader;
    return ReasonText(reader.Open(path));
  };
  // Asked only now, because `file` must already exist and `missing` must not: the two reasons
  // would otherwise be the same.
  const std::string noSuchDirectory = reason(missing), notADirectory = reason(file);
#else
  const std::string noSuchDirectory = "no such file or directory";
  const std::string notADirectory = "not a directory";
#endif
  // `warnings` is the whole of standard error, with several warnings joined in the order they are
  // written; an empty string demands silence.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> plain;  // the same run without the cause of the warning
    std::string warnings;
  };
  // `plain` keeps whatever still takes effect: -a:yes acts as -A, so its baseline has -A, while
  // -LI=1 does nothing and is dropped. Of three -MERGE_ALL switches the first decides, and the
  // third, repeating its value, draws no warning. Where both lists are equal, the case tests the
  // warning text alone.
  const std::vector<Case> cases = {
      {{dir, "-MERGE_PER_DAYS:5"},
       {dir},
       kWarn + "unknown switch -MERGE_PER_DAYS:5 ignored; did you mean -MERGE_PER_DAY?\n"},
      {{dir, "-QWERTY", "--quite"},
       {dir},
       kWarn + "unknown switch -QWERTY ignored\n" + kWarn +
           "unknown switch --quite ignored; did you mean -QUIET?\n"},
      {{dir, missing}, {dir}, kWarn + "second directory " + missing + " ignored\n"},
      {{dir, missing, "third"},
       {dir},
       kWarn + "second directory " + missing + " ignored\n" + kWarn +
           "parameter third ignored: a run audits one directory\n"},
      {{dir, "-a:yes", "-LI=1"},
       {dir, "-A"},
       kWarn + "-a:yes: -A takes no value; the value is ignored\n" + kWarn +
           "-LI=1: -LI takes no value; with one it is no trace switch and nothing is traced\n"},
      {{bad, "-DX:no"},
       {bad},
       kWarn + "-DX:no: -DX takes no value; the value is ignored\n" + kWarn +
           "errors were found: retention skipped, -DX deleted nothing\n"},
      {{dir, "-MERGE_ALL:x", "-merge_all=y", "-MERGE_ALL:x"},
       {dir, "-MERGE_ALL:x"},
       kWarn + "-MERGE_ALL given twice with different values: -MERGE_ALL:x decides, " +
           "-merge_all=y is ignored\n" + kWarn + "merging is off: no -MERGE_PATH given\n"},
      {{dir, "-MERGE_PATH:" + dir + sep + "." + sep},
       {dir},
       kWarn + "merging is off: neither -MERGE_PER_DAY nor -MERGE_ALL given\n" + kWarn +
           "merge path " + dir + sep + "." + sep +
           " is the audited directory: merged files land among their sources\n"},
      // Retention is skipped without a word on the console; standard error
      // tells the operator who asked for it.
      {{bad, "-DX"}, {bad}, kWarn + "errors were found: retention skipped, -DX deleted nothing\n"},
      {{bad, "-MX", "-DX"},
       {bad},
       kWarn + "-DX and -MX both given: files are moved (-MX wins)\n" + kWarn +
           "errors were found: retention skipped, -MX moved nothing\n"},
      {{bad, "-A"}, {bad, "-A"}, ""},
      {{missing},
       {missing},
       kWarn + "directory " + missing + sep + " cannot be listed (" + noSuchDirectory +
           "): the run ends as failed (exit code 1), nothing merged or removed\n"},
      {{file},
       {file},
       kWarn + "directory " + file + sep + " cannot be listed (" + notADirectory +
           "): the run ends as failed (exit code 1), nothing merged or removed\n"},
      {{dir, "-MERGE_PER_DAY"}, {dir}, kWarn + "merging is off: no -MERGE_PATH given\n"},
      {{dir, "-SKIP_MERGED"}, {dir}, kWarn + "-SKIP_MERGED has no effect: merging is off\n"},
      {{dir, "-MERGE_ALL:x", "-MERGE_PATH:" + merged},
       {dir},
       kWarn + "merging is off: the day count is not a number\n"},
      {{dir, "-MERGE_PATH:" + merged},
       {dir},
       kWarn + "merging is off: neither -MERGE_PER_DAY nor -MERGE_ALL given\n"},
      {{dir, "-MERGE_ALL", "-MERGE_PATH: "},
       {dir},
       kWarn + "merging is off: -MERGE_PATH is empty\n"},
      {{dir, "-A", "-MERGE_PER_DAY:1", "-MERGE_PATH:" + file},
       {dir, "-A", "-MERGE_PER_DAY:1", "-MERGE_PATH:" + file},
       kWarn + "merge path " + file + sep + " is not a usable directory (" + notADirectory + ")\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult plain = e2e::RunIn(work.path(), VANTRECK_EXE, c.plain, "vantreck.log");
    // Removed after each run, so that no lines of one run can reach the log compared for the next.
    fs::remove(work.path() / "vantreck.log");
    const RunResult r = e2e::RunIn(work.path(), VANTRECK_EXE, c.args, "vantreck.log");
    fs::remove(work.path() / "vantreck.log");
    // The baseline's own standard error is not compared: a baseline such as {missing} gives the
    // same warning itself.
    EXPECT_EQ(r.errors, c.warnings);
    EXPECT_EQ(r.console, plain.console);
    EXPECT_EQ(r.log, plain.log);
    // Held against the baseline and not against 0, since runs on `bad` or `missing` fail with or
    // without the warning.
    EXPECT_EQ(r.exitCode, plain.exitCode);
  }
}

// Has a work directory of its own because this run really moves files. The switches stand in the
// opposite order to the -MX, -DX case above, and -MX wins both times.
TEST(OperatorEndToEnd, DeleteAndMoveTogetherWarnAndMove) {
  TempDir work;
  const fs::path sample = MakeSample(work);
  const RunResult r =
      e2e::RunIn(work.path(), VANTRECK_EXE, {sample.string(), "-DX", "-MX"}, "vantreck.log");
  EXPECT_EQ(r.errors, "vantreck: warning: -DX and -MX both given: files are moved (-MX wins)\n");
  EXPECT_EQ(r.exitCode, 0);
  // Moved into month folders, not deleted.
  int folders = 0;
  // Each directory directly under the sample adds 1 and each file 0. One is enough, as the number
  // of month folders depends on the sample's dates.
  for (const auto& entry : fs::directory_iterator(sample)) folders += entry.is_directory();
  EXPECT_GT(folders, 0);
}

}  // namespace
}  // namespace vt
