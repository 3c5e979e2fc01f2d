// End-to-end: the verification pass's read-ahead changes nothing an operator
// or a calling process sees. The same runs with -THREADS:0 (one file at a
// time) and with workers give the same console, run log (without stamps),
// files and exit code, on generated samples with and without defects, on the
// real file system and on one that makes every call slow, as a share does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/campaign.h"
#include "e2e/e2e_harness.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using e2e::RunResult;
using testsupport::TempDir;
namespace fs = std::filesystem;

// Worker counts held against the serial run. Under Wine a run costs several
// times as much: one count there.
#ifdef _WIN32
constexpr int kWorkerCounts[] = {8};
#else
constexpr int kWorkerCounts[] = {1, 8, 32};
#endif

struct Outcome {
  RunResult run;
  std::map<std::string, std::string> files;
};

// Runs `program` with `switches` and -THREADS:`threads` on a fresh copy of
// `sample` (plus an empty merge folder) under `work`.
Outcome RunOnCopy(const fs::path& work, const fs::path& sample, const std::string& program,
                  const std::vector<std::string>& switches, int threads,
                  const std::vector<std::string>& env = {}) {
  const fs::path dir = work / ("threads-" + std::to_string(threads));
  fs::remove_all(dir);
  campaign::CopyTree(sample, dir / "sample");
  fs::create_directories(dir / "merged");
  std::vector<std::string> args = {"sample"};
  args.insert(args.end(), switches.begin(), switches.end());
  // Given before any forced by the suite's environment: the first one decides.
  args.push_back("-THREADS:" + std::to_string(threads));
  const std::string logName = fs::path(program).stem().string() + ".log";
  Outcome outcome;
  outcome.run = e2e::RunIn(dir, program, args, logName, env);
  outcome.files = e2e::Snapshot(dir / "sample");
  for (const auto& [path, bytes] : e2e::Snapshot(dir / "merged")) {
    outcome.files["merged/" + path] = bytes;
  }
  return outcome;
}

void ExpectSameOutcome(const Outcome& serial, const Outcome& ahead) {
  EXPECT_EQ(serial.run.exitCode, ahead.run.exitCode);
  EXPECT_EQ(serial.run.console, ahead.run.console);
  EXPECT_EQ(serial.run.errors, ahead.run.errors);
  EXPECT_EQ(serial.run.log, ahead.run.log);
  EXPECT_TRUE(serial.files == ahead.files) << "the files differ";
}

struct Case {
  std::string name;
  std::vector<std::string> generator;  // after --seed
  std::vector<std::string> switches;
  int exitCode;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"every defect, listed",
       {"--chains",  "6",           "--files",  "600",        "--days",
        "40",        "--payload",   "0-300",    "--defect",   "bad-tag:3",
        "--defect",  "bad-magic:2", "--defect", "mismatch:3", "--defect",
        "bad-eob:3", "--defect",    "gap:2",    "--defect",   "closed-gap:2",
        "--defect",  "covered:4",   "--defect", "bad-name"},
       {"-A"},
       1},
      {"merge per day and move",
       {"--standard-names", "--chains", "4", "--per-day", "8", "--days", "60", "--payload",
        "16-200"},
       {"-MERGE_PER_DAY:10", "-MERGE_PATH:merged", "-MX"},
       0},
      {"delete, progress lines only",
       {"--chains", "3", "--files", "500", "--days", "70", "--payload", "1-64", "--defect",
        "covered:5"},
       {"-DX"},
       0},
  };
  return cases;
}

TEST(ReadAheadEndToEnd, WorkersGiveTheSerialRunsConsoleLogFilesAndExitCode) {
  TempDir work;
  int seed = 1;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const fs::path sample = work.path() / ("sample-" + std::to_string(seed));
    std::vector<std::string> generator = {"--seed", std::to_string(seed++)};
    generator.insert(generator.end(), c.generator.begin(), c.generator.end());
    generator.push_back(sample.string());
    ASSERT_EQ(e2e::RunGenerator(work.path(), generator), 0);
    const Outcome serial = RunOnCopy(work.path(), sample, VANTRECK_EXE, c.switches, 0);
    EXPECT_EQ(serial.run.exitCode, c.exitCode);
    for (int threads : kWorkerCounts) {
      SCOPED_TRACE(threads);
      ExpectSameOutcome(serial, RunOnCopy(work.path(), sample, VANTRECK_EXE, c.switches, threads));
    }
  }
}

TEST(ReadAheadEndToEnd, ASlowShareGivesTheSameRunInFarFewerRoundTripTimes) {
  // 2 ms a call on the audited directory: the serial pass waits for every
  // call in turn, the workers' waits overlap.
  TempDir work;
  const fs::path sample = work.path() / "sample";
  ASSERT_EQ(e2e::RunGenerator(work.path(),
                              {"--seed", "7", "--chains", "4", "--files", "300", "--days", "30",
                               "--defect", "gap:1", "--defect", "bad-eob:1", sample.string()}),
            0);
  const std::string faulty = campaign::Tool("vt_faulty");
  const std::vector<std::string> env = {"VT_LATENCY=2000@sample"};
  const Outcome serial = RunOnCopy(work.path(), sample, faulty, {"-A"}, 0, env);
  const Outcome ahead = RunOnCopy(work.path(), sample, faulty, {"-A"}, 16, env);
  ExpectSameOutcome(serial, ahead);
  EXPECT_EQ(serial.run.exitCode, 1);
  // Not a timing target: 300 files make about 1,200 delayed calls (2.4 s
  // serially); 16 workers need a small part of that. What does not overlap
  // (starting the program, listing, judging each file) grows on a loaded
  // machine in both runs alike: the delays are long enough that more than
  // 3 s of it still keeps the ratio.
  EXPECT_GT(serial.run.seconds, 2.0);
  EXPECT_LT(ahead.run.seconds, serial.run.seconds * 0.6)
      << serial.run.seconds << " s serially, " << ahead.run.seconds << " s with workers";
}

}  // namespace
}  // namespace vt
