// End-to-end: merge and retention where the file system lacks the stronger
// ways of the create-new rename (no RENAME_NOREPLACE, no link(): SMB shares
// through FUSE), and what a delete or rename has open while it is made.
//
// Shares are simulated with vt_faulty's VT_LACK, which makes the calls fail
// as those file systems fail them; the system calls are watched with strace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "platform/platform.h"
#include "support/os_skip.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using e2e::RunResult;
using testsupport::TempDir;

const std::string kFaulty = std::string(VANTRECK_TOOLS_DIR) + "/vt_faulty";

// A generated sample of three chains over 60 days in `work`/sample, and an
// empty `work`/merged.
void MakeSample(const fs::path& work) {
  ASSERT_EQ(e2e::RunGenerator(work, {"--seed", "3", "--chains", "3", "--days", "60", "--per-day",
                                     "3", (work / "sample").string()}),
            0);
  fs::create_directory(work / "merged");
}

std::vector<std::string> Args(const std::string& removal) {
  return {"sample/", "-MERGE_PER_DAY:10", "-MERGE_PATH:merged/", removal, "-THREADS:0"};
}

// The merge with -MX and with -DX gives on such a file system, byte for
// byte, what it gives locally: console, merged files, moved tree, nothing
// hidden left. An empty file under a merged file's name (a reservation a
// killed run left there two hours ago) is taken over.
TEST(ShareFallbacks, WithoutNoReplaceRenameOrLinkMergeAndRetentionAreAsLocal) {
  VT_POSIX_ONLY("the create-new rename's fallbacks");
  for (const char* removal : {"-MX", "-DX"}) {
    SCOPED_TRACE(removal);
    TempDir local, share;
    MakeSample(local.path());
    MakeSample(share.path());
    const RunResult expected =
        e2e::RunIn(local.path(), VANTRECK_EXE, Args(removal), "vantreck.log");
    ASSERT_EQ(expected.exitCode, 0) << expected.console;
    const std::string reserved =
        fs::directory_iterator(local.path() / "merged")->path().filename().string();
    std::ofstream(share.path() / "merged" / reserved).close();
    fs::last_write_time(share.path() / "merged" / reserved,
                        fs::file_time_type::clock::now() - std::chrono::hours(2));

    // A dry run first: it creates nothing, not even a probe of what the
    // share offers, so the folder stays as it was (traced where strace is).
    const auto before = e2e::Snapshot(share.path() / "merged");
    std::vector<std::string> dryRun = {"-f",      "-qq", "-o",
                                       "dry.txt", "-e",  "trace=openat,unlink,unlinkat",
                                       kFaulty};
    for (const std::string& arg : Args(removal)) dryRun.push_back(arg);
    dryRun.push_back("-DRYRUN");
    const bool traced = fs::exists("/usr/bin/strace");
    if (!traced) dryRun.erase(dryRun.begin(), dryRun.begin() + 7);
    e2e::RunIn(share.path(), traced ? "/usr/bin/strace" : kFaulty, dryRun, "vt_faulty.log",
               {"VT_LACK=no-replace-rename,link"});
    EXPECT_EQ(e2e::Snapshot(share.path() / "merged"), before);
    if (traced) {
      const std::string trace = testsupport::ReadText(share.path() / "dry.txt");
      EXPECT_EQ(trace.find("vantreck-probe"), std::string::npos);
    }

    const RunResult r = e2e::RunIn(share.path(), kFaulty, Args(removal), "vt_faulty.log",
                                   {"VT_LACK=no-replace-rename,link"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.console, expected.console);
    EXPECT_EQ(r.errors, expected.errors);
    EXPECT_EQ(e2e::Snapshot(share.path() / "sample"), e2e::Snapshot(local.path() / "sample"));
    EXPECT_EQ(e2e::Snapshot(share.path() / "merged"), e2e::Snapshot(local.path() / "merged"));
  }
}

// Every delete and rename of the run is made with no descriptor of the
// program's own open on the file it changes (smbnetfs refuses to delete an
// open file; sshfs keeps it under a hidden name): the share-mode check closes
// its descriptor first. Traced for the merge with -DX and with -MX, on a
// file system with and without the stronger ways of the create-new rename.
TEST(ShareFallbacks, NoDescriptorOfItsOwnIsOpenOnAFileItDeletesOrRenames) {
  VT_POSIX_ONLY("strace");
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  const std::regex opened(R"re(^(\d+) +openat\([^,]+, "([^"]*)".*\) = (\d+))re");
  const std::regex closed(R"re(^(\d+) +close\((\d+)\))re");
  const std::regex changed(
      R"re(^(\d+) +(unlink|unlinkat|rename|renameat|renameat2)\((?:[^,"]+, )?"([^"]*)"(?:, (?:[^,"]+, )?"([^"]*)")?)re");
  for (const char* lack : {"", "no-replace-rename,link"}) {
    for (const char* removal : {"-MX", "-DX"}) {
      SCOPED_TRACE(std::string(removal) + " " + lack);
      TempDir work;
      MakeSample(work.path());
      std::vector<std::string> args = {
          "-f",        "-qq", "-o",
          "trace.txt", "-e",  "trace=openat,close,unlink,unlinkat,rename,renameat,renameat2",
          kFaulty};
      for (const std::string& arg : Args(removal)) args.push_back(arg);
      const RunResult r = e2e::RunIn(work.path(), "/usr/bin/strace", args, "vt_faulty.log",
                                     {std::string("VT_LACK=") + lack});
      ASSERT_EQ(r.exitCode, 0) << r.console << r.errors;
      std::map<std::string, std::map<std::string, std::string>> open;  // pid -> fd -> name
      int changes = 0;
      std::vector<std::string> problems;
      const auto base = [](const std::string& path) { return fs::path(path).filename().string(); };
      for (const std::string& line :
           e2e::SplitLines(testsupport::ReadText(work.path() / "trace.txt"))) {
        std::smatch m;
        if (std::regex_search(line, m, opened)) {
          open[m[1]][m[3]] = base(m[2]);
        } else if (std::regex_search(line, m, closed)) {
          open[m[1]].erase(m[2]);
        } else if (std::regex_search(line, m, changed)) {
          ++changes;
          for (const std::string& name : {base(m[3]), m[4].matched ? base(m[4]) : std::string()}) {
            for (const auto& [fd, held] : open[m[1]]) {
              if (!name.empty() && held == name)
                problems.push_back(line + "  (fd " + fd + " open)");
            }
          }
        }
      }
      EXPECT_GT(changes, 100);
      EXPECT_TRUE(problems.empty()) << problems.size() << " changes, the first: " << problems[0];
    }
  }
}

// A move onto a file already in the month folder (a re-delivered file) goes
// by way of a copy that replaces it in one rename. Killed at that rename, the
// run leaves the older copy in place and its hidden copy beside it; failing
// there (EIO), it leaves the older copy and nothing hidden. The run after
// the kill clears the dead run's copy and moves the file.
TEST(ShareFallbacks, AMoveOverAnExistingFileKilledOrFailingAtItsRenameLosesNothing) {
  VT_POSIX_ONLY("strace");
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  for (const char* inject : {"signal=KILL", "error=EIO"}) {
    SCOPED_TRACE(inject);
    TempDir work;
    ASSERT_EQ(e2e::RunGenerator(work.path(), {"--seed", "3", "--chains", "1", "--days", "45",
                                              "--per-day", "1", (work.path() / "sample").string()}),
              0);
    const std::string name = "BRA420111001235959L.BGL";
    const fs::path month = work.path() / "sample" / "201110";
    fs::create_directory(month);
    std::ofstream(month / name) << "older";
    const std::string source = testsupport::ReadText(work.path() / "sample" / name);
    ASSERT_FALSE(source.empty());
    const RunResult r = e2e::RunIn(work.path(), "/usr/bin/strace",
                                   {"-f", "-qq", "-o", "trace.txt", "-e", "trace=rename", "-e",
                                    std::string("inject=rename:") + inject, VANTRECK_EXE, "sample/",
                                    "-MX", "-THREADS:0"},
                                   "vantreck.log");
    EXPECT_EQ(testsupport::ReadText(month / name), "older");
    EXPECT_EQ(testsupport::ReadText(work.path() / "sample" / name), source);
    const std::set<std::string> names = testsupport::DirNames(month);
    const size_t hidden = size_t(std::count_if(names.begin(), names.end(),
                                               [](const std::string& n) { return n[0] == '.'; }));
    const bool killed = std::string(inject) == "signal=KILL";
    EXPECT_EQ(hidden, killed ? 1u : 0u) << r.console;
    if (!killed) continue;

    const RunResult next = e2e::RunVantreck(work.path(), {"sample/", "-MX", "-THREADS:0"});
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_EQ(testsupport::ReadText(month / name), source);
    EXPECT_FALSE(fs::exists(work.path() / "sample" / name));
    for (const std::string& n : testsupport::DirNames(month)) EXPECT_NE(n[0], '.') << n;
  }
}

// One chain of 45 days, one file a day, in `work`/sample; answers its
// oldest file's name (the first that retention moves).
std::string MakeChain(const fs::path& work) {
  EXPECT_EQ(e2e::RunGenerator(work, {"--seed", "3", "--chains", "1", "--days", "45", "--per-day",
                                     "1", (work / "sample").string()}),
            0);
  std::set<std::string> names = testsupport::DirNames(work / "sample");
  return names.empty() ? std::string() : *names.begin();
}

std::vector<std::string> HiddenIn(const std::map<std::string, std::string>& tree) {
  std::vector<std::string> hidden;
  for (const auto& [path, content] : tree) {
    for (const auto& part : fs::path(path)) {
      if (part.string()[0] == '.') hidden.push_back(path);
    }
  }
  return hidden;
}

// Where the move takes the name by the lock folder, a file not of the run's
// making is first renamed to a staging name of the run's own. Killed before
// that rename (holding the lock folder) or between it and the rename onto
// the name (the file then only under the staging name in the audited
// directory), on a file system whose renames remove their target first as
// rclone's do: the next run (the lock folder the kill left is then hours
// old, taken over) puts the file back under its name, audits it and moves
// it: the tree is the one a local run leaves, with nothing hidden.
TEST(ShareFallbacks, AMoveKilledBetweenItsRenamesIsFoundAndFinishedByLaterRuns) {
  VT_POSIX_ONLY("SIGKILL at a chosen rename");
  const std::vector<std::string> args = {"sample/", "-MX", "-THREADS:0"};
  TempDir local;
  const std::string first = MakeChain(local.path());
  ASSERT_FALSE(first.empty());
  const std::string bytes = testsupport::ReadText(local.path() / "sample" / first);
  ASSERT_EQ(e2e::RunVantreck(local.path(), args).exitCode, 0);
  const auto expected = e2e::Snapshot(local.path() / "sample");
  const std::string month = "201110";
  ASSERT_EQ(expected.at(month + "/" + first), bytes);
  const std::vector<std::string> lacking = {"VT_LACK=no-replace-rename,link", "VT_IMITATE=rclone"};
  for (const char* killAt : {"1", "2"}) {
    SCOPED_TRACE(std::string("killed before rename ") + killAt);
    TempDir work;
    ASSERT_EQ(MakeChain(work.path()), first);
    const fs::path sample = work.path() / "sample";
    std::vector<std::string> env = lacking;
    env.push_back(std::string("VT_KILL_AT_RENAME=") + killAt);
    const RunResult killed = e2e::RunIn(work.path(), kFaulty, args, "vt_faulty.log", env);
    ASSERT_EQ(killed.exitCode, 128 + 9) << killed.console << killed.errors;
    EXPECT_TRUE(fs::is_directory(sample / month / ("." + first + ".lock")));
    std::vector<std::string> staged;
    for (const std::string& name : testsupport::DirNames(sample)) {
      if (name.rfind("." + first + ".", 0) == 0) staged.push_back(name);
    }
    if (std::string(killAt) == "2") {
      ASSERT_EQ(staged.size(), 1u);
      EXPECT_FALSE(fs::exists(sample / first));
      EXPECT_EQ(testsupport::ReadText(sample / staged[0]), bytes);
    } else {
      EXPECT_EQ(staged, std::vector<std::string>{});
      EXPECT_EQ(testsupport::ReadText(sample / first), bytes);
    }

    // The next night: the killed run's lock folder is hours old.
    fs::last_write_time(sample / month / ("." + first + ".lock"),
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
    const RunResult next = e2e::RunIn(work.path(), kFaulty, args, "vt_faulty.log", lacking);
    EXPECT_EQ(next.exitCode, 0) << next.console << next.errors;
    EXPECT_EQ(next.errors.find("put back") != std::string::npos, std::string(killAt) == "2")
        << next.errors;
    const auto tree = e2e::Snapshot(sample);
    EXPECT_EQ(HiddenIn(tree), std::vector<std::string>{});
    EXPECT_TRUE(tree == expected) << "the tree differs from the local run's";
  }
}

// What a later run does with a staging name it finds in the audited
// directory: one of a run that is gone (this host, no such process), or
// whose moment is more than 12 hours past (another host), is put back under
// its name and audited as if it had never left; one another host made
// recently may be a move in progress and is left alone (its file is not
// audited); one whose name is taken again stays beside it; a dry run puts
// nothing back. The console is always that of the same directory with the
// file in place, or without it where it stays away.
TEST(ShareFallbacks, ALaterRunPutsBackWhatADeadRunsMoveLeftAndLeavesALiveOnesMoveAlone) {
  TempDir model;
  const std::string first = MakeChain(model.path());
  ASSERT_FALSE(first.empty());
  const std::string bytes = testsupport::ReadText(model.path() / "sample" / first);
  const RunResult withIt = e2e::RunVantreck(model.path(), {"sample/"});
  fs::remove(model.path() / "sample" / first);
  const RunResult withoutIt = e2e::RunVantreck(model.path(), {"sample/"});
  ASSERT_NE(withIt.console, withoutIt.console);

  const int64_t now = platform::LocalToUnix(platform::Now());
  const std::string here = platform::HostTag() + "-2147483000-0badf00d";
  struct Case {
    const char* what;
    std::string tag;
    int64_t madeAt;
    bool nameTaken, dryRun, putBack;
  };
  const std::vector<Case> cases = {
      {"a gone process of this host", here, now, false, false, true},
      {"another host, 13 hours ago", "elsewhere-42-0badf00d", now - 13 * 3600, false, false, true},
      {"another host, a minute ago", "elsewhere-42-0badf00d", now - 60, false, false, false},
      {"its name taken again", here, now, true, false, false},
      {"a dry run", here, now, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir work;
    ASSERT_EQ(MakeChain(work.path()), first);
    const fs::path sample = work.path() / "sample";
    const std::string staging =
        "." + first + "." + c.tag + "." + std::to_string(c.madeAt) + ".moving.BGL";
    fs::rename(sample / first, sample / staging);
    if (c.nameTaken) std::ofstream(sample / first, std::ios::binary) << bytes;
    std::vector<std::string> args = {"sample/"};
    if (c.dryRun) args.push_back("-DRYRUN");
    const RunResult r = e2e::RunVantreck(work.path(), args);
    if (!c.dryRun) {
      EXPECT_EQ(r.console, c.putBack || c.nameTaken ? withIt.console : withoutIt.console);
    }
    EXPECT_EQ(fs::exists(sample / staging), !c.putBack);
    EXPECT_EQ(fs::exists(sample / first), c.putBack || c.nameTaken);
    EXPECT_EQ(testsupport::ReadText(sample / (c.putBack ? first : staging)), bytes);
    const bool told = c.putBack || c.nameTaken || c.dryRun;
    EXPECT_EQ(r.errors.find(staging) != std::string::npos, told) << r.errors;
  }
}

}  // namespace
}  // namespace vt
