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
// opened under. One thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vt::testsupport {

// The kinds of call a rule can fail. Read covers Read and ReadAt; write
// covers Write and CopyFrom (the copy writes the target); sync covers Sync
// and SyncDirectory; set-file-time is SetLastWriteTime.
enum class FaultKind { kOpen, kRead, kWrite, kSync, kRename, kRemove, kMakeDirectory, kSetFileTime };
inline constexpr int kFaultKindCount = 8;
inline constexpr std::array<FaultKind, kFaultKindCount> kAllFaultKinds = {
    FaultKind::kOpen,   FaultKind::kRead,   FaultKind::kWrite,         FaultKind::kSync,
    FaultKind::kRename, FaultKind::kRemove, FaultKind::kMakeDirectory, FaultKind::kSetFileTime};

enum class FaultError { kDiskFull, kIoError, kAccessDenied, kSharingViolation, kShortWrite };
inline constexpr std::array<FaultError, 4> kFailureErrors = {
    FaultError::kDiskFull, FaultError::kIoError, FaultError::kAccessDenied,
    FaultError::kSharingViolation};

// "open", "read", "write", "sync", "rename", "remove", "mkdir", "set-file-time".
std::string_view FaultKindName(FaultKind kind);
// "disk-full", "io-error", "access-denied", "sharing-violation", "short-write".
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
  std::string path;  // for a rename, "FROM -> TO"
};

class FaultFileSystem : public platform::ForwardingFileSystem {
 public:
  explicit FaultFileSystem(platform::FileSystem& base = platform::NativeFileSystem());

  void AddRule(const FaultRule& rule);
  // Calls() counts only calls whose path matches `part` as a rule's would
  // (default: all).
  void CountOnly(std::string part) { countedPart_ = std::move(part); }
  // Calls of the kind made so far, failed ones included.
  int64_t Calls(FaultKind kind) const { return calls_[size_t(kind)]; }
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
  int Remove(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  // Counted and failed as a rename.
  int RenameReplacing(const std::string& from, const std::string& to) override;
  int MakeDirectory(const std::string& path) override;
  int SyncDirectory(const std::string& path) override;

 private:
  struct OpenFile {
    std::string path;
    bool dirty = false;  // written since the last sync
  };
  struct Rule {
    FaultRule rule;
    int64_t seen = 0;
  };

  // Counts the call and answers the rule that fails it, or null.
  const FaultRule* Check(FaultKind kind, const std::string& path, const std::string& other = "");
  std::string PathOf(platform::NativeHandle h) const;
  void MarkDirty(platform::NativeHandle h);
  // A rename through `rename`, checked and noted as unsynced like Rename.
  template <typename RenameCall>
  int CheckedRename(const std::string& from, const std::string& to, const RenameCall& rename);

  std::vector<Rule> rules_;
  std::string countedPart_;
  std::array<int64_t, kFaultKindCount> calls_{};
  std::vector<FiredFault> fired_;
  std::map<platform::NativeHandle, OpenFile> open_;
  std::set<std::string> unsyncedClosed_;  // closed with unsynced data
  std::vector<std::string> unsyncedRenames_;
};

}  // namespace vt::testsupport
