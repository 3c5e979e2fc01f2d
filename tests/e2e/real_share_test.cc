// End-to-end on real network shares: the same runs on a share mounted
// through a FUSE client and on a local copy must give the same console, run
// log, exit code and files, with nothing hidden left behind; two instances on
// two clients of one share lose, double and damage nothing; a run whose server
// is killed ends within a bound; a read-only file is handled as the share can
// show it.
//
// Skipped unless VT_REAL_SHARES names the mounts ("NAME=MOUNT_A,MOUNT_B ...",
// two clients of the same empty folder of a share); .ci/real-shares starts the
// servers, mounts the shares and sets it, with VT_REAL_SHARES_CONTROL (a
// folder with kill-NAME, which kills NAME's server) and VT_REAL_SHARES_SERVER
// ("NAME=DIR ...", the shared folder as the server sees it).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_harness.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using e2e::RunResult;
using testsupport::TempDir;
namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

constexpr int kFatalStop = 250;
// A dead share ends the run within the 20-second wait plus a margin.
constexpr double kDeadShareBoundSeconds = 45;

struct Share {
  std::string name;  // rclone, smbnetfs, sshfs
  fs::path a, b;     // two clients of the same folder
  fs::path server;   // the same folder on the server's disk
};

std::map<std::string, std::string> EnvMap(const char* variable) {
  std::map<std::string, std::string> entries;
  const char* text = std::getenv(variable);
  std::istringstream words(text == nullptr ? "" : text);
  std::string word;
  while (words >> word) {
    const size_t equals = word.find('=');
    if (equals != std::string::npos) entries[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return entries;
}

std::vector<Share> Shares() {
  std::vector<Share> shares;
  const auto servers = EnvMap("VT_REAL_SHARES_SERVER");
  for (const auto& [name, mounts] : EnvMap("VT_REAL_SHARES")) {
    const size_t comma = mounts.find(',');
    Share share{name, mounts.substr(0, comma), mounts.substr(comma + 1), {}};
    if (auto at = servers.find(name); at != servers.end()) share.server = at->second;
    shares.push_back(share);
  }
  return shares;
}

#define REQUIRE_SHARES(shares)                \
  const std::vector<Share> shares = Shares(); \
  if (shares.empty()) GTEST_SKIP() << "VT_REAL_SHARES names no mounted share"

// A folder of its own on the share for one test, removed afterwards (through
// the server's disk where it is known: the mount may be dead by then).
class ShareFolder {
 public:
  ShareFolder(const Share& share, const std::string& test) : share_(share) {
    static int count = 0;
    relative_ = test + "-" + std::to_string(platform::ProcessId()) + "-" + std::to_string(++count);
    fs::create_directory(share.a / relative_);
  }
  ~ShareFolder() {
    std::error_code ignored;
    fs::remove_all((share_.server.empty() ? share_.a : share_.server) / relative_, ignored);
  }
  fs::path viaA() const { return share_.a / relative_; }
  fs::path viaB() const { return share_.b / relative_; }
  fs::path onServer() const { return share_.server / relative_; }

 private:
  Share share_;
  std::string relative_;
};

// The sample: a few hundred files in ROOT/bgl, an empty ROOT/merged.
void Generate(const fs::path& work, const fs::path& root, int files, int seed = 7) {
  ASSERT_EQ(e2e::RunGenerator(work,
                              {"--seed", std::to_string(seed), "--chains", "4", "--days", "50",
                               "--files", std::to_string(files), "--defect", "covered:2",
                               "--merge-dir", (root / "merged").string(), (root / "bgl").string()}),
            0);
}

void CopyTree(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
}

std::vector<std::string> MergeArgs(const fs::path& root, const std::string& removal) {
  return {(root / "bgl").string(), "-MERGE_PER_DAY:10", "-MERGE_PATH:" + (root / "merged").string(),
          removal};
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The run log with the folder's name replaced and each block of scan notes
// ("VARAZ.TBV2 ...", written in the order the directory lists its files,
// which differs between file systems) sorted.
std::vector<std::string> ComparableLog(std::vector<std::string> lines, const std::string& from) {
  for (std::string& line : lines) line = Replaced(line, from, "<root>");
  const auto isNote = [](const std::string& line) { return line.rfind("VARAZ.TBV2 ", 0) == 0; };
  for (auto at = lines.begin(); at != lines.end();) {
    auto end = std::find_if_not(at, lines.end(), isNote);
    std::sort(at, end);
    at = end == at ? end + 1 : end;
  }
  return lines;
}

// e2e::Snapshot that records a file it cannot read (a FUSE client may list a
// file whose read then fails) instead of throwing.
Tree ShareTree(const fs::path& root) {
  Tree tree;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (it->is_directory()) {
      tree[relative] = "<dir>";
      continue;
    }
    try {
      tree[relative] = e2e::ReadText(it->path());
    } catch (const std::exception& e) {
      tree[relative] = std::string("<unreadable: ") + e.what() + ">";
    }
  }
  if (error) tree["<listing>"] = "<failed: " + error.message() + ">";
  return tree;
}

// The paths where two trees differ, the first few of them ("" when none).
std::string TreeDifference(const Tree& actual, const Tree& expected) {
  std::vector<std::string> lines;
  for (const auto& [path, contents] : actual) {
    auto at = expected.find(path);
    if (at == expected.end()) {
      lines.push_back("extra " + path);
    } else if (at->second != contents) {
      lines.push_back("differs " + path + " (" + std::to_string(contents.size()) +
                      " bytes: " + contents.substr(0, 60) + ")");
    }
  }
  for (const auto& [path, contents] : expected) {
    if (!actual.count(path)) lines.push_back("missing " + path);
  }
  std::string text;
  for (size_t i = 0; i < lines.size() && i < 8; ++i) text += lines[i] + "\n";
  if (lines.size() > 8) text += "and " + std::to_string(lines.size() - 8) + " more\n";
  return text;
}

// Copies the sample onto the share through client A and waits until the
// server's disk has all of it: rclone uploads a closed file in the
// background, and a run must not start (or its server die) before that.
// `throughB` writes it through client B, so that nothing of it is in client
// A's page cache (a run through A then reads it from the server).
void Upload(const fs::path& localRoot, const ShareFolder& folder, const Share& share,
            bool throughB = false) {
  CopyTree(localRoot, throughB ? folder.viaB() : folder.viaA());
  if (share.server.empty()) return;
  const Tree expected = e2e::Snapshot(localRoot);
  for (int i = 0; i < 600; ++i) {
    if (ShareTree(folder.onServer()) == expected) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "the sample did not reach the server in 60 s:\n"
                << TreeDifference(ShareTree(folder.onServer()), expected);
}

// The tree on the server's disk once the client's uploads have settled:
// rclone's mount sends a closed file some seconds after the close (its
// write-back delay), so the tree is read again until it equals `expected`
// or 30 seconds have passed.
Tree SettledServerTree(const fs::path& root, const Tree& expected) {
  Tree tree = ShareTree(root);
  for (int i = 0; i < 300 && tree != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tree = ShareTree(root);
  }
  return tree;
}

// Waits until client A lists every file of the sample (rclone keeps a
// listing for a second, so a folder written through B shows late through A).
void AwaitListing(const fs::path& localRoot, const ShareFolder& folder) {
  const size_t files = e2e::DirNames(localRoot / "bgl").size();
  for (int i = 0; i < 100; ++i) {
    std::error_code error;
    if (fs::is_directory(folder.viaA() / "bgl", error) &&
        e2e::DirNames(folder.viaA() / "bgl").size() == files) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "client A does not list the sample written through B";
}

// Hidden names (".NAME.tmp", ".fuse_hidden*") anywhere in a tree.
std::vector<std::string> HiddenNames(const Tree& tree) {
  std::vector<std::string> hidden;
  for (const auto& [path, contents] : tree) {
    if (fs::path(path).filename().string().rfind('.', 0) == 0) hidden.push_back(path);
  }
  return hidden;
}

// The last lines of a run's log (a fatal stop's reason and call chain are
// there only), for a failure's message.
std::string LogTailText(const RunResult& r) {
  std::string text;
  const size_t from = r.rawLog.size() > 40 ? r.rawLog.size() - 40 : 0;
  for (size_t i = from; i < r.rawLog.size(); ++i) text += r.rawLog[i] + "\n";
  return text;
}

// Runs vantreck in WORK with a time limit (a run that hangs is killed and
// then shows exit 137), killing nothing else.
RunResult RunBounded(const fs::path& work, const std::vector<std::string>& args, int seconds) {
  std::vector<std::string> bounded = {"-s", "KILL", std::to_string(seconds), VANTRECK_EXE};
  bounded.insert(bounded.end(), args.begin(), args.end());
  return e2e::RunIn(work, "/usr/bin/timeout", bounded, "vantreck.log");
}

// The same merge run on the share and on a local copy give the same console
// (the folder's name aside), run log, exit code and files, with nothing
// hidden left; the standard error may differ only by the program's warnings.
TEST(RealShare, MergeAndRemovalGiveWhatTheLocalRunGives) {
  REQUIRE_SHARES(shares);
  for (const std::string removal : {"-MX", "-DX"}) {
    TempDir local;
    const fs::path localRoot = local.path() / "root";
    Generate(local.path(), localRoot, 300);
    for (const Share& share : shares) {
      SCOPED_TRACE(share.name + " " + removal);
      ShareFolder folder(share, "same" + removal);
      Upload(localRoot, folder, share);
      TempDir work;
      const RunResult remote = RunBounded(work.path(), MergeArgs(folder.viaA(), removal), 240);
      TempDir localCopy;
      CopyTree(localRoot, localCopy.path() / "root");
      const RunResult expected =
          RunBounded(localCopy.path(), MergeArgs(localCopy.path() / "root", removal), 240);
      ASSERT_EQ(expected.exitCode, 0) << expected.console;

      EXPECT_EQ(remote.exitCode, expected.exitCode) << remote.errors;
      EXPECT_EQ(Replaced(remote.console, folder.viaA().string(), "<root>"),
                Replaced(expected.console, (localCopy.path() / "root").string(), "<root>"));
      EXPECT_EQ(ComparableLog(remote.log, folder.viaA().string()),
                ComparableLog(expected.log, (localCopy.path() / "root").string()));
      // As the client shows it and as the server holds it.
      const Tree expectedTree = e2e::Snapshot(localCopy.path() / "root");
      const Tree tree = ShareTree(folder.viaA());
      EXPECT_EQ(HiddenNames(tree), std::vector<std::string>{});
      EXPECT_EQ(TreeDifference(tree, expectedTree), "");
      if (!share.server.empty()) {
        EXPECT_EQ(TreeDifference(SettledServerTree(folder.onServer(), expectedTree), expectedTree),
                  "")
            << "on the server";
      }
    }
  }
}

// Two instances through two clients of one share at once, a few rounds: at
// least one ends "end ok"; the other ends cleanly too or is refused with an
// error code (never a fatal stop or a hang); nothing is lost, doubled or
// damaged: a run after both leaves exactly the tree of one local run.
TEST(RealShare, TwoClientsAtOnceLoseDoubleAndDamageNothing) {
  REQUIRE_SHARES(shares);
  TempDir local;
  const fs::path localRoot = local.path() / "root";
  Generate(local.path(), localRoot, 200, 11);
  TempDir localRun;
  CopyTree(localRoot, localRun.path() / "root");
  ASSERT_EQ(RunBounded(localRun.path(), MergeArgs(localRun.path() / "root", "-MX"), 240).exitCode,
            0);
  const Tree expected = e2e::Snapshot(localRun.path() / "root");

  for (const Share& share : shares) {
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(share.name + " round " + std::to_string(round));
      ShareFolder folder(share, "two-clients");
      Upload(localRoot, folder, share);
      TempDir workA, workB;
      RunResult viaB;
      std::thread second(
          [&] { viaB = RunBounded(workB.path(), MergeArgs(folder.viaB(), "-MX"), 240); });
      const RunResult viaA = RunBounded(workA.path(), MergeArgs(folder.viaA(), "-MX"), 240);
      second.join();
      for (const RunResult* r : std::vector<const RunResult*>{&viaA, &viaB}) {
        EXPECT_TRUE(r->exitCode == 0 || r->exitCode == 1 || r->exitCode == e2e::kExitUnavailable)
            << "exit " << r->exitCode << "\n"
            << r->console << r->errors << "log:\n"
            << LogTailText(*r);
      }
      EXPECT_TRUE(viaA.exitCode == 0 || viaB.exitCode == 0)
          << "both failed: " << viaA.exitCode << ", " << viaB.exitCode << "\n"
          << viaA.console << viaA.errors << viaB.console << viaB.errors;

      // The run after both, as a later night's: once a mount's listing cache
      // (a second on rclone's, as the stage mounts it) no longer shows what
      // the other mount changed in the last moments of the two runs.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      TempDir workAfter;
      const RunResult after = RunBounded(workAfter.path(), MergeArgs(folder.viaA(), "-MX"), 240);
      // What the two runs said, for a failure below.
      const std::string both = "first client:\n" + viaA.errors + LogTailText(viaA) +
                               "second client:\n" + viaB.errors + LogTailText(viaB);
      EXPECT_EQ(after.exitCode, 0) << after.console << after.errors << both;
      // On the server's disk where it is known: what is really there.
      const Tree tree = share.server.empty() ? ShareTree(folder.viaA())
                                             : SettledServerTree(folder.onServer(), expected);
      EXPECT_EQ(HiddenNames(tree), std::vector<std::string>{}) << both;
      EXPECT_EQ(TreeDifference(tree, expected), "") << both;
    }
  }
}

// The server is killed while a merge with -MX runs: the run ends within the
// bound with 4453, a fatal stop or the errors-found code, its log names the
// file that failed, and no BGL name holds anything but a source as it was or
// what the local run writes there (checked on the server's disk).
TEST(RealShare, DeadServerEndsTheRunWithinTheBound) {
  REQUIRE_SHARES(shares);
  const char* control = std::getenv("VT_REAL_SHARES_CONTROL");
  if (control == nullptr) GTEST_SKIP() << "VT_REAL_SHARES_CONTROL is not set";
  TempDir local;
  const fs::path localRoot = local.path() / "root";
  Generate(local.path(), localRoot, 1200, 5);
  TempDir localRun;
  CopyTree(localRoot, localRun.path() / "root");
  ASSERT_EQ(RunBounded(localRun.path(), MergeArgs(localRun.path() / "root", "-MX"), 240).exitCode,
            0);
  const Tree before = e2e::Snapshot(localRoot);
  const Tree after = e2e::Snapshot(localRun.path() / "root");

  for (const Share& share : shares) {
    SCOPED_TRACE(share.name);
    ASSERT_FALSE(share.server.empty());
    ShareFolder folder(share, "dead-server");
    Upload(localRoot, folder, share, true);
    AwaitListing(localRoot, folder);
    TempDir work;
    std::chrono::steady_clock::time_point killed;
    std::thread killer([&] {
      // Once the run has written its first lines (it is reading the share).
      const fs::path log = work.path() / "vantreck.log";
      for (int i = 0; i < 400 && e2e::SplitLines(e2e::ReadText(log), "\r\n").size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      platform::RunShell(testsupport::ShellQuote(std::string(control) + "/kill-" + share.name));
      killed = std::chrono::steady_clock::now();
    });
    const RunResult r = RunBounded(work.path(), MergeArgs(folder.viaA(), "-MX"), 300);
    const auto ended = std::chrono::steady_clock::now();
    killer.join();
    // The figures the manual quotes.
    std::cout << share.name << ": the run ended after " << r.seconds << " s, "
              << std::chrono::duration<double>(ended - killed).count()
              << " s after the server was killed (exit " << r.exitCode << ")\n";

    EXPECT_LT(r.seconds, kDeadShareBoundSeconds) << "exit " << r.exitCode;
    // A run that ended before the kill took effect proves nothing.
    EXPECT_NE(r.exitCode, 0) << "the run ended before the server died";
    EXPECT_TRUE(r.exitCode == e2e::kExitUnavailable || r.exitCode == kFatalStop || r.exitCode == 1)
        << "exit " << r.exitCode << "\n"
        << r.console << r.errors;
    ASSERT_FALSE(r.log.empty());
    // The log says which file failed: an error line naming a BGL file.
    const bool named = std::any_of(r.log.begin(), r.log.end(), [](const std::string& line) {
      return line.find(".BGL") != std::string::npos &&
             (line.find("rro") != std::string::npos || line.find("ERRO") != std::string::npos);
    });
    std::string errors;
    for (const std::string& line : r.log) {
      if (line.find("rro") != std::string::npos || line.find("ERRO") != std::string::npos) {
        errors += line + "\n";
      }
    }
    EXPECT_TRUE(named) << "no error line in the log names the file that failed:\n"
                       << errors << "(last line: " << r.log.back() << ")";

    // Every file under a BGL name is a source as it was or a merged file as
    // the local run writes it; a source that moved is in one place only. A
    // hidden temporary may stay (the run cannot remove it from a dead
    // server; a later run clears it).
    const Tree left = ShareTree(folder.onServer());
    std::map<std::string, int> copies;
    for (const auto& [path, contents] : left) {
      const std::string name = fs::path(path).filename().string();
      if (contents == "<dir>" || name.rfind('.', 0) == 0) continue;
      copies[name]++;
      auto source = before.find("bgl/" + name);
      auto merged = after.find(path);
      const bool intact = (source != before.end() && source->second == contents) ||
                          (merged != after.end() && merged->second == contents);
      EXPECT_TRUE(intact) << path << " (" << contents.size() << " bytes) is partial or damaged";
    }
    for (const auto& [path, contents] : before) {
      if (contents == "<dir>" || path.rfind("bgl/", 0) != 0) continue;
      EXPECT_EQ(copies[fs::path(path).filename().string()], 1) << path << " lost or doubled";
    }
  }
}

// A file without write permission on the server. Through sshfs the
// permission shows and -DX keeps the file, as on a local disk. The SMB
// clients show every file writable: -DX removes it, as it removes any file
// it may remove (the manual says the read-only protection does not reach
// through them).
TEST(RealShare, ReadOnlyFileAsTheShareShowsIt) {
  REQUIRE_SHARES(shares);
  TempDir local;
  const fs::path localRoot = local.path() / "root";
  Generate(local.path(), localRoot, 120, 3);
  // The oldest file of the first chain: old enough to be removed.
  std::string kept;
  for (const auto& entry : fs::directory_iterator(localRoot / "bgl")) {
    const std::string name = entry.path().filename().string();
    if (kept.empty() || name < kept) kept = name;
  }
  for (const Share& share : shares) {
    SCOPED_TRACE(share.name);
    ASSERT_FALSE(share.server.empty());
    ShareFolder folder(share, "read-only");
    Upload(localRoot, folder, share);
    fs::permissions(folder.onServer() / "bgl" / kept,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const bool shown = (fs::status(folder.viaA() / "bgl" / kept).permissions() &
                        fs::perms::owner_write) == fs::perms::none;
    EXPECT_EQ(shown, share.name == "sshfs") << "read-only bit as the client shows it";

    TempDir work;
    const RunResult r = RunBounded(work.path(), MergeArgs(folder.viaA(), "-DX"), 240);
    EXPECT_EQ(r.exitCode, 0) << r.console << r.errors;
    EXPECT_EQ(fs::exists(folder.onServer() / "bgl" / kept), shown) << kept;
    EXPECT_EQ(HiddenNames(ShareTree(folder.onServer())), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vt
