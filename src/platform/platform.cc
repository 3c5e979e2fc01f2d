// What the POSIX and Windows implementations share: the command line, the
// error kinds, and File and the file functions passing through the installed
// FileSystem.
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include "platform/calls_in_flight.h"

namespace vt::platform {

namespace {
// Process-wide by nature: the parameters the process was started with, and
// the file system every file operation goes through (the OS's, unless a test
// installed another).
FileSystem* g_current = nullptr;
// Zero and null until SetCommandLine runs; before that ParamCount gives 0 and ParamStr an empty
// string.
int g_argc = 0;
// Borrowed from the caller of SetCommandLine, never copied or freed here.
char** g_argv = nullptr;
}  // namespace

// Each OS reports a kind under one code: platform_win32.cc folds its other
// codes for the same situation into these when it reads the OS's error.
bool IsNotFound(int code) { return code == kErrFileNotFound; }
bool IsAccessDenied(int code) { return code == kErrAccessDenied; }
bool IsSharingViolation(int code) { return code == kErrSharingViolation; }
bool IsAlreadyExists(int code) { return code == kErrAlreadyExists; }
bool IsNotSupported(int code) { return code == kErrNotSupported; }
// Wider than IsNotFound: a stale handle or path counts as gone too, so the two are not
// interchangeable.
bool IsGone(int code) { return code == kErrFileNotFound || code == kErrStale; }

// Makes the host name fit for a file name and for parsing back: whatever is not an ASCII letter, a
// digit or "-" becomes "_", so "build.lan" gives "build_lan". That no dot survives is what lets
// ParseStagingName find the tag between dots. An empty name becomes "host", so the first part of a
// tag is never empty, as SplitRunTag demands.
std::string HostTag() {
  std::string host = HostName();
  if (host.empty()) host = "host";
  for (char& c : host) {
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!kept) c = '_';
  }
  // Cut after the replacing, when each character is one byte, so the cut cannot split a multi-byte
  // one.
  return host.substr(0, 64);
}

// Builds "<host>-<pid>-<8 hex digits>" at the first call and returns the same string from then on;
// the static's initialization runs once even when threads race to it. SplitRunTag takes this form
// apart, so the two must change together.
const std::string& RunTag() {
  // Process-wide by nature: one tag per run.
  static const std::string tag = [] {
    std::random_device device;
    // The tick and the process id go into the seed because the standard lets random_device yield
    // the same sequence in every run.
    std::mt19937 mix(device() ^ (TickCount() * 2654435761u) ^ ProcessId());
    static const char kHex[] = "0123456789abcdef";
    std::string random(8, '0');
    uint32_t bits = mix();
    // Eight digits of four bits use up the 32 bits of `bits` exactly, the lowest four first.
    for (char& c : random) {
      c = kHex[bits & 15u];
      bits >>= 4;
    }
    return HostTag() + "-" + std::to_string(ProcessId()) + "-" + random;
  }();
  return tag;
}

// Splits from the right, since the host may itself hold "-": "my-host-4242-0a1b2c3d" has its last
// dash at 12 with eight characters after it, and the one before at 7, giving "my-host" and 4242.
// An empty host or process id is refused. `host` and `pid` are written only on success.
bool SplitRunTag(const std::string& tag, std::string& host, uint32_t& pid) {
  const size_t last = tag.rfind('-');
  if (last == std::string::npos || last == 0 || tag.size() - last - 1 != 8) return false;
  const size_t before = tag.rfind('-', last - 1);
  if (before == std::string::npos || before == 0 || before + 1 == last) return false;
  uint64_t value = 0;
  for (size_t i = before + 1; i < last; ++i) {
    // The bound is tested before multiplying, so `value` stays far within 64 bits however many
    // digits follow. It still lets through 429496729 followed by a 9, which is 4294967299 and
    // beyond 32 bits; the test after the loop refuses that.
    if (tag[i] < '0' || tag[i] > '9' || value > 0xFFFFFFFFull / 10) return false;
    value = value * 10 + uint64_t(tag[i] - '0');
  }
  if (value > 0xFFFFFFFFull) return false;
  host = tag.substr(0, before);
  pid = uint32_t(value);
  return true;
}

namespace {
// Written by StagingName and searched for by ParseStagingName. With another mark, staging files
// that an earlier run left behind would no longer be recognized.
constexpr std::string_view kStagingMark = ".moving";
}  // namespace

// For "a.txt" this gives ".a.txt.<tag>.<seconds>.moving.txt": the whole name first, then its
// extension once more at the end. A name without a dot ends in the mark itself. ParseStagingName
// relies on this order and on the repeated extension.
std::string StagingName(const std::string& name) {
  const size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  return "." + name + "." + RunTag() + "." + std::to_string(LocalToUnix(Now())) +
         std::string(kStagingMark) + extension;
}

// The inverse of StagingName. The three results are assigned at the very end, so an entry that is
// refused leaves the caller's values as they were.
bool ParseStagingName(const std::string& entry, std::string& name, std::string& tag,
                      int64_t& madeAt) {
  // ".<name>.<tag>.<seconds>.moving<ext>", read from the end: the name may
  // hold dots, the tag and the seconds do not.
  if (entry.size() < 2 || entry[0] != '.') return false;
  // The last mark counts, as the name in front may contain the same text.
  const size_t mark = entry.rfind(kStagingMark);
  if (mark == std::string::npos) return false;
  // What follows the mark must be one extension or nothing; the search starts at 1 to pass over
  // the extension's own leading dot.
  const std::string extension = entry.substr(mark + kStagingMark.size());
  if (extension.find('.', 1) != std::string::npos) return false;
  const size_t secondsDot = entry.rfind('.', mark - 1);
  if (secondsDot == std::string::npos || secondsDot == 0 || secondsDot + 1 == mark) return false;
  const size_t tagDot = entry.rfind('.', secondsDot - 1);
  // The name starts at index 1, after the leading dot, so a tag dot at 1 would mean an empty name.
  if (tagDot == std::string::npos || tagDot <= 1) return false;
  int64_t seconds = 0;
  for (size_t i = secondsDot + 1; i < mark; ++i) {
    const char c = entry[i];
    // Subtracting 9 before dividing leaves room for any next digit: `seconds` times 10 plus 9
    // cannot pass INT64_MAX, so the signed sum never overflows.
    if (c < '0' || c > '9' || seconds > (INT64_MAX - 9) / 10) return false;
    seconds = seconds * 10 + (c - '0');
  }
  std::string host;
  uint32_t pid = 0;
  std::string parsedTag = entry.substr(tagDot + 1, secondsDot - tagDot - 1);
  if (!SplitRunTag(parsedTag, host, pid)) return false;
  std::string parsedName = entry.substr(1, tagDot - 1);
  // The extension repeats the name's own.
  const size_t nameDot = parsedName.rfind('.');
  // A last check against files that merely look alike: ".a.txt.<tag>.5.moving.log" is refused,
  // because ".log" is not the extension of "a.txt".
  if ((nameDot == std::string::npos ? std::string() : parsedName.substr(nameDot)) != extension) {
    return false;
  }
  name = std::move(parsedName);
  tag = std::move(parsedTag);
  madeAt = seconds;
  return true;
}

// Tells whether a name carries this very run's tag. Only the part after the last separator is
// searched, so a tag in a folder's name does not count. The dots on both sides keep the tag from
// matching inside a longer one.
bool IsOwnName(const std::string& name) {
  const size_t slash = name.find_last_of(kSeparator == '\\' ? "\\/:" : "/");
  const std::string_view base = slash == std::string::npos
                                    ? std::string_view(name)
                                    : std::string_view(name).substr(slash + 1);
  return base.find("." + RunTag() + ".") != std::string_view::npos;
}

// Keeps the pointers only: the array and its strings must live for as long as ParamStr may be
// called.
void SetCommandLine(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
}

// The program's own name at index 0 is not counted, so the parameters run from 1 to ParamCount()
// inclusive.
int ParamCount() { return g_argc > 0 ? g_argc - 1 : 0; }

// Index 0 gives the program's name. An index out of range gives an empty string, which a caller
// cannot tell from an empty parameter.
std::string ParamStr(int i) {
  if (i < 0 || i >= g_argc || g_argv == nullptr || g_argv[i] == nullptr) return {};
  return g_argv[i];
}

// `g_current` is read without a lock, so a ScopedFileSystem must be set up and ended while no
// other thread makes file calls.
FileSystem& CurrentFileSystem() {
  if (g_current != nullptr) return *g_current;
  // Asked once: every call of every file comes here.
  static FileSystem& native = NativeFileSystem();
  return native;
}

// Each scope remembers what was installed before it, so nested scopes must end in the reverse
// order of their start. A null `fs` brings the native file system back for the scope.
ScopedFileSystem::ScopedFileSystem(FileSystem* fs) : previous_(g_current) { g_current = fs; }
ScopedFileSystem::~ScopedFileSystem() { g_current = previous_; }

// Closing a file that is not open does nothing and returns 0, so the functions below can close
// their `file` without asking first.
int File::Close() {
  if (handle_ == kInvalidHandle) return 0;
  NativeHandle handle = handle_;
  handle_ = kInvalidHandle;  // the handle is gone even when the close reports an error
  // The closing form of the watch takes the name out of the open files' list before the system can
  // give the handle to another thread's open.
  const WatchedCall watched(WatchedCall::Closing{handle});
  return CurrentFileSystem().Close(handle);
}

// This and the calls below share one pattern: the watch is made before the file system is entered
// and ends after it has returned, so it spans the whole call. It passes the handle alone; the path
// is looked up only when the watchdog looks.
int File::Read(void* out, size_t size, size_t& read) {
  const WatchedCall watched(handle_);
  return CurrentFileSystem().Read(handle_, out, size, read);
}
int File::ReadAt(int64_t offset, void* out, size_t size, size_t& read) {
  const WatchedCall watched(handle_);
  return CurrentFileSystem().ReadAt(handle_, offset, out, size, read);
}
int File::Write(const void* data, size_t size, size_t& written) {
  const WatchedCall watched(handle_);
  return CurrentFileSystem().Write(handle_, data, size, written);
}
int File::Seek(int64_t position) {
  const WatchedCall watched(handle_);
  return CurrentFileSystem().Seek(handle_, position);
}
int File::SeekToEnd() {
  const WatchedCall watched(handle_);
  return CurrentFileSystem().SeekToEnd(handle_);
}
int File::Size(int64_t& size) {
  const WatchedCall watched(handle_);
  return CurrentFileSystem().Size(handle_, size);
}
int File::Truncate(int64_t size) {
  const WatchedCall watched(handle_);
  return CurrentFileSystem().Truncate(handle_, size);
}
int File::Sync() {
  const WatchedCall watched(handle_);
  return CurrentFileSystem().Sync(handle_);
}
int File::GetLastWriteTime(int64_t& unixSeconds) {
  const WatchedCall watched(handle_);
  return CurrentFileSystem().GetLastWriteTime(handle_, unixSeconds);
}
int File::SetLastWriteTime(int64_t unixSeconds) {
  const WatchedCall watched(handle_);
  return CurrentFileSystem().SetLastWriteTime(handle_, unixSeconds);
}

namespace {
// The most one watched call of CopyFrom copies: a call on a share that takes
// longer than the watchdog allows (runtime/call_watchdog.h) means a share
// that stopped answering, not a large file.
constexpr int64_t kCopyPieceBytes = int64_t(16) << 20;
}  // namespace

// Copies in pieces, so 40 MiB go as 16, 16 and 8. `copied` is the sum of what the pieces report,
// also when one of them fails. A `length` of 0 still makes one call, with a piece of 0.
int File::CopyFrom(File& source, int64_t length, int64_t& copied) {
  copied = 0;
  for (;;) {
    const int64_t piece = std::min(length - copied, kCopyPieceBytes);
    int64_t done = 0;
    int rc = 0;
    {
      // Made anew for each piece, which restarts the clock; one watch around the loop would time
      // the whole copy and make a large file look like a stalled share. The call is named by the
      // target, not by `source`.
      const WatchedCall watched(handle_);
      rc = CurrentFileSystem().CopyFrom(handle_, source.handle_, piece, done);
    }
    // Added before `rc` is looked at, so bytes copied ahead of an error are counted.
    copied += done;
    // A piece shorter than asked ends the copy even without an error, so 0 may come back with
    // `copied` below `length`; callers who need it all must compare the two.
    if (rc != 0 || done < piece || copied >= length) return rc;
  }
}

int OpenFile(const std::string& path, Access access, Share share, Disposition disposition,
             File& file) {
  // Done ahead of the watch, so that closing the old file is a call of its own under the old name
  // and not a part of the open.
  file.Close();
  const WatchedCall watched(path);
  const int rc = CurrentFileSystem().Open(path, access, share, disposition, file);
  // Noted only after success, when there is a handle to note. Later calls on the file pass just
  // the handle and get their name from here.
  if (rc == 0) NoteOpened(file.handle(), path);
  return rc;
}
int OpenFileForAppend(const std::string& path, Share share, File& file) {
  file.Close();
  const WatchedCall watched(path);
  const int rc = CurrentFileSystem().OpenForAppend(path, share, file);
  if (rc == 0) NoteOpened(file.handle(), path);
  return rc;
}
int RemoveFile(const std::string& path) {
  const WatchedCall watched(path);
  return CurrentFileSystem().Remove(path);
}
int RenameNoReplace(const std::string& from, const std::string& to) {
  // Only the source is named to the watchdog, here and in the other renames.
  const WatchedCall watched(from);
  return CurrentFileSystem().Rename(from, to);
}
int RenameReplacing(const std::string& from, const std::string& to) {
  const WatchedCall watched(from);
  return CurrentFileSystem().RenameReplacing(from, to);
}
int MakeDirectory(const std::string& path) {
  const WatchedCall watched(path);
  return CurrentFileSystem().MakeDirectory(path);
}
int SyncDirectory(const std::string& path) {
  const WatchedCall watched(path);
  return CurrentFileSystem().SyncDirectory(path);
}
int Stat(const std::string& path, PathInfo& info) {
  const WatchedCall watched(path);
  return CurrentFileSystem().Stat(path, info);
}
// Every failure of Stat counts as "not there", so false can also mean that the path could not be
// looked at.
bool PathExists(const std::string& path) {
  PathInfo info;
  return Stat(path, info) == 0;
}

// ---- Directories ---------------------------------------------------------

Directory::~Directory() { Close(); }

Directory::Directory(Directory&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
  // Without this both objects would own the handle and both destructors would close it.
  other.handle_ = kInvalidHandle;
}

Directory& Directory::operator=(Directory&& other) noexcept {
  // Assigning an object to itself must not reach Close, which would give up the handle it is meant
  // to keep.
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = kInvalidHandle;
  }
  return *this;
}

int Directory::Open(const std::string& path) {
  Close();
  // Set after Close, whose watch still names the old directory by `path_`. The new path stays even
  // when the open fails or yields no handle, as PathOf needs only the path.
  path_ = path;
  const WatchedCall watched(path);
  return CurrentFileSystem().OpenDirectory(path, handle_);
}

void Directory::Close() {
  // A directory opened through the default OpenDirectory has no handle, so CloseDirectory is not
  // called for it.
  if (handle_ == kInvalidHandle) return;
  NativeHandle handle = handle_;
  handle_ = kInvalidHandle;
  const WatchedCall watched(path_);
  CurrentFileSystem().CloseDirectory(handle);
}

std::string Directory::PathOf(const std::string& name) const {
  std::string path;
  AssignPathOf(name, path);
  return path;
}

// Writes into the caller's string so that its buffer is used again, as NoteOpened does with the
// entries it keeps. `out` must not be the same string as `name`, which the first assignment would
// overwrite.
void Directory::AssignPathOf(const std::string& name, std::string& out) const {
  out.assign(path_);
  // "/data" and "a" give "/data/a", "/" and "a" give "/a", and an empty path gives plain "a". "/"
  // is accepted as an ending even where kSeparator is another character.
  if (!path_.empty() && path_.back() != '/' && path_.back() != kSeparator) out += kSeparator;
  out += name;
}

int OpenFileAt(const Directory& dir, const std::string& name, Access access, Share share,
               Disposition disposition, File& file) {
  file.Close();
  // The path is joined only where it is kept (the open files' names) or
  // asked for (the watchdog's look at a call that takes long).
  const WatchedCall watched(dir, name);
  const int rc = CurrentFileSystem().OpenAt(dir, name, access, share, disposition, file);
  if (rc == 0) NoteOpened(file.handle(), dir, name);
  return rc;
}
namespace {

// The bytes of the buffers that no read filled set to zeros (mostly none:
// the reads are whole). A file shorter than the tail read its last byte
// into the tail's end, the rest of the tail stays zeros.
void ZeroUnread(EndReads& reads) {
  char* const head = static_cast<char*>(reads.head);
  char* const tail = static_cast<char*>(reads.tail);
  if (reads.headRead < reads.headSize) {
    std::memset(head + reads.headRead, 0, reads.headSize - reads.headRead);
  }
  // Here `tailRead` is 1 or, after a failure, 0, and the gap lies in front of the byte read. With
  // a tail of 16 and a file of 5 bytes, the first 15 bytes are cleared and the last is kept; after
  // a failure all 16 are.
  if (reads.size > 0 && reads.size < int64_t(reads.tailSize)) {
    std::memset(tail, 0, reads.tailSize - reads.tailRead);
  } else if (reads.tailRead < reads.tailSize) {
    std::memset(tail + reads.tailRead, 0, reads.tailSize - reads.tailRead);
  }
}

}  // namespace

// Opens, reads both ends and closes as one watched call, going to the file system directly. The
// counts are reset first because ZeroUnread relies on them, on the failing open too. Whatever is
// returned, the parts of both buffers that were not read hold zeros.
int ReadEndsAt(const Directory& dir, const std::string& name, EndReads& reads) {
  reads.opened = false;
  reads.size = 0;
  reads.headRead = reads.tailRead = 0;
  const WatchedCall watched(dir, name);
  FileSystem& fs = CurrentFileSystem();
  File file;
  int rc = fs.OpenAt(dir, name, Access::kRead, Share::kExclusive, Disposition::kOpenExisting, file);
  if (rc != 0) {
    ZeroUnread(reads);
    return rc;
  }
  reads.opened = true;
  reads.size = file.SizeAtOpen();
  // The handle is closed by hand below, so no return may be put between here and that close.
  const NativeHandle handle = file.Release();
  rc = fs.Read(handle, reads.head, reads.headSize, reads.headRead);
  // An empty file has no last byte to read, and after a failed head read the tail is not tried;
  // ZeroUnread then clears the tail.
  if (rc == 0 && reads.size > 0) {
    const bool whole = reads.size >= int64_t(reads.tailSize);
    // With a tail of 4096, a file of 10000 bytes is read from 5904 in full, while one of 100 bytes
    // gives only its byte 99, placed at index 4095. The last byte of the file is thus at the end
    // of the tail in both cases.
    const int64_t at = whole ? reads.size - int64_t(reads.tailSize) : reads.size - 1;
    char* const into = static_cast<char*>(reads.tail) + (whole ? 0 : reads.tailSize - 1);
    rc = fs.ReadAt(handle, at, into, whole ? reads.tailSize : 1, reads.tailRead);
  }
  // The result of the close is dropped: `rc` tells how the reads went.
  fs.Close(handle);
  // Mostly both reads were whole: nothing to zero.
  if (reads.headRead < reads.headSize || reads.tailRead < reads.tailSize) ZeroUnread(reads);
  return rc;
}
int StatAt(const Directory& dir, const std::string& name, PathInfo& info) {
  // The joined path is a temporary, which the watch takes over for the length of the call; it need
  // not be kept here.
  const WatchedCall watched(dir.PathOf(name));
  return CurrentFileSystem().StatAt(dir, name, info);
}
int RenameNoReplaceAt(const Directory& dir, const std::string& from, const std::string& to) {
  const WatchedCall watched(dir.PathOf(from));
  return CurrentFileSystem().RenameAt(dir, from, to);
}
int ListOrdinaryFiles(const Directory& dir, std::vector<std::string>& names) {
  const WatchedCall watched(dir.path());
  return CurrentFileSystem().ListOrdinaryFiles(dir, names);
}
int ListFolderFiles(const Directory& dir, std::vector<std::string>& names,
                    std::vector<std::string>& others) {
  const WatchedCall watched(dir.path());
  return CurrentFileSystem().ListFolderFiles(dir, names, others);
}
int SyncDirectoryAt(const Directory& dir) {
  const WatchedCall watched(dir.path());
  return CurrentFileSystem().SyncDirectoryAt(dir);
}
int RenameOwnNoReplaceAt(const Directory& dir, const std::string& from, const std::string& to) {
  const WatchedCall watched(dir.PathOf(from));
  return CurrentFileSystem().RenameOwnAt(dir, from, to);
}
ChangeStamp ChangeStampOf(const Directory& dir) {
  const WatchedCall watched(dir.path());
  return CurrentFileSystem().ChangeStampOf(dir);
}
bool ReservesNewNames(const Directory& dir, bool mayTry) {
  const WatchedCall watched(dir.path());
  return CurrentFileSystem().ReservesNewNames(dir, mayTry);
}
int RemoveFileAt(const Directory& dir, const std::string& name) {
  const WatchedCall watched(dir.PathOf(name));
  return CurrentFileSystem().RemoveAt(dir, name);
}
// The holds and the changes after them are watched as every other call: a
// share that stops answering in the middle of retention ends the run within
// the bound too. A hold is named by its file while it is kept; a change
// gives its name up first, before another open may be given the same handle.
int HoldForChangeAt(const Directory& dir, const std::string& name, bool refuseReadOnly,
                    NativeHandle& held) {
  held = kInvalidHandle;
  // A named string, declared before the watch and so destroyed after it: the watch only points to
  // it, and NoteOpened needs it again.
  const std::string path = dir.PathOf(name);
  const WatchedCall watched(path);
  const int rc = CurrentFileSystem().HoldForChangeAt(dir, name, refuseReadOnly, held);
  // The handle decides, not `rc`: a file system without holds returns 0 and leaves `held` invalid,
  // and then there is nothing to note.
  if (held != kInvalidHandle) NoteOpened(held, path);
  return rc;
}
void ReleaseHold(NativeHandle& held) {
  if (held == kInvalidHandle) return;
  const NativeHandle handed = held;
  // Cleared before the release, so a second call with the same variable does nothing.
  held = kInvalidHandle;
  const WatchedCall watched(WatchedCall::Closing{handed});
  CurrentFileSystem().ReleaseHold(handed);
}
// Uses up the hold whether or not the rename succeeds: `held` is invalid afterwards, and a caller
// who wants to try again under a hold must take a new one. An invalid `held` is passed on as it
// is.
int RenameHeldAt(const Directory& dir, const std::string& from, const std::string& to,
                 NativeHandle& held) {
  const NativeHandle handed = held;
  held = kInvalidHandle;
  const WatchedCall watched(dir.PathOf(from));
  // Giving up the handle's name does not leave the call unnamed, as the watch above goes by the
  // path.
  if (handed != kInvalidHandle) NoteClosed(handed);
  return CurrentFileSystem().RenameHeldAt(dir, from, to, handed);
}
int RemoveHeldAt(const Directory& dir, const std::string& name, NativeHandle& held) {
  const NativeHandle handed = held;
  held = kInvalidHandle;
  const WatchedCall watched(dir.PathOf(name));
  if (handed != kInvalidHandle) NoteClosed(handed);
  return CurrentFileSystem().RemoveHeldAt(dir, name, handed);
}

// The defaults: no handle, joined paths.
int FileSystem::OpenDirectory(const std::string& path, NativeHandle& handle) {
  handle = kInvalidHandle;
  PathInfo info;
  // An empty path stands for the current directory, matching AssignPathOf, which joins such a path
  // without a separator.
  const int rc = Stat(path.empty() ? "." : path, info);
  // An ordinary file is no directory (a link may name one: it passes).
  if (rc == 0 && info.regular) return kErrNotADirectory;
  return rc;
}
int FileSystem::ListingStep(const std::string& directory) {
  (void)directory;
  return 0;
}
int FileSystem::CloseDirectory(NativeHandle handle) {
  (void)handle;
  return 0;
}
int FileSystem::OpenAt(const Directory& dir, const std::string& name, Access access, Share share,
                       Disposition disposition, File& file) {
  return Open(dir.PathOf(name), access, share, disposition, file);
}
int FileSystem::StatAt(const Directory& dir, const std::string& name, PathInfo& info) {
  return Stat(dir.PathOf(name), info);
}
int FileSystem::RenameAt(const Directory& dir, const std::string& from, const std::string& to) {
  return Rename(dir.PathOf(from), dir.PathOf(to));
}
int FileSystem::RemoveAt(const Directory& dir, const std::string& name) {
  return Remove(dir.PathOf(name));
}
// Succeeds without holding anything. The invalid handle tells callers so, and the two changes
// below then work by path alone.
int FileSystem::HoldForChangeAt(const Directory& dir, const std::string& name, bool refuseReadOnly,
                                NativeHandle& held) {
  (void)dir, (void)name, (void)refuseReadOnly;
  held = kInvalidHandle;
  return 0;
}
void FileSystem::ReleaseHold(NativeHandle held) { (void)held; }
int FileSystem::RenameHeldAt(const Directory& dir, const std::string& from, const std::string& to,
                             NativeHandle held) {
  // The hold ends before the path is changed, so a file system that overrides only the hold and
  // its release gets them in this order. The result is that of the rename alone.
  ReleaseHold(held);
  return RenameAt(dir, from, to);
}
int FileSystem::RemoveHeldAt(const Directory& dir, const std::string& name, NativeHandle held) {
  ReleaseHold(held);
  return RemoveAt(dir, name);
}
void FileSystem::Withhold(uint32_t createNewWays) { (void)createNewWays; }
void FileSystem::ImitateRenames(const RenameImitation& imitation) { (void)imitation; }
bool FileSystem::ReservesNewNames(const Directory& dir, bool /*mayTry*/) {
  (void)dir;
  return false;
}
namespace {

// The ordinary files of `dir`, and its other entries when `others` is
// given (see ListFolderFiles).
int ListFiles(const Directory& dir, std::vector<std::string>& names,
              std::vector<std::string>* others) {
  // Cleared before the open, so a failure leaves empty lists and not those of an earlier call.
  names.clear();
  if (others != nullptr) others->clear();
  DirReader reader;
  if (const int rc = reader.Open(dir); rc != 0) return rc;
  constexpr uint32_t kNotOrdinary = kAttrHidden | kAttrSystem | kAttrDirectory;
  DirEntry entry;
  while (reader.Next(entry)) {
    const bool ordinary = (entry.attributes & kNotOrdinary) == 0;
    const bool dotted = !entry.name.empty() && entry.name[0] == '.';
    // A file such as ".a.txt" that has none of the three attributes goes into both lists; a folder
    // goes into `others` only.
    if (others != nullptr && (!ordinary || dotted)) others->push_back(entry.name);
    // Moved from, so this has to stay after the copy into `others`.
    if (ordinary) names.push_back(std::move(entry.name));
  }
  return 0;
}

}  // namespace

int FileSystem::ListOrdinaryFiles(const Directory& dir, std::vector<std::string>& names) {
  return ListFiles(dir, names, nullptr);
}
int FileSystem::ListFolderFiles(const Directory& dir, std::vector<std::string>& names,
                                std::vector<std::string>& others) {
  return ListFiles(dir, names, &others);
}
// The file must exist already, as kOpenExisting creates none.
int FileSystem::OpenForAppend(const std::string& path, Share share, File& file) {
  int rc = Open(path, Access::kReadWrite, share, Disposition::kOpenExisting, file);
  if (rc != 0) return rc;
  rc = SeekToEnd(file.handle());
  // On an error the caller gets no open file back, just as after a failed open.
  if (rc != 0) file.Close();
  return rc;
}
int FileSystem::SyncDirectoryAt(const Directory& dir) { return SyncDirectory(dir.path()); }
int FileSystem::RenameOwnAt(const Directory& dir, const std::string& from, const std::string& to) {
  return RenameAt(dir, from, to);
}
ChangeStamp FileSystem::ChangeStampOf(const Directory& dir) {
  (void)dir;
  return {};
}

// False also when either identity cannot be read, for instance for a missing file, so it does not
// prove that the two differ.
bool SameFile(const std::string& a, const std::string& b) {
  FileIdentity idA, idB;
  return IdentityOf(a, idA) == 0 && IdentityOf(b, idB) == 0 && idA == idB;
}

}  // namespace vt::platform
