#include "support/fault_file_system.h"

#include <utility>

namespace vt::testsupport {

namespace {

using platform::NativeHandle;

constexpr std::array<std::string_view, kFaultKindCount> kKindNames = {
    "open", "read", "write", "sync", "rename", "remove", "mkdir", "set-file-time"};
constexpr std::array<std::string_view, 5> kErrorNames = {
    "disk-full", "io-error", "access-denied", "sharing-violation", "short-write"};

bool ParseCount(std::string_view text, int64_t& value) {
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

int FaultErrorCode(FaultError error) {
  switch (error) {
    case FaultError::kDiskFull: return platform::kErrDiskFull;
    case FaultError::kIoError: return platform::kErrIoError;
    case FaultError::kAccessDenied: return platform::kErrAccessDenied;
    case FaultError::kSharingViolation: return platform::kErrSharingViolation;
    case FaultError::kShortWrite: return 0;
  }
  return platform::kErrIoError;
}

bool ParseFaultRule(std::string_view text, FaultRule& rule) {
  rule = FaultRule();
  const size_t at = text.find('@');
  if (at != std::string_view::npos) {
    rule.pathPart = std::string(text.substr(at + 1));
    text = text.substr(0, at);
  }
  const size_t colon1 = text.find(':');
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
  return found && (rule.error != FaultError::kShortWrite || rule.kind == FaultKind::kWrite);
}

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

FaultFileSystem::FaultFileSystem(platform::FileSystem& base) : ForwardingFileSystem(base) {}

void FaultFileSystem::AddRule(const FaultRule& rule) { rules_.push_back(Rule{rule, 0}); }

const FaultRule* FaultFileSystem::Check(FaultKind kind, const std::string& path,
                                        const std::string& other) {
  auto holds = [&](const std::string& part) {
    if (part.empty()) return true;
    if (part[0] == '!') {
      const std::string_view unwanted = std::string_view(part).substr(1);
      return path.find(unwanted) == std::string::npos &&
             (other.empty() || other.find(unwanted) == std::string::npos);
    }
    return path.find(part) != std::string::npos ||
           (!other.empty() && other.find(part) != std::string::npos);
  };
  if (holds(countedPart_)) ++calls_[size_t(kind)];
  const FaultRule* failing = nullptr;
  size_t index = 0;
  for (size_t i = 0; i < rules_.size(); ++i) {
    Rule& r = rules_[i];
    if (r.rule.kind != kind || !holds(r.rule.pathPart)) continue;
    ++r.seen;
    const bool due = r.seen == r.rule.nth || (r.rule.onward && r.seen > r.rule.nth);
    if (due && failing == nullptr) {
      failing = &r.rule;
      index = i;
    }
  }
  if (failing != nullptr) {
    fired_.push_back(
        FiredFault{index, kind, failing->error, other.empty() ? path : path + " -> " + other});
  }
  return failing;
}

std::string FaultFileSystem::PathOf(NativeHandle h) const {
  const auto found = open_.find(h);
  return found == open_.end() ? std::string() : found->second.path;
}

void FaultFileSystem::MarkDirty(NativeHandle h) {
  const auto found = open_.find(h);
  if (found != open_.end()) found->second.dirty = true;
}

int FaultFileSystem::Open(const std::string& path, platform::Access access,
                          platform::Share share, platform::Disposition disposition,
                          platform::File& file) {
  if (const FaultRule* rule = Check(FaultKind::kOpen, path)) return FaultErrorCode(rule->error);
  const int rc = base_.Open(path, access, share, disposition, file);
  if (rc == 0) {
    open_[file.handle()] = OpenFile{path, false};
    // Creating or truncating a file changes it as much as a write does.
    if (disposition == platform::Disposition::kCreateAlways ||
        disposition == platform::Disposition::kCreateNew) {
      MarkDirty(file.handle());
    }
  }
  return rc;
}

int FaultFileSystem::Close(NativeHandle h) {
  const auto found = open_.find(h);
  if (found != open_.end()) {
    if (found->second.dirty) {
      unsyncedClosed_.insert(found->second.path);
    } else {
      unsyncedClosed_.erase(found->second.path);
    }
    open_.erase(found);
  }
  return base_.Close(h);
}

int FaultFileSystem::Read(NativeHandle h, void* out, size_t size, size_t& read) {
  read = 0;
  if (const FaultRule* rule = Check(FaultKind::kRead, PathOf(h))) {
    return FaultErrorCode(rule->error);
  }
  return base_.Read(h, out, size, read);
}

int FaultFileSystem::ReadAt(NativeHandle h, int64_t offset, void* out, size_t size,
                            size_t& read) {
  read = 0;
  if (const FaultRule* rule = Check(FaultKind::kRead, PathOf(h))) {
    return FaultErrorCode(rule->error);
  }
  return base_.ReadAt(h, offset, out, size, read);
}

int FaultFileSystem::Write(NativeHandle h, const void* data, size_t size, size_t& written) {
  written = 0;
  if (const FaultRule* rule = Check(FaultKind::kWrite, PathOf(h))) {
    if (rule->error != FaultError::kShortWrite) return FaultErrorCode(rule->error);
    // The OS reports a disk that filled mid-write as a short count.
    MarkDirty(h);
    return base_.Write(h, data, size / 2, written);
  }
  MarkDirty(h);
  return base_.Write(h, data, size, written);
}

int FaultFileSystem::Truncate(NativeHandle h, int64_t size) {
  MarkDirty(h);
  return base_.Truncate(h, size);
}

int FaultFileSystem::Sync(NativeHandle h) {
  if (const FaultRule* rule = Check(FaultKind::kSync, PathOf(h))) {
    return FaultErrorCode(rule->error);
  }
  const int rc = base_.Sync(h);
  if (rc == 0) {
    const auto found = open_.find(h);
    if (found != open_.end()) found->second.dirty = false;
  }
  return rc;
}

int FaultFileSystem::SetLastWriteTime(NativeHandle h, int64_t unixSeconds) {
  if (const FaultRule* rule = Check(FaultKind::kSetFileTime, PathOf(h))) {
    return FaultErrorCode(rule->error);
  }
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
  if (const FaultRule* rule = Check(FaultKind::kWrite, PathOf(target))) {
    if (rule->error != FaultError::kShortWrite) return FaultErrorCode(rule->error);
    MarkDirty(target);
    const int rc = base_.CopyFrom(target, source, length / 2, copied);
    return rc != 0 ? rc : platform::kErrDiskFull;
  }
  MarkDirty(target);
  return base_.CopyFrom(target, source, length, copied);
}

int FaultFileSystem::Remove(const std::string& path) {
  if (const FaultRule* rule = Check(FaultKind::kRemove, path)) return FaultErrorCode(rule->error);
  const int rc = base_.Remove(path);
  if (rc == 0) unsyncedClosed_.erase(path);
  return rc;
}

template <typename RenameCall>
int FaultFileSystem::CheckedRename(const std::string& from, const std::string& to,
                                   const RenameCall& rename) {
  if (const FaultRule* rule = Check(FaultKind::kRename, from, to)) {
    return FaultErrorCode(rule->error);
  }
  bool unsynced = unsyncedClosed_.count(from) != 0;
  for (const auto& [handle, file] : open_) {
    if (file.path == from && file.dirty) unsynced = true;
  }
  const int rc = rename();
  if (rc == 0 && unsynced) {
    unsyncedRenames_.push_back(from + " -> " + to);
    unsyncedClosed_.erase(from);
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

int FaultFileSystem::MakeDirectory(const std::string& path) {
  if (const FaultRule* rule = Check(FaultKind::kMakeDirectory, path)) {
    return FaultErrorCode(rule->error);
  }
  return base_.MakeDirectory(path);
}

int FaultFileSystem::SyncDirectory(const std::string& path) {
  if (const FaultRule* rule = Check(FaultKind::kSync, path)) return FaultErrorCode(rule->error);
  return base_.SyncDirectory(path);
}

}  // namespace vt::testsupport
