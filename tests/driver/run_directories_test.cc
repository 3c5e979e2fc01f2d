// A run opens the audited directory and the merge directory once each, and
// lists the merge directory once, however many files it lists, verifies,
// merges and moves: on a share every call is a round trip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "driver/driver_test_support.h"
#include "driver/main_line.h"
#include "platform/platform.h"
#include "support/fault_file_system.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using testsupport::FaultFileSystem;

class RunDirectoriesTest : public testsupport::DriverTest {};

TEST_F(RunDirectoriesTest, ARunOpensEachOfItsDirectoriesOnce) {
  // One chain, a file every 4 hours for 60 days: about 30 days of files to
  // merge and 130 files to move into month folders.
  const TMoment first = testsupport::At(2011, 10, 1, 4, 0, 0);
  for (int i = 0; i < 6 * 60; ++i) {
    testsupport::WriteBglFile(dir.path(),
                              testsupport::MakeBglFile(0, 4, 'L', first + (i - 1) * 14400,
                                                       first + i * 14400, 32));
  }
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
  const TMoment first = testsupport::At(2011, 10, 1, 4, 0, 0);
  for (int i = 0; i < 6 * 12; ++i) {
    testsupport::WriteBglFile(dir.path(),
                              testsupport::MakeBglFile(0, 4, 'L', first + (i - 1) * 14400,
                                                       first + i * 14400, 32));
  }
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
  EXPECT_LT(empty.calls, 30 * int64_t(empty.merged));
}

}  // namespace
}  // namespace vt
