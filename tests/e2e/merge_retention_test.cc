// End-to-end: the merge and the retention pass, checked against a model of
// what they must do that the test computes from the source files alone: which
// files each merged file holds, its exact bytes, which files move, the whole
// run log. And nothing is lost: every source file is afterwards still in the
// audited directory or in its month folder, byte for byte, or (after -DX)
// inside a merged file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bgl/bgl_name.h"
#include "e2e/e2e_harness.h"
#include "platform/platform.h"
#include "runtime/format.h"
#include "support/bgl_builder.h"
#include "support/temp_dir.h"
#include "time/dates.h"
#include "time/moment.h"

namespace vt {
namespace {

using e2e::RunResult;
using e2e::RunVantreck;
using testsupport::TempDir;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The separator the program puts after a directory it is given.
const std::string kSep(1, platform::kSeparator);

constexpr int32_t kDay = 86400;
// The retention age an operator reads in the manual, written out here so that
// the program's kRetentionDays is checked, not repeated.
constexpr int32_t kRetentionSeconds = 38 * kDay;

uint32_t Le32(const Bytes& bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

void PutLe(Bytes& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// One BGL file of the audited directory before the run.
struct Source {
  std::string name;
  Bytes bytes;
  TBglName id;  // from the name
  TChainKey key;
  TMoment start = 0;
  TMoment end = 0;
  int32_t payload = 0;
  bool redundant = false;
};

// The files of `dir` in chain order, with the redundant ones marked: a file is
// redundant when a later file of its chain starts at or before its start.
std::vector<Source> LoadSources(const fs::path& dir) {
  std::vector<Source> sources;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    Source s;
    s.name = entry.path().filename().string();
    s.bytes = testsupport::ReadBytes(entry.path());
    EXPECT_EQ(ParseBglName(s.name, s.id), 0) << s.name;
    s.key = ChainKeyOf(s.id);
    s.start = TMoment(Le32(s.bytes, 7));
    s.end = s.id.info.moment;
    s.payload = int32_t(s.bytes.size()) - 51 - (s.bytes.back() == '1' ? 1 : 14);
    sources.push_back(std::move(s));
  }
  std::stable_sort(sources.begin(), sources.end(),
                   [](const Source& a, const Source& b) { return ChainPrecedes(a.id, b.id); });
  for (size_t i = 0; i < sources.size(); ++i) {
    for (size_t j = i + 1; j < sources.size(); ++j) {
      if (sources[j].key == sources[i].key && sources[j].start <= sources[i].start) {
        sources[i].redundant = true;
      }
    }
  }
  return sources;
}

TMoment Newest(const std::vector<Source>& sources) {
  TMoment newest = 0;
  for (const Source& s : sources) newest = std::max(newest, s.end);
  return newest;
}

// The bytes a merged file of `files` (one chain, in order) ending at `end`
// must have.
Bytes MergedBytes(const std::vector<const Source*>& files, TMoment end) {
  const Source& first = *files.front();
  const Source& last = *files.back();
  Bytes out = {0xE1};
  PutLe(out, 0x01E9A587, 4);
  out.insert(out.end(), last.bytes.begin() + 5, last.bytes.begin() + 7);     // variant
  out.insert(out.end(), first.bytes.begin() + 7, first.bytes.begin() + 11);  // start
  out.push_back(0);                                                          // kind
  out.push_back(1);                                                          // complete
  PutLe(out, uint32_t(end), 4);
  out.push_back(first.key.country);
  out.push_back(first.key.letter);
  PutLe(out, 0, 4);
  out.push_back(first.key.tdd);
  out.insert(out.end(), 19 + 1 + 7, 0);  // identity reserved, tailByte, reserved
  out.push_back(0xAE);
  out.push_back(0x1E);
  PutLe(out, 24 + 40 * files.size(), 2);
  PutLe(out, 0x1928FBA9, 4);
  PutLe(out, files.size(), 2);
  out.insert(out.end(), 18, 0);
  for (const Source* s : files) {
    out.insert(out.end(), s->bytes.begin() + 7, s->bytes.begin() + 11);   // start
    out.insert(out.end(), s->bytes.begin() + 11, s->bytes.begin() + 43);  // identity
    PutLe(out, uint32_t(s->payload), 4);
  }
  for (const Source* s : files) {
    out.insert(out.end(), s->bytes.begin() + 51, s->bytes.begin() + 51 + s->payload);
  }
  out.push_back(0xE2);
  out.insert(out.end(), 13, 0);
  return out;
}

// What the merge must do: its run-log lines (from the merge line to
// "merged!") and the merged files by name.
struct MergePlan {
  std::vector<std::string> log;
  std::map<std::string, Bytes> files;
  std::vector<std::string> order;  // merged file names in the order written
  std::set<std::string> merged;    // names of the sources inside merged files
};

MergePlan PlanMerge(const std::vector<Source>& sources, int32_t days, bool perDay,
                    const std::string& mergePath) {
  const TMoment newest = Newest(sources);
  const TMoment cut = (newest / kDay - days) * kDay;
  MergePlan plan;
  plan.log.push_back(std::string("merge ") + (perDay ? "por-dia" : "all") + " corte=D-" +
                     std::to_string(days) + "=" + MomentToText(cut) + " em " + mergePath);
  // day key -> chains in catalogue order -> files
  std::map<TMoment, std::vector<std::vector<const Source*>>> groups;
  for (const Source& s : sources) {
    if (s.end > cut || s.redundant) continue;
    auto& chains = groups[perDay ? s.end / kDay * kDay : cut];
    if (chains.empty() || chains.back().front()->key != s.key) chains.emplace_back();
    chains.back().push_back(&s);
  }
  for (const auto& [day, chains] : groups) {
    size_t files = 0;
    TMoment latest = 0;
    for (const auto& chain : chains) {
      files += chain.size();
      latest = std::max(latest, chain.back()->end);
    }
    plan.log.push_back("merge " + DateText(DayOfMoment(day), true) + ": " + std::to_string(files) +
                       " files in " + std::to_string(chains.size()) + " chains, most recent file " +
                       MomentToText(latest));
    if (2 * chains.size() >= files) continue;
    for (const auto& chain : chains) {
      const Source& first = *chain.front();
      TBglName name = first.id;
      name.info.moment = latest + 1;
      const std::string target = BglNameText(name, true);
      plan.log.push_back("writing merged " + target + " with " + std::to_string(chain.size()) +
                         " files");
      for (const Source* s : chain) {
        plan.log.push_back("- " + s->name + " " + std::to_string(s->payload) + " bytes");
        plan.merged.insert(s->name);
      }
      plan.log.push_back("end merge ok");
      plan.files[target] = MergedBytes(chain, latest + 1);
      plan.order.push_back(target);
    }
  }
  plan.log.push_back("merged!");
  return plan;
}

std::string MonthFolder(TMoment moment) {
  int16_t year, month, day, hour, minute, second;
  DecodeMoment(moment, year, month, day, hour, minute, second);
  return ZeroPadded(year, 4) + ZeroPadded(month, 2);
}

bool Removed(const Source& s, TMoment newest) {
  return s.end < newest - kRetentionSeconds || s.redundant;
}

// Run-log lines without the lines that name non-standard TDD digits while the
// directory is listed (their order is the file system's).
std::vector<std::string> WithoutTddNotes(const std::vector<std::string>& log) {
  std::vector<std::string> kept;
  for (const std::string& line : log) {
    if (line.rfind("VARAZ.TBV2 ", 0) != 0) kept.push_back(line);
  }
  return kept;
}

std::map<std::string, Bytes> FilesIn(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] =
        entry.is_directory() ? Bytes{'<', 'd', '>'} : testsupport::ReadBytes(entry.path());
  }
  return files;
}

// The run of the overview: per-day merge ten days back, then old and
// redundant files moved into month folders.
TEST(MergeRetentionEndToEnd, TypicalRunMergesPerDayThenMovesOldFilesAndLosesNothing) {
  TempDir work;
  const fs::path dir = work.path() / "bgls";
  const fs::path mergeDir = work.path() / "merged";
  // 2.5 files a day per chain: day groups of 6 files (not worth merging for 3
  // chains) alternate with groups of 9; three redundant files.
  ASSERT_EQ(e2e::RunGenerator(work.path(),
                              {"--seed", "3", "--chains", "3", "--days", "50", "--files", "375",
                               "--defect", "covered:2", "--defect", "closed-gap", "--merge-dir",
                               mergeDir.string(), dir.string()}),
            0);
  const std::vector<Source> sources = LoadSources(dir);
  ASSERT_EQ(sources.size(), 375u);
  const TMoment newest = Newest(sources);
  const std::string dirText = dir.string() + kSep;
  const MergePlan plan = PlanMerge(sources, 10, true, mergeDir.string() + kSep);
  ASSERT_GT(plan.files.size(), 20u);
  ASSERT_GT(std::count_if(plan.log.begin(), plan.log.end(),
                          [](const std::string& l) { return l.find(": 6 files in") != l.npos; }),
            10);
  int redundant = 0, removed = 0;
  for (const Source& s : sources) {
    redundant += s.redundant ? 1 : 0;
    removed += Removed(s, newest) ? 1 : 0;
  }
  ASSERT_EQ(redundant, 3);

  const RunResult r = RunVantreck(work.path(), {dir.string(), "-MERGE_PER_DAY:10",
                                                "-MERGE_PATH:" + mergeDir.string(), "-MX"});

  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> log = {"----- Vantreck v2011.12.06a - reading " + dirText,
                                  "375 BGL files found", "sorted", plan.log.front(),
                                  "#BGLDesnecessario : 3"};
  log.insert(log.end(), plan.log.begin() + 1, plan.log.end());
  log.push_back("moving files dated before " + MomentToText(newest - kRetentionSeconds) +
                " or BGLDesnecessario");
  log.push_back(std::to_string(removed) + " files removed from " + dirText);
  log.push_back("end ok");
  EXPECT_EQ(WithoutTddNotes(r.log), log);

  // The console gets the report lines; of the verification pass only the
  // lines of the gap that opened and closed stay, then one erased line.
  std::vector<std::string> verification;
  TChainKey chain{0xFE, 0xFE, 0xFE};
  TMoment lastEnd = 0;
  bool first = true, gapOpen = false;
  for (const Source& s : sources) {
    if (s.key != chain) {
      chain = s.key;
      first = true;
      gapOpen = false;
    }
    const std::string line = PadOrCut(s.name.substr(0, 19), 25) + "  " + MomentToText(s.start) +
                             " -> " + MomentToText(s.end);
    if (!first && s.start > lastEnd) {
      verification.push_back(line + "  GAP!");
      gapOpen = true;
      continue;
    }
    first = false;
    lastEnd = s.end;
    if (gapOpen) verification.push_back(line + "  gap closed!");
    gapOpen = false;
  }
  ASSERT_EQ(verification.size(), 2u);
  std::vector<std::string> screen;
  for (const std::string& line : log) {
    if (line.rfind("- ", 0) == 0 || line == "end merge ok" ||
        (line.rfind("merge ", 0) == 0 && line.find(" corte=") == line.npos)) {
      continue;
    }
    screen.push_back(line);
    if (line == plan.log.front()) {
      screen.insert(screen.end(), verification.begin(), verification.end());
      screen.push_back("");
    }
  }
  EXPECT_EQ(r.screen(), screen);

  // Merged files: exactly the planned ones, byte for byte.
  EXPECT_EQ(FilesIn(mergeDir), plan.files);

  // Nothing lost: each source is in the directory or in its month folder,
  // unchanged, and only there.
  std::map<std::string, Bytes> expectedTop;
  std::map<std::string, std::map<std::string, Bytes>> expectedMonths;
  for (const Source& s : sources) {
    if (Removed(s, newest)) {
      expectedMonths[MonthFolder(s.end)][s.name] = s.bytes;
      expectedTop[MonthFolder(s.end)] = Bytes{'<', 'd', '>'};
    } else {
      expectedTop[s.name] = s.bytes;
    }
  }
  EXPECT_EQ(FilesIn(dir), expectedTop);
  for (const auto& [month, files] : expectedMonths) {
    EXPECT_EQ(FilesIn(dir / month), files) << month;
  }

  // A second run finds the merged files of the days still in the directory
  // and writes over none of them; the failed merge also stops retention.
  const auto dirBefore = e2e::Snapshot(dir);
  const auto mergedBefore = e2e::Snapshot(mergeDir);
  fs::remove(work.path() / "vantreck.log");
  const RunResult again = RunVantreck(work.path(), {dir.string(), "-MERGE_PER_DAY:10",
                                                    "-MERGE_PATH:" + mergeDir.string(), "-MX"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(e2e::IndexOf(again.log, "end merge erro:4245") > 0);
  ASSERT_GE(again.log.size(), 3u);
  const std::vector<std::string> tail(again.log.end() - 3, again.log.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"error writing merged bgls!", "merged!", "Errors found!"}));
  EXPECT_EQ(e2e::Snapshot(dir), dirBefore);
  EXPECT_EQ(e2e::Snapshot(mergeDir), mergedBefore);
}

// Merge all: one group at the cut-off, one merged file per chain; then -DX
// deletes the old files, each of which is inside a merged file.
TEST(MergeRetentionEndToEnd, MergeAllThenDeleteKeepsEveryDeletedPayloadInAMergedFile) {
  TempDir work;
  const fs::path dir = work.path() / "bgls";
  const fs::path mergeDir = work.path() / "merged";
  ASSERT_EQ(e2e::RunGenerator(work.path(), {"--seed", "4", "--chains", "4", "--days", "45",
                                            "--per-day", "2", "--payload", "0-300", "--merge-dir",
                                            mergeDir.string(), dir.string()}),
            0);
  const std::vector<Source> sources = LoadSources(dir);
  const TMoment newest = Newest(sources);
  const MergePlan plan = PlanMerge(sources, 5, false, mergeDir.string() + kSep);
  ASSERT_EQ(plan.files.size(), 4u);

  const RunResult r = RunVantreck(work.path(), {dir.string(), "-MERGE_ALL:5", "-DX",
                                                "-MERGE_PATH:" + mergeDir.string()});

  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> log = {"----- Vantreck v2011.12.06a - reading " + dir.string() + kSep,
                                  std::to_string(sources.size()) + " BGL files found", "sorted",
                                  plan.log.front(), "#BGLDesnecessario : 0"};
  log.insert(log.end(), plan.log.begin() + 1, plan.log.end());
  int removed = 0;
  for (const Source& s : sources) removed += Removed(s, newest) ? 1 : 0;
  ASSERT_GT(removed, 0);
  log.push_back("deleting files dated before " + MomentToText(newest - kRetentionSeconds) +
                " or BGLDesnecessario");
  log.push_back(std::to_string(removed) + " files removed from " + dir.string() + kSep);
  log.push_back("end ok");
  EXPECT_EQ(WithoutTddNotes(r.log), log);
  EXPECT_EQ(FilesIn(mergeDir), plan.files);

  std::map<std::string, Bytes> kept;
  for (const Source& s : sources) {
    if (Removed(s, newest)) {
      EXPECT_EQ(plan.merged.count(s.name), 1u) << s.name << " deleted but merged nowhere";
    } else {
      kept[s.name] = s.bytes;
    }
  }
  EXPECT_EQ(FilesIn(dir), kept);
}

// A merged file already in the merge directory makes its day group fail:
// the groups before it are written, the ones after it are not, and retention
// does not run although old files are there.
TEST(MergeRetentionEndToEnd, MergeFailureStopsLaterGroupsAndRetention) {
  TempDir work;
  const fs::path dir = work.path() / "bgls";
  const fs::path mergeDir = work.path() / "merged";
  ASSERT_EQ(e2e::RunGenerator(work.path(),
                              {"--seed", "6", "--chains", "2", "--days", "45", "--per-day", "3",
                               "--merge-dir", mergeDir.string(), dir.string()}),
            0);
  const std::vector<Source> sources = LoadSources(dir);
  const MergePlan plan = PlanMerge(sources, 10, true, mergeDir.string() + kSep);
  ASSERT_GE(plan.files.size(), 6u);
  // The second chain of the second day group: two groups of two chains each.
  const std::string blockedName = plan.order[3];
  testsupport::WriteBytes(mergeDir, blockedName, {'o', 'l', 'd'});
  const auto dirBefore = e2e::Snapshot(dir);

  const RunResult r = RunVantreck(work.path(), {dir.string(), "-MERGE_PER_DAY:10", "-MX",
                                                "-MERGE_PATH:" + mergeDir.string()});

  EXPECT_EQ(r.exitCode, 1);
  const int writing = e2e::IndexOf(r.log, "writing merged " + blockedName + " with 3 files");
  ASSERT_GT(writing, 0);
  EXPECT_EQ(std::vector<std::string>(r.log.begin() + writing + 1, r.log.end()),
            (std::vector<std::string>{"end merge erro:4245", "error writing merged bgls!",
                                      "merged!", "Errors found!"}));
  std::map<std::string, Bytes> expected;
  for (size_t i = 0; i < 3; ++i) expected[plan.order[i]] = plan.files.at(plan.order[i]);
  expected[blockedName] = Bytes{'o', 'l', 'd'};
  EXPECT_EQ(FilesIn(mergeDir), expected);
  EXPECT_EQ(e2e::Snapshot(dir), dirBefore);
}

// On POSIX only "/" ends a directory: a merge path ending in "\" names a
// directory of that name, which must exist; no file lands beside it. On
// Windows "\" is the separator: the path names the merge directory itself.
TEST(MergeRetentionEndToEnd, MergePathEndingInABackslashNamesADirectory) {
  TempDir work;
  const fs::path dir = work.path() / "bgls";
  const fs::path mergeDir = work.path() / "merged";
  ASSERT_EQ(e2e::RunGenerator(work.path(),
                              {"--seed", "6", "--chains", "2", "--days", "45", "--per-day", "3",
                               "--merge-dir", mergeDir.string(), dir.string()}),
            0);
  const fs::path backslashDir = work.path() / "merged\\";
  const std::vector<Source> sources = LoadSources(dir);
#ifdef _WIN32
  const MergePlan plan = PlanMerge(sources, 10, true, backslashDir.string());
#else
  const MergePlan plan = PlanMerge(sources, 10, true, backslashDir.string() + "/");
#endif
  ASSERT_FALSE(plan.files.empty());
  const std::vector<std::string> args = {dir.string(), "-MERGE_PER_DAY:10",
                                         "-MERGE_PATH:" + backslashDir.string()};
#ifdef _WIN32
  const RunResult r = RunVantreck(work.path(), args);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(FilesIn(mergeDir), plan.files);
  EXPECT_EQ(e2e::DirNames(work.path()),
            (std::set<std::string>{"bgls", "merged", "vantreck.log", "out.txt", "err.txt"}));
#else
  // Missing: the merged file cannot be created, and nothing else is written.
  const RunResult missing = RunVantreck(work.path(), args);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_GE(e2e::IndexOf(missing.log, "end merge erro:4246"), 0);
  EXPECT_GE(e2e::IndexOf(missing.log, "error writing merged bgls!"), 0);
  EXPECT_EQ(e2e::DirNames(work.path()),
            (std::set<std::string>{"bgls", "merged", "vantreck.log", "out.txt", "err.txt"}));
  EXPECT_TRUE(fs::is_empty(mergeDir));

  // Present: the merged files go into it.
  fs::create_directory(backslashDir);
  const RunResult present = RunVantreck(work.path(), args);
  EXPECT_EQ(present.exitCode, 0);
  EXPECT_EQ(FilesIn(backslashDir), plan.files);
#endif
}

}  // namespace
}  // namespace vt
