/*
 * Wraps another file system and makes chosen calls slow, failing or hanging, while keeping records
 * that a test can read afterwards. Rules come in as text, are parsed into FaultRule values and are
 * matched against calls by kind, path and running count. A call that rules can fail first waits
 * out its latency, then is counted and matched, and goes to the wrapped file system only if no
 * rule fires. Alongside this, the class follows which files were changed but not yet synced, from
 * open handle to closed path to new name, so that a rename of unsynced data is recorded. The
 * bookkeeping is shared between threads under one mutex, which is released before sleeps and
 * before calls into the wrapped file system.
 */
#include "support/fault_file_system.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace vt::testsupport {

namespace {

using platform::NativeHandle;

// Indexed by the numeric value of FaultKind, and ParseFaultRule turns an index back into a kind,
// so the order here must be that of the enum.
constexpr std::array<std::string_view, kFaultKindCount> kKindNames = {
    "open", "read", "write", "sync", "rename", "remove", "mkdir", "set-file-time", "list"};
// Same pairing with FaultError: a name's position is its enum value.
constexpr std::array<std::string_view, 8> kErrorNames = {"disk-full",     "io-error",
                                                         "access-denied", "sharing-violation",
                                                         "short-write",   "gone",
                                                         "stale",         "hang"};

// Reads a plain decimal count of at least 1. Signs, spaces and an empty text are refused, as is
// "0", because calls are counted from 1. `value` may already be changed when the result is false.
bool ParseCount(std::string_view text, int64_t& value) {
  // Twelve digits stay far below the int64_t limit, so the multiplication below needs no overflow
  // check.
  if (text.empty() || text.size() > 12) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value > 0;
}

}  // namespace

std::string_view FaultKindName(FaultKind kind) { return kKindNames[size_t(kind)]; }
std::string_view FaultErrorName(FaultError error) { return kErrorNames[size_t(error)]; }

// The code a failing call returns. A short write gives 0 because the write itself reports success
// and only its count is low; a hang's code is seen only if its long sleep ever ends.
int FaultErrorCode(FaultError error) {
  switch (error) {
    case FaultError::kDiskFull: return platform::kErrDiskFull;
    case FaultError::kIoError: return platform::kErrIoError;
    case FaultError::kAccessDenied: return platform::kErrAccessDenied;
    case FaultError::kSharingViolation: return platform::kErrSharingViolation;
    case FaultError::kShortWrite: return 0;
    case FaultError::kGone: return platform::kErrFileNotFound;
    case FaultError::kStale: return platform::kErrStale;
    case FaultError::kHang: return platform::kErrIoError;
  }
  return platform::kErrIoError;
}

// Reads "kind:count:error" with an optional "@path" behind it. "write:3+:disk-full@.BGL" gives
// kind write, nth 3, onward true, error disk-full and path part ".BGL". On false, `rule` may be
// partly filled.
bool ParseFaultRule(std::string_view text, FaultRule& rule) {
  rule = FaultRule();
  // The path is cut off before the colons are looked for, so it may hold colons itself, as a drive
  // letter does.
  const size_t at = text.find('@');
  if (at != std::string_view::npos) {
    rule.pathPart = std::string(text.substr(at + 1));
    text = text.substr(0, at);
  }
  const size_t colon1 = text.find(':');
  // A missing first colon is carried over as npos, so the one test below covers both colons.
  const size_t colon2 = colon1 == std::string_view::npos ? colon1 : text.find(':', colon1 + 1);
  if (colon2 == std::string_view::npos) return false;
  bool found = false;
  for (size_t i = 0; i < kKindNames.size(); ++i) {
    if (text.substr(0, colon1) == kKindNames[i]) {
      rule.kind = FaultKind(i);
      found = true;
    }
  }
  std::string_view count = text.substr(colon1 + 1, colon2 - colon1 - 1);
  // "3+" means the third matching call and those after it; a lone "+" leaves an empty count, which
  // ParseCount refuses.
  if (!count.empty() && count.back() == '+') {
    rule.onward = true;
    count.remove_suffix(1);
  }
  if (!found || !ParseCount(count, rule.nth)) return false;
  found = false;
  for (size_t i = 0; i < kErrorNames.size(); ++i) {
    if (text.substr(colon2 + 1) == kErrorNames[i]) {
      rule.error = FaultError(i);
      found = true;
    }
  }
  // Only a write can come up short, so "read:1:short-write" is refused here.
  return found && (rule.error != FaultError::kShortWrite || rule.kind == FaultKind::kWrite);
}

// Splits at ";" and stops at the first bad rule, leaving the rules before it in the list. An empty
// text is valid and gives no rules. One trailing ";" is accepted, but an empty rule between two is
// not.
bool ParseFaultRules(std::string_view text, std::vector<FaultRule>& rules) {
  rules.clear();
  while (!text.empty()) {
    const size_t end = text.find(';');
    FaultRule rule;
    if (!ParseFaultRule(text.substr(0, end), rule)) return false;
    rules.push_back(rule);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return true;
}

// The constructing thread counts as the main one; fired faults note whether they hit a different
// thread.
FaultFileSystem::FaultFileSystem(platform::FileSystem& base)
    : ForwardingFileSystem(base), mainThread_(std::this_thread::get_id()) {}

// The rule's own count starts at 0, so calls made before it was added do not bring it closer to
// firing.
void FaultFileSystem::AddRule(const FaultRule& rule) {
  std::lock_guard<std::mutex> guard(lock_);
  rules_.push_back(Rule{rule, 0});
}

// Both settings live in the wrapped file system, not in this object, so they must be undone here
// or they would stay in force for its later users.
FaultFileSystem::~FaultFileSystem() {
  if (lacking_) base_.Withhold(0);
  if (imitating_) base_.ImitateRenames({});
}

void FaultFileSystem::ImitateRenames(const platform::RenameImitation& imitation) {
  imitating_ = true;
  base_.ImitateRenames(imitation);
}

void FaultFileSystem::Lack(uint32_t createNewWays) {
  lacking_ = true;
  base_.Withhold(createNewWays);
}

// With an upper bound above `microseconds`, each delay is drawn from that range; otherwise the
// delay is fixed. The path part follows the same matching as a rule's.
void FaultFileSystem::SetLatency(uint32_t microseconds, std::string pathPart,
                                 uint32_t upToMicroseconds) {
  std::lock_guard<std::mutex> guard(lock_);
  latencyMicroseconds_ = microseconds;
  latencyUpToMicroseconds_ = upToMicroseconds;
  latencyPart_ = std::move(pathPart);
}

// Includes calls that a rule made fail, but leaves out paths that the counted path part excludes.
int64_t FaultFileSystem::Calls(FaultKind kind) const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_[size_t(kind)];
}

int64_t FaultFileSystem::DelayedCalls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return delayedCalls_;
}

int64_t FaultFileSystem::DirectoryOpens() const {
  std::lock_guard<std::mutex> guard(lock_);
  return directoryOpens_;
}

int64_t FaultFileSystem::Listings() const {
  std::lock_guard<std::mutex> guard(lock_);
  return listings_;
}

namespace {

// Whether a rule's path part holds for a call on `path` (and `other`).
bool PartHolds(const std::string& part, const std::string& path, const std::string& other) {
  if (part.empty()) return true;
  // "!.log" holds only if neither path contains ".log". A lone "!" holds for nothing, since the
  // empty text is found in every path.
  if (part[0] == '!') {
    const std::string_view unwanted = std::string_view(part).substr(1);
    return path.find(unwanted) == std::string::npos &&
           (other.empty() || other.find(unwanted) == std::string::npos);
  }
  return path.find(part) != std::string::npos ||
         (!other.empty() && other.find(part) != std::string::npos);
}

}  // namespace

// Sleeps for the simulated round trip of one call. The length is settled under the lock, the sleep
// happens without it.
void FaultFileSystem::Delay(const std::string& path) {
  uint32_t microseconds = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // This return comes before inFlight_ is raised, so calls without latency do not add to the
    // crowd and need no matching decrement.
    if (latencyMicroseconds_ == 0 || !PartHolds(latencyPart_, path, "")) return;
    microseconds = latencyMicroseconds_;
    if (latencyUpToMicroseconds_ > microseconds) {
      // One step of a linear congruential generator; the shift drops its low bits, which vary
      // least. For a range of 100 to 300 the remainder is taken by 201, adding 0 to 200.
      jitterState_ = jitterState_ * 6364136223846793005ull + 1442695040888963407ull;
      microseconds +=
          uint32_t((jitterState_ >> 33) % (latencyUpToMicroseconds_ - microseconds + 1));
    }
    ++delayedCalls_;
    // inFlight_ does not include this call yet. With 6 in flight, 4 free and 50 microseconds of
    // crowding, this call waits 100 longer.
    if (overlap_ == Overlap::kCrowded) {
      microseconds += crowdMicroseconds_ * uint32_t(std::max(0, inFlight_ - crowdFree_));
    }
    ++inFlight_;
  }
  // Outside the lock: calls of several threads wait at the same time, as
  // round trips to a server overlap (unless the share serves one at a time).
  if (overlap_ == Overlap::kOneAtATime) {
    // Served in the order of arrival, as a server's queue: a plain mutex
    // held through the sleep lets one busy thread take it again and again,
    // and a call could wait longer than the run's bound for a dead share.
    std::unique_lock<std::mutex> queue(oneAtATime_);
    const uint64_t ticket = nextTicket_++;
    served_.wait(queue, [&] { return nowServing_ == ticket; });
    // Released during the sleep so that later callers can draw their tickets and line up in order
    // of arrival.
    queue.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    queue.lock();
    ++nowServing_;
    // All waiters must wake, because the one holding the next ticket cannot be picked out; the
    // others find their number not up and wait again.
    served_.notify_all();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
  }
  std::lock_guard<std::mutex> guard(lock_);
  --inFlight_;
}

// The latency comes first, so a failing call takes as long as a working one. For a rename only the
// source path decides the delay. A hang sleeps here after Match has let go of the lock, so other
// threads carry on.
bool FaultFileSystem::Check(FaultKind kind, const std::string& path, FaultRule& failing,
                            const std::string& other) {
  Delay(path);
  const bool fails = Match(kind, path, failing, other);
  if (fails && failing.error == FaultError::kHang)
    std::this_thread::sleep_for(std::chrono::hours(1));
  return fails;
}

bool FaultFileSystem::Match(FaultKind kind, const std::string& path, FaultRule& failing,
                            const std::string& other) {
  std::lock_guard<std::mutex> guard(lock_);
  // Counted whether or not a rule then fails the call.
  if (PartHolds(countedPart_, path, other)) ++calls_[size_t(kind)];
  bool fails = false;
  size_t index = 0;
  // The loop goes on after a rule has fired, so that every matching rule counts this call. If two
  // are due at once, the first added decides the error, and a later one without "+" has used up
  // its turn.
  for (size_t i = 0; i < rules_.size(); ++i) {
    Rule& r = rules_[i];
    if (r.rule.kind != kind || !PartHolds(r.rule.pathPart, path, other)) continue;
    ++r.seen;
    // With nth 3, the third match is due; with onward set, the fourth, fifth and so on are too.
    const bool due = r.seen == r.rule.nth || (r.rule.onward && r.seen > r.rule.nth);
    if (due && !fails) {
      failing = r.rule;
      fails = true;
      index = i;
    }
  }
  if (fails) {
    fired_.push_back(FiredFault{index, kind, failing.error,
                                other.empty() ? path : path + " -> " + other,
                                std::this_thread::get_id() != mainThread_});
  }
  return fails;
}

// Returns a copy, since the entry may vanish once the lock is released. An unknown handle gives an
// empty path, which rules without a path part still match.
std::string FaultFileSystem::PathOf(NativeHandle h) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = open_.find(h);
  return found == open_.end() ? std::string() : found->second.path;
}

void FaultFileSystem::MarkDirty(NativeHandle h) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = open_.find(h);
  if (found != open_.end()) found->second.dirty = true;
}

int FaultFileSystem::Open(const std::string& path, platform::Access access, platform::Share share,
                          platform::Disposition disposition, platform::File& file) {
  FaultRule rule;
  if (Check(FaultKind::kOpen, path, rule)) return FaultErrorCode(rule.error);
  const int rc = base_.Open(path, access, share, disposition, file);
  if (rc == 0) {
    // Creating or truncating a file changes it as much as a write does.
    const bool dirty = disposition == platform::Disposition::kCreateAlways ||
                       disposition == platform::Disposition::kCreateNew;
    // The handle is the key by which later calls find their path again, so only a successful open
    // is entered.
    std::lock_guard<std::mutex> guard(lock_);
    open_[file.handle()] = OpenFile{path, dirty};
  }
  return rc;
}

// Hands the handle's unsynced state over to its path, where CheckedRename looks for it after the
// file is closed.
int FaultFileSystem::Close(NativeHandle h) {
  DelayFor(h);
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = open_.find(h);
    if (found != open_.end()) {
      if (found->second.dirty) {
        unsyncedClosed_.insert(found->second.path);
      } else {
        unsyncedClosed_.erase(found->second.path);
      }
      // The entry must go before the real close: afterwards the OS may give the same handle to
      // another thread's open, whose new entry would then be erased.
      open_.erase(found);
    }
  }
  return base_.Close(h);
}

int FaultFileSystem::Read(NativeHandle h, void* out, size_t size, size_t& read) {
  // Cleared first, so an injected failure reports no bytes instead of the caller's old value.
  read = 0;
  FaultRule rule;
  if (Check(FaultKind::kRead, PathOf(h), rule)) return FaultErrorCode(rule.error);
  return base_.Read(h, out, size, read);
}

int FaultFileSystem::ReadAt(NativeHandle h, int64_t offset, void* out, size_t size, size_t& read) {
  read = 0;
  FaultRule rule;
  if (Check(FaultKind::kRead, PathOf(h), rule)) return FaultErrorCode(rule.error);
  return base_.ReadAt(h, offset, out, size, read);
}

int FaultFileSystem::Write(NativeHandle h, const void* data, size_t size, size_t& written) {
  written = 0;
  FaultRule rule;
  if (Check(FaultKind::kWrite, PathOf(h), rule)) {
    if (rule.error != FaultError::kShortWrite) return FaultErrorCode(rule.error);
    // The OS reports a disk that filled mid-write as a short count.
    MarkDirty(h);
    // A write of 5 bytes passes on 2 and returns the wrapped call's own result, so the caller has
    // to compare the count to notice.
    return base_.Write(h, data, size / 2, written);
  }
  // Marked before the write, because a write that fails may still have changed part of the file.
  MarkDirty(h);
  return base_.Write(h, data, size, written);
}

// No fault kind covers seeking, so the call is delayed but neither counted nor matched against
// rules.
int FaultFileSystem::Seek(NativeHandle h, int64_t position) {
  DelayFor(h);
  return base_.Seek(h, position);
}

int FaultFileSystem::SeekToEnd(NativeHandle h) {
  DelayFor(h);
  return base_.SeekToEnd(h);
}

int FaultFileSystem::Size(NativeHandle h, int64_t& size) {
  DelayFor(h);
  return base_.Size(h, size);
}

int FaultFileSystem::GetLastWriteTime(NativeHandle h, int64_t& unixSeconds) {
  DelayFor(h);
  return base_.GetLastWriteTime(h, unixSeconds);
}

int FaultFileSystem::Stat(const std::string& path, platform::PathInfo& info) {
  Delay(path);
  return base_.Stat(path, info);
}

int FaultFileSystem::Truncate(NativeHandle h, int64_t size) {
  DelayFor(h);
  // Cutting a file changes it as a write does, so it needs a sync before a rename too.
  MarkDirty(h);
  return base_.Truncate(h, size);
}

int FaultFileSystem::Sync(NativeHandle h) {
  FaultRule rule;
  if (Check(FaultKind::kSync, PathOf(h), rule)) return FaultErrorCode(rule.error);
  const int rc = base_.Sync(h);
  // Only a sync that succeeded clears the mark; after an injected or real failure the file still
  // counts as unsynced.
  if (rc == 0) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = open_.find(h);
    if (found != open_.end()) found->second.dirty = false;
  }
  return rc;
}

// Does not mark the file as changed, so setting the time after a sync leaves a following rename
// unrecorded.
int FaultFileSystem::SetLastWriteTime(NativeHandle h, int64_t unixSeconds) {
  FaultRule rule;
  if (Check(FaultKind::kSetFileTime, PathOf(h), rule)) return FaultErrorCode(rule.error);
  return base_.SetLastWriteTime(h, unixSeconds);
}

int FaultFileSystem::CopyFrom(NativeHandle target, NativeHandle source, int64_t length,
                              int64_t& copied) {
  copied = 0;
  // Where the OS cannot copy between files at all (Windows), the caller falls
  // back to reads and writes, which the rules see: the refused copy is no
  // write call and fails nothing.
  if (base_.CopyFrom(target, source, 0, copied) == platform::kErrNotSupported) {
    return platform::kErrNotSupported;
  }
  FaultRule rule;
  // A copy counts as a write to the target, so write rules and their counts cover both ways of
  // filling a file.
  if (Check(FaultKind::kWrite, PathOf(target), rule)) {
    if (rule.error != FaultError::kShortWrite) return FaultErrorCode(rule.error);
    MarkDirty(target);
    const int rc = base_.CopyFrom(target, source, length / 2, copied);
    // Unlike Write, a copy cut in half returns the disk-full code as well: for length 7, `copied`
    // can be 3 and the result is still an error.
    return rc != 0 ? rc : platform::kErrDiskFull;
  }
  MarkDirty(target);
  return base_.CopyFrom(target, source, length, copied);
}

int FaultFileSystem::Remove(const std::string& path) {
  FaultRule rule;
  if (Check(FaultKind::kRemove, path, rule)) return FaultErrorCode(rule.error);
  const int rc = base_.Remove(path);
  if (rc == 0) {
    std::lock_guard<std::mutex> guard(lock_);
    // Forgotten with the file, so that a new file under the same name does not inherit the mark.
    unsyncedClosed_.erase(path);
  }
  return rc;
}

// The common part of the rename calls: checks the rules against both paths, runs `rename`, and
// records the move if the source held unsynced changes. `rename` is not run when a rule fires,
// which RenameHeldAt relies on.
template <typename RenameCall>
int FaultFileSystem::CheckedRename(const std::string& from, const std::string& to,
                                   const RenameCall& rename) {
  FaultRule rule;
  if (Check(FaultKind::kRename, from, rule, to)) return FaultErrorCode(rule.error);
  bool unsynced = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Looked up before the rename, while the file is still known by its old name. Closed files are
    // found by path, files still open by the mark on their handle.
    unsynced = unsyncedClosed_.count(from) != 0;
    for (const auto& [handle, file] : open_) {
      if (file.path == from && file.dirty) unsynced = true;
    }
  }
  const int rc = rename();
  if (rc == 0 && unsynced) {
    std::lock_guard<std::mutex> guard(lock_);
    unsyncedRenames_.push_back(from + " -> " + to);
    unsyncedClosed_.erase(from);
    // The mark moves along with the file: after an unsynced "a" becomes "b", renaming "b" to "c"
    // is recorded as well.
    unsyncedClosed_.insert(to);
  }
  return rc;
}

int FaultFileSystem::Rename(const std::string& from, const std::string& to) {
  return CheckedRename(from, to, [&] { return base_.Rename(from, to); });
}

int FaultFileSystem::RenameReplacing(const std::string& from, const std::string& to) {
  return CheckedRename(from, to, [&] { return base_.RenameReplacing(from, to); });
}

// Taking the hold is only delayed; rules apply when the held file is renamed or removed.
int FaultFileSystem::HoldForChangeAt(const platform::Directory& dir, const std::string& name,
                                     bool refuseReadOnly, platform::NativeHandle& held) {
  Delay(dir.PathOf(name));
  return base_.HoldForChangeAt(dir, name, refuseReadOnly, held);
}

int FaultFileSystem::RenameHeldAt(const platform::Directory& dir, const std::string& from,
                                  const std::string& to, platform::NativeHandle held) {
  bool called = false;
  const int rc = CheckedRename(dir.PathOf(from), dir.PathOf(to), [&] {
    called = true;
    return base_.RenameHeldAt(dir, from, to, held);
  });
  // If a rule refused the rename, the wrapped file system never received the hold, so it must be
  // released here or it would stay open.
  if (!called) base_.ReleaseHold(held);
  return rc;
}

int FaultFileSystem::RemoveHeldAt(const platform::Directory& dir, const std::string& name,
                                  platform::NativeHandle held) {
  const std::string path = dir.PathOf(name);
  FaultRule rule;
  if (Check(FaultKind::kRemove, path, rule)) {
    // The injected failure skips the call that would have taken the hold, so it is given back
    // first.
    base_.ReleaseHold(held);
    return FaultErrorCode(rule.error);
  }
  const int rc = base_.RemoveHeldAt(dir, name, held);
  if (rc == 0) {
    std::lock_guard<std::mutex> guard(lock_);
    unsyncedClosed_.erase(path);
  }
  return rc;
}

int FaultFileSystem::MakeDirectory(const std::string& path) {
  FaultRule rule;
  if (Check(FaultKind::kMakeDirectory, path, rule)) return FaultErrorCode(rule.error);
  return base_.MakeDirectory(path);
}

int FaultFileSystem::SyncDirectory(const std::string& path) {
  FaultRule rule;
  // Shares its kind with file syncs, so "sync:2" may fall on either, whichever comes second.
  if (Check(FaultKind::kSync, path, rule)) return FaultErrorCode(rule.error);
  return base_.SyncDirectory(path);
}

int FaultFileSystem::OpenDirectory(const std::string& path, platform::NativeHandle& handle) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (PartHolds(countedPart_, path, "")) ++directoryOpens_;
  }
  // The default: no handle, a look at what is there (through Stat, so the
  // latency and the rules see it as a call).
  return FileSystem::OpenDirectory(path, handle);
}

int FaultFileSystem::ListOrdinaryFiles(const platform::Directory& dir,
                                       std::vector<std::string>& names) {
  const int rc = FileSystem::ListOrdinaryFiles(dir, names);
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (PartHolds(countedPart_, dir.path(), "")) ++listings_;
  }
  // One delay per started batch, and at least one: an empty folder still costs a round trip. If a
  // call fetched 100 entries, 250 names would cost three delays.
  for (size_t batch = 0; batch <= names.size() / kEntriesPerCall; ++batch) Delay(dir.path());
  return rc;
}

int FaultFileSystem::ListFolderFiles(const platform::Directory& dir,
                                     std::vector<std::string>& names,
                                     std::vector<std::string>& others) {
  const int rc = FileSystem::ListFolderFiles(dir, names, others);
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (PartHolds(countedPart_, dir.path(), "")) ++listings_;
  }
  // Both lists count, since the entries that are not ordinary names had to be fetched too.
  const size_t entries = names.size() + others.size();
  for (size_t batch = 0; batch <= entries / kEntriesPerCall; ++batch) Delay(dir.path());
  return rc;
}

int FaultFileSystem::ListingStep(const std::string& directory) {
  // Not delayed: a listing's round trips fetch many entries at a time.
  FaultRule rule;
  // Uses Match directly to avoid the delay in Check, so the hang has to be repeated here.
  if (Match(FaultKind::kList, directory, rule)) {
    if (rule.error == FaultError::kHang) std::this_thread::sleep_for(std::chrono::hours(1));
    return FaultErrorCode(rule.error);
  }
  return base_.ListingStep(directory);
}

bool FaultFileSystem::LocksStayLocal(const std::string& directory) {
  // An empty part means the setting is off, and must be tested first because PartHolds takes an
  // empty part as matching everything. The setting can only turn the answer to true; otherwise the
  // wrapped file system decides.
  if (!localLocksPart_.empty() && PartHolds(localLocksPart_, directory, "")) return true;
  return base_.LocksStayLocal(directory);
}

bool FaultFileSystem::StuckCallsMayHoldTheExit(const std::string& directory) {
  // Same empty-part rule as in LocksStayLocal.
  if (!supervisedPart_.empty() && PartHolds(supervisedPart_, directory, "")) return true;
  return base_.StuckCallsMayHoldTheExit(directory);
}

bool FaultFileSystem::IsRemote(const std::string& directory) {
  // Lets a local directory pass for a remote one; without a match the real answer stands.
  if (!remotePart_.empty() && PartHolds(remotePart_, directory, "")) return true;
  return base_.IsRemote(directory);
}

}  // namespace vt::testsupport
