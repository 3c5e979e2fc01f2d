// The fault sweep: a merge-and-retention run of the real program on a small
// generated sample, repeated with one failing call at every position N the
// run reaches, for every kind of call and every error, each on a fresh copy.
// After each run the campaign's invariants hold (campaign.h), and the run
// ends as that failure must end it:
//
//   - a failed read stops the run: exit 250, the run-error line on the console
//     (unless a read-ahead worker met it: the pass then reads the file again
//     itself, and the run is clean);
//   - a failed create, write, sync or rename of a merged file fails the merge:
//     exit 1, "end merge erro:" with the writer's code, "error writing merged
//     bgls!", no retention;
//   - anything else (a source that opens at the second attempt, a run-log line
//     kept in memory, a move that falls back to copying, a folder or a delete
//     that fails) leaves the run clean: exit 0, "end ok".
//
// No file is renamed before its data was forced to disk (the fault file
// system watches every rename). Runs go eight at a time: most of their time is
// spent waiting (the retry of a source that failed to open waits one second,
// a run log held elsewhere half a second).
// VT_SWEEP_SEEDS=N (default 1) repeats the sweep on N differently seeded
// samples, for a longer campaign; VT_SWEEP_STRIDE=N makes only every N-th
// failing-call run (see SweepStride). VT_LACK (see vt_faulty) reaches every
// run: VT_LACK=no-replace-rename,link sweeps the program as on an SMB share
// through FUSE, where new names are reserved by an empty file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/campaign.h"
#include "support/fault_file_system.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using campaign::Contains;
using campaign::ContainsPrefix;
using testsupport::FaultError;
using testsupport::FaultKind;
using testsupport::TempDir;
namespace fs = std::filesystem;

constexpr int kWorkers = 8;
constexpr int kWindowsStride = 4;

// The separator in the paths the program names (and the fault rules match).
const std::string kSep(1, platform::kSeparator);

// Every how many failing-call runs one is made: all on POSIX; under Wine,
// where each run costs several times as much, a spread of them (the positions
// taken shift from one kind of call and error to the next).
// VT_SWEEP_STRIDE=N overrides it.
int SweepStride() {
  const char* stride = std::getenv("VT_SWEEP_STRIDE");
  if (stride != nullptr && std::atoi(stride) > 0) return std::atoi(stride);
#ifdef _WIN32
  return kWindowsStride;
#else
  return 1;
#endif
}

// One way of running the program, and the kinds of call swept in it.
struct Variant {
  std::string name;
  std::vector<std::string> switches;  // after the directory
  std::string background;             // rules always in force
  std::string swept;                  // path part of the swept calls ("" = all)
  std::vector<FaultKind> kinds;
  // The errors swept: the four failures (writes also cut short), or only
  // short writes.
  bool shortWritesOnly = false;
};

const std::vector<Variant>& Variants() {
  static const std::vector<Variant> variants = {
      // Merge, then move the old files into month folders.
      {"merge-and-move",
       {"-A", "-MERGE_ALL:10", "-MERGE_PATH:merged", "-MX"},
       "",
       "",
       {FaultKind::kOpen, FaultKind::kRead, FaultKind::kWrite, FaultKind::kSync, FaultKind::kRename,
        FaultKind::kMakeDirectory}},
      // Writes cut short, on every file, the run log included: a line cut
      // short is taken back, so the log keeps whole lines.
      {"merge-and-move-short",
       {"-A", "-MERGE_ALL:10", "-MERGE_PATH:merged", "-MX"},
       "",
       "",
       {FaultKind::kWrite},
       true},
      // Merge, then delete the old files.
      {"merge-and-delete",
       {"-A", "-MERGE_ALL:10", "-MERGE_PATH:merged", "-DX"},
       "",
       "",
       {FaultKind::kRemove}},
      // Month folders on another file system: every move renames in vain and
      // copies; the calls on the audited directory are swept.
      {"move-by-copy",
       {"-A", "-MERGE_ALL:10", "-MERGE_PATH:merged", "-MX"},
       "rename:1+:io-error@sample" + kSep + "20",
       "sample" + kSep,
       {FaultKind::kRead, FaultKind::kWrite, FaultKind::kSync, FaultKind::kRemove,
        FaultKind::kSetFileTime}},
  };
  return variants;
}

struct Report {
  std::map<std::string, int64_t> calls;
  std::vector<std::vector<std::string>> fired;  // rule, kind, error, path...
  std::vector<std::string> unsyncedRenames;
  std::set<std::string> workerFired;  // rules whose call a read-ahead worker made
};

Report ReadReport(const fs::path& path) {
  Report report;
  for (const std::string& line : e2e::SplitLines(testsupport::ReadText(path))) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "calls") {
      std::string kind;
      int64_t n = 0;
      words >> kind >> n;
      report.calls[kind] = n;
    } else if (word == "fired") {
      std::vector<std::string> fields;
      while (words >> word) fields.push_back(word);
      report.fired.push_back(fields);
    } else if (word == "worker-fired") {
      words >> word;
      report.workerFired.insert(word);
    } else if (word == "unsynced-rename") {
      report.unsyncedRenames.push_back(line);
    }
  }
  return report;
}

// The writer's result code for a failed call on its merged file.
std::string MergeCode(const std::string& kind) {
  return kind == "open" || kind == "rename" ? "4246" : "4247";
}

struct Job {
  const Variant* variant;
  std::string rule;  // the swept rule; empty for the run without faults
};

// Runs one job in `dir` on a copy of `sample`; adds what went wrong.
void RunJob(const Job& job, const fs::path& sample, const campaign::Sources& sources,
            const fs::path& dir, std::vector<std::string>& problems, Report& report) {
  campaign::CopyTree(sample, dir / "sample");
  fs::create_directories(dir / "merged");
  std::vector<std::string> env = {"VT_FAULT_REPORT=report.txt",
                                  "VT_FAULT_COUNT=" + job.variant->swept};
  std::string rules = job.rule;
  if (!job.variant->background.empty()) {
    rules += (rules.empty() ? "" : ";") + job.variant->background;
  }
  env.push_back("VT_FAULTS=" + rules);
  std::vector<std::string> args = {"sample"};
  args.insert(args.end(), job.variant->switches.begin(), job.variant->switches.end());
  const int exitCode = campaign::RunWith(dir, campaign::Tool("vt_faulty"), args, env);

  const std::string console = testsupport::ReadText(dir / "out.txt");
  // The program's own warnings (a step skipped after a failure) are allowed;
  // anything else on standard error is a problem.
  const std::string errors = e2e::ErrorsBesideWarnings(testsupport::ReadText(dir / "err.txt"));
  report = ReadReport(dir / "report.txt");
  std::vector<std::string> found;
  const campaign::Placement placement =
      campaign::CheckFiles(sources, dir / "sample", dir / "merged", found);
  const auto byProcess = campaign::CheckLog(testsupport::ReadText(dir / "vt_faulty.log"), found);
  std::vector<std::string> log = byProcess.empty()
                                     ? std::vector<std::string>()
                                     : campaign::WithoutMemoryMarkers(byProcess.begin()->second);
  // Lines that could not reach the run log before the run ended survive only
  // in the memory log's copy in TEMP (the run's directory here).
  if (fs::exists(dir / "qor.tmp.log")) {
    const auto kept = campaign::CheckLog(testsupport::ReadText(dir / "qor.tmp.log"), found);
    if (!kept.empty() &&
        (log.empty() || (log.back() != "end ok" && log.back() != "Errors found!"))) {
      for (const std::string& text : campaign::WithoutMemoryMarkers(kept.begin()->second)) {
        log.push_back(text);
      }
    }
  }
  for (const std::string& r : report.unsyncedRenames) found.push_back(r);
  if (!errors.empty()) found.push_back("standard error: " + errors);

  // The swept rule is rule 0 when there is one.
  const std::vector<std::string>* fired = nullptr;
  for (const auto& f : report.fired) {
    if (!job.rule.empty() && f.size() >= 4 && f[0] == "0") fired = &f;
  }
  const std::string kind = fired ? (*fired)[1] : "";
  const std::string path = fired ? (*fired)[3] : "";
  const bool mergedFile = fired && path.rfind("merged" + kSep, 0) == 0 && path != "merged" + kSep;
  // A temporary file stays only when the fault refused its own removal.
  for (const std::string& t : placement.temporaries) {
    const std::string tail = kSep + path;
    const bool refusedRemoval = kind == "remove" && t.size() >= tail.size() &&
                                t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
    if (!refusedRemoval) found.push_back("left behind: " + t);
  }
  const bool metByWorker = fired && report.workerFired.count("0") != 0;
  // A read a worker makes is either a read ahead, which the run's own read
  // then makes again (the run ends as without the fault), or the read of a
  // move by copy on a retention worker, which fails the run as the same read
  // on the run's own thread does.
  const bool fatalOnWorker = metByWorker && kind == "read" && exitCode == 250;
  if (kind == "read" && (!metByWorker || fatalOnWorker)) {
    if (exitCode != 250) found.push_back("exit " + std::to_string(exitCode) + ", not 250");
    if (console.find("Runtime error 250 at ") == std::string::npos) {
      found.push_back("no run-error line on the console");
    }
  } else if (mergedFile &&
             (kind == "open" || kind == "write" || kind == "sync" || kind == "rename")) {
    if (exitCode != 1) found.push_back("exit " + std::to_string(exitCode) + ", not 1");
    if (!Contains(log, "end merge erro:" + MergeCode(kind))) {
      found.push_back("no \"end merge erro:" + MergeCode(kind) + "\"");
    }
    if (!Contains(log, "error writing merged bgls!")) found.push_back("merge error not reported");
    if (log.empty() || log.back() != "Errors found!") found.push_back("last line not the errors");
    if (ContainsPrefix(log, "moving files")) found.push_back("retention ran after the failure");
  } else {
    if (exitCode != 0) found.push_back("exit " + std::to_string(exitCode) + ", not 0");
    if (log.empty() || log.back() != "end ok") found.push_back("last line not \"end ok\"");
  }
  for (const std::string& f : found) {
    problems.push_back(job.variant->name + " [" + (job.rule.empty() ? "no fault" : job.rule) +
                       "] " + (fired ? "at " + path + ": " : "") + f);
  }
}

// Sweeps one sample; answers the number of runs.
int Sweep(uint32_t seed, std::vector<std::string>& problems) {
  TempDir base;
  const fs::path sample = base.path() / "pristine";
  EXPECT_EQ(platform::RunShell(
                testsupport::ShellQuote(campaign::Tool("vt_bglgen")) + " --seed " +
                std::to_string(seed) +
                " --chains 2 --files 12 --days 60 --start 2011-10-20 --payload 64-256 " +
                testsupport::ShellQuote(sample.string()) + " > " + testsupport::kNullDevice),
            0);
  const campaign::Sources sources(sample);

  std::vector<Job> jobs;
  int runs = 0;
  const int stride = SweepStride();
  int64_t candidates = 0;
  for (const Variant& variant : Variants()) {
    // The run without faults: it must be clean, and it tells how many calls
    // of each kind there are to sweep.
    Report counts;
    std::vector<std::string> found;
    RunJob(Job{&variant, ""}, sample, sources, base.path() / ("clean-" + variant.name), found,
           counts);
    ++runs;
    problems.insert(problems.end(), found.begin(), found.end());
    for (FaultKind kind : variant.kinds) {
      const std::string name(FaultKindName(kind));
      EXPECT_GT(counts.calls[name], 0) << variant.name << ": no " << name << " call to fail";
      std::vector<FaultError> errors(testsupport::kFailureErrors.begin(),
                                     testsupport::kFailureErrors.end());
      if (variant.shortWritesOnly) errors = {FaultError::kShortWrite};
      for (FaultError error : errors) {
        for (int64_t n = 1; n <= counts.calls[name]; ++n) {
          if (candidates++ % stride != 0) continue;
          jobs.push_back(Job{&variant, name + ":" + std::to_string(n) + ":" +
                                           std::string(FaultErrorName(error)) + "@" +
                                           variant.swept});
        }
      }
    }
  }

  std::atomic<size_t> next{0};
  std::mutex lock;
  auto worker = [&] {
    for (size_t i = next++; i < jobs.size(); i = next++) {
      std::vector<std::string> found;
      Report report;
      const fs::path dir = base.path() / ("run" + std::to_string(i));
      // A run that made fewer calls than the clean one failed nothing and
      // was judged as a clean run.
      RunJob(jobs[i], sample, sources, dir, found, report);
      std::error_code ignored;
      fs::remove_all(dir, ignored);
      std::lock_guard<std::mutex> guard(lock);
      problems.insert(problems.end(), found.begin(), found.end());
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kWorkers; ++t) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  return runs + int(jobs.size());
}

TEST(FaultSweep, EveryFailingCallKeepsTheFilesAndEndsTheRunWithItsFinding) {
  const char* seeds = std::getenv("VT_SWEEP_SEEDS");
  const int rounds = seeds != nullptr ? std::max(1, std::atoi(seeds)) : 1;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> problems;
  int runs = 0;
  for (int r = 0; r < rounds; ++r) runs += Sweep(uint32_t(1 + r), problems);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "fault sweep: " << runs << " runs in " << seconds << " s\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems, the first:\n"
                                << [&] {
                                     std::string text;
                                     for (size_t i = 0; i < problems.size() && i < 25; ++i) {
                                       text += problems[i] + "\n";
                                     }
                                     return text;
                                   }();
}

}  // namespace
}  // namespace vt
