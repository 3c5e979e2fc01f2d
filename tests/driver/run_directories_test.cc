// A run opens the audited directory and the merge directory once each, and
// lists the merge directory once, however many files it lists, verifies,
// merges and moves: on a share every call is a round trip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "driver/driver_test_support.h"
#include "driver/main_line.h"
#include "platform/platform.h"
#include "runtime/file_utils.h"
#include "support/fault_file_system.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using testsupport::FaultFileSystem;

class RunDirectoriesTest : public testsupport::DriverTest {
 protected:
  // One chain in the audited directory, a file every 4 hours for `days`.
  void WriteChain(int days) {
    const TMoment first = testsupport::At(2011, 10, 1, 4, 0, 0);
    for (int i = 0; i < 6 * days; ++i) {
      testsupport::WriteBglFile(dir.path(),
                                testsupport::MakeBglFile(0, 4, 'L', first + (i - 1) * 14400,
                                                         first + i * 14400, 32));
    }
  }
};

TEST_F(RunDirectoriesTest, ARunOpensEachOfItsDirectoriesOnce) {
  // One chain, a file every 4 hours for 60 days: about 30 days of files to
  // merge and 130 files to move into month folders.
  WriteChain(60);
  for (int threads : {0, 8}) {
    SCOPED_TRACE(threads);
    const fs::path merged = logDir.path() / ("merged-" + std::to_string(threads));
    fs::create_directory(merged);
    testsupport::FakeCommandLine params({dir.WithSeparator(), "-MERGE_PER_DAY:30",
                                         "-MERGE_PATH:" + merged.string(), "-MX",
                                         "-THREADS:" + std::to_string(threads)});
    FaultFileSystem faults;
    TRunRecord record;
    int code = -1;
    {
      platform::ScopedFileSystem use(&faults);
      testsupport::CaptureConsole([&] { code = RunMainLine(record); });
    }
    EXPECT_EQ(code, 0);
    ASSERT_GT(record.Merges().size(), 20u);
    ASSERT_GT(record.Removals().size(), 100u);
    EXPECT_EQ(faults.DirectoryOpens(), 2);
    // The next round audits what this one left: the files back in place.
    for (const auto& month : fs::directory_iterator(dir.path())) {
      if (!month.is_directory()) continue;
      for (const auto& file : fs::directory_iterator(month.path())) {
        fs::rename(file.path(), dir.path() / file.path().filename());
      }
      fs::remove(month.path());
    }
  }
}

TEST_F(RunDirectoriesTest, TheCallsPerMergedFileDoNotDependOnTheMergeFoldersSize) {
  // One chain, a file every 4 hours for 12 days: 10 days to merge.
  WriteChain(12);
  struct Counted {
    size_t merged = 0;
    int64_t calls = 0;  // on the merge folder, the listing's batches left out
    int64_t listings = 0;
  };
  auto mergeInto = [&](const std::string& folder, int otherFiles) {
    const fs::path merged = logDir.path() / folder;
    fs::create_directory(merged);
    // Earlier merged files of other chains (a folder listing of some
    // 200 KiB), in both letter cases.
    for (int i = 0; i < otherFiles; ++i) {
      std::ofstream(merged / ((i % 2 == 0 ? "USA4200901" : "usa4200901") +
                              std::to_string(100000 + i) + (i % 2 == 0 ? "L.BGL" : "l.bgl")));
    }
    testsupport::FakeCommandLine params(
        {dir.WithSeparator(), "-MERGE_PER_DAY:2", "-MERGE_PATH:" + merged.string()});
    FaultFileSystem faults;
    faults.CountOnly(merged.string());
    faults.SetLatency(1, merged.string());  // every call on the folder is counted
    TRunRecord record;
    int code = -1;
    {
      platform::ScopedFileSystem use(&faults);
      testsupport::CaptureConsole([&] { code = RunMainLine(record); });
    }
    EXPECT_EQ(code, 0);
    const int64_t batches = 1 + otherFiles / int64_t(FaultFileSystem::kEntriesPerCall);
    return Counted{record.Merges().size(), faults.DelayedCalls() - batches, faults.Listings()};
  };
  const Counted empty = mergeInto("merged-empty", 0);
  const Counted full = mergeInto("merged-full", 5000);
  EXPECT_EQ(empty.merged, 10u);
  EXPECT_EQ(full.merged, empty.merged);
  EXPECT_EQ(empty.listings, 1);
  EXPECT_EQ(full.listings, 1);
  EXPECT_EQ(full.calls, empty.calls);
  // Per merged file: the look at its name, the removal of an old temporary
  // (this file system tells no folder changes, so the listing cannot rule
  // one out), the creation, one write, the sync, the close, the rename and
  // the folder's sync; and the folder's opening once for the run.
  EXPECT_EQ(empty.calls, 8 * int64_t(empty.merged) + 1);
}

// The dead temporaries in the merge folder come from the run's one listing
// of it; an old temporary another process still holds keeps its chain from
// being written (4246), as the writer alone refuses it.
TEST_F(RunDirectoriesTest, TheMergeFoldersOneListingClearsWhatDeadRunsLeft) {
  // One chain, a file every 4 hours for 12 days: 10 days to merge.
  WriteChain(12);
  const std::string firstMerged = "BRA420111001200001L.BGL";
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "dead");
    const fs::path merged = logDir.path() / (held ? "merged-held" : "merged-dead");
    fs::create_directory(merged);
    const std::string leftover = HiddenTempName(firstMerged);
    std::ofstream(merged / leftover) << "old";
    std::ofstream(merged / HiddenTempName("USA420091001000000L.BGL")) << "old";
    testsupport::FakeCommandLine params(
        {dir.WithSeparator(), "-MERGE_PER_DAY:2", "-MERGE_PATH:" + merged.string()});
    platform::File holder;
    if (held) {
      ASSERT_EQ(platform::OpenFile((merged / leftover).string(), platform::Access::kReadWrite,
                                   platform::Share::kExclusive,
                                   platform::Disposition::kOpenExisting, holder),
                0);
    }
    FaultFileSystem faults;
    faults.CountOnly(merged.string());
    TRunRecord record;
    int code = -1;
    {
      // Held: the platform's own file system, which tells the folder's
      // changes (the writer then relies on the listing).
      std::optional<platform::ScopedFileSystem> use;
      if (!held) use.emplace(&faults);
      testsupport::CaptureConsole([&] { code = RunMainLine(record); });
    }
    holder.Close();
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(merged)) {
      names.insert(entry.path().filename().string());
    }
    if (held) {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(names, std::set<std::string>{leftover});
      EXPECT_NE(LogText().find("end merge erro:4246"), std::string::npos);
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(faults.Listings(), 1);
      EXPECT_EQ(names.size(), 10u);
      EXPECT_EQ(names.count(firstMerged), 1u);
      for (const std::string& name : names) EXPECT_NE(name[0], '.') << name;
    }
  }
}

}  // namespace
}  // namespace vt
