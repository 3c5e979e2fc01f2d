// The kill test: a merge with retention by move, killed with SIGKILL at a
// moment drawn from a fixed seed, many times over, each on a fresh copy of a
// generated sample. After each kill the campaign's invariants hold
// (campaign.h), a temporary file of the merge under way being the only thing
// that may be left over. Then the run is repeated on what the kill left, as an
// operator would: it ends "end ok" with no temporary file left, or, when the
// killed run had already written merged files, it refuses to write them twice
// (4245, its only errors); those files are delivered (moved aside) and the
// next run ends "end ok", having taken over any stale temporary file.
//
// POSIX only (SIGKILL through coreutils' timeout). VT_KILLS=N changes the
// number of kills (default 30), VT_KILL_SEED the seed, for a longer campaign.
//
// timeout runs in the foreground: it sends SIGKILL to the program alone and
// returns only once it has reaped it. Without --foreground it sends the
// signal to its whole process group, itself included, and dies at once; the
// shell then returns while the killed program may still be running or
// sleeping in the kernel (inside fsync, say), holding its files open and the
// lock on its temporary file. The checks and the next run would then meet a
// live merge, which the next run rightly leaves alone (4246).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "e2e/campaign.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using testsupport::TempDir;
namespace fs = std::filesystem;

constexpr int kKilledStatus = 128 + 9;  // the status when SIGKILL ended the program

// A small generator of its own, so that a seed gives the same moments with
// every standard library.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  // Uniform in [0, 1).
  double Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return double(state_ >> 11) / double(1ull << 53);
  }

 private:
  uint64_t state_;
};

const std::vector<std::string> kArgs = {"sample", "-MERGE_PER_DAY:10", "-MERGE_PATH:merged", "-MX"};

int EnvNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// Every run-log and file invariant after a run that ended; `killed` allows a
// leftover temporary file of the merge.
void CheckAfter(const std::string& what, const campaign::Sources& sources, const fs::path& dir,
                bool killed, std::vector<std::string>& problems) {
  std::vector<std::string> found;
  const campaign::Placement placement =
      campaign::CheckFiles(sources, dir / "sample", dir / "merged", found);
  for (const std::string& t : placement.temporaries) {
    if (!killed || t.find("/merged/.") == std::string::npos) found.push_back("left behind: " + t);
  }
  campaign::CheckLog(testsupport::ReadText(dir / "vantreck.log"), found);
  for (const std::string& f : found) problems.push_back(what + ": " + f);
}

// The texts of the last run's lines: the block at the log's end that carries
// the process id of its last line. (The largest id is not the last run's:
// process ids wrap around, at 32768 on many systems.)
std::vector<std::string> LastRunLines(const std::string& log) {
  const std::vector<std::string> lines = e2e::SplitLines(log, "\r\n");
  auto processOf = [](const std::string& line) {
    return line.size() >= e2e::kStampLength ? line.substr(20, 8) : std::string();
  };
  size_t first = lines.size();
  while (first > 0 && !processOf(lines[first - 1]).empty() &&
         processOf(lines[first - 1]) == processOf(lines.back())) {
    --first;
  }
  std::vector<std::string> texts;
  for (size_t i = first; i < lines.size(); ++i) texts.push_back(lines[i].substr(e2e::kStampLength));
  return texts;
}

TEST(KillTest, AKilledMergeLosesNothingAndTheNextRunRecovers) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs SIGKILL";
#endif
  const int kills = EnvNumber("VT_KILLS", 30);
  Random random(uint64_t(EnvNumber("VT_KILL_SEED", 20111206)));
  TempDir base;
  const fs::path sample = base.path() / "pristine";
  ASSERT_EQ(platform::RunShell(testsupport::ShellQuote(campaign::Tool("vt_bglgen")) +
                               " --chains 1 --days 42 --per-day 3 --payload 64-4096 " +
                               testsupport::ShellQuote(sample.string()) + " > /dev/null"),
            0);
  const campaign::Sources sources(sample);

  // How long a whole run takes: the kills are spread over it. A loaded
  // machine changes it while the campaign goes on, so each run that ends
  // before its signal gives the length for the next moments.
  const fs::path clean = base.path() / "clean";
  campaign::CopyTree(sample, clean / "sample");
  fs::create_directories(clean / "merged");
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(campaign::RunWith(clean, VANTRECK_EXE, kArgs), 0);
  double runSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::vector<std::string> problems;
  int killed = 0, leftTemporary = 0, refusedTwice = 0;  // counted for the summary
  start = std::chrono::steady_clock::now();
  for (int k = 0; k < kills; ++k) {
    const fs::path dir = base.path() / ("kill" + std::to_string(k));
    campaign::CopyTree(sample, dir / "sample");
    fs::create_directories(dir / "merged");
    const double delay = random.Next() * runSeconds * 1.1;
    const std::string what =
        "kill " + std::to_string(k) + " after " + std::to_string(delay) + " s into retention";
    // --preserve-status: 128 + 9 for the killed program with every version
    // of timeout (older ones answer 124 in the foreground), else its own code.
    const auto runStart = std::chrono::steady_clock::now();
    const int status = campaign::RunWith(dir, VANTRECK_EXE, kArgs, {},
                                         "timeout --foreground --preserve-status -s KILL " +
                                             std::to_string(delay));
    if (status != kKilledStatus) {
      // Finished before the signal: it must have finished well.
      if (status != 0) problems.push_back(what + ": exit " + std::to_string(status));
      runSeconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
      CheckAfter(what, sources, dir, false, problems);
      continue;
    }
    ++killed;
    CheckAfter(what, sources, dir, true, problems);
    for (const auto& entry : fs::directory_iterator(dir / "merged")) {
      if (entry.path().filename().string()[0] == '.') ++leftTemporary;
    }

    // The clean run on what the kill left. When the killed run had written
    // merged files already, it refuses to write them twice and stops merging
    // there: a temporary file of a later merged file may stay until a run
    // writes that file.
    int code = campaign::RunWith(dir, VANTRECK_EXE, kArgs);
    CheckAfter(what + ", then a clean run", sources, dir, code == 1, problems);
    if (code == 1) {
      ++refusedTwice;
      const std::vector<std::string> log =
          LastRunLines(testsupport::ReadText(dir / "vantreck.log"));
      for (const std::string& line : log) {
        if (line.rfind("end merge erro:", 0) == 0 && line != "end merge erro:4245") {
          problems.push_back(what + ", then a clean run: " + line);
        }
      }
      if (!campaign::Contains(log, "end merge erro:4245")) {
        std::string tail;  // the run's last lines tell what it refused instead
        for (size_t i = log.size() > 8 ? log.size() - 8 : 0; i < log.size(); ++i) {
          tail += "\n  " + log[i];
        }
        problems.push_back(what +
                           ", then a clean run: exit 1 without a refused merged file:" + tail);
      }
      // What the operator does: deliver the merged files written so far (here:
      // move them aside) and run again. The run takes over the stale
      // temporary files and ends clean.
      fs::create_directories(dir / "delivered");
      for (const auto& entry : fs::directory_iterator(dir / "merged")) {
        if (campaign::IsBglName(entry.path().filename().string())) {
          fs::rename(entry.path(), dir / "delivered" / entry.path().filename());
        }
      }
      code = campaign::RunWith(dir, VANTRECK_EXE, kArgs);
      CheckAfter(what + ", delivered, then a clean run", sources, dir, false, problems);
    }
    if (code != 0) problems.push_back(what + ", recovery: exit " + std::to_string(code));
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "kill test: " << kills << " runs (" << killed << " killed, " << leftTemporary
            << " left a temporary file, " << refusedTwice
            << " recoveries refused merged files already written) in " << seconds << " s\n";
  // The moments follow the runs' length, so most runs are killed whatever
  // the load; a quarter killed still tests.
  EXPECT_GE(killed, kills / 4) << "runs must be killed before they end";
  EXPECT_TRUE(problems.empty()) << [&] {
    std::string text;
    for (size_t i = 0; i < problems.size() && i < 25; ++i) text += problems[i] + "\n";
    return text;
  }();
}

std::set<std::string> BglNamesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const std::string& name : testsupport::DirNames(dir)) {
    if (campaign::IsBglName(name)) names.insert(name);
  }
  return names;
}

// Retention with workers moves or deletes several chains side by side, each
// chain's files in catalogue order: a run killed in the middle of it leaves
// every chain without a removed file after a kept one (a gap that would fail
// every later run), and the next run ends "end ok". The calls are delayed (as
// on a share) so that retention lasts, and each kill falls a drawn time after
// the first old file has left the directory: a time measured from the
// program's start would miss retention on a slow build (under the
// sanitizers the audit's length varies more than retention lasts).
TEST(KillTest, RetentionWithWorkersKilledLeavesNoChainWithAGap) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs SIGKILL";
#endif
  const int kills = EnvNumber("VT_KILLS", 30) / 2;
  Random random(uint64_t(EnvNumber("VT_KILL_SEED", 20111206)));
  TempDir base;
  const fs::path sample = base.path() / "pristine";
  ASSERT_EQ(platform::RunShell(testsupport::ShellQuote(campaign::Tool("vt_bglgen")) +
                               " --standard-names --chains 4 --files 240 --days 120"
                               " --payload 16-64 " +
                               testsupport::ShellQuote(sample.string()) + " > /dev/null"),
            0);
  const campaign::Sources sources(sample);
  const std::set<std::string> names = BglNamesIn(sample);
  const std::vector<std::string> slow = {"VT_LATENCY=1000-5000@sample"};
  // Runs the command it is given, and kills it with SIGKILL the given seconds
  // after fewer than the given count of BGL files are left in sample/.
  const fs::path killer = base.path() / "kill-in-retention.sh";
  std::ofstream(killer) << "count=$1 delay=$2; shift 2\n"
                           "\"$@\" &\n"
                           "pid=$!\n"
                           "while kill -0 \"$pid\" 2>/dev/null; do\n"
                           "  if [ \"$(ls sample | grep -ci '\\.bgl$')\" -lt \"$count\" ]; then\n"
                           "    sleep \"$delay\"; kill -KILL \"$pid\" 2>/dev/null; break\n"
                           "  fi\n"
                           "  sleep 0.005\n"
                           "done\n"
                           "wait \"$pid\"\n";
  // How long the audit alone and the whole run take.
  auto secondsOf = [&](const std::vector<std::string>& args) {
    const fs::path dir = base.path() / "timed";
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    campaign::CopyTree(sample, dir / "sample");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(campaign::RunWith(dir, campaign::Tool("vt_faulty"), args, slow), 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<std::string> problems;
  int killed = 0, midway = 0;  // midway: killed with some old files removed, not all
  for (const char* removal : {"-MX", "-DX"}) {
    const std::vector<std::string> args = {"sample", removal, "-THREADS:8"};
    const double auditSeconds = secondsOf({"sample", "-THREADS:8"});
    const double runSeconds = secondsOf(args);
    const size_t leftByARun = BglNamesIn(base.path() / "timed" / "sample").size();
    for (int k = 0; k < kills; ++k) {
      const fs::path dir = base.path() / ("kill" + std::to_string(k));
      campaign::CopyTree(sample, dir / "sample");
      fs::create_directories(dir / "merged");
      const double retentionSeconds = std::max(runSeconds - auditSeconds, 0.05);
      const double delay = random.Next() * retentionSeconds * 1.1;
      const std::string what = std::string(removal) + ", kill " + std::to_string(k) + " after " +
                               std::to_string(delay) + " s";
      const int status =
          campaign::RunWith(dir, campaign::Tool("vt_faulty"), args, slow,
                            "sh " + testsupport::ShellQuote(killer.string()) + " " +
                                std::to_string(names.size()) + " " + std::to_string(delay));
      if (status == kKilledStatus) ++killed;
      const size_t leftCount = BglNamesIn(dir / "sample").size();
      if (status == kKilledStatus && leftCount < names.size() && leftCount > leftByARun) ++midway;
      if (status != kKilledStatus && status != 0) {
        problems.push_back(what + ": exit " + std::to_string(status));
      }
      std::vector<std::string> found;
      // A move loses nothing (a delete is meant to).
      if (removal == std::string("-MX")) {
        campaign::CheckFiles(sources, dir / "sample", dir / "merged", found);
      }
      for (const std::string& gap :
           campaign::RemovedAfterAKeptOne(names, BglNamesIn(dir / "sample"))) {
        found.push_back(gap);
      }
      if (campaign::RunWith(dir, VANTRECK_EXE, args) != 0) {
        found.push_back("the next run: " + testsupport::ReadText(dir / "out.txt"));
      }
      for (const std::string& f : found) problems.push_back(what + ": " + f);
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  }
  std::cout << "retention kill test: " << 2 * kills << " runs, " << killed << " killed, " << midway
            << " in the middle of retention\n";
  EXPECT_GE(midway, kills / 2) << "runs must be killed while they remove files";
  EXPECT_TRUE(problems.empty()) << [&] {
    std::string text;
    for (size_t i = 0; i < problems.size() && i < 25; ++i) text += problems[i] + "\n";
    return text;
  }();
}

}  // namespace
}  // namespace vt
