// End-to-end: the dry run predicts the real run. Each case builds two
// identical trees (generated BGL files, a merge folder, small planted
// obstacles), runs the dry run on one and the real run on the other, and
// checks that they agree on every action and on the exit code: the plan's
// "would merge" lines are the merged files that appear, its "would move" and
// "would delete" lines the files that leave the directory and where they go,
// its "would fail" and "would keep" lines the failed merge and the files the
// real run leaves in place, and both reports tell the same outcomes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "e2e/e2e_harness.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using e2e::RunResult;
using nlohmann::json;
using testsupport::TempDir;

// One copy of a case's tree: the audited directory, the merge folder, and a
// working folder for the run log and the report.
struct Tree {
  fs::path root;
  fs::path sample() const { return root / "sample"; }
  fs::path merged() const { return root / "merged"; }
  fs::path work() const { return root / "work"; }
};

// The plan a dry run printed.
struct Plan {
  std::set<std::string> merge;
  std::vector<int> fail;  // the codes of the "would fail" lines
  std::set<std::string> alreadyMerged;
  std::map<std::string, std::string> move;  // file -> month folder
  std::set<std::string> remove;             // "would delete"
  std::set<std::string> keep;               // files retention would leave
  std::vector<std::string> moveLines;
};

// "would VERB NAME...": the name, up to ":" or " to ".
std::string NameAfter(const std::string& line, const std::string& prefix) {
  const std::string rest = line.substr(prefix.size());
  // ": " ends the name (a Windows path holds a ':' of its own).
  return rest.substr(0, std::min(rest.find(": "), rest.find(" to ")));
}

Plan ReadPlan(const std::string& console) {
  Plan plan;
  for (const std::string& line : e2e::SplitLines(console)) {
    if (line.rfind("would merge ", 0) == 0) plan.merge.insert(NameAfter(line, "would merge "));
    if (line.rfind("would fail ", 0) == 0) plan.fail.push_back(std::stoi(line.substr(11, 4)));
    if (line.rfind("would delete ", 0) == 0) plan.remove.insert(NameAfter(line, "would delete "));
    if (line.rfind("would move ", 0) == 0) {
      const size_t to = line.find(" to ") + 4;
      // The folder path ends in a separator: its last part is the month.
      const fs::path folder(line.substr(to, line.find(": ", to) - to));
      plan.move[NameAfter(line, "would move ")] = folder.parent_path().filename().string();
      plan.moveLines.push_back(line);
    }
    if (line.rfind("would keep ", 0) == 0) {
      const std::string what = NameAfter(line, "would keep ");
      if (line.find(": already merged") != std::string::npos) {
        plan.alreadyMerged.insert(fs::path(what).filename().string());
      } else {
        plan.keep.insert(what);
      }
    }
  }
  return plan;
}

// What the real run did, read from the two trees (the dry run's copy is the
// tree as it was) and from the real run's report.
struct Done {
  std::set<std::string> merge;
  std::vector<int> fail;
  std::set<std::string> alreadyMerged;
  std::map<std::string, std::string> move;
  std::set<std::string> remove;
  std::set<std::string> keep;
};

std::set<std::string> BglFilesIn(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".BGL") {
      names.insert(entry.path().filename().string());
    }
  }
  return names;
}

Done ReadDone(const Tree& before, const Tree& after, const json& report) {
  Done done;
  const std::set<std::string> mergedBefore = e2e::DirNames(before.merged());
  for (const std::string& name : e2e::DirNames(after.merged())) {
    if (mergedBefore.count(name) == 0) done.merge.insert(name);
  }
  const std::set<std::string> left = BglFilesIn(after.sample());
  for (const std::string& name : BglFilesIn(before.sample())) {
    if (left.count(name) != 0) continue;
    done.remove.insert(name);
    for (const auto& entry : fs::directory_iterator(after.sample())) {
      if (entry.is_directory() && fs::is_regular_file(entry.path() / name)) {
        done.move[name] = entry.path().filename().string();
        done.remove.erase(name);
        // A moved file arrives whole, whatever was there before.
        EXPECT_EQ(e2e::ReadText(entry.path() / name), e2e::ReadText(before.sample() / name));
      }
    }
  }
  for (const json& merge : report["merges"]) {
    if (merge["outcome"] == "failed") done.fail.push_back(merge["result"].get<int>());
    if (merge["outcome"] == "alreadyMerged") done.alreadyMerged.insert(merge["name"]);
  }
  for (const json& removal : report["removals"]) {
    if (removal["outcome"] == "failed") done.keep.insert(removal["file"].get<std::string>());
  }
  return done;
}

// The dry run's report and the real run's list the same merges (or
// removals), in the same order, each predicted outcome becoming the real
// one as `real` maps it.
void ExpectSameOutcomes(const json& dry, const json& real, const char* list, const char* key,
                        const std::map<std::string, std::string>& realOutcome) {
  ASSERT_EQ(dry[list].size(), real[list].size()) << list;
  for (size_t i = 0; i < dry[list].size(); ++i) {
    const json& d = dry[list][i];
    SCOPED_TRACE(d.dump());
    EXPECT_EQ(d[key], real[list][i][key]);
    const auto found = realOutcome.find(d["outcome"]);
    ASSERT_NE(found, realOutcome.end());
    EXPECT_EQ(found->second, real[list][i]["outcome"]);
  }
}

void MakeReadOnly(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The first entry of a set or a map.
template <typename C>
std::string First(const C& items) {
  if (items.empty()) {
    ADD_FAILURE() << "the clean plan has no such entry";
    return "NONE";
  }
  if constexpr (std::is_same_v<typename C::value_type, std::string>) {
    return *items.begin();
  } else {
    return items.begin()->first;
  }
}

struct Case {
  const char* what;
  std::vector<std::string> generator;  // besides --days, --merge-dir and the directory
  std::vector<std::string> switches;   // "-MERGE_PATH" stands for the tree's merge folder
  // Plants the obstacles into a freshly generated tree; `clean` is the dry
  // run's plan of the same tree without them.
  std::function<void(const Tree& tree, const Plan& clean)> plant;
  // What the case is about, so that it cannot pass without meeting it.
  int exitCode = 0;
  int failCode = 0;
  bool keeps = false;
  bool alreadyMerged = false;
};

const std::string kPerDay = "-MERGE_PER_DAY", kAll = "-MERGE_ALL", kPath = "-MERGE_PATH";

std::vector<std::string> ArgsFor(const Tree& tree, const std::vector<std::string>& switches) {
  std::vector<std::string> args = {tree.sample().string()};
  for (const std::string& s : switches) {
    args.push_back(s == kPath ? kPath + ":" + tree.merged().string() : s);
  }
  return args;
}

void Generate(const Tree& tree, const Case& c) {
  fs::create_directories(tree.work());
  std::vector<std::string> args = {"--days", "45", "--merge-dir", tree.merged().string()};
  args.insert(args.end(), c.generator.begin(), c.generator.end());
  args.push_back(tree.sample().string());
  ASSERT_EQ(e2e::RunGenerator(tree.work(), args), 0);
}

// A real merge run on the tree beforehand, as last night's job would have
// left the merge folder.
void MergeBefore(const Tree& tree) {
  ASSERT_EQ(e2e::RunVantreck(tree.root, ArgsFor(tree, {kPerDay, kPath})).exitCode, 0);
}

std::map<std::string, std::string> SnapshotOf(const fs::path& path) {
  return fs::is_directory(path) ? e2e::Snapshot(path)
                                : std::map<std::string, std::string>{{"", e2e::ReadText(path)}};
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"clean, delete", {}, {"-DX"}, nullptr},
      {"clean, move", {}, {"-MX"}, nullptr},
      {"clean, merge per day, delete", {}, {kPerDay, kPath, "-DX"}, nullptr},
      {"clean, merge all, move", {}, {kAll, kPath, "-MX"}, nullptr},
      {"clean, merge per day only", {"--chains", "3"}, {kPerDay + ":5", kPath}, nullptr},
      {"clean, merge all with -DX and -MX", {}, {kAll + ":20", kPath, "-DX", "-MX"}, nullptr},
      {"nothing old enough to merge, move", {}, {kPerDay + ":60", kPath, "-MX"}, nullptr},
      {"covered files, merge per day, delete",
       {"--defect", "covered:3"},
       {kPerDay, kPath, "-DX"},
       nullptr},
      {"a file in error", {"--defect", "bad-eob"}, {kPerDay, kPath, "-DX"}, nullptr, 1},
      {"merged file of the third day exists, delete",
       {},
       {kPerDay, kPath, "-DX"},
       [](const Tree& t, const Plan& clean) {
         WriteText(t.merged() / *std::next(clean.merge.begin(), 2), "yesterday's");
       },
       1,
       4245},
      {"merged file exists, merge all, move",
       {},
       {kAll, kPath, "-MX"},
       [](const Tree& t, const Plan& clean) { WriteText(t.merged() / First(clean.merge), "x"); },
       1,
       4245},
      {"a folder under a merged name",
       {},
       {kPerDay, kPath},
       [](const Tree& t, const Plan& clean) {
         fs::create_directory(t.merged() / *std::next(clean.merge.begin(), 5));
       },
       1,
       4246},
      {"merge folder missing",
       {},
       {kPerDay, kPath, "-DX"},
       [](const Tree& t, const Plan&) { fs::remove(t.merged()); },
       1,
       4246},
      {"a file in place of the merge folder",
       {},
       {kAll, kPath, "-MX"},
       [](const Tree& t, const Plan&) {
         fs::remove(t.merged());
         WriteText(t.merged(), "not a folder");
       },
       1,
       4246},
      {"read-only old file, delete",
       {},
       {"-DX"},
       [](const Tree& t, const Plan& clean) { MakeReadOnly(t.sample() / First(clean.remove)); },
       0,
       0,
       true},
      {"read-only old file, move (a rename moves it)",
       {},
       {"-MX"},
       [](const Tree& t, const Plan& clean) { MakeReadOnly(t.sample() / First(clean.move)); }},
      {"read-only merge source, merge per day, delete",
       {},
       {kPerDay, kPath, "-DX"},
       [](const Tree& t, const Plan& clean) {
         for (const std::string& name : clean.remove) {
           if (name.rfind("USA", 0) == 0) return MakeReadOnly(t.sample() / name);
         }
       },
       0,
       0,
       true},
      {"read-only covered file, delete",
       {"--defect", "covered:2"},
       {"-DX"},
       [](const Tree& t, const Plan& clean) {
         for (const std::string& name : clean.remove) MakeReadOnly(t.sample() / name);
       },
       0,
       0,
       true},
      {"read-only old file, move onto a file already in the month folder",
       {},
       {"-MX"},
       [](const Tree& t, const Plan& clean) {
         const auto& [name, month] = *clean.move.begin();
         MakeReadOnly(t.sample() / name);
         fs::create_directory(t.sample() / month);
         WriteText(t.sample() / month / name, "an older copy");
       },
       0,
       0,
       true},
      {"a file where the month folder would go",
       {},
       {kPerDay, kPath, "-MX"},
       [](const Tree& t, const Plan& clean) {
         WriteText(t.sample() / clean.move.begin()->second, "in the way");
       },
       0,
       0,
       true},
      {"a file already in the month folder is replaced",
       {},
       {"-MX"},
       [](const Tree& t, const Plan& clean) {
         const auto& [name, month] = *std::next(clean.move.begin(), 3);
         fs::create_directory(t.sample() / month);
         WriteText(t.sample() / month / name, "an older copy");
       }},
      {"a read-only file already in the month folder",
       {},
       {"-MX"},
       [](const Tree& t, const Plan& clean) {
         const auto& [name, month] = *clean.move.begin();
         fs::create_directory(t.sample() / month);
         WriteText(t.sample() / month / name, "protected");
         MakeReadOnly(t.sample() / month / name);
       },
       0,
       0,
       true},
      {"a folder in the month folder under a file's name",
       {},
       {"-MX"},
       [](const Tree& t, const Plan& clean) {
         const auto& [name, month] = *clean.move.begin();
         fs::create_directories(t.sample() / month / name);
       },
       0,
       0,
       true},
      {"-SKIP_MERGED after last night's merge, delete",
       {},
       {kPerDay, kPath, "-DX", "-SKIP_MERGED"},
       [](const Tree& t, const Plan&) { MergeBefore(t); },
       0,
       0,
       false,
       true},
      {"-SKIP_MERGED with one merged file taken away, move",
       {"--chains", "3"},
       {kPerDay, kPath, "-MX", "-SKIP_MERGED"},
       [](const Tree& t, const Plan&) {
         MergeBefore(t);
         fs::remove(t.merged() / *std::next(e2e::DirNames(t.merged()).begin(), 4));
       },
       0,
       0,
       false,
       true},
      {"-SKIP_MERGED, a merged file one byte longer",
       {},
       {kPerDay, kPath, "-DX", "-SKIP_MERGED"},
       [](const Tree& t, const Plan&) {
         MergeBefore(t);
         std::ofstream(t.merged() / *std::next(e2e::DirNames(t.merged()).begin(), 3),
                       std::ios::binary | std::ios::app)
             << "x";
       },
       1,
       4245,
       false,
       true},
      {"-SKIP_MERGED, a merged file whose index differs",
       {},
       {kPerDay, kPath, "-DX", "-SKIP_MERGED"},
       [](const Tree& t, const Plan&) {
         MergeBefore(t);
         // The first source's payload length, same size.
         std::fstream f(t.merged() / *e2e::DirNames(t.merged()).begin(),
                        std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(51 + 28 + 36);
         f.put('\x7f');
       },
       1,
       4245},
      {"-SKIP_MERGED, a merged file whose last payload byte differs",
       {},
       {kAll, kPath, "-MX", "-SKIP_MERGED"},
       [](const Tree& t, const Plan&) {
         ASSERT_EQ(e2e::RunVantreck(t.root, ArgsFor(t, {kAll, kPath})).exitCode, 0);
         const fs::path merged = t.merged() / *e2e::DirNames(t.merged()).begin();
         std::fstream f(merged, std::ios::binary | std::ios::in | std::ios::out);
         const std::streamoff last = std::streamoff(fs::file_size(merged)) - 15;
         f.seekg(last);
         const char byte = char(f.get() ^ 0x55);
         f.seekp(last);
         f.put(byte);
       },
       1,
       4245},
      {"-SKIP_MERGED, nothing merged before", {}, {kAll, kPath, "-DX", "-SKIP_MERGED"}, nullptr},
  };
  return cases;
}

TEST(DryRunPredictionEndToEnd, TheDryRunAgreesWithTheRealRunOnEveryActionAndTheExitCode) {
  ASSERT_GE(Cases().size(), 20u);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Tree clean{dir.path() / "clean"}, dry{dir.path() / "dry"}, real{dir.path() / "real"};
    Plan cleanPlan;
    if (c.plant) {
      Generate(clean, c);
      std::vector<std::string> args = ArgsFor(clean, c.switches);
      args.push_back("-DRYRUN");
      cleanPlan = ReadPlan(e2e::RunVantreck(clean.work(), args).console);
    }
    for (const Tree* tree : {&dry, &real}) {
      Generate(*tree, c);
      if (c.plant) c.plant(*tree, cleanPlan);
    }
    ASSERT_EQ(e2e::Snapshot(dry.sample()), e2e::Snapshot(real.sample()));
    ASSERT_EQ(SnapshotOf(dry.merged()), SnapshotOf(real.merged()));
    const auto sampleBefore = e2e::Snapshot(dry.sample());
    const auto mergedBefore = SnapshotOf(dry.merged());

    std::vector<std::string> dryArgs = ArgsFor(dry, c.switches);
    dryArgs.push_back("-DRYRUN");
    dryArgs.push_back("-REPORT:" + (dry.work() / "report.json").string());
    const RunResult dryRun = e2e::RunVantreck(dry.work(), dryArgs);
    std::vector<std::string> realArgs = ArgsFor(real, c.switches);
    realArgs.push_back("-REPORT:" + (real.work() / "report.json").string());
    const RunResult realRun = e2e::RunVantreck(real.work(), realArgs);

    EXPECT_EQ(e2e::Snapshot(dry.sample()), sampleBefore) << "the dry run changed the directory";
    EXPECT_EQ(SnapshotOf(dry.merged()), mergedBefore) << "the dry run changed the merge folder";

    EXPECT_EQ(dryRun.exitCode, c.exitCode);
    EXPECT_EQ(realRun.exitCode, c.exitCode);
    EXPECT_EQ(dryRun.log.back(), realRun.log.back());

    const Plan plan = ReadPlan(dryRun.console);
    const json dryReport = json::parse(e2e::ReadText(dry.work() / "report.json"));
    const json realReport = json::parse(e2e::ReadText(real.work() / "report.json"));
    const Done done = ReadDone(dry, real, realReport);
    EXPECT_EQ(plan.merge, done.merge);
    EXPECT_EQ(plan.fail, done.fail);
    EXPECT_EQ(plan.alreadyMerged, done.alreadyMerged);
    EXPECT_EQ(plan.move, done.move);
    EXPECT_EQ(plan.remove, done.remove);
    EXPECT_EQ(plan.keep, done.keep);
    for (const std::string& kept : plan.keep) EXPECT_TRUE(fs::exists(real.sample() / kept));
    ExpectSameOutcomes(
        dryReport, realReport, "merges", "name",
        {{"planned", "written"}, {"wouldFail", "failed"}, {"alreadyMerged", "alreadyMerged"}});
    ExpectSameOutcomes(dryReport, realReport, "removals", "file",
                       {{"planned", "done"}, {"wouldKeep", "failed"}});

    // The summary line predicts the real closing line and exit code.
    const std::string closing = c.exitCode == 0 ? "end ok" : "Errors found!";
    EXPECT_NE(dryRun.console.find("; the real run would end with \"" + closing + "\", exit code " +
                                  std::to_string(c.exitCode) + ";"),
              std::string::npos);
    // The real run names the files it could not remove on standard error.
    EXPECT_EQ(realRun.errors.find(" could not be ") != std::string::npos, !done.keep.empty());

    // The case meets what it is about.
    EXPECT_EQ(plan.fail, c.failCode == 0 ? std::vector<int>{} : std::vector<int>{c.failCode});
    EXPECT_EQ(!plan.keep.empty(), c.keeps);
    EXPECT_EQ(!plan.alreadyMerged.empty(), c.alreadyMerged);
  }
}

}  // namespace
}  // namespace vt
