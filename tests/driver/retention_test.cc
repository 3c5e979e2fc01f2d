// Retention: which files a clean run deletes or moves into month folders.
#include "driver/retention.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bgl/bgl_name.h"
#include "runtime/run_log.h"
#include "support/bgl_builder.h"
#include "support/log_tail.h"
#include "support/test_files.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using testsupport::At;
using testsupport::DirNames;
using testsupport::LogTail;
using testsupport::BglName;

class RetentionTest : public ::testing::Test {
 protected:
  RetentionTest() {
    settings_.directory = dir_.WithSeparator();
    settings_.deleteOld = true;
  }

  // Catalogues a BRA4L file ending at `end`, written to the directory under
  // `listed` (its standard name when empty) unless `onDisk` is false.
  std::string Add(TMoment end, bool redundant = false, std::string listed = "",
                  bool onDisk = true) {
    const std::string name = BglName(0, 4, 'L', end);
    if (listed.empty()) listed = name;
    TBglEntry& entry = catalogue_.entries[size_t(catalogue_.count++)];
    EXPECT_EQ(ParseBglName(name, entry.name), 0);
    entry.chainKey = ChainKeyOf(entry.name);
    entry.redundant = redundant;
    catalogue_.SetFileName(entry, listed);
    catalogue_.newest = std::max(catalogue_.newest, end);
    if (onDisk) std::ofstream(dir_.path() / listed) << "x";
    return listed;
  }

  testsupport::TempDir dir_;
  TRunRecord record_;
  TRunSettings& settings_ = record_.settings;
  TCatalogue& catalogue_ = record_.catalogue;
};

TEST_F(RetentionTest, DeletesFilesBeforeTheCutOffAndRedundantFiles) {
  // Newest 2011/01/10-12:00:00: the cut-off is 38 days earlier, same time.
  const std::string early = Add(At(2010, 12, 3, 11, 59, 59));
  const std::string atCutOff = Add(At(2010, 12, 3, 12, 0, 0));
  Add(At(2010, 12, 1, 0, 0, 0), false, "", false);  // already gone: skipped silently
  const std::string redundant = Add(At(2011, 1, 5, 0, 0, 0), true);
  const std::string newest = Add(At(2011, 1, 10, 12, 0, 0));

  LogTail log;
  RunRetention(record_);
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                             "deleting files dated before 2010/12/03-12:00:00 or BGLDesnecessario",
                             "2 files removed from " + settings_.directory}));
  EXPECT_EQ(DirNames(dir_.path()), (std::set<std::string>{atCutOff, newest}));
  EXPECT_FALSE(record_.ErrorsFound());
}

TEST_F(RetentionTest, MovesFilesIntoMonthFoldersUnderTheirListedNames) {
  settings_.moveOld = true;  // wins over deleteOld
  fs::create_directory(dir_.path() / "201009");  // an existing folder is used as it is
  const std::string september = Add(At(2010, 9, 30, 23, 0, 0));
  const std::string october = Add(At(2010, 10, 31, 23, 59, 59), false, "bra420101031235959l.bgl");
  // The first November file creates the folder; the second finds it there.
  const std::string november1 = Add(At(2010, 11, 1, 0, 0, 0));
  const std::string november2 = Add(At(2010, 11, 30, 0, 0, 0));
  const std::string redundant = Add(At(2011, 1, 2, 0, 0, 0), true);
  const std::string newest = Add(At(2011, 1, 10, 12, 0, 0));

  LogTail log;
  RunRetention(record_);
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                             "moving files dated before 2010/12/03-12:00:00 or BGLDesnecessario",
                             "5 files removed from " + settings_.directory}));
  EXPECT_EQ(DirNames(dir_.path()),
            (std::set<std::string>{newest, "201009", "201010", "201011", "201101"}));
  EXPECT_EQ(DirNames(dir_.path() / "201009"), std::set<std::string>{september});
  EXPECT_EQ(DirNames(dir_.path() / "201010"), std::set<std::string>{october});
  EXPECT_EQ(DirNames(dir_.path() / "201011"), (std::set<std::string>{november1, november2}));
  EXPECT_EQ(DirNames(dir_.path() / "201101"), std::set<std::string>{redundant});
}

TEST_F(RetentionTest, AMonthFolderThatCannotBeCreatedLeavesTheFileInPlace) {
  settings_.moveOld = true;
  std::ofstream(dir_.path() / "201011") << "a file, not a folder";
  const std::string old = Add(At(2010, 11, 1, 0, 0, 0));
  const std::string newest = Add(At(2011, 1, 10, 12, 0, 0));

  LogTail log;
  RunRetention(record_);
  EXPECT_EQ(log.Texts().back(), "0 files removed from " + settings_.directory);
  EXPECT_EQ(DirNames(dir_.path()), (std::set<std::string>{old, newest, "201011"}));
  EXPECT_FALSE(record_.ErrorsFound());
}

TEST_F(RetentionTest, RunsOnlyInACleanRunWithMoreThanOneFileAndASwitch) {
  struct Case {
    const char* what;
    std::vector<TMoment> files;  // the first is old enough to go
    bool errors;
    bool deleteOld;
    bool runs;
  };
  const TMoment old = At(1980, 1, 1, 0, 0, 1);
  const Case cases[] = {
      {"one entry", {old}, false, true, false},
      {"errors found", {old, At(2011, 1, 10, 0, 0, 0)}, true, true, false},
      {"no switch", {old, At(2011, 1, 10, 0, 0, 0)}, false, false, false},
      // The newest file must lie later than 1980-02-18 00:00:00.
      {"newest at the floor", {old, At(1980, 2, 18, 0, 0, 0)}, false, true, false},
      {"newest after the floor", {old, At(1980, 2, 18, 0, 0, 1)}, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TRunSettings settings = settings_;
    record_ = TRunRecord();  // a fresh run: no error found yet
    settings_ = settings;
    for (const fs::path& p : fs::directory_iterator(dir_.path())) fs::remove(p);
    std::set<std::string> names;
    for (TMoment end : c.files) names.insert(Add(end));
    if (c.errors) record_.SetErrorsFound();
    settings_.deleteOld = c.deleteOld;

    LogTail log;
    RunRetention(record_);
    if (c.runs) {
      EXPECT_EQ(log.Texts().back(), "1 files removed from " + settings_.directory);
      names.erase(BglName(0, 4, 'L', old));
    } else {
      EXPECT_TRUE(log.Texts().empty());
    }
    EXPECT_EQ(DirNames(dir_.path()), names);
  }
}

TEST_F(RetentionTest, ListAllPrintsEveryCandidateOnOneLine) {
  settings_.listAll = true;
  Add(At(2010, 11, 1, 0, 0, 0));
  Add(At(2010, 11, 2, 0, 0, 0), false, "", false);  // cannot be deleted: listed all the same
  Add(At(2011, 1, 10, 12, 0, 0));

  ::testing::internal::CaptureStdout();
  RunRetention(record_);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "deleting files dated before 2010/12/03-12:00:00 or BGLDesnecessario\n"
            "BRA420101101000000L BRA420101102000000L \n"
            "1 files removed from " + settings_.directory + "\n");
}

}  // namespace
}  // namespace vt
