// End-to-end: the dry run, the JSON report and the timeline page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "e2e/report_schema.h"
#include "support/os_skip.h"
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

std::set<std::string> Missing(const std::map<std::string, std::string>& before,
                              const fs::path& dir) {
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
  const std::vector<std::string> args = {sample.string(), "-MERGE_PER_DAY",
                                         "-MERGE_PATH:" + merged.string(), "-DX"};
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
  for (const auto& entry : fs::directory_iterator(merged))
    written.insert(entry.path().filename().string());
  EXPECT_EQ(written, merges);
  EXPECT_EQ(Missing(sampleBefore, sample), deletes);
}

TEST(OperatorOutputsEndToEnd, ReportDescribesFilesChainsGapsMergesAndRemovals) {
  TempDir work;
  const fs::path sample = work.path() / "sample", merged = work.path() / "merged";
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--defect", "closed-gap", "--defect", "covered",
                                            "--merge-dir", merged.string(), sample.string()}),
            0);
  const RunResult r =
      e2e::RunVantreck(work.path(),
                       {sample.string(), "-MERGE_PER_DAY", "-MERGE_PATH:" + merged.string(), "-MX",
                        "-REPORT:" + (work.path() / "report.json").string()});
  ASSERT_EQ(r.exitCode, 0);
  const json report = e2e::ReadReport(work.path() / "report.json");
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
    EXPECT_EQ(merge["written"], true);
    const fs::path file = merged / merge["name"].get<std::string>();
    ASSERT_TRUE(fs::exists(file));
    // The merged file's size, and the payloads' within it.
    EXPECT_EQ(merge["bytes"], fs::file_size(file));
    EXPECT_LT(merge["payloadBytes"].get<int64_t>(), merge["bytes"].get<int64_t>());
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
  const RunResult r =
      e2e::RunVantreck(work.path(), {sample.string(), "-DX", "-Q", "-REPORT:report.json"});
  ASSERT_EQ(r.exitCode, 1);
  const json report = e2e::ReadReport(work.path() / "report.json");
  EXPECT_EQ(report["run"]["exitCode"], 1);
  // The unknown -Q, and -DX skipped because errors were found.
  EXPECT_EQ(report["warnings"].size(), 2u);
  EXPECT_EQ(report["unknownNames"].size(), 1u);
  EXPECT_EQ(report["summary"]["inError"], 1);
  EXPECT_EQ(report["summary"]["gapsOpen"], 1);
  EXPECT_TRUE(report["run"]["retentionCutOff"].is_null());
  EXPECT_EQ(report["removals"].size(), 0u);
}

// The validator the reports are checked with finds each kind of break.
TEST(OperatorOutputsEndToEnd, ReportSchemaCatchesEachKindOfBreak) {
  TempDir work;
  const fs::path sample = work.path() / "sample";
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--days", "3", sample.string()}), 0);
  ASSERT_EQ(e2e::RunVantreck(work.path(), {sample.string(), "-REPORT:r.json"}).exitCode, 0);
  const json good = e2e::ReadReport(work.path() / "r.json");
  const struct {
    const char* pointer;
    json value;  // null: remove the member
  } kBreaks[] = {
      {"/run/exitCode", "0"},      {"/run/start", "2026-12-15T10:14:15"},  // no offset
      {"/run/completed", nullptr}, {"/files/0/inError", 1},
      {"/files/0/extra", true},    {"/files/0/listedNameBytes", "e"},
      {"/summary/files", -1},      {"/unknownNames/-", "a name"},  // objects, not strings
  };
  for (const auto& b : kBreaks) {
    json broken = good;
    const json::json_pointer at(b.pointer);
    if (b.value.is_null()) {
      broken[at.parent_pointer()].erase(at.back());
    } else {
      broken[at] = b.value;
    }
    EXPECT_FALSE(e2e::ReportSchema().Errors(broken).empty()) << b.pointer;
  }
  EXPECT_TRUE(e2e::ReportSchema().Errors(good).empty());
}

// A merge the writer refuses is reported as not written, with its code; the
// run ends with exit code 1 and the report says so.
TEST(OperatorOutputsEndToEnd, ReportTellsAFailedMergeFromAWrittenOne) {
  TempDir work;
  const fs::path sample = work.path() / "sample", merged = work.path() / "merged";
  ASSERT_EQ(e2e::RunGenerator(work.path(),
                              {"--days", "20", "--merge-dir", merged.string(), sample.string()}),
            0);
  std::vector<std::string> args = {sample.string(), "-MERGE_PER_DAY:5",
                                   "-MERGE_PATH:" + merged.string(), "-REPORT:r.json"};
  args.push_back("-DRYRUN");
  ASSERT_EQ(e2e::RunVantreck(work.path(), args).exitCode, 0);
  const json planned = e2e::ReadReport(work.path() / "r.json");
  ASSERT_GE(planned["merges"].size(), 4u);
  for (const json& merge : planned["merges"]) {
    EXPECT_EQ(merge["outcome"], "planned");
    EXPECT_EQ(merge["written"], false);
    EXPECT_TRUE(merge["result"].is_null());
  }
  // The third planned file is there already: the writer refuses it (4245)
  // after the group's earlier chains were written.
  const std::string taken = planned["merges"][2]["name"];
  std::ofstream(merged / taken) << "an older merged file";
  args.pop_back();
  const RunResult r = e2e::RunVantreck(work.path(), args);
  ASSERT_EQ(r.exitCode, 1);
  const json report = e2e::ReadReport(work.path() / "r.json");
  EXPECT_EQ(report["run"]["exitCode"], 1);
  std::vector<std::string> outcomes;
  for (const json& merge : report["merges"]) {
    outcomes.push_back(merge["outcome"]);
    const bool written = merge["outcome"] == "written";
    EXPECT_EQ(merge["written"], written);
    EXPECT_EQ(merge["result"], written ? 0 : 4245);
    EXPECT_EQ(fs::exists(merged / merge["name"].get<std::string>()),
              written || merge["name"] == taken);
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{"written", "written", "failed"}));
  EXPECT_EQ(report["summary"]["mergedFiles"], 2);
  EXPECT_EQ(report["summary"]["mergesFailed"], 1);
  EXPECT_EQ(e2e::ReadText(merged / taken), "an older merged file");
}

// A fatal stop ends the report with the stop's reason: here a read of a BGL
// file fails (through the fault-injecting file system) and nothing handles it
// (in the serial pass: a worker reading ahead would leave the file to the
// pass, whose own read then succeeds).
TEST(OperatorOutputsEndToEnd, ReportOfAFatalStopCarriesItsReason) {
  TempDir work;
  const fs::path sample = work.path() / "sample";
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--days", "3", sample.string()}), 0);
  const RunResult r =
      e2e::RunIn(work.path(),
                 std::string(VANTRECK_TOOLS_DIR) + "/vt_faulty" + testsupport::kProgramSuffix,
                 {sample.string(), "-REPORT:r.json", "-THREADS:0"}, "vt_faulty.log",
                 {"VT_FAULTS=read:2:io-error@.BGL"});
  ASSERT_EQ(r.exitCode, 250);
  const json report = e2e::ReadReport(work.path() / "r.json");
  EXPECT_EQ(report["run"]["exitCode"], 250);
  EXPECT_EQ(report["run"]["completed"], false);
  const std::string reason = report["run"]["exitReason"];
  EXPECT_NE(reason.find("EInOutError"), std::string::npos) << reason;
  EXPECT_NE(reason.find("I/O error"), std::string::npos) << reason;
}

// A report or page that cannot be written turns a clean run into exit code 1,
// after its warning; the output that was written tells that code and why. A
// run that ends with 1 anyway keeps it.
TEST(OperatorOutputsEndToEnd, AnOutputThatCannotBeWrittenFailsTheRun) {
  TempDir work;
  const fs::path sample = work.path() / "sample";
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--days", "3", sample.string()}), 0);
  const fs::path nowhere = work.path() / "missing" / "r.json";
  RunResult r = e2e::RunVantreck(work.path(), {sample.string(), "-REPORT:" + nowhere.string(),
                                               "-TIMELINE:t.html"});
  EXPECT_EQ(r.exitCode, 1);
  // One warning line, with the OS's reason.
  EXPECT_EQ(e2e::SplitLines(r.errors).size(), 1u) << r.errors;
  EXPECT_EQ(r.errors.rfind("vantreck: warning: report " + nowhere.string() + " not written (", 0),
            0u)
      << r.errors;
  EXPECT_EQ(r.log.back(), "end ok");  // the audit itself found nothing
  const std::string page = e2e::ReadText(work.path() / "t.html");
  EXPECT_NE(page.find("exit code 1"), std::string::npos);
  EXPECT_NE(page.find("report " + nowhere.string() + " not written"), std::string::npos);

  // The page first, the report second: the report is written again.
  r = e2e::RunVantreck(work.path(), {sample.string(), "-REPORT:r.json",
                                     "-TIMELINE:" + (work.path() / "missing" / "t.html").string()});
  EXPECT_EQ(r.exitCode, 1);
  const json report = e2e::ReadReport(work.path() / "r.json");
  EXPECT_EQ(report["run"]["exitCode"], 1);
  EXPECT_NE(report["run"]["exitReason"].get<std::string>().find("timeline page"),
            std::string::npos);

  ASSERT_EQ(e2e::RunGenerator(work.path(),
                              {"--days", "3", "--defect", "gap", (work.path() / "bad").string()}),
            0);
  r = e2e::RunVantreck(work.path(),
                       {(work.path() / "bad").string(), "-REPORT:" + nowhere.string()});
  EXPECT_EQ(r.exitCode, 1);
}

// An existing report is replaced: the new one is under the name, no
// temporary file stays, and a link under the name is itself replaced.
TEST(OperatorOutputsEndToEnd, AnOlderReportIsReplacedWhole) {
  VT_POSIX_ONLY("symbolic links");
  TempDir work;
  const fs::path sample = work.path() / "sample";
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--days", "3", sample.string()}), 0);
  std::ofstream(work.path() / "victim") << "keep";
  fs::create_symlink(work.path() / "victim", work.path() / "r.json");
  ASSERT_EQ(e2e::RunVantreck(work.path(), {sample.string(), "-REPORT:r.json"}).exitCode, 0);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work.path() / "r.json")));
  EXPECT_EQ(e2e::ReadReport(work.path() / "r.json")["run"]["exitCode"], 0);
  EXPECT_EQ(e2e::ReadText(work.path() / "victim"), "keep");
  EXPECT_FALSE(fs::exists(work.path() / ".r.json.tmp"));
}

// Times carry their UTC offset: the run's start and end and every moment, in
// the offset the zone gives them.
TEST(OperatorOutputsEndToEnd, ReportTimesCarryTheirOffset) {
#ifdef _WIN32
  // Windows takes the zone from the system's settings, which Wine takes from
  // TZ when it starts: the Windows stage runs this test under Europe/Berlin.
  if (platform::GetEnv("TZ") != "Europe/Berlin") GTEST_SKIP() << "TZ is not Europe/Berlin";
  const std::vector<std::string> zone;
#else
  const std::vector<std::string> zone = {"TZ=CET-1CEST,M3.5.0,M10.5.0/3"};
#endif
  TempDir work;
  const fs::path sample = work.path() / "sample";
  ASSERT_EQ(
      e2e::RunGenerator(work.path(), {"--days", "3", "--start", "2011-03-26", sample.string()}), 0);
  // Central European rules: +01:00 in winter, +02:00 from the last Sunday
  // of March (2011-03-27) on.
  const RunResult r = e2e::RunIn(work.path(), VANTRECK_EXE, {sample.string(), "-REPORT:r.json"},
                                 "vantreck.log", zone);
  ASSERT_EQ(r.exitCode, 0);
  const json report = e2e::ReadReport(work.path() / "r.json");
  const std::string start = report["run"]["start"];
  EXPECT_TRUE(start.ends_with("+01:00") || start.ends_with("+02:00")) << start;
  std::set<std::string> offsets;
  for (const json& file : report["files"]) {
    const std::string end = file["nameEnd"];
    offsets.insert(end.substr(19));
    EXPECT_EQ(end.substr(19), end < "2011-03-27T02" ? "+01:00" : "+02:00") << end;
  }
  EXPECT_EQ(offsets, (std::set<std::string>{"+01:00", "+02:00"}));
}

// Names that are not valid UTF-8 are kept byte for byte: two names that
// would read alike as text stay apart.
TEST(OperatorOutputsEndToEnd, ReportKeepsNamesThatAreNotUtf8) {
  VT_POSIX_ONLY("file names of any bytes");
  TempDir work;
  const fs::path sample = work.path() / "sample\xff";
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--days", "3", sample.string()}), 0);
  std::ofstream(sample / "\xe9.BGL") << "x";      // not UTF-8: the byte E9
  std::ofstream(sample / "\xc3\xa9.BGL") << "x";  // "é" in UTF-8
  ASSERT_EQ(e2e::RunVantreck(work.path(), {sample.string(), "-REPORT:r.json"}).exitCode, 1);
  const json report = e2e::ReadReport(work.path() / "r.json");
  std::set<std::string> unknown;
  for (const json& name : report["unknownNames"]) {
    unknown.insert(name.dump());
  }
  EXPECT_EQ(unknown, (std::set<std::string>{R"({"name":"é.BGL","nameBytes":"e92e42474c"})",
                                            R"({"name":"é.BGL"})"}));
  EXPECT_EQ(report["run"]["directoryBytes"], e2e::HexOf(sample.string() + "/"));
}

}  // namespace
}  // namespace vt
