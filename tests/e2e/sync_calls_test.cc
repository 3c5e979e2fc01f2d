// End-to-end, POSIX: the real fsync calls behind the writes that must be
// durable before they take their name. The fault-injecting file system counts
// syncs above the platform layer; here a preloaded library (src/platform/sync_probe_posix.cc)
// notes the system calls themselves, so a layer that answered success
// without calling fsync would show.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

using testsupport::TempDir;
namespace fs = std::filesystem;

struct Call {
  std::string kind;  // "fsync", "rename", "rename-refused"
  std::string path;
  std::string to;  // renames only
};

#ifndef _WIN32
// Runs vantreck with the probe preloaded; answers the calls it noted.
std::vector<Call> RunProbed(const fs::path& work, const std::vector<std::string>& args,
                            const std::string& crossDevice, e2e::RunResult& result) {
  const fs::path log = work / "probe.log";
  fs::remove(log);
  std::vector<std::string> env = {"LD_PRELOAD=" VT_SYNC_PROBE, "VT_PROBE_LOG=" + log.string(),
                                  // A sanitizer build wants its runtime loaded first.
                                  "ASAN_OPTIONS=verify_asan_link_order=0"};
  if (!crossDevice.empty()) env.push_back("VT_PROBE_CROSS_DEVICE=" + crossDevice);
  result = e2e::RunIn(work, VANTRECK_EXE, args, "vantreck.log", env);
  std::vector<Call> calls;
  for (const std::string& line : e2e::SplitLines(e2e::ReadText(log))) {
    Call call;
    const size_t space = line.find(' ');
    call.kind = line.substr(0, space);
    const std::string rest = line.substr(space + 1);
    if (call.kind == "fsync") {
      call.path = rest;
    } else {
      // Paths in these tests hold no space.
      call.path = rest.substr(0, rest.find(' '));
      call.to = rest.substr(rest.find(' ') + 1);
    }
    calls.push_back(call);
  }
  return calls;
}

// The renames onto `folder` (not onto a hidden name there), each checked to
// follow an fsync of the file it renames; answers their targets.
std::set<std::string> SyncedRenamesInto(const std::vector<Call>& calls, const fs::path& folder) {
  std::set<std::string> targets;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    if (call.kind != "rename" || fs::path(call.to).parent_path() != folder ||
        fs::path(call.to).filename().string()[0] == '.') {
      continue;
    }
    targets.insert(fs::path(call.to).filename().string());
    bool synced = false;
    for (size_t k = 0; k < i; ++k)
      synced = synced || (calls[k].kind == "fsync" && calls[k].path == call.path);
    EXPECT_TRUE(synced) << call.path << " renamed to " << call.to << " without an fsync";
  }
  return targets;
}

// True when `folder` itself is synced after the last rename into it.
bool FolderSyncedAfterItsRenames(const std::vector<Call>& calls, const fs::path& folder) {
  size_t last = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind == "rename" && fs::path(calls[i].to).parent_path() == folder) last = i;
  }
  for (size_t i = last; i < calls.size(); ++i) {
    if (calls[i].kind == "fsync" && calls[i].path == folder.string()) return true;
  }
  return false;
}
#endif

// Every merged file and the report are synced under their hidden names before
// the rename, and their folder after it.
TEST(SyncCallsEndToEnd, MergedFilesAndTheReportAreSyncedBeforeTheirRename) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: a preloaded library";
#else
  TempDir work;
  const fs::path root = fs::canonical(work.path());
  const fs::path sample = root / "sample", merged = root / "merged";
  ASSERT_EQ(e2e::RunGenerator(root,
                              {"--days", "20", "--merge-dir", merged.string(), sample.string()}),
            0);
  e2e::RunResult r;
  const std::vector<Call> calls =
      RunProbed(root,
                {sample.string(), "-MERGE_PER_DAY:5", "-MERGE_PATH:" + merged.string(),
                 "-REPORT:" + (root / "r.json").string()},
                "", r);
  ASSERT_EQ(r.exitCode, 0);
  const std::set<std::string> written = e2e::DirNames(merged);
  EXPECT_GE(written.size(), 4u);
  EXPECT_EQ(SyncedRenamesInto(calls, merged), written);
  EXPECT_TRUE(FolderSyncedAfterItsRenames(calls, merged));
  EXPECT_EQ(SyncedRenamesInto(calls, root), std::set<std::string>{"r.json"});
  EXPECT_TRUE(FolderSyncedAfterItsRenames(calls, root));
#endif
}

// A move that cannot rename (another file system) copies: the copy is synced
// under its hidden name before it takes the file's name, and before the
// source is deleted.
TEST(SyncCallsEndToEnd, ACopyMoveIsSyncedBeforeItsRename) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: a preloaded library";
#else
  TempDir work;
  const fs::path root = fs::canonical(work.path());
  const fs::path sample = root / "sample";
  ASSERT_EQ(e2e::RunGenerator(root, {"--days", "50", sample.string()}), 0);
  e2e::RunResult r;
  const std::vector<Call> calls = RunProbed(root, {sample.string(), "-MX"}, "/sample/2011", r);
  ASSERT_EQ(r.exitCode, 0);
  std::map<fs::path, std::set<std::string> > refused;
  for (const Call& call : calls) {
    if (call.kind == "rename-refused")
      refused[fs::path(call.to).parent_path()].insert(fs::path(call.to).filename().string());
  }
  ASSERT_FALSE(refused.empty());
  for (const auto& [folder, names] : refused) {
    EXPECT_EQ(SyncedRenamesInto(calls, folder), names) << folder;
    EXPECT_EQ(e2e::DirNames(folder), names) << folder;
    EXPECT_TRUE(FolderSyncedAfterItsRenames(calls, folder)) << folder;
    for (const std::string& name : names) EXPECT_FALSE(fs::exists(sample / name)) << name;
  }
#endif
}

}  // namespace
}  // namespace vt
