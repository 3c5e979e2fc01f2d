// File-system utilities and file streams.
#include "runtime/file_utils.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "runtime/dos.h"
#include "runtime/failure.h"
#include "runtime/format.h"
#include "runtime/lifecycle.h"
#include "runtime/run_log.h"
#include "runtime/stopwatch.h"
#include "runtime/warning.h"

namespace vt {

using platform::Access;
using platform::Disposition;
using platform::Share;

void NormaliseDirectory(std::string& path) { NormaliseDirectoryFor(path, platform::kSeparator); }

void NormaliseDirectoryFor(std::string& path, char separator) {
  TrimSpaces(path);
  if (path.empty()) return;
  const char last = path.back();
  const bool endsDirectory =
      last == separator || (separator == '\\' && (last == '/' || last == ':'));
  if (!endsDirectory) path += separator;
}

bool EraseFile(const std::string& path) { return platform::RemoveFile(path) == 0; }

bool DeleteFiles(const std::string& pattern) {
  std::string dir, name, ext;
  DosSplitPath(pattern, dir, name, ext);
  bool result = true;
  bool found;
  do {
    // A fresh search after every delete: the listing may not survive changes
    // to the directory it lists.
    TSearchRec rec;
    DosFindFirst(pattern, faOrdinaryFiles, rec);
    found = searchStatus == 0;
    if (found) result = EraseFile(dir + rec.name);
    DosFindClose(rec);
  } while (found && result);
  return result;
}

bool FileFound(const std::string& name) {
  TSearchRec rec;
  DosFindFirst(name, faOrdinaryFiles, rec);
  bool found = searchStatus == 0;
  DosFindClose(rec);
  return found;
}

bool RenameWithRetry(const std::string& from, const std::string& to, long double limitSeconds) {
  return RenameWithRetry(from, to, limitSeconds, platform::RenameNoReplace);
}

bool RenameWithRetry(const std::string& from, const std::string& to, long double limitSeconds,
                     const RenameFunction& rename) {
  long double interval = std::min(limitSeconds / 4, 1.0L);
  TStopwatch stopwatch;
  stopwatch.Start();
  for (;;) {
    int rc = rename(from, to);
    if (rc == 0) return true;
    bool busy = platform::IsAccessDenied(rc) || platform::IsSharingViolation(rc);
    if (!busy || stopwatch.ElapsedSeconds() + interval > limitSeconds) return false;
    platform::SleepMs(uint32_t(interval * 1000));
  }
}

std::string HiddenTempName(const std::string& name) { return "." + name + ".tmp"; }

std::string HiddenTempPath(const std::string& to) {
  std::string dir, name, ext;
  DosSplitPath(to, dir, name, ext);
  return dir + HiddenTempName(name + ext);
}

namespace {

bool EndsWithNoCase(const std::string& text, std::string_view end) {
  if (text.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    char c = text[text.size() - end.size() + i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c != end[i]) return false;
  }
  return true;
}

}  // namespace

std::string RunTempName(const std::string& name) {
  return "." + name + "." + platform::RunTag() + ".tmp";
}

std::string RunTempPath(const std::string& to) {
  std::string dir, name, ext;
  DosSplitPath(to, dir, name, ext);
  return dir + RunTempName(name + ext);
}

bool IsDeadTemporary(const std::string& entry, const std::string& name, int64_t lastWriteTime) {
  if (entry.size() < 6 || entry[0] != '.' || !EndsWithNoCase(entry, ".TMP")) return false;
  const std::string inner = entry.substr(1, entry.size() - 5);
  // The old form: the name itself.
  if (name.empty() ? EndsWithNoCase(inner, ".BGL") : inner == name) return true;
  const size_t dot = inner.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string of = inner.substr(0, dot), tag = inner.substr(dot + 1);
  if (name.empty() ? !EndsWithNoCase(of, ".BGL") : of != name) return false;
  return IsDeadRunTag(tag, lastWriteTime);
}

bool IsDeadRunTag(const std::string& tag, int64_t lastWriteTime) {
  std::string host;
  uint32_t pid = 0;
  if (!platform::SplitRunTag(tag, host, pid)) return false;
  if (tag == platform::RunTag()) return true;
  if (host == platform::HostTag() && !platform::ProcessMayBeRunning(pid)) return true;
  const int64_t now = platform::LocalToUnix(platform::Now());
  return now - lastWriteTime > kStaleTemporarySeconds;
}

int ClearDeadTemporaries(const std::string& folder, const std::string& name) {
  std::vector<std::string> hidden;
  {
    platform::DirReader reader;
    if (reader.Open(folder) != 0) return 0;
    platform::DirEntry entry;
    while (reader.Next(entry)) {
      // Before any look at the file: only names of the form qualify.
      if (!entry.IsDirectory() && IsDeadTemporary(entry.name, name, INT64_MIN / 2)) {
        hidden.push_back(entry.name);
      }
    }
  }
  return ClearDeadTemporariesAmong(folder, name, hidden);
}

int ClearDeadTemporariesAmong(const std::string& folder, const std::string& name,
                              const std::vector<std::string>& entries) {
  int removed = 0;
  std::string path = folder;
  NormaliseDirectory(path);
  for (const std::string& entry : entries) {
    // Before any look at the file: only names of the form qualify.
    if (!IsDeadTemporary(entry, name, INT64_MIN / 2)) continue;
    platform::PathInfo info;
    if (platform::Stat(path + entry, info) != 0 || info.directory) continue;
    if (!IsDeadTemporary(entry, name, info.lastWriteTime)) continue;
    if (platform::RemoveFile(path + entry) == 0) ++removed;
  }
  return removed;
}

int CopyFileData(const std::string& from, const std::string& to, bool denyWriters) {
  platform::File source, target;
  int code =
      platform::OpenFile(from, Access::kRead, denyWriters ? Share::kDenyWriters : Share::kShareAll,
                         Disposition::kOpenExisting, source);
  if (code != 0) return code;
  // A read-only file is not replaced, as it could not be deleted either.
  platform::PathInfo existing;
  const bool replacing = platform::Stat(to, existing) == 0;
  if (replacing && existing.readOnly) return platform::kErrAccessDenied;

  // The copy is written under this run's hidden name next to `to` and takes
  // its name only once it is complete and on stable storage: a run killed
  // mid-copy never leaves a partial file under `to`. What a dead run left
  // (a copy, or a link planted under an old temporary name) is removed
  // first; removing a link leaves its target alone, and the new file is
  // created where nothing is, never through a link.
  // Write-only, as the merge's temporary (see TTempTarget::Create).
  const std::string temp = RunTempPath(to);
  code =
      platform::OpenFile(temp, Access::kWrite, Share::kExclusive, Disposition::kCreateNew, target);
  if (code != 0) return code;
  std::string dir, name, ext;
  DosSplitPath(to, dir, name, ext);
  ClearDeadTemporaries(dir, name + ext);

  // Any failure from here on removes the temporary copy; `to` is untouched.
  auto abandon = [&] {
    source.Close();
    target.Close();
    platform::RemoveFile(temp);
  };
  std::vector<char> buffer(kCopyBlockSize);
  size_t n = 0;
  do {
    int readCode = source.Read(buffer.data(), buffer.size(), n);
    if (readCode != 0) {
      abandon();
      // A source another client took away after the open (a share answers
      // the open, then the read with not-found) is not there to be copied,
      // as if the open had failed: the caller keeps going without it.
      if (platform::IsGone(readCode)) return readCode;
      throw EInOutError("I/O error " + IntText(readCode) + " reading " + from);
    }
    size_t m = 0;
    code = target.Write(buffer.data(), n, m);
    if (code == 0 && m != n) code = kCopyShortWrite;
    if (code != 0) {
      abandon();
      return code;
    }
  } while (n > 0);

  uint32_t time = DosGetFileTime(source);
  if (searchStatus == 0) DosSetFileTime(target, time);
  // The caller may delete the source next, so the copy must be durable first:
  // its data, then its directory entry.
  code = target.Sync();
  if (code == 0) code = target.Close();  // closed: its own lock would refuse the rename
  // An existing target gives way only in the rename itself, which refuses a
  // file another process holds (and, with deny-writers, the source itself):
  // at every moment `to` names the older file or the copy.
  if (code == 0) {
    code = replacing ? platform::RenameReplacing(temp, to) : platform::RenameNoReplace(temp, to);
  }
  if (code != 0) {
    abandon();
    return code;
  }
  platform::SyncDirectory(dir);  // some file systems cannot sync a directory
  source.Close();
  return 0;
}

namespace {

// The second half of a move whose rename failed: copies, then deletes the
// source. A read-only source could be copied but not deleted, and would end
// up under both names: it moves only by renaming.
int CopyThenErase(const std::string& from, const std::string& to) {
  // One copy at a time, also when moves are made on several threads: the
  // copy's file times go through the Dos module's process-wide status.
  static std::mutex copying;
  const std::lock_guard<std::mutex> hold(copying);
  platform::PathInfo info;
  const int found = platform::Stat(from, info);
  if (found == 0 && info.readOnly) return platform::kErrAccessDenied;
  const int copy = CopyFileData(from, to, true);
  if (copy != 0) return copy;
  // The source goes only once the copy stands under `to`: on a share another
  // client may have changed the name since (emptied it, removed it), and the
  // file would then be nowhere.
  platform::PathInfo copied;
  if (found != 0 || platform::Stat(to, copied) != 0 || !copied.regular ||
      copied.size != info.size) {
    return platform::kErrAlreadyExists;
  }
  return platform::RemoveFile(from);
}

// A rename refused because another process (or another client of a share)
// holds the file is not followed by a copy: the source's removal would be
// refused as the rename was, and the file would stand under both names. Nor
// is one that found no source or no target folder: a copy cannot do better,
// and on a share the folder another client makes meanwhile would take a
// copy of a file that client is moving too.
bool CopyMayFollow(int renamed) {
  return !platform::IsSharingViolation(renamed) && !platform::IsNotFound(renamed);
}

}  // namespace

bool MoveOrCopyFile(const std::string& from, const std::string& to) {
  return RenameWithRetry(from, to, 0) || CopyThenErase(from, to) == 0;
}

int MoveOrCopyFileAtCode(const platform::Directory& dir, const std::string& from,
                         const std::string& to) {
  auto rename = [&dir](const std::string& a, const std::string& b) {
    return platform::RenameNoReplaceAt(dir, a, b);
  };
  int renamed = 0;
  auto answered = [&](const std::string& a, const std::string& b) {
    return renamed = rename(a, b);
  };
  if (RenameWithRetry(from, to, 0, answered)) return 0;
  if (!CopyMayFollow(renamed)) return renamed;
  return CopyThenErase(dir.PathOf(from), dir.PathOf(to));
}

int MoveOrCopyHeldFileAtCode(const platform::Directory& dir, const std::string& from,
                             const std::string& to, platform::NativeHandle& held) {
  const int renamed = platform::RenameHeldAt(dir, from, to, held);
  if (renamed == 0) return 0;
  if (!CopyMayFollow(renamed)) return renamed;
  return CopyThenErase(dir.PathOf(from), dir.PathOf(to));
}

int WriteFileReplacing(const std::string& path, std::string_view content) {
  const std::string temp = HiddenTempPath(path);
  // A stale temporary name (or a link planted there) is removed, never
  // written through: the file is created new.
  platform::RemoveFile(temp);
  platform::File file;
  int rc =
      platform::OpenFile(temp, Access::kWrite, Share::kExclusive, Disposition::kCreateNew, file);
  if (rc != 0) return rc;
  size_t written = 0;
  rc = file.Write(content.data(), content.size(), written);
  if (rc == 0 && written != content.size()) rc = kCopyShortWrite;
  if (rc == 0) rc = file.Sync();
  const int closed = file.Close();
  if (rc == 0) rc = closed;
  // One step: a run killed here leaves the older file or the new one under
  // `path`, never neither.
  if (rc == 0) rc = platform::RenameReplacing(temp, path);
  if (rc != 0) {
    platform::RemoveFile(temp);
    return rc;
  }
  std::string dir, name, ext;
  DosSplitPath(path, dir, name, ext);
  platform::SyncDirectory(dir);  // some file systems cannot sync a directory
  return 0;
}

// ---- Streams ---------------------------------------------------------------

namespace {

// "I/O error <code> reading <path><what>", as EFileGone when the file went.
[[noreturn]] void RaiseReadFailure(int code, const std::string& path, const char* what) {
  // The path tells the log which file failed; a path never breaks its line.
  const std::string message = "I/O error " + IntText(code) + " reading " +
                              (path.empty() ? std::string("a file") : path) + what;
  if (platform::IsGone(code)) throw EFileGone(message, code);
  throw EInOutError(message);
}

}  // namespace

void TReadStream::Fail(int code, const char* what) const {
  RaiseReadFailure(code, dir_ != nullptr ? dir_->PathOf(*name_) : path_, what);
}

int64_t TReadStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  size_t read = 0;
  int rc = file_.Read(buffer, size_t(count), read);
  if (rc != 0) Fail(rc, "");
  return int64_t(read);
}

int64_t TReadStream::ReadAt(int64_t position, void* buffer, int64_t count) {
  if (count <= 0 || position < 0) return 0;
  size_t read = 0;
  int rc = file_.ReadAt(position, buffer, size_t(count), read);
  if (rc != 0) Fail(rc, "");
  return int64_t(read);
}

int64_t TReadStream::Size() {
  int64_t size = 0;
  int rc = file_.Size(size);
  if (rc != 0) Fail(rc, " (size)");
  return size;
}

bool TReadStream::Seek(int64_t position) { return position >= 0 && file_.Seek(position) == 0; }

namespace {

// One wait for a file to become available: the stopwatch runs from the start
// of the first attempt, also across the opens of UseReadStream. That start is
// the tick the attempt's file-system call read (platform::LastCallStartTick),
// so that a file opened at once (nearly every one) costs no clock read of its
// own.
class TOpenWait {
 public:
  TOpenWait(double waitSeconds, uint32_t pollMs, const std::function<void()>& beforeFirstWait)
      : waitSeconds_(waitSeconds), pollMs_(pollMs), beforeFirstWait_(beforeFirstWait) {}
  // After each attempt to open, before anything else touches the file system.
  void AfterAttempt() {
    if (attempted_) return;
    attempted_ = true;
    stopwatch_.StartAt(platform::LastCallStartTick());
  }
  // After a failed attempt (`rc`): ends the run once the wait is over,
  // otherwise waits one poll interval.
  void AfterFailure(const std::string& path, int rc) {
    if (stopwatch_.ElapsedSeconds() > waitSeconds_) GiveUp(path, rc);
    if (!waited_ && beforeFirstWait_) beforeFirstWait_();
    waited_ = true;
    platform::SleepMs(pollMs_);
  }

 private:
  [[noreturn]] void GiveUp(const std::string& path, int rc) const {
    // A missing or held file needs no explanation; anything else (a pipe or
    // a directory where the file was, no permission, a stale handle) is named.
    if (!platform::IsNotFound(rc) && !platform::IsSharingViolation(rc)) {
      LogLine("cannot open " + path + ": " + platform::ErrorText(rc));
    }
    LogLine("Erro " + IntText(kExitFileUnavailable) + " ao abrir o arquivo " + path + ".");
    const std::string reason = path + ": " + ReasonText(rc) + "; not available for " +
                               IntText(int64_t(waitSeconds_)) + " seconds";
    Warn(reason + ", run stopped (exit code " + IntText(kExitFileUnavailable) + ")");
    ExitProcessWith(kExitFileUnavailable, reason);
  }

  double waitSeconds_;
  uint32_t pollMs_;
  const std::function<void()>& beforeFirstWait_;
  TStopwatch stopwatch_;
  bool attempted_ = false;
  bool waited_ = false;
};

// The wait-and-retry loop of OpenReadStream over `open` (one attempt,
// answering an error code).
template <typename Open>
std::unique_ptr<TReadStream> OpenWaiting(const Open& open, const std::string& path,
                                         TOpenWait& wait) {
  for (;;) {
    platform::File file;
    const int rc = open(file);
    wait.AfterAttempt();
    if (rc == 0) return std::make_unique<TReadStream>(std::move(file), path);
    wait.AfterFailure(path, rc);
  }
}

// The same loop around `use`, on a stream made by `makeStream(file)` on this
// stack; `pathOf()` names the file to a failed attempt.
template <typename Open, typename PathOf, typename MakeStream>
void UseWaiting(const Open& open, const PathOf& pathOf, const MakeStream& makeStream,
                const std::function<void(TReadStream&)>& use, TOpenWait& wait) {
  for (;;) {
    platform::File file;
    const int rc = open(file);
    wait.AfterAttempt();
    if (rc != 0) {
      wait.AfterFailure(pathOf(), rc);
      continue;
    }
    TReadStream stream = makeStream(std::move(file));
    try {
      use(stream);
    } catch (const EFileGone& gone) {
      stream.Close();
      wait.AfterFailure(pathOf(), gone.code());
      continue;
    }
    stream.Close();
    return;
  }
}

auto OpenPath(const std::string& path) {
  return [&path](platform::File& file) {
    return platform::OpenFile(path, Access::kRead, Share::kExclusive, Disposition::kOpenExisting,
                              file);
  };
}

auto OpenEntry(const platform::Directory& dir, const std::string& name) {
  return [&dir, &name](platform::File& file) {
    return platform::OpenFileAt(dir, name, Access::kRead, Share::kExclusive,
                                Disposition::kOpenExisting, file);
  };
}

}  // namespace

std::unique_ptr<TReadStream> OpenReadStream(const std::string& path, double waitSeconds,
                                            uint32_t pollMs,
                                            const std::function<void()>& beforeFirstWait) {
  TOpenWait wait(waitSeconds, pollMs, beforeFirstWait);
  return OpenWaiting(OpenPath(path), path, wait);
}

std::unique_ptr<TReadStream> OpenReadStream(const platform::Directory& dir, const std::string& name,
                                            double waitSeconds, uint32_t pollMs,
                                            const std::function<void()>& beforeFirstWait) {
  TOpenWait wait(waitSeconds, pollMs, beforeFirstWait);
  return OpenWaiting(OpenEntry(dir, name), dir.PathOf(name), wait);
}

void UseReadStream(const platform::Directory& dir, const std::string& name,
                   const std::function<void(TReadStream&)>& use,
                   const std::function<void()>& beforeFirstWait, double waitSeconds,
                   uint32_t pollMs) {
  TOpenWait wait(waitSeconds, pollMs, beforeFirstWait);
  UseWaiting(
      OpenEntry(dir, name), [&dir, &name] { return dir.PathOf(name); },
      [&dir, &name](platform::File file) { return TReadStream(std::move(file), dir, name); }, use,
      wait);
}

void UseReadStream(const std::string& path, const std::function<void(TReadStream&)>& use,
                   const std::function<void()>& beforeFirstWait, double waitSeconds,
                   uint32_t pollMs) {
  TOpenWait wait(waitSeconds, pollMs, beforeFirstWait);
  UseWaiting(
      OpenPath(path), [&path] { return path; },
      [&path](platform::File file) { return TReadStream(std::move(file), path); }, use, wait);
}

void ReadEndsWaiting(const platform::Directory& dir, const std::string& name,
                     platform::EndReads& reads, const std::function<void()>& beforeFirstWait,
                     double waitSeconds, uint32_t pollMs) {
  int rc = platform::ReadEndsAt(dir, name, reads);
  if (rc == 0) return;  // mostly: no wait made at all
  // The wait is timed from the first attempt's start all the same
  // (AfterAttempt), so it is made only now.
  TOpenWait wait(waitSeconds, pollMs, beforeFirstWait);
  for (;;) {
    wait.AfterAttempt();
    if (reads.opened && !platform::IsGone(rc)) RaiseReadFailure(rc, dir.PathOf(name), "");
    wait.AfterFailure(dir.PathOf(name), rc);
    rc = platform::ReadEndsAt(dir, name, reads);
    if (rc == 0) return;
  }
}

void CloseReadStream(std::unique_ptr<TReadStream>& stream) {
  if (stream == nullptr) return;
  stream->Close();
  stream.reset();
}

int64_t TWriteStream::Write(const void* data, int64_t count) {
  if (count <= 0) return 0;
  size_t written = 0;
  file_.Write(data, size_t(count), written);  // a refusal shows as a short count
  position_ += int64_t(written);
  return int64_t(written);
}

int64_t TWriteStream::Size() {
  int64_t size = 0;
  int rc = file_.Size(size);
  if (rc != 0) throw EInOutError("I/O error " + IntText(rc) + " reading a file size");
  return size;
}

bool TWriteStream::Seek(int64_t position) {
  if (position < 0 || file_.Seek(position) != 0) return false;
  position_ = position;
  return true;
}

int TWriteStream::Sync() { return file_.Sync(); }

std::unique_ptr<TWriteStream> CreateWriteStream(const std::string& path) {
  platform::File file;
  if (platform::OpenFile(path, Access::kReadWrite, Share::kExclusive, Disposition::kCreateAlways,
                         file) != 0) {
    return nullptr;
  }
  return std::make_unique<TWriteStream>(std::move(file));
}

}  // namespace vt
