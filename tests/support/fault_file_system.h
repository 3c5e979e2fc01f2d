// Test support: a file system that fails chosen calls, counts calls per kind
// and notices files renamed before their data was forced to disk.
//
//   FaultFileSystem faults;                    // wraps the OS's file system
//   faults.AddRule({FaultKind::kWrite, 3, false, FaultError::kDiskFull, "merged"});
//   platform::ScopedFileSystem use(&faults);   // the third write to a path
//   ...                                        // holding "merged" fails
//
// A failed call does nothing and answers the error, as the OS would; a short
// write writes half of the bytes and reports the short count (a copy inside
// the kernel copies half and answers disk full), as the OS does when a disk
// fills mid-write. Calls on open files are matched by the path they were
// opened under. Calls may come from several threads (the verification pass
// reads ahead on workers); configure it (rules, latency) before installing it.
//
// A latency (SetLatency) delays every call on a matching path by a fixed
// time, as each call on a network share is a round trip: tests and
// benchmarks of the read-ahead run on it.
//
// Lack(ways) makes the OS's file system below act, while this object lives,
// as one without those ways of the create-new rename (platform::CreateNewWay:
// no RENAME_NOREPLACE, no link(), as SMB shares through FUSE), so that its
// fallbacks run on every machine.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace vt::testsupport {

// The kinds of call a rule can fail. Read covers Read and ReadAt; write
// covers Write and CopyFrom (the copy writes the target); sync covers Sync
// and SyncDirectory; set-file-time is SetLastWriteTime; list is each step of
// a directory listing (its start, then each entry asked for), by the
// directory's path.
enum class FaultKind {
  kOpen,
  kRead,
  kWrite,
  kSync,
  kRename,
  kRemove,
  kMakeDirectory,
  kSetFileTime,
  kList
};
inline constexpr int kFaultKindCount = 9;
inline constexpr std::array<FaultKind, kFaultKindCount> kAllFaultKinds = {
    FaultKind::kOpen,          FaultKind::kRead,        FaultKind::kWrite,
    FaultKind::kSync,          FaultKind::kRename,      FaultKind::kRemove,
    FaultKind::kMakeDirectory, FaultKind::kSetFileTime, FaultKind::kList};

// kGone and kStale: the file went after the open (deleted by another client
// of a share): not found, or a stale handle. kHang: the call does not come
// back for an hour (a share that stopped answering), then fails as an I/O
// error.
enum class FaultError {
  kDiskFull,
  kIoError,
  kAccessDenied,
  kSharingViolation,
  kShortWrite,
  kGone,
  kStale,
  kHang
};
inline constexpr std::array<FaultError, 4> kFailureErrors = {FaultError::kDiskFull,
                                                             FaultError::kIoError,
                                                             FaultError::kAccessDenied,
                                                             FaultError::kSharingViolation};

// "open", "read", "write", "sync", "rename", "remove", "mkdir", "set-file-time",
// "list".
std::string_view FaultKindName(FaultKind kind);
// "disk-full", "io-error", "access-denied", "sharing-violation", "short-write",
// "gone", "stale", "hang".
std::string_view FaultErrorName(FaultError error);
// The platform's code for the error (a short write has none: 0).
int FaultErrorCode(FaultError error);

// The `nth` call (from 1) of `kind` whose path contains `pathPart` fails with
// `error`; with `onward` so does every later such call. A part "!TEXT"
// matches the paths that do not contain TEXT; an empty part matches all.
struct FaultRule {
  FaultKind kind = FaultKind::kOpen;
  int64_t nth = 1;
  bool onward = false;
  FaultError error = FaultError::kIoError;
  std::string pathPart;
};

// Parses "KIND:N[+]:ERROR[@PATH-PART]" ("write:3:short-write@/merged/");
// false for anything else, and for a short write of a kind other than write.
bool ParseFaultRule(std::string_view text, FaultRule& rule);
// Parses rules separated by ';' (an empty text gives none).
bool ParseFaultRules(std::string_view text, std::vector<FaultRule>& rules);

// A call that was made to fail.
struct FiredFault {
  size_t rule;  // index of the rule, in the order added
  FaultKind kind;
  FaultError error;
  std::string path;            // for a rename, "FROM -> TO"
  bool offMainThread = false;  // made by another thread than the one that made the file system
};

class FaultFileSystem : public platform::ForwardingFileSystem {
 public:
  explicit FaultFileSystem(platform::FileSystem& base = platform::NativeFileSystem());
  ~FaultFileSystem() override;

  void Lack(uint32_t createNewWays);
  // Makes the last way's renames below act as another client's would meet
  // them (platform::RenameImitation), while this object lives.
  void ImitateRenames(const platform::RenameImitation& imitation) override;

  void AddRule(const FaultRule& rule);
  // Calls() counts only calls whose path matches `part` as a rule's would
  // (default: all).
  void CountOnly(std::string part) { countedPart_ = std::move(part); }
  // Every call on a path holding `pathPart` (as a rule's part; empty: all)
  // waits `microseconds` before it is made; a call on an open file counts by
  // the path it was opened under.
  // With `upToMicroseconds` above `microseconds`, each call waits a time
  // drawn evenly between the two, so that calls made one after the other
  // may come back in another order, as round trips do.
  void SetLatency(uint32_t microseconds, std::string pathPart, uint32_t upToMicroseconds = 0);
  // Directories whose path holds `pathPart` (as a rule's part) count as
  // mounts whose locks stay on this machine (platform::LocksStayOnThisMachine),
  // as FUSE mounts of shares are.
  void SetLocalLocks(std::string pathPart) { localLocksPart_ = std::move(pathPart); }
  // Directories whose path holds `pathPart` count as mounts whose stuck calls
  // can hold the process's exit (FUSE), so a run on them is supervised
  // (platform::SuperviseWhereStuckCallsHoldTheExit) on a local disk.
  void SetSupervised(std::string pathPart) { supervisedPart_ = std::move(pathPart); }
  // Directories whose path holds `pathPart` count as network shares
  // (platform::IsOnNetworkFileSystem), so the automatic choices for shares
  // are made on a local disk.
  void SetRemote(std::string pathPart) { remotePart_ = std::move(pathPart); }
  // How calls under the latency meet each other, as the clients of shares do:
  // kOverlapping (each waits its own time, as a client that pipelines
  // requests), kOneAtATime (one call at a time, as a client that serves one
  // request at a time), kCrowded (each call waits `crowdMicroseconds` more for
  // every call in flight beyond `crowdFree`, as a client that opens a
  // connection per concurrent request).
  enum class Overlap { kOverlapping, kOneAtATime, kCrowded };
  void SetOverlap(Overlap overlap, int crowdFree = 0, uint32_t crowdMicroseconds = 0) {
    overlap_ = overlap;
    crowdFree_ = crowdFree;
    crowdMicroseconds_ = crowdMicroseconds;
  }
  // Calls of the kind made so far, failed ones included.
  int64_t Calls(FaultKind kind) const;
  // Calls delayed by the latency so far (every kind, sizes and seeks too).
  int64_t DelayedCalls() const;
  // Directories opened so far (as Calls counts: matching paths only). They
  // hold no handle here: their entries are reached by joined paths.
  int64_t DirectoryOpens() const;
  // Directory listings of ordinary files (ListOrdinaryFiles) so far, as
  // Calls counts. Each is delayed as one call per started kEntriesPerCall
  // entries and one more, as a share lists a folder in batches.
  int64_t Listings() const;
  static constexpr size_t kEntriesPerCall = 512;
  // Read these once the calls are over.
  const std::vector<FiredFault>& Fired() const { return fired_; }
  // Renames ("FROM -> TO") of a file written to since it was last synced.
  const std::vector<std::string>& UnsyncedRenames() const { return unsyncedRenames_; }

  int Open(const std::string& path, platform::Access access, platform::Share share,
           platform::Disposition disposition, platform::File& file) override;
  int Close(platform::NativeHandle h) override;
  int Read(platform::NativeHandle h, void* out, size_t size, size_t& read) override;
  int ReadAt(platform::NativeHandle h, int64_t offset, void* out, size_t size,
             size_t& read) override;
  int Write(platform::NativeHandle h, const void* data, size_t size, size_t& written) override;
  int Truncate(platform::NativeHandle h, int64_t size) override;
  int Sync(platform::NativeHandle h) override;
  int SetLastWriteTime(platform::NativeHandle h, int64_t unixSeconds) override;
  int CopyFrom(platform::NativeHandle target, platform::NativeHandle source, int64_t length,
               int64_t& copied) override;
  int Seek(platform::NativeHandle h, int64_t position) override;
  int SeekToEnd(platform::NativeHandle h) override;
  int Size(platform::NativeHandle h, int64_t& size) override;
  int GetLastWriteTime(platform::NativeHandle h, int64_t& unixSeconds) override;
  int Stat(const std::string& path, platform::PathInfo& info) override;
  int Remove(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  // Counted and failed as a rename.
  int RenameReplacing(const std::string& from, const std::string& to) override;
  // A hold is one delayed call (its open and lock), counted as no kind; the
  // changes after it are counted and failed as a rename and a remove.
  int HoldForChangeAt(const platform::Directory& dir, const std::string& name, bool refuseReadOnly,
                      platform::NativeHandle& held) override;
  int RenameHeldAt(const platform::Directory& dir, const std::string& from, const std::string& to,
                   platform::NativeHandle held) override;
  int RemoveHeldAt(const platform::Directory& dir, const std::string& name,
                   platform::NativeHandle held) override;
  int MakeDirectory(const std::string& path) override;
  int SyncDirectory(const std::string& path) override;
  int OpenDirectory(const std::string& path, platform::NativeHandle& handle) override;
  int ListOrdinaryFiles(const platform::Directory& dir, std::vector<std::string>& names) override;
  int ListFolderFiles(const platform::Directory& dir, std::vector<std::string>& names,
                      std::vector<std::string>& others) override;
  int ListingStep(const std::string& directory) override;
  bool LocksStayLocal(const std::string& directory) override;
  bool IsRemote(const std::string& directory) override;
  bool StuckCallsMayHoldTheExit(const std::string& directory) override;

 private:
  struct OpenFile {
    std::string path;
    bool dirty = false;  // written since the last sync
  };
  struct Rule {
    FaultRule rule;
    int64_t seen = 0;
  };

  // Counts the call and answers the rule that fails it, or null (a copy:
  // the rules may be read while another thread adds a fired fault).
  bool Check(FaultKind kind, const std::string& path, FaultRule& failing,
             const std::string& other = "");
  // The same without the latency.
  bool Match(FaultKind kind, const std::string& path, FaultRule& failing,
             const std::string& other = "");
  std::string PathOf(platform::NativeHandle h) const;
  void MarkDirty(platform::NativeHandle h);
  // A rename through `rename`, checked and noted as unsynced like Rename.
  template <typename RenameCall>
  int CheckedRename(const std::string& from, const std::string& to, const RenameCall& rename);
  // Waits the latency when `path` matches its part.
  void Delay(const std::string& path);
  void DelayFor(platform::NativeHandle h) { Delay(PathOf(h)); }

  bool lacking_ = false;
  bool imitating_ = false;
  mutable std::mutex lock_;  // guards everything below
  std::thread::id mainThread_;
  uint32_t latencyMicroseconds_ = 0;
  uint32_t latencyUpToMicroseconds_ = 0;
  uint64_t jitterState_ = 0x9E3779B97F4A7C15ull;  // the drawn latencies, from a fixed seed
  std::string latencyPart_;
  int64_t delayedCalls_ = 0;
  int64_t directoryOpens_ = 0;
  int64_t listings_ = 0;
  std::vector<Rule> rules_;
  std::string countedPart_;
  std::string localLocksPart_;  // empty: the OS's answer
  std::string supervisedPart_;  // empty: the OS's answer
  std::string remotePart_;      // empty: the OS's answer
  Overlap overlap_ = Overlap::kOverlapping;
  int crowdFree_ = 0;
  uint32_t crowdMicroseconds_ = 0;
  int inFlight_ = 0;  // delayed calls under way
  // kOneAtATime: calls wait their turn by ticket, one delay at a time.
  std::mutex oneAtATime_;
  std::condition_variable served_;
  uint64_t nextTicket_ = 0;
  uint64_t nowServing_ = 0;
  std::array<int64_t, kFaultKindCount> calls_{};
  std::vector<FiredFault> fired_;
  std::map<platform::NativeHandle, OpenFile> open_;
  std::set<std::string> unsyncedClosed_;  // closed with unsynced data
  std::vector<std::string> unsyncedRenames_;
};

}  // namespace vt::testsupport
