// Retention: which files a clean run deletes or moves into month folders.
#include "driver/retention.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bgl/bgl_name.h"
#include "platform/platform.h"
#include "record/run_record.h"
#include "runtime/run_log.h"
#include "runtime/warning.h"
#include "support/bgl_builder.h"
#include "support/fault_file_system.h"
#include "support/log_tail.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using testsupport::At;
using testsupport::BglName;
using testsupport::DirNames;
using testsupport::LogTail;

class RetentionTest : public ::testing::Test {
 protected:
  RetentionTest() {
    settings_.directory = dir_.WithSeparator();
    settings_.deleteOld = true;
  }

  // Catalogues a BRA4L file ending at `end`, written to the directory under
  // `listed` (its standard name when empty) unless `onDisk` is false.
  std::string Add(TMoment end, bool redundant = false, std::string listed = "", bool onDisk = true,
                  int country = 0) {
    const std::string name = BglName(country, 4, 'L', end);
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

  // A new run with the same settings: an empty catalogue, no error found, no
  // removal recorded.
  void FreshRun() {
    const TRunSettings settings = settings_;
    record_ = TRunRecord();
    settings_ = settings;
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
  settings_.moveOld = true;                      // wins over deleteOld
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

// On a share every call is a round trip: the calls per removed file are
// counted so that a regression shows. A delete is one remove, a move one
// rename; a month folder not there yet adds the first move's failed rename
// (not followed by a copy: the rename found no folder), one mkdir and the
// second rename.
TEST_F(RetentionTest, ARemovedFileCostsOneCallOnceItsMonthFolderIsThere) {
  using testsupport::FaultFileSystem;
  using testsupport::FaultKind;
  constexpr int64_t kOld = 10;  // all in November 2010
  using testsupport::FaultError;
  struct Case {
    const char* what;
    bool move;
    bool folderThere;
    int64_t renames, removes, opens, mkdirs;
    std::vector<testsupport::FaultRule> faults;  // the moves fail when given
    int threads = 0;                             // workers: two chains of kOld files each
  };
  // A failed move is tried once when its folder is there: the rename, the
  // copy's source and temporary, and the folder's creation refused. (The
  // rule matches the paths as the program spells them, with the native
  // separator.)
  const std::vector<testsupport::FaultRule> failingMoves = {
      {FaultKind::kRename, 1, true, FaultError::kIoError, ""},
      {FaultKind::kOpen, 1, true, FaultError::kAccessDenied,
       std::string("201011") + platform::kSeparator}};
  const Case cases[] = {
      {"delete", false, false, 0, kOld, 0, 0, {}},
      {"move into a month folder that is there", true, true, kOld, 0, 0, 0, {}},
      {"move into a month folder the first move makes", true, false, kOld + 1, 0, 0, 1, {}},
      {"failed moves into a month folder that is there", true, true, kOld, 0, 2 * kOld, kOld,
       failingMoves},
      // With workers the folder is made before the first move (no failed
      // move, no copy tried), once for both chains; a folder already there
      // costs its refused creation.
      {"workers: delete", false, false, 0, 2 * kOld, 0, 0, {}, 8},
      {"workers: move, the folder made first", true, false, 2 * kOld, 0, 0, 1, {}, 8},
      {"workers: move into a month folder that is there", true, true, 2 * kOld, 0, 0, 1, {}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshRun();
    fs::remove_all(dir_.path());
    fs::create_directory(dir_.path());
    if (c.folderThere) fs::create_directory(dir_.path() / "201011");
    settings_.moveOld = c.move;
    settings_.deleteOld = !c.move;
    settings_.readAheadThreads = c.threads > 0 ? c.threads : kReadAheadAutomatic;
    for (int chain = 0; chain < (c.threads > 0 ? 2 : 1); ++chain) {
      for (int i = 0; i < kOld; ++i) Add(At(2010, 11, 1 + i, 0, 0, 0), false, "", true, chain);
      Add(At(2011, 1, 10, 12, 0, 0), false, "", true, chain);
    }

    FaultFileSystem faults;
    faults.CountOnly(dir_.path().string());
    for (const testsupport::FaultRule& rule : c.faults) faults.AddRule(rule);
    {
      platform::ScopedFileSystem use(&faults);
      RunRetention(record_);
    }
    ASSERT_EQ(record_.Removals().size(), size_t(c.threads > 0 ? 2 * kOld : kOld));
    for (const TRemovalRecord& removal : record_.Removals())
      EXPECT_EQ(removal.done, c.faults.empty());
    EXPECT_EQ(faults.Calls(FaultKind::kRename), c.renames);
    EXPECT_EQ(faults.Calls(FaultKind::kRemove), c.removes);
    EXPECT_EQ(faults.Calls(FaultKind::kOpen), c.opens);
    EXPECT_EQ(faults.Calls(FaultKind::kMakeDirectory), c.mkdirs);
    EXPECT_EQ(faults.Calls(FaultKind::kRead) + faults.Calls(FaultKind::kWrite), 0);
  }
}

// Records the path of every rename and delete, from any thread.
class RemovalOrder : public platform::ForwardingFileSystem {
 public:
  RemovalOrder() : ForwardingFileSystem(platform::NativeFileSystem()) {}
  int Rename(const std::string& from, const std::string& to) override {
    Note(from);
    return ForwardingFileSystem::Rename(from, to);
  }
  int Remove(const std::string& path) override {
    Note(path);
    return ForwardingFileSystem::Remove(path);
  }
  int MakeDirectory(const std::string& path) override {
    ++mkdirs;
    return ForwardingFileSystem::MakeDirectory(path);
  }
  std::vector<std::string> paths;
  std::atomic<int> mkdirs{0};

 private:
  void Note(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    paths.push_back(path);
  }
  std::mutex lock_;
};

// With workers, chains are removed side by side, but each chain's files one
// after the other in catalogue order (a run stopped in the middle leaves no
// chain with a later file removed and an earlier one in place), with the
// calls of the run without workers; the month folder that the moves of
// several chains need at once is created once and every file moved.
TEST_F(RetentionTest, WorkersRemoveEachChainInCatalogueOrder) {
  constexpr int kChains = 6, kOld = 8;
  for (bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "delete");
    FreshRun();
    fs::remove_all(dir_.path());
    fs::create_directory(dir_.path());
    settings_.moveOld = move;
    settings_.deleteOld = !move;
    settings_.readAheadThreads = 8;
    FreshRun();
    std::vector<std::vector<std::string>> chains(kChains);
    for (int c = 0; c < kChains; ++c) {
      for (int i = 0; i < kOld; ++i) {
        chains[size_t(c)].push_back(settings_.directory +
                                    Add(At(2010, 11, 1 + i, 0, 0, 0), false, "", true, c));
      }
      Add(At(2011, 1, 10, 12, 0, 0), false, "", true, c);
    }
    RemovalOrder order;
    {
      platform::ScopedFileSystem use(&order);
      RunRetention(record_);
    }
    ASSERT_EQ(record_.Removals().size(), size_t(kChains * kOld));
    for (const TRemovalRecord& removal : record_.Removals()) EXPECT_TRUE(removal.done);
    size_t calls = 0;  // on the files themselves (a copy's temporary aside)
    for (const auto& chain : chains) {
      std::vector<std::string> seen;
      for (const std::string& path : order.paths) {
        if (std::find(chain.begin(), chain.end(), path) == chain.end()) continue;
        ++calls;
        if (seen.empty() || seen.back() != path) seen.push_back(path);
      }
      EXPECT_EQ(seen, chain);
    }
    // One rename or delete per file, and a second call for each file whose
    // first move met no folder yet (at most each worker's first file).
    EXPECT_GE(calls, size_t(kChains * kOld));
    EXPECT_LE(calls, size_t(kChains * kOld + (move ? kChains : 0)));
    EXPECT_EQ(order.mkdirs.load(), move ? 1 : 0);
  }
}

// With workers the checks are made ahead of the removals, which still leave
// what the run without workers leaves: a file another process holds and,
// for a delete, a read-only file stay with the same reasons; the others of
// their chains go; a move still creates its month folder.
TEST_F(RetentionTest, WorkersLeaveTheFilesTheRunWithoutWorkersLeaves) {
  struct Outcome {
    std::vector<int> rcs;
    std::set<std::string> left;
  };
  for (bool move : {false, true}) {
    std::vector<Outcome> outcomes;
    for (int threads : {0, 8}) {
      SCOPED_TRACE(std::string(move ? "move" : "delete") + ", threads " + std::to_string(threads));
      FreshRun();
      fs::remove_all(dir_.path());
      fs::create_directory(dir_.path());
      settings_.moveOld = move;
      settings_.deleteOld = !move;
      settings_.readAheadThreads = threads;
      FreshRun();
      std::vector<std::string> names;
      for (int c = 0; c < 2; ++c) {
        for (int day = 1; day <= 6; ++day) {
          names.push_back(Add(At(2010, 11, day, 0, 0, 0), false, "", true, c));
        }
        Add(At(2011, 1, 10, 12, 0, 0), false, "", true, c);
      }
      // The first chain's second file held, the second chain's fourth file read-only.
      platform::File busy;
      ASSERT_EQ(platform::OpenFile(settings_.directory + names[1], platform::Access::kRead,
                                   platform::Share::kExclusive,
                                   platform::Disposition::kOpenExisting, busy),
                0);
      fs::permissions(dir_.path() / names[9],
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
      RunRetention(record_);
      busy.Close();
      Outcome outcome;
      for (const TRemovalRecord& removal : record_.Removals()) {
        outcome.rcs.push_back(removal.osError);
      }
      outcome.left = DirNames(dir_.path());
      if (move) {
        EXPECT_EQ(DirNames(dir_.path() / "201011").size(), names.size() - 1);
      }
      // Writable again, wherever it is, so that the next run can clear the folder.
      std::error_code ignored;
      for (const fs::path& at : {dir_.path() / names[9], dir_.path() / "201011" / names[9]}) {
        fs::permissions(at, fs::perms::owner_write, fs::perm_options::add, ignored);
      }
      outcomes.push_back(outcome);
    }
    ASSERT_EQ(outcomes[0].rcs.size(), 12u);
    EXPECT_EQ(outcomes[0].rcs[1], platform::kErrSharingViolation);
    EXPECT_EQ(outcomes[0].rcs[9], move ? 0 : platform::kErrAccessDenied);
    EXPECT_EQ(outcomes[1].rcs, outcomes[0].rcs);
    EXPECT_EQ(outcomes[1].left, outcomes[0].left);
  }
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

// The move into a missing folder fails for want of it; when the folder then
// cannot be made, its creation's reason is the one reported.
TEST_F(RetentionTest, AMoveWhoseMonthFolderCannotBeMadeNamesTheCreationsReason) {
  using testsupport::FaultKind;
  settings_.moveOld = true;
  const std::string old = Add(At(2010, 11, 1, 0, 0, 0));
  Add(At(2011, 1, 10, 12, 0, 0));
  testsupport::FaultFileSystem faults;
  faults.AddRule({FaultKind::kMakeDirectory, 1, true, testsupport::FaultError::kAccessDenied, ""});
  const size_t before = WarningsGiven().size();
  {
    platform::ScopedFileSystem use(&faults);
    RunRetention(record_);
  }
  ASSERT_EQ(record_.Removals().size(), 1u);
  EXPECT_EQ(record_.Removals()[0].osError, platform::kErrAccessDenied);
  ASSERT_EQ(WarningsGiven().size(), before + 1);
  EXPECT_EQ(WarningsGiven().back(), "1 file could not be moved: " + old + " (" +
                                        ReasonText(platform::kErrAccessDenied) + ")");
}

// On a share another client may move a file between this run's open of it
// and its read: the open answers, the read finds it gone. A move whose
// rename was refused copies the file, and that copy's read is then a
// per-file failure like a refused open (the file is named among those not
// moved, no temporary stays), not a fatal stop; the other files move, with
// workers or without.
TEST_F(RetentionTest, AFileGoneUnderTheCopyOfAMoveIsNotMovedAndTheRunGoesOn) {
  using testsupport::FaultError;
  using testsupport::FaultKind;
  const std::vector<std::pair<FaultError, int>> gone = {
      {FaultError::kGone, platform::kErrFileNotFound},
      {FaultError::kStale, platform::kErrStale},
  };
  for (const auto& [error, code] : gone) {
    for (int threads : {0, 8}) {
      SCOPED_TRACE(std::string(testsupport::FaultErrorName(error)) + ", threads " +
                   std::to_string(threads));
      fs::remove_all(dir_.path());
      fs::create_directory(dir_.path());
      // There already: the first rename does not fail for want of it.
      fs::create_directory(dir_.path() / "201011");
      FreshRun();
      settings_.moveOld = true;
      settings_.readAheadThreads = threads;
      // Two chains, so that the workers hold each file ahead of its move.
      const std::string taken = Add(At(2010, 11, 1, 0, 0, 0), false, "", true, 0);
      const std::string after = Add(At(2010, 11, 2, 0, 0, 0), false, "", true, 0);
      const std::string newest = Add(At(2011, 1, 10, 12, 0, 0), false, "", true, 0);
      const std::string other = Add(At(2010, 11, 1, 0, 0, 0), false, "", true, 1);
      const std::string otherNewest = Add(At(2011, 1, 10, 12, 0, 0), false, "", true, 1);
      testsupport::FaultFileSystem faults;
      // The rename is refused as rclone refuses a link (so the copy follows),
      // then the copy's read finds the file gone.
      faults.AddRule({FaultKind::kRename, 1, false, FaultError::kIoError, taken});
      faults.AddRule({FaultKind::kRead, 1, false, error, taken});
      const size_t before = WarningsGiven().size();
      LogTail log;
      {
        platform::ScopedFileSystem use(&faults);
        EXPECT_NO_THROW(RunRetention(record_));
      }
      ASSERT_EQ(faults.Fired().size(), 2u);
      ASSERT_EQ(record_.Removals().size(), 3u);
      EXPECT_EQ(record_.Removals()[0].osError, code);
      EXPECT_FALSE(record_.Removals()[0].done);
      EXPECT_TRUE(record_.Removals()[1].done);
      EXPECT_TRUE(record_.Removals()[2].done);
      EXPECT_EQ(log.Last(), "2 files removed from " + settings_.directory);
      ASSERT_EQ(WarningsGiven().size(), before + 1);
      EXPECT_EQ(WarningsGiven().back(),
                "1 file could not be moved: " + taken + " (" + ReasonText(code) + ")");
      EXPECT_EQ(DirNames(dir_.path()),
                (std::set<std::string>{taken, newest, otherNewest, "201011"}));
      EXPECT_EQ(DirNames(dir_.path() / "201011"), (std::set<std::string>{after, other}));
    }
  }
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
    FreshRun();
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
            "1 files removed from " +
                settings_.directory + "\n");
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

// The dry run's forecast of each removal, then the real run on the same
// directory: the files it would keep are exactly the ones the real run
// fails to remove, for the reason it gives.
TEST_F(RetentionTest, ADryRunForeseesEveryFileTheRealRunKeeps) {
  struct Case {
    const char* what;
    bool move;
    bool posixOnly;
    // Plants into the directory; the two old files are `a` and `b`, both of
    // November 2010.
    std::function<void(const fs::path& dir, const std::string& a, const std::string& b)> plant;
    std::string keptA, keptB;  // "" for a file that goes; "DIR" stands for the directory
    bool replacesA = false;
  };
  const auto readOnly = [](const fs::path& p) {
    fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  };
  const Case cases[] = {
      {"no month folder yet: the first file creates it", true, false,
       [](const fs::path&, const std::string&, const std::string&) {}, "", ""},
      {"read-only, no month folder yet", true, false,
       [&](const fs::path& d, const std::string& a, const std::string&) { readOnly(d / a); }, "",
       ""},
      {"a file where the month folder would go", true, false,
       [](const fs::path& d, const std::string&, const std::string&) {
         std::ofstream(d / "201011") << "x";
       },
       "DIR201011 is in the way: not a folder", "DIR201011 is in the way: not a folder"},
      {"a file of that name in the month folder", true, false,
       [](const fs::path& d, const std::string& a, const std::string&) {
         fs::create_directory(d / "201011");
         std::ofstream(d / "201011" / a) << "older";
       },
       "", "", true},
      {"a read-only file of that name in the month folder", true, false,
       [&](const fs::path& d, const std::string& a, const std::string&) {
         fs::create_directory(d / "201011");
         std::ofstream(d / "201011" / a) << "older";
         readOnly(d / "201011" / a);
       },
       "DIR201011/A exists and is read-only", ""},
      {"read-only, a file of that name in the month folder", true, false,
       [&](const fs::path& d, const std::string& a, const std::string&) {
         readOnly(d / a);
         fs::create_directory(d / "201011");
         std::ofstream(d / "201011" / a) << "older";
       },
       "read-only, and DIR201011/A exists", ""},
      {"a folder of that name in the month folder", true, false,
       [](const fs::path& d, const std::string& a, const std::string&) {
         fs::create_directories(d / "201011" / a);
       },
       "DIR201011/A is a folder", ""},
      {"a link to a folder as the month folder", true, true,
       [](const fs::path& d, const std::string&, const std::string&) {
         fs::create_directory(d / "elsewhere");
         fs::create_directory_symlink(d / "elsewhere", d / "201011");
       },
       "", ""},
      {"a link to nothing as the month folder", true, true,
       [](const fs::path& d, const std::string&, const std::string&) {
         fs::create_directory_symlink(d / "nothing", d / "201011");
       },
       "DIR201011 is in the way: not a folder", "DIR201011 is in the way: not a folder"},
      {"delete: read-only", false, false,
       [&](const fs::path& d, const std::string& a, const std::string&) { readOnly(d / a); },
       "read-only", ""},
      {"delete: gone since the listing", false, false,
       [](const fs::path& d, const std::string&, const std::string& b) { fs::remove(d / b); }, "",
       "gone since the listing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef _WIN32
    if (c.posixOnly) continue;
#endif
    FreshRun();
    // The read-only files of the case before go too (Windows refuses to
    // remove a read-only file).
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (!entry.is_symlink()) {
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
      }
    }
    fs::remove_all(dir_.path());
    fs::create_directory(dir_.path());
    const std::string a = Add(At(2010, 11, 1, 0, 0, 0));
    const std::string b = Add(At(2010, 11, 2, 0, 0, 0));
    Add(At(2011, 1, 10, 12, 0, 0));
    settings_.moveOld = c.move;
    c.plant(dir_.path(), a, b);
    // "DIR" is the directory, "/A" the file `a` inside a folder.
    const auto expand = [&](std::string text) {
      const std::pair<std::string, std::string> names[] = {{"DIR", settings_.directory},
                                                           {"/A", platform::kSeparator + a}};
      for (const auto& [from, to] : names) {
        const size_t at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
      }
      return text;
    };

    settings_.dryRun = true;
    RunRetention(record_);
    const std::vector<TRemovalRecord> dry = record_.Removals();
    ASSERT_EQ(dry.size(), 2u);
    EXPECT_EQ(dry[0].keptBecause, expand(c.keptA));
    EXPECT_EQ(dry[1].keptBecause, expand(c.keptB));
    EXPECT_EQ(dry[0].replaces, c.replacesA);

    // The real pass on the same catalogue: its removals follow the planned ones.
    settings_.dryRun = false;
    RunRetention(record_);
    ASSERT_EQ(record_.Removals().size(), 4u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(record_.Removals()[2 + i].done, dry[i].keptBecause.empty()) << i;
    }
  }
}

TEST_F(RetentionTest, FailedRemovalsGetOneWarningNamingTheFirstFewWithTheReason) {
  std::vector<std::string> names;
  for (int day = 1; day <= 5; ++day) {
    names.push_back(Add(At(2010, 11, day, 0, 0, 0)));
    fs::permissions(dir_.path() / names.back(),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  Add(At(2011, 1, 10, 12, 0, 0));
  const size_t before = WarningsGiven().size();
  LogTail log;
  RunRetention(record_);
  EXPECT_EQ(log.Last(), "0 files removed from " + settings_.directory);
  ASSERT_EQ(WarningsGiven().size(), before + 1);
  const std::string reason = " (" + ReasonText(platform::kErrAccessDenied) + ")";
  EXPECT_EQ(WarningsGiven().back(), "5 files could not be deleted: " + names[0] + reason + ", " +
                                        names[1] + reason + ", " + names[2] + reason +
                                        " and 2 more");

  // A clean pass warns about nothing.
  FreshRun();
  Add(At(2011, 1, 10, 12, 0, 0));
  Add(At(2011, 1, 10, 13, 0, 0));
  RunRetention(record_);
  EXPECT_EQ(WarningsGiven().size(), before + 1);
}

}  // namespace
}  // namespace vt
