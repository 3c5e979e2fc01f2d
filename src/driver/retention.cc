// Retention: the last pass of a clean run removes the old and the redundant
// files of the audited directory, deleting them (-DX) or moving them into
// year-month folders (-MX).
#include "driver/retention.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/verify_read_ahead.h"
#include "platform/platform.h"
#include "runtime/file_utils.h"
#include "runtime/format.h"
#include "runtime/run_log.h"
#include "runtime/warning.h"
#include "time/dates.h"
#include "time/moment.h"

namespace vt {

namespace {

constexpr TSeconds kRetentionSeconds = kRetentionDays * 86400;
// The newest file must lie later than 48 days after the epoch.
constexpr TMoment kRetentionFloor = 4147200;

// "YYYYMM" of the day a moment lies on; "000000" for moments at or below 0.
std::string MonthFolderName(TMoment moment) {
  int16_t day = 0, month = 0, year = 0;
  DecodeDateFields(DayOfMoment(moment), true, day, month, year);
  return ZeroPadded(year, 4) + ZeroPadded(month, 2);
}

// The file's name inside its month folder ("201112/NAME").
std::string MonthEntry(const std::string& fileName, TMoment moment) {
  return MonthFolderName(moment) + platform::kSeparator + fileName;
}

// The month folders this run created, with the order of their creation, so
// that a move that failed for want of a folder which another worker then
// created is tried again as if its own creation had succeeded. One at a
// time, a folder is always created before the first move that finds it.
class TMonthFolders {
 public:
  // How many folders the run has created so far: taken before a first move.
  uint64_t Created() {
    std::lock_guard<std::mutex> hold(lock_);
    return created_;
  }
  // Notes that the run created `folder` (as Make would have, once), before
  // any move into it.
  void Note(const std::string& folder) {
    std::lock_guard<std::mutex> hold(lock_);
    if (made_.count(folder) == 0) made_[folder] = ++created_;
  }
  // Creates `folder` (one level) of the audited directory `dir`, or finds
  // that the run created it after `seen`: 0 then, else the creation's error.
  int Make(const platform::Directory& dir, const std::string& folder, uint64_t seen) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto made = made_.find(folder);
    if (made != made_.end()) return made->second > seen ? 0 : platform::kErrAlreadyExists;
    const int rc = platform::MakeDirectory(dir.PathOf(folder));
    if (rc == 0) made_[folder] = ++created_;
    return rc;
  }

 private:
  std::mutex lock_;
  std::map<std::string, uint64_t> made_;
  uint64_t created_ = 0;
};

// Moves one file into its month folder, creating the folder (one level) at
// most once when the first move fails. Answers 0 when the file was moved,
// else the error code of the step that failed last: the folder's creation
// when it could not be made (a move into a missing folder fails only for
// want of it), else the move. `dir` is the audited directory, held open so
// that each move is made relative to it. `held`, when valid, is the file's
// check made ahead (platform::HoldForChangeAt), given up by the first move.
int MoveToMonthFolder(const platform::Directory& dir, const std::string& fileName, TMoment moment,
                      TMonthFolders& folders, platform::NativeHandle& held) {
  const std::string to = MonthEntry(fileName, moment);
  const uint64_t seen = folders.Created();
  const int moved = held != platform::kInvalidHandle
                        ? MoveOrCopyHeldFileAtCode(dir, fileName, to, held)
                        : MoveOrCopyFileAtCode(dir, fileName, to);
  if (moved == 0) return 0;
  // An existing folder refuses its creation, so no second attempt follows.
  const int made = folders.Make(dir, MonthFolderName(moment), seen);
  if (made != 0) return platform::IsAlreadyExists(made) ? moved : made;
  return MoveOrCopyFileAtCode(dir, fileName, to);
}

// One file to remove, and the outcome of its removal.
struct TRemoval {
  std::string fileName;
  TMoment moment = 0;
  int rc = 0;
};

// The month folders the moves of `removals` go into, each once, in the order
// of their first file.
std::vector<std::string> MonthFoldersOf(const std::vector<TRemoval>& removals) {
  std::vector<std::string> folders;
  std::set<std::string> seen;
  for (const TRemoval& removal : removals) {
    std::string folder = MonthFolderName(removal.moment);
    if (seen.insert(folder).second) folders.push_back(std::move(folder));
  }
  return folders;
}

// Runs jobs on a fixed set of threads, in the order they are given.
class TJobPool {
 public:
  explicit TJobPool(size_t threads) {
    for (size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { Work(); });
  }
  ~TJobPool() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  std::future<void> Run(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    std::future<void> done = task.get_future();
    {
      std::lock_guard<std::mutex> hold(lock_);
      jobs_.push_back(std::move(task));
    }
    wake_.notify_one();
    return done;
  }

 private:
  void Work() {
    for (;;) {
      std::packaged_task<void()> task;
      {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        task = std::move(jobs_.front());
        jobs_.pop_front();
      }
      task();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// How many files of a chain have their check made ahead of its removals.
constexpr size_t kChecksAhead = 4;

// Removes the files (in catalogue order) and sets each one's outcome. The
// files of one chain are removed one after the other, in catalogue order, by
// one thread: a run stopped in the middle then leaves each chain's removed
// files its oldest ones. A later file removed before an earlier one would
// leave a gap that fails every later run before its merge and retention.
// With `threads` above 1 (on a share each removal is round trips, and chains
// do not depend on each other), up to that many chains are worked on at
// once, and within a chain the checks of the next files (open and lock,
// platform::HoldForChangeAt) are made ahead on other threads while the
// removals themselves stay in order: each removal then only gives up its
// lock and renames or deletes.
void RemoveInChainOrder(const platform::Directory& dir, bool moveOld,
                        const std::vector<size_t>& chainStarts, std::vector<TRemoval>& removals,
                        int threads) {
  TMonthFolders folders;
  const size_t workers = std::min(size_t(std::max(threads, 1)), chainStarts.size());
  if (workers <= 1) {
    for (size_t chain = 0; chain < chainStarts.size(); ++chain) {
      const size_t end = chain + 1 < chainStarts.size() ? chainStarts[chain + 1] : removals.size();
      for (size_t i = chainStarts[chain]; i < end; ++i) {
        TRemoval& removal = removals[i];
        platform::NativeHandle none = platform::kInvalidHandle;
        removal.rc = moveOld
                         ? MoveToMonthFolder(dir, removal.fileName, removal.moment, folders, none)
                         : platform::RemoveFileAt(dir, removal.fileName);
      }
    }
    return;
  }
  std::vector<platform::NativeHandle> held(removals.size(), platform::kInvalidHandle);
  TJobPool checks(size_t(std::max(threads, 1)));
  // Every month folder is made up front, all at once, while the first checks
  // are made: made where a chain's first move into it failed, each folder
  // cost that chain the failed move, the copy tried after it and the
  // creation, one chain at a time. The moves wait for them, and the run
  // makes the same folders (the first move into a missing one always made
  // it); a folder that cannot be made is left to the moves, which try again
  // and answer as before.
  std::vector<std::string> months;
  std::vector<int> monthsMade;
  std::vector<std::future<void>> making;
  if (moveOld) months = MonthFoldersOf(removals);
  monthsMade.resize(months.size());
  for (size_t m = 0; m < months.size(); ++m) {
    making.push_back(
        checks.Run([&, m] { monthsMade[m] = platform::MakeDirectory(dir.PathOf(months[m])); }));
  }
  std::promise<void> foldersReady;
  const std::shared_future<void> foldersMade = foldersReady.get_future().share();
  auto removeChain = [&](size_t chain) {
    const size_t begin = chainStarts[chain];
    const size_t end = chain + 1 < chainStarts.size() ? chainStarts[chain + 1] : removals.size();
    std::deque<std::future<void>> ahead;
    size_t asked = begin;
    auto askNext = [&] {
      const size_t i = asked++;
      ahead.push_back(checks.Run([&, i] {
        removals[i].rc = platform::HoldForChangeAt(dir, removals[i].fileName, !moveOld, held[i]);
      }));
    };
    while (asked < end && asked < begin + kChecksAhead) askNext();
    foldersMade.wait();
    for (size_t i = begin; i < end; ++i) {
      while (asked < end && asked < i + kChecksAhead) askNext();
      ahead.front().get();
      ahead.pop_front();
      TRemoval& removal = removals[i];
      // A file the check refused takes the ordinary way, which checks again
      // and answers as it would have (a move may still create the folder).
      removal.rc = moveOld
                       ? MoveToMonthFolder(dir, removal.fileName, removal.moment, folders, held[i])
                       : platform::RemoveHeldAt(dir, removal.fileName, held[i]);
    }
  };
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (size_t w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (size_t chain = next++; chain < chainStarts.size(); chain = next++) removeChain(chain);
    });
  }
  for (size_t m = 0; m < months.size(); ++m) {
    making[m].get();
    if (monthsMade[m] == 0) folders.Note(months[m]);
  }
  foldersReady.set_value();
  for (std::thread& worker : pool) worker.join();
}

// Dry run: what the real run's delete or move of each file would meet,
// found without changing anything. Remembers the month folders the real run
// would have created for earlier files.
class TRemovalForecast {
 public:
  explicit TRemovalForecast(const TRunSettings& settings) : settings_(settings) {}

  // Why the real run would leave the file in place; empty when it would
  // remove it. `replaces` is set when its move would replace a file that is
  // already in the month folder (the rename refuses it, the copy does not).
  std::string KeptBecause(const std::string& fileName, TMoment moment, bool& replaces) {
    replaces = false;
    platform::PathInfo source;
    const int rc = platform::Stat(settings_.directory + fileName, source);
    if (platform::IsNotFound(rc)) return "gone since the listing";
    if (rc != 0) return ReasonText(rc);
    if (!settings_.moveOld) return source.readOnly ? "read-only" : "";
    return MoveKeptBecause(fileName, moment, source.readOnly, replaces);
  }

 private:
  std::string MoveKeptBecause(const std::string& fileName, TMoment moment, bool readOnly,
                              bool& replaces) {
    const std::string folder = MonthFolderName(moment);
    // A folder the move creates holds nothing yet.
    if (made_.count(folder) != 0) return "";
    const std::string folderPath = settings_.directory + folder;
    platform::PathInfo info;
    const int rc = platform::Stat(folderPath, info);
    if (platform::IsNotFound(rc)) {
      made_.insert(folder);
      return "";
    }
    // A link to a folder takes the file as the folder would.
    platform::Directory linked;
    if (!(rc == 0 && info.directory) && linked.Open(folderPath) != 0) {
      return folderPath + " is in the way: not a folder";
    }
    const std::string target = settings_.directory + MonthEntry(fileName, moment);
    if (platform::Stat(target, info) != 0) return "";
    // The rename refuses the existing target; the copy that follows it does
    // not copy a read-only file (which could not be deleted afterwards),
    // replaces no read-only file and no folder.
    if (readOnly) return "read-only, and " + target + " exists";
    if (info.directory) return target + " is a folder";
    if (info.readOnly) return target + " exists and is read-only";
    replaces = true;
    return "";
  }

  const TRunSettings& settings_;
  std::set<std::string> made_;
};

// The files whose move or delete failed, with the OS's reason, for one
// warning: "3 files could not be deleted: A (permission denied), ...".
class TFailedRemovals {
 public:
  void Add(const std::string& fileName, int rc) {
    if (names_.size() < kShown) names_.push_back(fileName + " (" + ReasonText(rc) + ")");
    ++count_;
  }
  void Warn(bool moveOld) const {
    if (count_ == 0) return;
    std::string text = IntText(count_) + (count_ == 1 ? " file" : " files") + " could not be " +
                       (moveOld ? "moved" : "deleted") + ": ";
    for (size_t i = 0; i < names_.size(); ++i) text += (i == 0 ? "" : ", ") + names_[i];
    if (count_ > int64_t(names_.size())) {
      text += " and " + IntText(count_ - int64_t(names_.size())) + " more";
    }
    vt::Warn(text);
  }

 private:
  static constexpr size_t kShown = 3;
  std::vector<std::string> names_;
  int64_t count_ = 0;
};

}  // namespace

void RunRetention(TRunRecord& record) {
  const TRunSettings& settings = record.settings;
  const TCatalogue& catalogue = record.catalogue;
  if (record.ErrorsFound() || catalogue.count <= 1 ||
      !MomentAfter(catalogue.newest, kRetentionFloor) ||
      !(settings.moveOld || settings.deleteOld)) {
    return;
  }
  const TMoment cutOff = AddSeconds(catalogue.newest, -kRetentionSeconds);
  int32_t removedCount = 0;
  const bool dryRun = settings.dryRun;
  TRemovalForecast forecast(settings);
  TFailedRemovals failed;
  std::vector<TRemovalRecord> planned;
  std::vector<TRemoval> removals;
  std::vector<size_t> chainStarts;  // where each chain's files start in `removals`
  record.retentionCutOff = cutOff;
  if (!dryRun) {
    ReportLine(IifText(settings.moveOld, "moving", "deleting") + " files dated before " +
               MomentToText(cutOff) + " or BGLDesnecessario");
  }
  for (int32_t i = 0; i < catalogue.count; ++i) {
    const TBglEntry& entry = catalogue.entries[size_t(i)];
    if (!MomentBefore(entry.name.info.moment, cutOff) && !entry.redundant) continue;
    const std::string fileName(catalogue.FileName(entry));
    TRemovalRecord removal;
    removal.entry = i;
    removal.action = settings.moveOld ? TRemovalAction::kMove : TRemovalAction::kDelete;
    if (settings.moveOld) {
      removal.target = settings.directory + MonthEntry(fileName, entry.name.info.moment);
    }
    removal.older = MomentBefore(entry.name.info.moment, cutOff);
    removal.coveredBy = entry.redundant ? record.CoveredBy(i) : -1;
    if (dryRun) {
      removal.keptBecause =
          forecast.KeptBecause(fileName, entry.name.info.moment, removal.replaces);
      record.Removal(std::move(removal));
      continue;
    }
    if (settings.listAll) ConsoleWrite(BglNameText(entry.name, false) + " ");
    const bool sameChain =
        !planned.empty() &&
        entry.chainKey == catalogue.entries[size_t(planned.back().entry)].chainKey;
    if (!sameChain) chainStarts.push_back(removals.size());
    removals.push_back(TRemoval{fileName, entry.name.info.moment});
    planned.push_back(std::move(removal));
  }
  if (dryRun) return;
  // Each move and delete is made relative to the audited directory the run
  // holds.
  RemoveInChainOrder(*record.AuditedDirectory(), settings.moveOld, chainStarts, removals,
                     ChooseReadAheadThreads(record));
  for (size_t k = 0; k < removals.size(); ++k) {
    const int rc = removals[k].rc;
    if (rc == 0) ++removedCount;
    if (rc != 0) failed.Add(removals[k].fileName, rc);
    planned[k].attempted = true;
    planned[k].done = rc == 0;
    planned[k].osError = rc;
    record.Removal(std::move(planned[k]));
  }
  if (settings.listAll) ConsoleWrite("\n");
  ReportLine(IntText(removedCount) + " files removed from " + settings.directory);
  failed.Warn(settings.moveOld);
}

}  // namespace vt
