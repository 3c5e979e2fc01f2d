// Concurrent runs: eight instances at once with one run log, and two
// instances merging and moving the same directory at once.
//
// VT_CONCURRENT_ROUNDS=N repeats the merging pair N times (default 3).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/campaign.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using testsupport::ShellQuote;
using testsupport::TempDir;
namespace fs = std::filesystem;

void Generate(const std::string& options, const fs::path& dir) {
  ASSERT_EQ(platform::RunShell(ShellQuote(campaign::Tool("vt_bglgen")) + " " + options + " " +
                               ShellQuote(dir.string()) + " > " + testsupport::kNullDevice),
            0);
}

// Starts `count` instances of vantreck at once in `work`, instance i with
// `args(i)`, and waits for all; answers their exit codes.
std::vector<int> RunAtOnce(const fs::path& work, int count,
                           const std::function<std::vector<std::string>(int)>& args) {
#ifdef _WIN32
  // cmd.exe cannot wait for commands it started in the background: a thread
  // an instance waits for that instance.
  std::vector<int> codes(size_t(count), -1);
  std::vector<std::thread> waiting;
  for (int i = 0; i < count; ++i) {
    std::string command = testsupport::ShellCd(work.string()) + " && " + ShellQuote(VANTRECK_EXE);
    for (const std::string& a : args(i)) command += " " + ShellQuote(a);
    command += " > out" + std::to_string(i) + ".txt 2>&1";
    waiting.emplace_back([&codes, i, command] { codes[size_t(i)] = platform::RunShell(command); });
  }
  for (std::thread& t : waiting) t.join();
  return codes;
#else
  std::string command = "cd " + ShellQuote(work.string()) + " || exit 1;";
  for (int i = 0; i < count; ++i) {
    command += " { " + ShellQuote(VANTRECK_EXE);
    for (const std::string& a : args(i)) command += " " + ShellQuote(a);
    command +=
        " > out" + std::to_string(i) + ".txt 2>&1; echo $? > rc" + std::to_string(i) + ".txt; } &";
  }
  command += " wait";
  EXPECT_EQ(platform::RunShell(command), 0);
  std::vector<int> codes;
  for (int i = 0; i < count; ++i) {
    codes.push_back(
        std::atoi(testsupport::ReadText(work / ("rc" + std::to_string(i) + ".txt")).c_str()));
  }
  return codes;
#endif
}

// Eight instances, each merging its own copy of a sample, all writing one run
// log: every line is whole, and each instance's lines are all there, in its
// order, exactly as one instance alone writes them.
TEST(Concurrency, EightInstancesShareOneRunLog) {
  constexpr int kInstances = 8;
  TempDir base;
  Generate("--chains 2 --days 16 --per-day 3 --payload 16-64", base.path() / "pristine");
  auto args = [](int i) {
    const std::string n = std::to_string(i);
    return std::vector<std::string>{"s" + n, "-A", "-MERGE_PER_DAY:4", "-MERGE_PATH:m" + n};
  };
  // Alone: the lines one instance writes, its directories named "S" and "M".
  const fs::path alone = base.path() / "alone";
  campaign::CopyTree(base.path() / "pristine", alone / "s0");
  fs::create_directories(alone / "m0");
  ASSERT_EQ(campaign::RunWith(alone, VANTRECK_EXE, args(0)), 0);
  std::vector<std::string> problems;
  const auto aloneLog = campaign::CheckLog(testsupport::ReadText(alone / "vantreck.log"), problems);
  ASSERT_EQ(aloneLog.size(), 1u);
  auto neutral = [](std::vector<std::string> texts, int i) {
    const std::string sep(1, platform::kSeparator);
    const std::string s = "s" + std::to_string(i) + sep, m = "m" + std::to_string(i) + sep;
    for (std::string& t : texts) {
      for (const auto& [from, to] : {std::pair{s, "S" + sep}, std::pair{m, "M" + sep}}) {
        for (size_t at = t.find(from); at != std::string::npos; at = t.find(from, at)) {
          t.replace(at, from.size(), to);
        }
      }
    }
    return texts;
  };
  const std::vector<std::string> expected = neutral(aloneLog.begin()->second, 0);
  ASSERT_GT(expected.size(), 50u);

  const fs::path work = base.path() / "work";
  for (int i = 0; i < kInstances; ++i) {
    campaign::CopyTree(base.path() / "pristine", work / ("s" + std::to_string(i)));
    fs::create_directories(work / ("m" + std::to_string(i)));
  }
  const std::vector<int> codes = RunAtOnce(work, kInstances, args);
  const auto byProcess = campaign::CheckLog(testsupport::ReadText(work / "vantreck.log"), problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(codes, std::vector<int>(kInstances, 0));
  ASSERT_EQ(byProcess.size(), size_t(kInstances));
  std::map<int, int> seen;  // instance -> processes whose lines are its lines
  for (const auto& [pid, texts] : byProcess) {
    const std::vector<std::string> own = campaign::WithoutMemoryMarkers(texts);
    int instance = -1;
    for (int i = 0; i < kInstances; ++i) {
      if (!own.empty() &&
          own.front().find(" s" + std::to_string(i) + platform::kSeparator) != std::string::npos) {
        instance = i;
      }
    }
    ASSERT_GE(instance, 0) << "process " << pid << " starts with " << own.front();
    EXPECT_EQ(neutral(own, instance), expected) << "instance " << instance;
    ++seen[instance];
  }
  EXPECT_EQ(seen.size(), size_t(kInstances));
}

// Two instances merge and move the same directory at once: nothing is lost
// and nothing doubled. Every source stays in exactly one place (the directory
// or its month folder), each is inside at most one merged file, every merged
// file is complete, and no temporary file is left. Each instance ends clean,
// with errors (the other wrote a merged file first), or with 4453 (the other
// moved a file it was about to read).
TEST(Concurrency, TwoInstancesMergeAndMoveOneDirectory) {
  const char* text = std::getenv("VT_CONCURRENT_ROUNDS");
  const int rounds = text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 3;
  TempDir base;
  Generate("--chains 2 --days 42 --per-day 3 --payload 64-2048", base.path() / "pristine");
  const campaign::Sources sources(base.path() / "pristine");
  for (int round = 0; round < rounds; ++round) {
    const fs::path work = base.path() / ("round" + std::to_string(round));
    campaign::CopyTree(base.path() / "pristine", work / "sample");
    fs::create_directories(work / "merged");
    const std::vector<int> codes = RunAtOnce(work, 2, [](int) {
      return std::vector<std::string>{"sample", "-MERGE_PER_DAY:10", "-MERGE_PATH:merged", "-MX"};
    });
    std::vector<std::string> problems;
    const campaign::Placement placement =
        campaign::CheckFiles(sources, work / "sample", work / "merged", problems);
    for (const std::string& t : placement.temporaries) problems.push_back("left behind: " + t);
    for (const auto& [name, places] : placement.places) {
      int plain = 0, merged = 0;
      for (const std::string& place : places) (place.rfind("merged ", 0) == 0 ? merged : plain)++;
      if (plain != 1) problems.push_back(name + " in " + std::to_string(plain) + " places");
      if (merged > 1) problems.push_back(name + " in " + std::to_string(merged) + " merged files");
    }
    campaign::CheckLog(testsupport::ReadText(work / "vantreck.log"), problems);
    for (int code : codes) {
      if (code != 0 && code != 1 && code != e2e::kExitUnavailable) {
        problems.push_back("exit " + std::to_string(code));
      }
    }
    EXPECT_TRUE(problems.empty()) << "round " << round << ": " << problems.front();
  }
}

}  // namespace
}  // namespace vt
