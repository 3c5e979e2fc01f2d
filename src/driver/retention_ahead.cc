#include "driver/retention_ahead.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/platform.h"

namespace vt {

// What the workers touch: their own copy of the plan and a share of the
// directory handle, so a worker that outlives retention touches nothing of it.
struct TRemovalsAheadState {
  std::string directory;
  std::shared_ptr<const platform::Directory> dir;
  std::vector<TPlannedRemoval> removals;
  std::vector<size_t> folderOf;          // per removal: its month folder's number
  std::vector<size_t> previousInFolder;  // per removal: the one before into its folder, or none

  std::mutex lock;  // guards what follows
  std::condition_variable changed;
  std::vector<bool> folderThere;  // per month folder: known to be there
  size_t finished = 0;            // removals retention is done with
  bool stopping = false;
};

namespace {

constexpr size_t kNone = SIZE_MAX;  // no removal before it into its folder

// Waits until the month folder of move `index` is known to be there, or until
// retention is done with the move before it into that folder. False when the
// folder is still not known then (the move is left to retention) or when
// the workers stop.
bool WaitForFolder(TRemovalsAheadState& s, size_t index) {
  const size_t folder = s.folderOf[index];
  const size_t previous = s.previousInFolder[index];
  std::unique_lock<std::mutex> guard(s.lock);
  s.changed.wait(guard, [&] {
    return s.stopping || s.folderThere[folder] || previous == kNone || s.finished > previous;
  });
  return !s.stopping && s.folderThere[folder];
}

// One attempt, no retry, no folder creation, no copy: a failure leaves
// everything as it was.
bool Attempt(TRemovalsAheadState& s, size_t index) {
  const TPlannedRemoval& removal = s.removals[index];
  if (removal.target.empty()) return platform::RemoveFile(s.directory + removal.fileName) == 0;
  if (!WaitForFolder(s, index)) return false;
  if (platform::RenameNoReplaceAt(*s.dir, removal.fileName, removal.target) != 0) return false;
  std::lock_guard<std::mutex> guard(s.lock);
  s.folderThere[s.folderOf[index]] = true;
  s.changed.notify_all();
  return true;
}

}  // namespace

TRemovalsAhead::TRemovalsAhead(const std::string& directory,
                               std::shared_ptr<const platform::Directory> dir,
                               std::vector<TPlannedRemoval> removals, int threads) {
  if (threads <= 0 || removals.empty()) return;
  shared_ = std::make_shared<TRemovalsAheadState>();
  TRemovalsAheadState& s = *shared_;
  s.directory = directory;
  s.dir = std::move(dir);
  s.removals = std::move(removals);
  std::map<std::string, size_t> folders;
  std::vector<size_t> lastInFolder;
  for (size_t i = 0; i < s.removals.size(); ++i) {
    const std::string& folder = s.removals[i].folder;
    const auto [at, added] = folders.emplace(folder, folders.size());
    if (added) lastInFolder.push_back(kNone);
    s.folderOf.push_back(at->second);
    s.previousInFolder.push_back(lastInFolder[at->second]);
    lastInFolder[at->second] = i;
  }
  s.folderThere.assign(folders.size(), false);

  std::shared_ptr<TRemovalsAheadState> shared = shared_;
  ahead_ = std::make_unique<OrderedReadAhead<bool>>(
      s.removals.size(), threads, ReadAheadWindow(threads),
      [shared](size_t index, bool& removed) { return removed = Attempt(*shared, index); });
  ahead_->SetWakeOnStop([shared] {
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->stopping = true;
    shared->changed.notify_all();
  });
}

TRemovalsAhead::~TRemovalsAhead() = default;

bool TRemovalsAhead::Take(size_t index) {
  bool removed = false;
  return ahead_ != nullptr && ahead_->Take(index, removed) && removed;
}

void TRemovalsAhead::Finished(size_t index, bool folderThere) {
  if (shared_ == nullptr) return;
  TRemovalsAheadState& s = *shared_;
  std::lock_guard<std::mutex> guard(s.lock);
  s.finished = index + 1;
  if (folderThere && index < s.folderOf.size()) s.folderThere[s.folderOf[index]] = true;
  s.changed.notify_all();
}

}  // namespace vt
