// Retention: which files a clean run deletes or moves into month folders.
#include "driver/retention.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <utility>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bgl/bgl_name.h"
#include "platform/platform.h"
#include "record/run_record.h"
#include "runtime/format.h"
#include "runtime/run_log.h"
#include "runtime/warning.h"
#include "support/bgl_builder.h"
#include "support/fault_file_system.h"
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
            "1 files removed from " + settings_.directory + "\n");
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

namespace vt {
namespace {

using testsupport::FaultError;
using testsupport::FaultFileSystem;
using testsupport::FaultKind;
using testsupport::FaultRule;

// Notes the renames and removes made off the thread that made it: the ones
// the workers made.
class WorkerCallCount : public platform::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  int Rename(const std::string& from, const std::string& to) override {
    Note();
    return base_.Rename(from, to);
  }
  int Remove(const std::string& path) override {
    Note();
    return base_.Remove(path);
  }
  int calls() const { return calls_; }

 private:
  void Note() {
    if (std::this_thread::get_id() != main_) ++calls_;
  }
  const std::thread::id main_ = std::this_thread::get_id();
  std::atomic<int> calls_{0};
};

// Retention with and without workers on the same directory: old files of two
// chains over three months (September to November 2010), each chain in time
// order, so that a month's files come in two runs and the second chain's
// find their folder made.
class RetentionAheadTest : public RetentionTest {
 protected:
  static constexpr int kPerChain = 24;
  static constexpr int kChains = 2;
  static constexpr int kFiles = kPerChain * kChains;
  static constexpr const char* kMonths[] = {"201009", "201010", "201011"};

  // What one run gave: every output a reader or the next run could see.
  struct Outcome {
    std::string console;
    std::vector<std::string> log;
    std::vector<std::string> warnings;
    std::vector<std::string> removals;
    std::set<std::string> tree;  // the directory's paths and contents
    std::map<FaultKind, int64_t> calls;
    std::vector<testsupport::FiredFault> fired;
    int workerCalls = 0;
  };

  // A fresh directory with the old files (names_[i] the i-th to go) and the
  // newest one, catalogued as the scan would.
  void Populate() {
    FreshRun();
    MakeWritable();
    fs::remove_all(dir_.path());
    fs::create_directory(dir_.path());
    names_.clear();
    for (char letter : {'L', 'M'}) {
      for (int i = 0; i < kPerChain; ++i) {
        const TMoment end = At(2010, 9 + i * 3 / kPerChain, 1 + i % 8, letter == 'L' ? 1 : 2, 0, 0);
        names_.push_back(AddFile(letter, end));
      }
    }
    AddFile('L', At(2011, 1, 10, 12, 0, 0));
  }

  // Windows refuses to remove a read-only file: a case's read-only files
  // are made writable before the next case, and at the end.
  void MakeWritable() {
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    }
  }
  void TearDown() override { MakeWritable(); }

  std::string AddFile(char letter, TMoment end) {
    const std::string name = BglName(0, 4, letter, end);
    TBglEntry& entry = catalogue_.entries[size_t(catalogue_.count++)];
    EXPECT_EQ(ParseBglName(name, entry.name), 0);
    entry.chainKey = ChainKeyOf(entry.name);
    catalogue_.SetFileName(entry, name);
    catalogue_.newest = std::max(catalogue_.newest, end);
    std::ofstream(dir_.path() / name) << "x";
    return name;
  }

  // Runs retention with `threads` workers under a file system that counts
  // the calls on the audited directory and fails as `rules` say (a rule's
  // path part is a file name: it matches that file's own path only).
  Outcome Run(int threads, bool move, const std::vector<FaultRule>& rules = {},
              const std::vector<size_t>& held = {}) {
    settings_.moveOld = move;
    settings_.deleteOld = !move;
    settings_.listAll = true;
    settings_.readAheadThreads = threads;
    std::vector<platform::File> holders(held.size());
    for (size_t k = 0; k < held.size(); ++k) {
      EXPECT_EQ(platform::OpenFile(settings_.directory + names_[held[k]], platform::Access::kRead,
                                   platform::Share::kExclusive,
                                   platform::Disposition::kOpenExisting, holders[k]),
                0);
    }
    FaultFileSystem faults;
    faults.CountOnly(dir_.path().string());
    for (FaultRule rule : rules) {
      rule.pathPart = settings_.directory + rule.pathPart;
      faults.AddRule(rule);
    }
    WorkerCallCount workers(faults);
    Outcome outcome;
    const size_t warningsBefore = WarningsGiven().size();
    LogTail log;
    {
      platform::ScopedFileSystem use(&workers);
      ::testing::internal::CaptureStdout();
      RunRetention(record_);
      outcome.console = ::testing::internal::GetCapturedStdout();
    }
    for (platform::File& holder : holders) holder.Close();
    outcome.log = log.Texts();
    outcome.warnings.assign(WarningsGiven().begin() + std::ptrdiff_t(warningsBefore),
                            WarningsGiven().end());
    for (const TRemovalRecord& r : record_.Removals()) {
      outcome.removals.push_back(IntText(r.entry) + " " + r.target + " " +
                                 (r.attempted ? "attempted " : "") + (r.done ? "done " : "") +
                                 IntText(r.osError));
    }
    // Each path, with a file's content ("201011/NAME=x").
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      std::string item = fs::relative(entry.path(), dir_.path()).generic_string();
      if (entry.is_regular_file()) item += "=" + testsupport::ReadText(entry.path());
      outcome.tree.insert(item);
    }
    for (FaultKind kind : testsupport::kAllFaultKinds) outcome.calls[kind] = faults.Calls(kind);
    outcome.fired = faults.Fired();
    outcome.workerCalls = workers.calls();
    return outcome;
  }

  static void ExpectSameOutputs(const Outcome& serial, const Outcome& ahead) {
    EXPECT_EQ(ahead.console, serial.console);
    EXPECT_EQ(ahead.log, serial.log);
    EXPECT_EQ(ahead.warnings, serial.warnings);
    EXPECT_EQ(ahead.removals, serial.removals);
    EXPECT_EQ(ahead.tree, serial.tree);
  }

  static FaultRule RenameRefused(const std::string& name, bool onward) {
    return FaultRule{FaultKind::kRename, 1, onward, FaultError::kSharingViolation, name};
  }

  using Names = std::vector<std::string>;
  Names names_;
};

// Every way a move or delete can go, with and without workers: the same
// console, log, warning, record and files.
TEST_F(RetentionAheadTest, WorkersGiveTheOutputsAndFilesOfTheOneAtATimeRun) {
  const auto readOnly = [](const fs::path& p) {
    fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  };
  // Files 0, 8 and 16 are each the first of their month; 24 to 47 are the
  // second chain's.
  struct Case {
    const char* what;
    bool move;
    std::function<void(const fs::path& dir, const Names& names)> plant;
    std::vector<size_t> held;
    std::vector<size_t> refusedOnce;    // the first rename fails (the run's own or the worker's)
    std::vector<size_t> refusedAlways;  // every rename fails (the copy moves the file)
  };
  const Case cases[] = {
      {"no month folder there yet", true, [](const fs::path&, const Names&) {}, {}, {}, {}},
      {"one folder there, one blocked by a file", true,
       [](const fs::path& d, const Names&) {
         fs::create_directory(d / kMonths[0]);
         std::ofstream(d / kMonths[1]) << "x";
       },
       {}, {}, {}},
      {"held files: the first of a month, one in a run, one of the second chain", true,
       [](const fs::path&, const Names&) {}, {8, 11, 30}, {}, {}},
      {"read-only files, and files already in their month folder", true,
       [&](const fs::path& d, const Names& n) {
         readOnly(d / n[0]);
         readOnly(d / n[5]);
         fs::create_directory(d / kMonths[2]);
         std::ofstream(d / kMonths[2] / n[17]) << "older";
         std::ofstream(d / kMonths[2] / n[40]) << "older";
       },
       {}, {}, {}},
      {"renames refused once, or always (moved by the copy)", true,
       [](const fs::path&, const Names&) {}, {}, {0, 3, 9, 26}, {4, 20, 33}},
      {"delete: read-only, held, gone", false,
       [&](const fs::path& d, const Names& n) {
         readOnly(d / n[2]);
         fs::remove(d / n[7]);
       },
       {13, 29}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FaultRule> rules;
    Outcome runs[2];
    for (int k = 0; k < 2; ++k) {
      Populate();
      c.plant(dir_.path(), names_);
      rules.clear();
      for (size_t i : c.refusedOnce) rules.push_back(RenameRefused(names_[i], false));
      for (size_t i : c.refusedAlways) rules.push_back(RenameRefused(names_[i], true));
      runs[k] = Run(k == 0 ? 0 : 8, c.move, rules, c.held);
    }
    const Outcome& serial = runs[0];
    const Outcome& ahead = runs[1];
    ExpectSameOutputs(serial, ahead);
    EXPECT_EQ(serial.workerCalls, 0);
    EXPECT_GT(ahead.workerCalls, kFiles / 2);
  }
}

// An attempt a worker could not make (the file held at that moment) changes
// nothing: the run makes the whole step itself at its turn, which costs that
// file one call more, and reports it as if no worker had been there.
TEST_F(RetentionAheadTest, AFailedAttemptLeavesTheFileForTheRunsOwnStep) {
  // Not the first of a month: a worker's move waits for that one.
  const std::vector<size_t> refused = {3, 9, 26, 47};
  for (bool move : {true, false}) {
    SCOPED_TRACE(move ? "move" : "delete");
    Populate();
    for (const char* month : kMonths) fs::create_directory(dir_.path() / month);
    const Outcome clean = Run(0, move);
    Populate();
    for (const char* month : kMonths) fs::create_directory(dir_.path() / month);
    std::vector<FaultRule> rules;
    for (size_t i : refused) {
      FaultRule rule = RenameRefused(names_[i], false);
      if (!move) rule.kind = FaultKind::kRemove;
      rules.push_back(rule);
    }
    const Outcome ahead = Run(8, move, rules);
    ExpectSameOutputs(clean, ahead);
    EXPECT_TRUE(ahead.warnings.empty());
    // Each refusal met a worker.
    EXPECT_EQ(ahead.fired.size(), refused.size());
    for (size_t i : refused) {
      EXPECT_TRUE(std::any_of(ahead.fired.begin(), ahead.fired.end(), [&](const auto& fired) {
        return fired.offMainThread && fired.path.find(names_[i]) != std::string::npos;
      })) << names_[i];
    }
    const FaultKind kind = move ? FaultKind::kRename : FaultKind::kRemove;
    for (FaultKind k : testsupport::kAllFaultKinds) {
      EXPECT_EQ(ahead.calls.at(k), clean.calls.at(k) + (k == kind ? 4 : 0)) << FaultKindName(k);
    }
  }
}

// The calls per file are the same with and without workers: one rename per
// moved file or one remove per deleted file; a month folder not there yet
// costs the failed first move (the rename, then the copy that starts: the
// file's open, the removal of a stale copy, the copy's failed creation), one
// mkdir and the second rename.
TEST_F(RetentionAheadTest, EachFileCostsTheSameCallsWithAndWithoutWorkers) {
  struct Case {
    const char* what;
    bool move;
    int foldersThere;
    int64_t renames, removes, opens, mkdirs;
  };
  const Case cases[] = {
      {"every month folder there", true, 3, kFiles, 0, 0, 0},
      {"two of three folders to make", true, 1, kFiles + 2, 2, 4, 2},
      {"no folder there yet", true, 0, kFiles + 3, 3, 6, 3},
      {"delete", false, 0, 0, kFiles, 0, 0},
  };
  for (const Case& c : cases) {
    for (int threads : {0, 8}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      Populate();
      for (int m = 0; m < c.foldersThere; ++m) fs::create_directory(dir_.path() / kMonths[m]);
      const Outcome outcome = Run(threads, c.move);
      ASSERT_FALSE(outcome.log.empty());
      ASSERT_EQ(outcome.log.back(),
                IntText(kFiles) + " files removed from " + settings_.directory);
      EXPECT_EQ(outcome.calls.at(FaultKind::kRename), c.renames);
      EXPECT_EQ(outcome.calls.at(FaultKind::kRemove), c.removes);
      EXPECT_EQ(outcome.calls.at(FaultKind::kOpen), c.opens);
      EXPECT_EQ(outcome.calls.at(FaultKind::kMakeDirectory), c.mkdirs);
      EXPECT_EQ(outcome.calls.at(FaultKind::kWrite), 0);
      // Only the first file of each month waits for the run's own move.
      if (threads > 0) {
        EXPECT_GE(outcome.workerCalls, kFiles - 3);
      }
    }
  }
}

}  // namespace
}  // namespace vt
