// End-to-end: the dry run, the JSON report and the timeline page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using e2e::RunResult;
using testsupport::TempDir;
namespace fs = std::filesystem;
using nlohmann::json;

// The word after `prefix` on each console line that starts with it.
std::set<std::string> Planned(const std::string& console, const std::string& prefix) {
  std::set<std::string> names;
  for (const std::string& line : e2e::SplitLines(console)) {
    if (line.rfind(prefix, 0) != 0) continue;
    const std::string rest = line.substr(prefix.size());
    names.insert(rest.substr(0, rest.find(':')));
  }
  return names;
}

std::set<std::string> Missing(const std::map<std::string, std::string>& before, const fs::path& dir) {
  std::set<std::string> missing;
  for (const auto& [name, contents] : before) {
    if (name.find('/') == std::string::npos && !fs::exists(dir / name)) missing.insert(name);
  }
  return missing;
}

TEST(OperatorOutputsEndToEnd, DryRunChangesNothingAndPlansWhatTheRealRunDoes) {
  TempDir work;
  const fs::path sample = work.path() / "sample", merged = work.path() / "merged";
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--defect", "covered", "--merge-dir", merged.string(),
                                            sample.string()}),
            0);
  const std::vector<std::string> args = {sample.string(), "-MERGE_PER_DAY", "-MERGE_PATH:" + merged.string(), "-DX"};
  const auto sampleBefore = e2e::Snapshot(sample);
  const auto mergedBefore = e2e::Snapshot(merged);

  std::vector<std::string> dryArgs = args;
  dryArgs.push_back("-DRYRUN");
  const RunResult dry = e2e::RunVantreck(work.path(), dryArgs);
  EXPECT_EQ(dry.exitCode, 0);
  EXPECT_TRUE(e2e::Snapshot(sample) == sampleBefore) << "the dry run changed the sample";
  EXPECT_TRUE(e2e::Snapshot(merged) == mergedBefore) << "the dry run wrote into the merge path";
  const std::set<std::string> merges = Planned(dry.console, "would merge ");
  const std::set<std::string> deletes = Planned(dry.console, "would delete ");
  EXPECT_FALSE(merges.empty());
  EXPECT_FALSE(deletes.empty());
  const std::vector<std::string> lines = e2e::SplitLines(dry.console);
  EXPECT_EQ(lines.back(), "dry run: " + std::to_string(merges.size()) + " merged files and " +
                              std::to_string(deletes.size()) +
                              " removals planned; the real run would end with \"end ok\", exit "
                              "code 0; nothing was created, written, moved or deleted");
  EXPECT_EQ(e2e::IndexOf(dry.log, "merged!"), -1);

  // --dry-run is the same switch.
  dryArgs.back() = "--dry-run";
  EXPECT_EQ(e2e::RunVantreck(work.path(), dryArgs).console, dry.console);
  EXPECT_TRUE(e2e::Snapshot(sample) == sampleBefore);

  // The real run does what was planned.
  const RunResult real = e2e::RunVantreck(work.path(), args);
  EXPECT_EQ(real.exitCode, 0);
  std::set<std::string> written;
  for (const auto& entry : fs::directory_iterator(merged)) written.insert(entry.path().filename().string());
  EXPECT_EQ(written, merges);
  EXPECT_EQ(Missing(sampleBefore, sample), deletes);
}

TEST(OperatorOutputsEndToEnd, ReportDescribesFilesChainsGapsMergesAndRemovals) {
  TempDir work;
  const fs::path sample = work.path() / "sample", merged = work.path() / "merged";
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--defect", "closed-gap", "--defect", "covered",
                                            "--merge-dir", merged.string(), sample.string()}),
            0);
  const RunResult r = e2e::RunVantreck(
      work.path(), {sample.string(), "-MERGE_PER_DAY", "-MERGE_PATH:" + merged.string(), "-MX",
                    "-REPORT:" + (work.path() / "report.json").string()});
  ASSERT_EQ(r.exitCode, 0);
  const json report = json::parse(e2e::ReadText(work.path() / "report.json"));
  EXPECT_FALSE(fs::exists(work.path() / ".report.json.tmp"));

  EXPECT_EQ(report["run"]["version"], "2011.12.06a");
  EXPECT_EQ(report["run"]["exitCode"], 0);
  EXPECT_EQ(report["run"]["completed"], true);
  EXPECT_EQ(report["run"]["settings"]["moveOld"], true);
  EXPECT_TRUE(report["run"]["mergeCutOff"].is_string());
  EXPECT_TRUE(report["run"]["retentionCutOff"].is_string());

  const json& files = report["files"];
  const json& summary = report["summary"];
  EXPECT_EQ(summary["files"], files.size());
  int redundant = 0, closedGapFindings = 0;
  for (const json& file : files) {
    redundant += file["redundant"].get<bool>();
    EXPECT_EQ(file["redundant"].get<bool>(), file["coveredBy"].is_string());
    for (const json& finding : file["findings"]) closedGapFindings += finding == "gap closed!";
  }
  EXPECT_EQ(summary["redundant"], redundant);
  EXPECT_GE(redundant, 1);
  EXPECT_EQ(closedGapFindings, 1);

  int gaps = 0;
  for (const json& chain : report["chains"]) {
    for (const json& gap : chain["gaps"]) {
      ++gaps;
      EXPECT_EQ(gap["closed"], true);
      EXPECT_GT(gap["seconds"].get<int>(), 0);
    }
  }
  EXPECT_EQ(gaps, 1);

  EXPECT_EQ(summary["mergedFiles"], report["merges"].size());
  for (const json& merge : report["merges"]) {
    EXPECT_EQ(merge["result"], 0);
    EXPECT_TRUE(fs::exists(merged / merge["name"].get<std::string>()));
  }
  EXPECT_GT(report["removals"].size(), 0u);
  for (const json& removal : report["removals"]) {
    EXPECT_EQ(removal["action"], "move");
    EXPECT_EQ(removal["outcome"], "done");
    EXPECT_TRUE(fs::exists(removal["target"].get<std::string>()));
  }
  EXPECT_EQ(summary["removed"], report["removals"].size());
}

TEST(OperatorOutputsEndToEnd, ReportIsWrittenForARunWithErrorsAndWarnings) {
  TempDir work;
  const fs::path sample = work.path() / "sample";
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--defect", "bad-name", "--defect", "bad-eob",
                                            "--defect", "gap", sample.string()}),
            0);
  const RunResult r = e2e::RunVantreck(
      work.path(), {sample.string(), "-DX", "-Q", "-REPORT:report.json"});
  ASSERT_EQ(r.exitCode, 1);
  const json report = json::parse(e2e::ReadText(work.path() / "report.json"));
  EXPECT_EQ(report["run"]["exitCode"], 1);
  // The unknown -Q, and -DX skipped because errors were found.
  EXPECT_EQ(report["warnings"].size(), 2u);
  EXPECT_EQ(report["unknownNames"].size(), 1u);
  EXPECT_EQ(report["summary"]["inError"], 1);
  EXPECT_EQ(report["summary"]["gapsOpen"], 1);
  EXPECT_TRUE(report["run"]["retentionCutOff"].is_null());
  EXPECT_EQ(report["removals"].size(), 0u);
}

}  // namespace
}  // namespace vt
