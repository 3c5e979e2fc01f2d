// End-to-end: what a network share does to a run that a local disk never
// does, played on the fault-injecting build of the program: a file another
// client deletes between the open and the read, a directory that cannot be
// listed, a share that stops answering, locks that stay on one machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "e2e/campaign.h"
#include "e2e/e2e_harness.h"
#include "runtime/warning.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using e2e::RunResult;
using testsupport::TempDir;
namespace fs = std::filesystem;

const std::string kSep(1, platform::kSeparator);

// The run of vt_faulty with `switches` on a copy of `sample` in `dir`, with
// `faults` in force (and `env`).
RunResult RunFaulty(const fs::path& dir, const fs::path& sample,
                    const std::vector<std::string>& switches, const std::string& faults,
                    std::vector<std::string> env = {}) {
  campaign::CopyTree(sample, dir / "sample");
  fs::create_directories(dir / "merged");
  std::vector<std::string> args = {"sample"};
  args.insert(args.end(), switches.begin(), switches.end());
  env.push_back("VT_FAULTS=" + faults);
  return e2e::RunIn(dir, campaign::Tool("vt_faulty"), args, "vt_faulty.log", env);
}

// One run of vt_faulty: its switches and faults.
struct FaultyRun {
  std::string name;
  std::vector<std::string> switches;
  std::string faults;
};

// The runs side by side, each on its own copy of `sample` in work/runN: each
// waits 20 seconds.
std::vector<RunResult> RunAllAtOnce(const fs::path& work, const fs::path& sample,
                                    const std::vector<FaultyRun>& runs) {
  std::vector<std::future<RunResult>> going;
  for (size_t i = 0; i < runs.size(); ++i) {
    going.push_back(std::async(std::launch::async, [&, i] {
      return RunFaulty(work / ("run" + std::to_string(i)), sample, runs[i].switches,
                       runs[i].faults);
    }));
  }
  std::vector<RunResult> results;
  for (auto& run : going) results.push_back(run.get());
  return results;
}

// rclone's mount lets the open of a file another client deleted succeed and
// fails the read with "not found": the file is not available, as a missing
// one is (the wait, then 4453), in the serial pass, behind the read-ahead
// workers and in the merge, which leaves nothing of its merged file behind.
TEST(SharesEndToEnd, AFileThatGoesAfterItsOpenEndsTheRunWith4453AfterTheWait) {
  TempDir work;
  const fs::path sample = campaign::MakeSmallSample(work.path());
  const std::string gone = *testsupport::DirNames(sample).begin();
  // The verification pass reads each file twice (its start, its end): the
  // third read is the merge's.
  const std::vector<FaultyRun> cases = {
      {"serial pass", {"-THREADS:0"}, "read:1+:gone@" + gone},
      {"workers", {"-THREADS:8"}, "read:1+:stale@" + gone},
      {"merge",
       {"-THREADS:0", "-MERGE_ALL:-1", "-MERGE_PATH:merged", "-MX"},
       "read:3+:gone@" + gone},
  };
  const std::vector<RunResult> runs = RunAllAtOnce(work.path(), sample, cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const RunResult& r = runs[i];
    const fs::path dir = work.path() / ("run" + std::to_string(i));
    EXPECT_EQ(r.exitCode, e2e::kExitUnavailable) << r.console << r.errors;
    EXPECT_GE(r.seconds, 20.0);
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), "Erro 4453 ao abrir o arquivo sample" + kSep + gone + ".");
    EXPECT_EQ(r.console.find("Runtime error"), std::string::npos);
    if (cases[i].name == "merge") {
      EXPECT_NE(r.console.find("writing merged"), std::string::npos);
    }
    // Nothing merged, moved or left behind.
    EXPECT_TRUE(e2e::Snapshot(dir / "sample") == e2e::Snapshot(sample));
    EXPECT_TRUE(testsupport::DirNames(dir / "merged").empty());
  }
}

// A share that stops answering may fail the listing at its start or half-way
// through: that is no empty (or smaller) directory. The run fails (exit 1),
// merges, moves and deletes nothing, and says why in the run log and on
// standard error.
TEST(SharesEndToEnd, ADirectoryThatCannotBeListedFailsTheRun) {
  TempDir work;
  const fs::path sample = campaign::MakeSmallSample(work.path());
  const std::vector<std::string> switches = {"-MERGE_ALL:-1", "-MERGE_PATH:merged", "-MX"};
  const struct {
    const char* name;
    std::string faults;
    const char* found;  // the count line
    const char* after;  // in the warning
  } cases[] = {
      {"at its start", "list:1:io-error@sample", "0 BGL files found", ""},
      // The start, then an entry per step (".", ".." and the files come in
      // any order): at most four files are listed.
      {"half-way", "list:6:io-error@sample", nullptr, " after "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = work.path() / c.name;
    const RunResult r = RunFaulty(dir, sample, switches, c.faults);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(e2e::IndexOf(r.log, "cannot list sample" + kSep + ": " +
                                      platform::ErrorText(platform::kErrIoError)),
              -1);
    if (c.found != nullptr) {
      EXPECT_NE(e2e::IndexOf(r.log, c.found), -1);
    }
    EXPECT_EQ(r.log.back(), "Errors found!");
    EXPECT_NE(r.errors.find("directory sample" + kSep + " cannot be listed (" +
                            ReasonText(platform::kErrIoError) + ")" + c.after),
              std::string::npos)
        << r.errors;
    EXPECT_TRUE(e2e::Snapshot(dir / "sample") == e2e::Snapshot(sample));
    EXPECT_TRUE(testsupport::DirNames(dir / "merged").empty());
  }
}

// On a mount whose locks stay on this machine (FUSE) standard error says
// once that other machines' runs are not kept out; nothing else changes.
TEST(SharesEndToEnd, LocksThatStayOnThisMachineAreWarnedAboutOnce) {
  TempDir work;
  const fs::path sample = campaign::MakeSmallSample(work.path());
  const std::vector<std::string> switches = {"-MERGE_ALL:-1", "-MERGE_PATH:merged", "-MX"};
  const RunResult plain = RunFaulty(work.path() / "plain", sample, switches, "");
  const struct {
    const char* localLocks;  // the paths that count as such mounts
    const char* named;       // the directory the warning names
  } cases[] = {{"sample", "sample/"}, {"merged", "merged/"}, {"!nothing", "sample/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.localLocks);
    const fs::path dir = work.path() / (std::string("local-") + c.localLocks);
    const RunResult r =
        RunFaulty(dir, sample, switches, "", {std::string("VT_LOCAL_LOCKS=") + c.localLocks});
    std::string named = c.named;
    std::replace(named.begin(), named.end(), '/', platform::kSeparator);
    EXPECT_EQ(r.errors, plain.errors + "vantreck: warning: " + named +
                            " is on a mount whose locks stay on this machine (FUSE): a run on"
                            " another machine is not kept out of it; let one machine at a time"
                            " work on a directory\n");
    EXPECT_EQ(r.exitCode, plain.exitCode);
    EXPECT_EQ(r.console, plain.console);
    EXPECT_EQ(r.log, plain.log);
    EXPECT_TRUE(e2e::Snapshot(dir / "sample") == e2e::Snapshot(work.path() / "plain" / "sample"));
  }
}

// A share that stops answering blocks a call in the kernel for minutes. Any
// call that stays out for more than 20 seconds ends the run within the bound
// (20 s, a quarter second for the watch, 5 s for the shutdown): the file was
// not available, 4453, named in the run log and on standard error, wherever
// the call was made; a call stuck while the run was already ending (its
// report) ends it at once with the code of an output not written.
TEST(SharesEndToEnd, AShareThatStopsAnsweringEndsTheRunWithinTheBound) {
  TempDir work;
  const fs::path sample = campaign::MakeSmallSample(work.path());
  const std::string first = *testsupport::DirNames(sample).begin();
  const std::vector<std::string> merge = {"-MERGE_ALL:-1", "-MERGE_PATH:merged", "-MX"};
  struct Case {
    FaultyRun run;
    int exitCode;
    std::string stuck;  // the file the log names ("": no log line)
  };
  const std::string target = "merged" + kSep;
  const std::vector<Case> cases = {
      {{"serial pass", {"-THREADS:0"}, "read:3:hang@sample"}, e2e::kExitUnavailable, "sample"},
      // The open of a listed file is named by the folder and the name joined.
      {{"serial open", {"-THREADS:0"}, "open:3:hang@sample"},
       e2e::kExitUnavailable,
       "sample" + kSep},
      {{"workers", {"-THREADS:8"}, "read:1+:hang@" + first},
       e2e::kExitUnavailable,
       "sample" + kSep + first},
      {{"listing", {}, "list:4:hang@sample"}, e2e::kExitUnavailable, "sample" + kSep},
      {{"merged file", merge, "write:1:hang@merged"}, e2e::kExitUnavailable, target},
      {{"report", {"-REPORT:r.json"}, "open:1:hang@r.json"}, 1, ""},
  };
  std::vector<FaultyRun> toRun;
  for (const Case& c : cases) toRun.push_back(c.run);
  const std::vector<RunResult> runs = RunAllAtOnce(work.path(), sample, toRun);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.run.name);
    const RunResult& r = runs[i];
    const fs::path dir = work.path() / ("run" + std::to_string(i));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.console << r.errors;
    EXPECT_GE(r.seconds, 20.0);
    EXPECT_LT(r.seconds, 30.0);
    EXPECT_NE(r.errors.find(": no answer from the file system for 20 seconds"), std::string::npos)
        << r.errors;
    if (!c.stuck.empty()) {
      ASSERT_FALSE(r.log.empty());
      EXPECT_EQ(r.log.back().rfind("Erro 4453 ao abrir o arquivo " + c.stuck, 0), 0u)
          << r.log.back();
    }
    // Nothing merged, moved or left behind.
    EXPECT_TRUE(e2e::Snapshot(dir / "sample") == e2e::Snapshot(sample));
    EXPECT_TRUE(testsupport::DirNames(dir / "merged").empty());
  }
}

// The same in the middle of retention with workers, whose chains are moved
// or deleted side by side: the stuck rename or delete ends the run within
// the bound, naming its file, and each chain keeps the files of its end.
TEST(SharesEndToEnd, AShareThatStopsAnsweringDuringRetentionEndsTheRunWithinTheBound) {
  TempDir work;
  const fs::path sample = work.path() / "sample";
  ASSERT_EQ(e2e::RunGenerator(work.path(),
                              {"--seed", "3", "--standard-names", "--chains", "2", "--files", "40",
                               "--days", "60", "--payload", "10-40", sample.string()}),
            0);
  const std::vector<FaultyRun> cases = {
      {"move", {"-MX", "-THREADS:8"}, "rename:3:hang@sample"},
      {"delete", {"-DX", "-THREADS:8"}, "remove:3:hang@sample"},
  };
  const std::vector<RunResult> runs = RunAllAtOnce(work.path(), sample, cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const RunResult& r = runs[i];
    EXPECT_EQ(r.exitCode, e2e::kExitUnavailable) << r.console << r.errors;
    EXPECT_GE(r.seconds, 20.0);
    EXPECT_LT(r.seconds, 30.0);
    EXPECT_NE(r.errors.find(": no answer from the file system for 20 seconds"), std::string::npos)
        << r.errors;
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back().rfind("Erro 4453 ao abrir o arquivo sample" + kSep, 0), 0u)
        << r.log.back();
    // What is left of each chain (CCC4, the moment, its letter) is its end.
    const std::set<std::string> before = testsupport::DirNames(sample);
    const std::set<std::string> left =
        testsupport::DirNames(work.path() / ("run" + std::to_string(i)) / "sample");
    EXPECT_LT(left.size(), before.size());
    for (const std::string& gap : campaign::RemovedAfterAKeptOne(before, left)) {
      ADD_FAILURE() << gap;
    }
  }
}

// On a share the worker count adapts (it changes while the pass goes, and the
// merge takes the one settled on): the run is still the serial one, byte for
// byte, on every kind of share client.
TEST(SharesEndToEnd, AnAdaptingWorkerCountGivesTheSerialRun) {
  TempDir work;
  const fs::path sample = work.path() / "sample";
  ASSERT_EQ(e2e::RunGenerator(work.path(),
                              {"--seed", "5", "--standard-names", "--chains", "4", "--per-day", "8",
                               "--days", "60", "--payload", "16-200", sample.string()}),
            0);
  const std::vector<std::string> merge = {"-MERGE_PER_DAY:10", "-MERGE_PATH:merged", "-MX"};
  std::vector<std::string> serialSwitches = merge;
  serialSwitches.push_back("-THREADS:0");
  const RunResult serial = RunFaulty(work.path() / "serial", sample, serialSwitches, "");
  ASSERT_EQ(serial.exitCode, 0) << serial.console;
  for (const char* overlap : {"overlapping", "one-at-a-time", "crowded:4:500"}) {
    SCOPED_TRACE(overlap);
    const fs::path dir = work.path() / (std::string("share-") + overlap);
    const RunResult r = RunFaulty(dir, sample, merge, "",
                                  {"VT_REMOTE=sample", "VT_LATENCY=200@sample",
                                   std::string("VT_LATENCY_OVERLAP=") + overlap});
    EXPECT_EQ(r.exitCode, serial.exitCode);
    EXPECT_EQ(r.console, serial.console);
    EXPECT_EQ(r.log, serial.log);
    EXPECT_EQ(r.errors, serial.errors);
    EXPECT_TRUE(e2e::Snapshot(dir / "sample") == e2e::Snapshot(work.path() / "serial" / "sample"));
    EXPECT_TRUE(e2e::Snapshot(dir / "merged") == e2e::Snapshot(work.path() / "serial" / "merged"));
  }
}

}  // namespace
}  // namespace vt
