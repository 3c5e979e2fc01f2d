// POSIX implementation of the platform interface.
//
// Sharing (Share) is emulated with a non-blocking flock() on the open file:
// kExclusive takes LOCK_EX; kDenyWriters takes LOCK_SH when reading only and
// LOCK_EX with write access (so that two writers exclude each other as on
// Windows); kShareAll takes no lock, so such an open passes any hold, and a
// held file answers EWOULDBLOCK (kErrSharingViolation). Hidden entries are
// those whose name starts with "."; a listing reports no read-only or archive
// attribute.
#include "platform/platform.h"

#include <dirent.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/calls_in_flight.h"
#include "platform/command_line.h"
#include "platform/posix_system.h"
#include "platform/shell.h"

namespace vt::platform {

const int kErrFileNotFound = ENOENT;
const int kErrAccessDenied = EACCES;
const int kErrSharingViolation = EWOULDBLOCK;
const int kErrAlreadyExists = EEXIST;
// Beyond errno's range, so it never stands for an OS error.
const int kErrNotRegularFile = 0x10000;
const int kErrNotADirectory = ENOTDIR;
const int kErrNotSupported = EOPNOTSUPP;
const int kErrDiskFull = ENOSPC;
const int kErrIoError = EIO;
const int kErrNameNotConvertible = EINVAL;  // a zero byte inside a path
const int kErrStale = ESTALE;
const char kSeparator = '/';
const std::string_view kSwitchPrefixes = "-";
#if defined(__linux__)
#define VT_OS_NAME "Linux"
#elif defined(__APPLE__)
#define VT_OS_NAME "macOS"
#else
#define VT_OS_NAME "POSIX"
#endif
#if defined(__x86_64__)
#define VT_CPU_NAME " x86_64"
#elif defined(__aarch64__)
#define VT_CPU_NAME " aarch64"
#else
#define VT_CPU_NAME ""
#endif
const std::string_view kPlatformName = VT_OS_NAME VT_CPU_NAME;

namespace {

int LastError() { return errno != 0 ? errno : EIO; }

// The error of a failed rename or removal: EBUSY, with which SMB clients
// through FUSE (smbnetfs) refuse to change a file another client holds open,
// is that client's share mode, as a held file is on Windows.
int ChangeError() { return errno == EBUSY ? kErrSharingViolation : LastError(); }

// Makes a rename or removal (`change` answers 0 or -1 with errno), again
// for up to a second while it is refused with EBUSY: smbnetfs refuses for a
// moment to change a file this run closed a moment before, as it closes
// files at the server after answering the close.
template <typename Change>
int ChangeRetryingBusy(Change change) {
  for (int attempt = 0;; ++attempt) {
    if (change() == 0) return 0;
    if (errno != EBUSY || attempt == 20) return ChangeError();
    usleep(50000);
  }
}

// strerror_r comes in two kinds: the XSI one answers 0 and fills the buffer,
// the GNU one answers the text (which may not be the buffer).
[[maybe_unused]] const char* StrerrorText(int rc, const char* buffer) {
  return rc == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* StrerrorText(const char* text, const char*) { return text; }

}  // namespace

std::string ErrorText(int code) {
  if (code == kErrNotRegularFile) return "not a regular file";
  char buffer[256] = "";
  return StrerrorText(strerror_r(code, buffer, sizeof buffer), buffer);
}

// ---- Process -------------------------------------------------------------

std::string ProgramPath() {
  std::string path = posix_system::ExecutablePath();
  return path.empty() ? ParamStr(0) : path;
}

// Every log line carries both ids; they cannot change while the process and
// the thread live, so each is asked for once. A forked child asks again.
// Process-wide by nature: facts of the process and the thread, cached.
namespace {
uint32_t g_processId = 0;
thread_local uint32_t t_threadId = 0;
void ForgetIdsInChild() {
  g_processId = 0;
  t_threadId = 0;
}
}  // namespace

uint32_t ProcessId() {
  if (g_processId == 0) {
    static const int registered = pthread_atfork(nullptr, nullptr, ForgetIdsInChild);
    (void)registered;
    g_processId = uint32_t(getpid());
  }
  return g_processId;
}

uint32_t ThreadId() {
  if (t_threadId == 0) {
    ProcessId();  // registers the fork handler
    t_threadId = posix_system::CurrentThreadId();
  }
  return t_threadId;
}

std::string HostName() {
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return "";
  return buffer;
}

bool ProcessMayBeRunning(uint32_t processId) {
  if (processId == 0 || processId > uint32_t(INT32_MAX)) return true;
  return kill(pid_t(processId), 0) == 0 || errno != ESRCH;
}

std::string GetEnv(const std::string& name) {
  const char* value = getenv(name.c_str());
  return value != nullptr ? value : "";
}

// ---- Supervision ----------------------------------------------------------

namespace {

// Process-wide by nature: the signal handlers and every way out reach them.
// In a supervised child: the pipe on which it tells the supervisor its exit
// code. In the supervisor: the child, the pipe on which the handler wakes
// the supervisor's loop, and the first signal passed on.
int g_toSupervisor = -1;
pid_t g_supervised = 0;
int g_wakeSupervisor = -1;
volatile sig_atomic_t g_passedOn = 0;

constexpr int kPassedOnSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Ends the process, telling a supervisor first how. Async-signal-safe.
[[noreturn]] void LeaveProcess(int code) {
  if (g_toSupervisor >= 0) {
    const int32_t decided = code;
    if (write(g_toSupervisor, &decided, sizeof decided) != ssize_t(sizeof decided)) {
      // the supervisor then ends as this process ends
    }
    // A thread stuck in a call may keep this process for minutes: its
    // standard streams must not keep a caller that reads them until their
    // end waiting (everything is written by now).
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
  }
  _exit(code);
}

void OnSupervisorSignal(int signal) {
  const int saved = errno;
  if (signal != SIGCHLD) {
    kill(g_supervised, signal);
    if (g_passedOn == 0) g_passedOn = signal;
  }
  const char wake = 0;
  if (write(g_wakeSupervisor, &wake, 1) != 1) {
    // the pipe is full: the loop is woken already
  }
  errno = saved;
}

// Dies of `signal` as the child did (no core of the supervisor's own).
[[noreturn]] void DieOf(int signal) {
  const struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  kill(getpid(), signal);
  _exit(128 + signal);  // a signal whose default is not to end
}

[[noreturn]] void EndAs(int status) {
  if (WIFSIGNALED(status)) DieOf(WTERMSIG(status));
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// The supervisor's life: waits for the child's end, its word on how it
// ends, or a signal to pass on, and ends as the header says.
[[noreturn]] void Supervise(pid_t child, int fromChild, const int wake[2]) {
  g_supervised = child;
  g_wakeSupervisor = wake[1];
  struct sigaction action = {};
  action.sa_handler = &OnSupervisorSignal;
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&action.sa_mask);
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGCHLD);
  sigaction(SIGCHLD, &action, nullptr);
  for (int signal : kPassedOnSignals) {
    // A signal the run was started to ignore (SIGINT and SIGQUIT in a
    // shell's background job) stays ignored: the child ignores it too.
    struct sigaction current = {};
    sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
    sigaddset(&handled, signal);
  }
  sigprocmask(SIG_UNBLOCK, &handled, nullptr);

  int decided = -1;
  uint32_t decidedAt = 0;
  int passedOn = 0;
  uint32_t passedOnAt = 0;
  bool childTalks = true;
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) EndAs(status);
    if (ended < 0 && errno != EINTR) {
      // Reaped already (SIGCHLD ignored when the child ended, before the
      // handler was in place): its word is all there is.
      int32_t code = 1;
      if (decided < 0 && childTalks &&
          read(fromChild, &code, sizeof code) == ssize_t(sizeof code)) {
        decided = code;
      }
      _exit(decided >= 0 ? decided : 1);
    }
    const uint32_t now = TickCount();
    if (passedOn == 0 && g_passedOn != 0) {
      passedOn = g_passedOn;
      passedOnAt = now;
    }
    int timeout = -1;
    if (decided >= 0) {
      const uint32_t waited = now - decidedAt;
      if (waited >= kSupervisorGraceMs) _exit(decided);
      timeout = int(kSupervisorGraceMs - waited);
    }
    if (passedOn != 0) {
      const uint32_t waited = now - passedOnAt;
      if (waited >= kSupervisorGraceMs) DieOf(passedOn);
      const int left = int(kSupervisorGraceMs - waited);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    struct pollfd events[2] = {{wake[0], POLLIN, 0}, {childTalks ? fromChild : -1, POLLIN, 0}};
    if (poll(events, 2, timeout) <= 0) continue;
    char drained[64];
    while (read(wake[0], drained, sizeof drained) > 0) {
    }
    if (childTalks && events[1].revents != 0) {
      int32_t code = 0;
      const ssize_t n = read(fromChild, &code, sizeof code);
      if (n == ssize_t(sizeof code) && decided < 0) {
        decided = code;
        decidedAt = TickCount();
      } else if (n == 0 || (n < 0 && errno != EINTR)) {
        childTalks = false;  // the child's end is near: waitpid tells it
      }
    }
  }
}

}  // namespace

void SuperviseWhereStuckCallsHoldTheExit(const std::vector<std::string>& directories) {
  bool needed = false;
  for (const std::string& directory : directories) {
    needed = needed || CurrentFileSystem().StuckCallsMayHoldTheExit(directory);
  }
  if (!needed || g_toSupervisor >= 0) return;
  int fromChild[2];
  int wake[2];
  if (pipe2(fromChild, O_CLOEXEC) != 0) return;
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(fromChild[0]);
    close(fromChild[1]);
    return;
  }
  // Held from before the fork until the supervisor's handlers are in place,
  // so that no signal meant for the run is lost or ends the supervisor alone.
  sigset_t held;
  sigset_t previous;
  sigemptyset(&held);
  sigaddset(&held, SIGCHLD);
  for (int signal : kPassedOnSignals) sigaddset(&held, signal);
  sigprocmask(SIG_BLOCK, &held, &previous);
  fflush(stdout);
  fflush(stderr);
  const pid_t supervisor = getpid();
  const pid_t child = fork();
  if (child < 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    for (int fd : {fromChild[0], fromChild[1], wake[0], wake[1]}) close(fd);
    return;  // unsupervised, as on any other file system
  }
  if (child == 0) {
    close(fromChild[0]);
    close(wake[0]);
    close(wake[1]);
    // Where the system cannot bind the child to the supervisor, it still
    // runs, supervised; a supervisor already gone is never waited for.
    if (!posix_system::DieWithParent(supervisor) && getppid() != supervisor) _exit(1);
    g_toSupervisor = fromChild[1];
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return;
  }
  close(fromChild[1]);
  Supervise(child, fromChild[0], wake);
}

void ExitProcess(int code) {
  fflush(stdout);
  fflush(stderr);
  LeaveProcess(code);
}

// A write beyond the limit then fails with EFBIG, one to a closed pipe with
// EPIPE.
void IgnoreFileSizeSignal() { signal(SIGXFSZ, SIG_IGN); }
void IgnoreBrokenPipeSignal() { signal(SIGPIPE, SIG_IGN); }

int RunShell(const std::string& command) {
  fflush(stdout);
  int status = system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// ---- Clock ---------------------------------------------------------------

LocalTime UnixToLocal(int64_t unixSeconds) {
  time_t t = time_t(unixSeconds);
  struct tm fields;
  localtime_r(&t, &fields);
  LocalTime local;
  local.year = fields.tm_year + 1900;
  local.month = fields.tm_mon + 1;
  local.day = fields.tm_mday;
  local.hour = fields.tm_hour;
  local.minute = fields.tm_min;
  local.second = fields.tm_sec;
  local.weekday = fields.tm_wday;
  local.utcOffsetSeconds = int(fields.tm_gmtoff);
  return local;
}

int64_t LocalToUnix(const LocalTime& local) {
  struct tm fields = {};
  fields.tm_year = local.year - 1900;
  fields.tm_mon = local.month - 1;
  fields.tm_mday = local.day;
  fields.tm_hour = local.hour;
  fields.tm_min = local.minute;
  fields.tm_sec = local.second;
  fields.tm_isdst = -1;
  return int64_t(mktime(&fields));
}

LocalTime Now() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // The fields of a second are worked out once: a run asks many times a
  // second (every run-log line is stamped), and the conversion to local
  // time is most of the cost.
  thread_local int64_t lastSecond = INT64_MIN;
  thread_local LocalTime lastLocal;
  if (int64_t(now.tv_sec) != lastSecond) {
    lastLocal = UnixToLocal(int64_t(now.tv_sec));
    lastSecond = int64_t(now.tv_sec);
  }
  LocalTime local = lastLocal;
  local.millisecond = int(now.tv_nsec / 1000000);
  return local;
}

namespace {
uint32_t MillisecondsOf(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  uint64_t ms = uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
  return uint32_t(ms);
}
}  // namespace

uint32_t TickCount() { return MillisecondsOf(CLOCK_MONOTONIC); }

// Linux's coarse clock is the monotonic clock as of the last timer
// interrupt, read without the time-stamp counter; elsewhere the fine one.
uint32_t CoarseTickCount() {
#ifdef CLOCK_MONOTONIC_COARSE
  return MillisecondsOf(CLOCK_MONOTONIC_COARSE);
#else
  return TickCount();
#endif
}

void SleepMs(uint32_t milliseconds) {
  struct timespec span;
  span.tv_sec = time_t(milliseconds / 1000);
  span.tv_nsec = long(milliseconds % 1000) * 1000000L;
  while (nanosleep(&span, &span) == -1 && errno == EINTR) {
  }
}

// ---- Console -------------------------------------------------------------

namespace {

bool WriteAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

}  // namespace

// Names are bytes here, and the console and the log get them as they are.
std::string ToOutputEncoding(std::string_view text) { return std::string(text); }

bool ConsoleWrite(std::string_view text) { return WriteAll(STDOUT_FILENO, text); }
bool ConsoleWriteInOutputEncoding(std::string_view text) { return ConsoleWrite(text); }
bool ErrorWrite(std::string_view text) { return WriteAll(STDERR_FILENO, text); }

// ---- Files ---------------------------------------------------------------

namespace {

int Fd(NativeHandle handle) { return int(handle); }

// Calls `readSome(destination, count, alreadyRead)` until `size` bytes are
// read, the file ends, or an error other than an interruption occurs.
template <typename ReadSome>
int ReadFully(void* out, size_t size, size_t& read, ReadSome readSome) {
  read = 0;
  while (read < size) {
    ssize_t n = readSome(static_cast<char*>(out) + read, size - read, read);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) break;
    read += size_t(n);
  }
  return 0;
}

// Where the home platform refuses to delete or rename a file that another
// process holds open, POSIX does not look at locks. Taking the file's lock
// first gives the same answer: a lock held elsewhere is a sharing violation.
// The check's own descriptor is closed before the change is made, as some
// network file systems refuse to delete a file that is open (smbnetfs:
// EBUSY) or keep it under a hidden name until it is closed (sshfs). What
// remains is the moment between that close and the change, one call long,
// in which another process may open the file: the change then goes ahead as
// POSIX allows, and the holder keeps what it opened. A file that cannot be
// opened to check (no read permission, a missing file) is left to the
// operation. Answers 0, kErrSharingViolation, or kErrAccessDenied for a
// read-only file when `refuseReadOnly`.
// The check's descriptor stays in `locked` (-1 when none) while it holds the
// lock, for a change made later (HoldForChangeAt).
//
// On a FUSE mount the check opens nothing: the kernel hands a close on to
// the file system only after close() has returned, so a file changed just
// after the check's close still counts as open there (smbnetfs refuses its
// removal with EBUSY, sshfs keeps it as .fuse_hidden*, sometimes for good).
// The lock is looked up in the kernel's list of locks instead (flock on
// such a mount is this machine's alone), and the permission by the name;
// nothing is held for a later change.
// Whether the file system of device `device` (a file's st_dev), reached by
// `dirFd` and `path`, is FUSE: asked once per device and process (a statfs
// is a round trip there too).
bool OnFuse(int dirFd, const char* path, dev_t device) {
  static std::mutex lock;
  static std::map<dev_t, bool> known;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (const auto found = known.find(device); found != known.end()) return found->second;
  }
  const std::string text(path);
  const size_t slash = text.find_last_of('/');
  bool fuse = false;
  if (slash == std::string::npos) {
    fuse = posix_system::IsFuseFolder(dirFd);
  } else {
    const int folder =
        openat(dirFd, text.substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    fuse = posix_system::IsFuseFolder(folder);
    close(folder);
  }
  std::lock_guard<std::mutex> hold(lock);
  known[device] = fuse;
  return fuse;
}

int CheckWithoutOpening(int dirFd, const char* path, bool refuseReadOnly, bool& checked) {
  checked = false;
  struct stat info;
  if (fstatat(dirFd, path, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
      !OnFuse(dirFd, path, info.st_dev)) {
    return 0;
  }
  bool known = false;
  const bool held = posix_system::FlockHeldOn(uint64_t(info.st_dev), uint64_t(info.st_ino), known);
  if (!known) return 0;
  checked = true;
  if (held) return kErrSharingViolation;
  return refuseReadOnly && (info.st_mode & 0222) == 0 ? kErrAccessDenied : 0;
}

int CheckKeepingLock(int dirFd, const char* path, bool refuseReadOnly, int& locked) {
  locked = -1;
  bool checked = false;
  const int answer = CheckWithoutOpening(dirFd, path, refuseReadOnly, checked);
  if (checked) return answer;
  const int fd = openat(dirFd, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  int rc = 0;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) rc = kErrSharingViolation;
  struct stat info;
  // No write permission bit: POSIX's read-only file.
  if (rc == 0 && refuseReadOnly && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      (info.st_mode & 0222) == 0) {
    rc = kErrAccessDenied;
  }
  if (rc == 0) {
    locked = fd;
  } else {
    close(fd);
  }
  return rc;
}

int CheckBeforeChange(int dirFd, const char* path, bool refuseReadOnly) {
  int locked = -1;
  const int rc = CheckKeepingLock(dirFd, path, refuseReadOnly, locked);
  if (locked >= 0) close(locked);
  return rc;
}

// The folder part of `path` ("." for a bare name), as the key of what a
// folder's file system offers.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What the file system of each folder lacks of the ways to give a file a
// new name (CreateNewWay bits), once a rename or a probe found out.
// Process-wide by nature: facts of the mounted file systems, cached.
class CreateNewWays {
 public:
  // The lacking bits, and whether anything is known of the folder yet.
  uint32_t Lacking(const std::string& folder, bool& known) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = lacking_.find(folder);
    known = found != lacking_.end();
    return known ? found->second : 0u;
  }
  void Note(const std::string& folder, uint32_t lacking) {
    std::lock_guard<std::mutex> hold(lock_);
    lacking_[folder] |= lacking;
  }
  void Forget() {
    std::lock_guard<std::mutex> hold(lock_);
    lacking_.clear();
  }

 private:
  std::mutex lock_;
  std::map<std::string, uint32_t> lacking_;
};

// The errors with which a file system without the way refuses it: Linux's
// own for a missing RENAME_NOREPLACE, and for link() those of SMB clients
// through FUSE (rclone: EIO, smbnetfs: EPERM).
bool LacksNoReplaceRename(int code) {
  return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == ENOTSUP;
}
bool LacksSecondName(int code) {
  return code == EPERM || code == EIO || code == ENOSYS || code == EOPNOTSUPP || code == ENOTSUP;
}

// The descriptor and the path that name `name` of `dir` for the *at calls:
// the directory's own descriptor when it has one, else the joined path.
struct AtPath {
  AtPath(const Directory& dir, const std::string& name)
      : fd(dir.handle() != kInvalidHandle ? int(dir.handle()) : AT_FDCWD),
        joined(dir.handle() != kInvalidHandle ? std::string() : dir.PathOf(name)),
        path(dir.handle() != kInvalidHandle ? name.c_str() : joined.c_str()) {}
  int fd;
  std::string joined;
  const char* path;
};

// The attributes DirReader gives the entry `item` of the listing `dir`: a
// link is what it names, and a name with a leading dot is hidden.
uint32_t EntryAttributes(DIR* dir, const struct dirent* item) {
  bool regular = false, directory = false;
  const unsigned char type = item->d_type;
  if (type == DT_REG) {
    regular = true;
  } else if (type == DT_DIR) {
    directory = true;
  } else if (type == DT_LNK || type == DT_UNKNOWN) {
    struct stat info;
    if (fstatat(dirfd(dir), item->d_name, &info, 0) == 0) {
      regular = S_ISREG(info.st_mode);
      directory = S_ISDIR(info.st_mode);
    }
  }
  uint32_t attributes = 0;
  if (directory) {
    attributes |= kAttrDirectory;
  } else if (!regular) {
    attributes |= kAttrSystem;
  }
  if (item->d_name[0] == '.') attributes |= kAttrHidden;
  return attributes;
}

// A listing of the held directory `handle` from its top, on a copy of the
// handle that the listing owns and closes (the copy shares the read
// position with the original, so it is rewound); null and `rc` on failure.
DIR* ListingOfHandle(int handle, int& rc) {
  rc = 0;
  const int fd = fcntl(handle, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    rc = LastError();
    return nullptr;
  }
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    rc = LastError();
    close(fd);
    return nullptr;
  }
  rewinddir(listing);
  return listing;
}

class PosixFileSystem : public FileSystem {
 private:
  CreateNewWays ways_;
  std::atomic<uint32_t> withheld_{0};
  std::mutex imitationLock_;
  RenameImitation imitation_;  // tests only: see ImitateRenames

 public:
  int Open(const std::string& path, Access access, Share share, Disposition disposition,
           File& file) override {
    return OpenRelative(AT_FDCWD, path.c_str(), access, share, disposition, file);
  }

  int OpenAt(const Directory& dir, const std::string& name, Access access, Share share,
             Disposition disposition, File& file) override {
    const AtPath at(dir, name);
    return OpenRelative(at.fd, at.path, access, share, disposition, file);
  }

  // Every write goes to the end of the file: no seek to it.
  int OpenForAppend(const std::string& path, Share share, File& file) override {
    return OpenRelative(AT_FDCWD, path.c_str(), Access::kReadWrite, share,
                        Disposition::kOpenExisting, file, O_APPEND);
  }

  // `extraFlags`: further flags of open(2) (O_APPEND).
  int OpenRelative(int dirFd, const char* path, Access access, Share share, Disposition disposition,
                   File& file, int extraFlags = 0) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int flags = O_CLOEXEC | O_NONBLOCK | extraFlags;
    switch (access) {
      case Access::kRead: flags |= O_RDONLY; break;
      case Access::kWrite: flags |= O_WRONLY; break;
      case Access::kReadWrite: flags |= O_RDWR; break;
    }
    switch (disposition) {
      case Disposition::kOpenExisting: break;
      case Disposition::kOpenAlways: flags |= O_CREAT; break;
      case Disposition::kCreateAlways: flags |= O_CREAT; break;  // truncated after locking
      case Disposition::kCreateNew: flags |= O_CREAT | O_EXCL | O_NOFOLLOW; break;
      case Disposition::kTruncateOwn: flags |= O_CREAT | O_NOFOLLOW; break;  // checked below
    }
    int fd = openat(dirFd, path, flags, 0666);
    if (fd < 0) {
      if (errno == ELOOP && disposition == Disposition::kTruncateOwn) return kErrAccessDenied;
      return errno == ENXIO ? kErrNotRegularFile : LastError();
    }
    struct stat info;  // not zero-filled: every open comes here
    if (disposition == Disposition::kCreateNew) {
      // O_CREAT | O_EXCL made it here and then: an empty ordinary file.
      info.st_mode = S_IFREG;
      info.st_size = 0;
    } else if (fstat(fd, &info) != 0) {
      int rc = LastError();
      close(fd);
      return rc;
    }
    if (!S_ISREG(info.st_mode)) {
      close(fd);
      return S_ISDIR(info.st_mode) ? EISDIR : kErrNotRegularFile;
    }
    // Another user's file, or one a second name links to (a hard link planted
    // to a file elsewhere), is not ours to empty.
    if (disposition == Disposition::kTruncateOwn &&
        (info.st_uid != geteuid() || info.st_nlink != 1)) {
      close(fd);
      return kErrAccessDenied;
    }
    if (share != Share::kShareAll) {
      // Two writers that deny writers must exclude each other; a shared lock
      // would let both in.
      const bool exclusive = share == Share::kExclusive || access != Access::kRead;
      int op = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
      if (flock(fd, op) != 0) {
        int rc = errno == EWOULDBLOCK ? kErrSharingViolation : LastError();
        close(fd);
        return rc;
      }
    }
    // Truncate only once the lock is ours, so that a file another process holds
    // is never emptied under it.
    const bool truncate =
        disposition == Disposition::kCreateAlways || disposition == Disposition::kTruncateOwn;
    if (truncate && ftruncate(fd, 0) != 0) {
      int rc = LastError();
      close(fd);
      return rc;
    }
    file = File(NativeHandle(fd), truncate ? 0 : int64_t(info.st_size));
    return 0;
  }

  int Close(NativeHandle handle) override { return close(Fd(handle)) == 0 ? 0 : LastError(); }

  int Read(NativeHandle handle, void* out, size_t size, size_t& read) override {
    return ReadFully(out, size, read, [handle](char* to, size_t count, size_t) {
      return ::read(Fd(handle), to, count);
    });
  }

  int ReadAt(NativeHandle handle, int64_t offset, void* out, size_t size, size_t& read) override {
    return ReadFully(out, size, read, [handle, offset](char* to, size_t count, size_t done) {
      return pread(Fd(handle), to, count, off_t(offset) + off_t(done));
    });
  }

  int Write(NativeHandle handle, const void* data, size_t size, size_t& written) override {
    written = 0;
    while (written < size) {
      ssize_t n = ::write(Fd(handle), static_cast<const char*>(data) + written, size - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        // A short write followed by a refusal is reported as the short count.
        return written > 0 && (errno == ENOSPC || errno == EFBIG) ? 0 : LastError();
      }
      if (n == 0) break;
      written += size_t(n);
    }
    return 0;
  }

  int Seek(NativeHandle handle, int64_t position) override {
    return lseek(Fd(handle), off_t(position), SEEK_SET) == off_t(-1) ? LastError() : 0;
  }

  int SeekToEnd(NativeHandle handle) override {
    return lseek(Fd(handle), 0, SEEK_END) == off_t(-1) ? LastError() : 0;
  }

  int Size(NativeHandle handle, int64_t& size) override {
    struct stat info;
    if (fstat(Fd(handle), &info) != 0) {
      size = 0;
      return LastError();
    }
    size = int64_t(info.st_size);
    return 0;
  }

  int Truncate(NativeHandle handle, int64_t size) override {
    return ftruncate(Fd(handle), off_t(size)) == 0 ? 0 : LastError();
  }

  int Sync(NativeHandle handle) override { return fsync(Fd(handle)) == 0 ? 0 : LastError(); }

  int GetLastWriteTime(NativeHandle handle, int64_t& unixSeconds) override {
    struct stat info;
    if (fstat(Fd(handle), &info) != 0) return LastError();
    unixSeconds = int64_t(info.st_mtim.tv_sec);
    return 0;
  }

  int SetLastWriteTime(NativeHandle handle, int64_t unixSeconds) override {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // last access stays
    times[1].tv_sec = time_t(unixSeconds);
    times[1].tv_nsec = 0;
    return futimens(Fd(handle), times) == 0 ? 0 : LastError();
  }

  int CopyFrom(NativeHandle target, NativeHandle source, int64_t length, int64_t& copied) override {
    copied = 0;
    while (copied < length) {
      size_t chunk =
          size_t(length - copied < (int64_t(1) << 30) ? length - copied : (int64_t(1) << 30));
      ssize_t n = posix_system::CopyInKernel(Fd(source), Fd(target), chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (copied == 0 &&
            (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
          return kErrNotSupported;
        }
        return LastError();
      }
      if (n == 0) break;  // the source ended early
      copied += n;
    }
    return 0;
  }

  int Remove(const std::string& path) override { return RemoveRelative(AT_FDCWD, path.c_str()); }

  int RemoveAt(const Directory& dir, const std::string& name) override {
    const AtPath at(dir, name);
    return RemoveRelative(at.fd, at.path);
  }

  int HoldForChangeAt(const Directory& dir, const std::string& name, bool refuseReadOnly,
                      NativeHandle& held) override {
    const AtPath at(dir, name);
    int locked = -1;
    const int rc = CheckKeepingLock(at.fd, at.path, refuseReadOnly, locked);
    held = locked >= 0 ? NativeHandle(locked) : kInvalidHandle;
    return rc;
  }

  void ReleaseHold(NativeHandle held) override {
    if (held != kInvalidHandle) close(Fd(held));
  }

  // The held lock is given up first: some network file systems refuse to
  // delete an open file (see CheckBeforeChange). A change without a hold
  // checks for itself.
  int RemoveHeldAt(const Directory& dir, const std::string& name, NativeHandle held) override {
    const AtPath at(dir, name);
    if (held == kInvalidHandle) return RemoveRelative(at.fd, at.path);
    ReleaseHold(held);
    return RemoveRelative(at.fd, at.path, false);
  }

  int RenameHeldAt(const Directory& dir, const std::string& from, const std::string& to,
                   NativeHandle held) override {
    if (held == kInvalidHandle) return RenameAt(dir, from, to);
    ReleaseHold(held);
    if (dir.handle() == kInvalidHandle) {
      const std::string fromPath = dir.PathOf(from), toPath = dir.PathOf(to);
      return RenameRelative(AT_FDCWD, FolderOf(toPath), fromPath, toPath, false);
    }
    return RenameRelative(int(dir.handle()), FolderOf(dir.PathOf(to)), from, to, false);
  }

  // `check`: the share-mode check first (false: the caller made it ahead).
  int RemoveRelative(int dirFd, const char* path, bool check = true) {
    const int refused = check ? CheckBeforeChange(dirFd, path, true) : 0;
    if (refused != 0) return refused;
    return ChangeRetryingBusy([&] { return unlinkat(dirFd, path, 0); });
  }

  int Rename(const std::string& from, const std::string& to) override {
    return RenameRelative(AT_FDCWD, FolderOf(to), from, to);
  }

  int RenameReplacing(const std::string& from, const std::string& to) override {
    const int held = CheckBeforeChange(AT_FDCWD, from.c_str(), false);
    if (held != 0) return held;
    struct stat st;
    if (lstat(to.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      if (S_ISDIR(st.st_mode)) return EISDIR;
      if (!S_ISREG(st.st_mode)) return kErrNotRegularFile;
    }
    // The old file is checked as the one that gives way.
    const int refused = CheckBeforeChange(AT_FDCWD, to.c_str(), true);
    if (refused != 0) return refused;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : ChangeError();
  }

  int RenameAt(const Directory& dir, const std::string& from, const std::string& to) override {
    if (dir.handle() == kInvalidHandle) return Rename(dir.PathOf(from), dir.PathOf(to));
    return RenameRelative(int(dir.handle()), FolderOf(dir.PathOf(to)), from, to);
  }

  void Withhold(uint32_t createNewWays) override {
    withheld_.store(createNewWays);
    ways_.Forget();
  }

  void ImitateRenames(const RenameImitation& imitation) override {
    std::lock_guard<std::mutex> hold(imitationLock_);
    imitation_ = imitation;
  }

  bool ReservesNewNames(const Directory& dir, bool mayTry) override {
    const int dirFd = dir.handle() != kInvalidHandle ? int(dir.handle()) : AT_FDCWD;
    const std::string folder = FolderOf(dir.PathOf("x"));
    bool known = false;
    uint32_t lacking = ways_.Lacking(folder, known);
    if (!known && !mayTry) return false;
    if (!known)
      lacking = Probe(dirFd, dir.handle() != kInvalidHandle ? "" : dir.PathOf(""), folder);
    return (lacking & (kNoReplaceRename | kSecondName)) == (kNoReplaceRename | kSecondName);
  }

  // A rename that refuses an existing `to`, by the strongest way the
  // folder's file system offers: one rename with RENAME_NOREPLACE; else a
  // hard link under the new name and the old one removed; else a plain
  // rename onto the name once it is seen free. A way that fails as a lacking one does is noted
  // for the folder and not tried there again.
  int RenameRelative(int dirFd, const std::string& folder, const std::string& from,
                     const std::string& to, bool check = true) {
    if (from == to) {
      struct stat st;
      return fstatat(dirFd, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? kErrAlreadyExists
                                                                         : kErrFileNotFound;
    }
    const int held = check ? CheckBeforeChange(dirFd, from.c_str(), false) : 0;
    if (held != 0) return held;
    bool known = false;
    const uint32_t lacking = ways_.Lacking(folder, known);
    const uint32_t withheld = withheld_.load();
    if ((lacking & kNoReplaceRename) == 0) {
      const int rc = (withheld & kNoReplaceRename) != 0 ? EINVAL
                     : posix_system::RenameWithoutReplacing(dirFd, from.c_str(), to.c_str()) == 0
                         ? 0
                         : ChangeError();
      if (!LacksNoReplaceRename(rc)) return rc;
      ways_.Note(folder, kNoReplaceRename);
    }
    if ((lacking & kSecondName) == 0) {
      const int rc = (withheld & kSecondName) != 0 ? EPERM : LinkRelative(dirFd, from, to);
      if (rc == 0) {
        if (unlinkat(dirFd, from.c_str(), 0) == 0) return 0;
        const int unlinked = ChangeError();
        unlinkat(dirFd, to.c_str(), 0);
        return unlinked;
      }
      if (!LacksSecondName(rc)) return rc;
      // sshfs refuses a link onto a taken name (another client's move a
      // moment before) as it refuses a link it cannot make: the taken name
      // is the answer, and the way stays. Taken for lacking, it would send
      // this run's later moves through a staging name while the other
      // client still links, and a rename onto a second name of the same
      // file does nothing.
      struct stat taken;
      if (fstatat(dirFd, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) return kErrAlreadyExists;
      ways_.Note(folder, kSecondName);
    }
    return RenameOverReservation(dirFd, from.c_str(), to.c_str());
  }

  // The last way, where neither of the others works (SMB shares through
  // FUSE). An exclusive creation of a file is not exclusive between clients
  // there (smbnetfs creates over a file another client made a moment before,
  // emptying it), and a rename onto a taken name removes it first and
  // renames then (a rename whose source vanished in between leaves nothing
  // under the name). A folder's creation is exclusive at the server: the
  // name is taken for the rename by creating the folder ".NAME.lock" beside
  // it, and with it held, the rename is made only when nothing stands under
  // the name (an empty file there older than kStaleReservationSeconds is a
  // reservation of an older version's killed run, taken over). Another
  // run's lock is waited for by no one: the rename is refused
  // (kErrAlreadyExists) unless the lock is as old, left by a run that died.
  // After the rename the name must hold a file of `from`'s size, else the
  // rename is refused, so that a caller that copied keeps its source.
  //
  // Through a second mount (rclone) the lock folder keeps no one out (its
  // creation succeeds where the mount's folder cache does not show the other
  // client's), and the look finds the name free while another client has
  // just moved the same file there; a rename whose source that client has
  // moved away then removes the other's file under the name and fails. So a
  // file that is not this run's own (IsOwnName) is first renamed to its
  // StagingName, which no other run uses: of two clients moving one file
  // only one can take it there, and the other's failed rename removes at most
  // its own staging name, which holds nothing. The rename onto the name is
  // then made from the staging name, which only this run uses; when it
  // fails, the file goes back under its name. A run killed in between leaves
  // the file under the staging name, where a later run's listing of the
  // folder finds it and puts it back.
  int RenameOverReservation(int dirFd, const char* from, const char* to) {
    struct stat source;
    if (fstatat(dirFd, from, &source, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
    const std::string target(to);
    const size_t slash = target.find_last_of('/');
    const std::string targetName = target.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string lock = target.substr(0, slash + 1) + "." + targetName + ".lock";
    if (mkdirat(dirFd, lock.c_str(), 0700) != 0) {
      if (errno != EEXIST) return LastError();
      struct stat held;
      if (fstatat(dirFd, lock.c_str(), &held, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(held.st_mode) ||
          int64_t(time(nullptr)) - int64_t(held.st_mtime) < kStaleReservationSeconds ||
          unlinkat(dirFd, lock.c_str(), AT_REMOVEDIR) != 0 ||
          mkdirat(dirFd, lock.c_str(), 0700) != 0) {
        return kErrAlreadyExists;
      }
    }
    int rc = 0;
    struct stat existing;
    if (fstatat(dirFd, to, &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        !IsEmptyFile(dirFd, to, kStaleReservationSeconds)) {
      rc = kErrAlreadyExists;
    } else {
      const std::string origin(from);
      const size_t fromSlash = origin.find_last_of('/');
      const bool staged = !IsOwnName(origin);
      const std::string staging =
          staged ? origin.substr(0, fromSlash + 1) + StagingName(targetName) : origin;
      if (staged) rc = PlainRename(dirFd, from, staging.c_str());
      if (rc == 0) {
        rc = PlainRename(dirFd, staging.c_str(), to);
        // A rename onto another name of the same file (a client that moves
        // by a hard link made it a moment before, and will take it back
        // when it finds the source gone) does nothing and answers success:
        // the file is not moved, and goes back under its name.
        struct stat left;
        if (rc == 0 && staged && fstatat(dirFd, staging.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0) {
          rc = kErrAlreadyExists;
        }
        if (rc != 0 && staged) PlainRename(dirFd, staging.c_str(), from);
      }
      struct stat now;
      if (rc == 0 && (fstatat(dirFd, to, &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(now.st_mode) ||
                      now.st_size != source.st_size)) {
        rc = kErrAlreadyExists;
      }
    }
    // smbnetfs refuses for a moment to remove a folder another client just
    // looked at (EBUSY): a lock left would refuse this name for an hour.
    for (int attempt = 0;
         attempt < 20 && unlinkat(dirFd, lock.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT;
         ++attempt) {
      usleep(50000);
    }
    return rc;
  }

  // One linkat() of the second-name way, with the test's imitation of
  // sshfs when set.
  int LinkRelative(int dirFd, const std::string& from, const std::string& to) {
    bool takenIsPermission = false;
    {
      std::lock_guard<std::mutex> hold(imitationLock_);
      takenIsPermission = imitation_.linkOntoTakenNameIsPermission;
    }
    if (linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) == 0) return 0;
    return takenIsPermission && errno == EEXIST ? EPERM : LastError();
  }

  // One rename(), as the last way makes it (a file held for a moment is
  // waited for), with the test's imitation of another client when set.
  int PlainRename(int dirFd, const char* from, const char* to) {
    RenameImitation imitation;
    {
      std::lock_guard<std::mutex> hold(imitationLock_);
      imitation = imitation_;
    }
    if (imitation.beforeRename) imitation.beforeRename(from, to);
    return ChangeRetryingBusy([&] {
      if (imitation.removesTargetFirst) unlinkat(dirFd, to, 0);
      return renameat(dirFd, from, dirFd, to);
    });
  }

  // An empty regular file, last written at least `olderThan` seconds ago.
  static bool IsEmptyFile(int dirFd, const char* path, int64_t olderThan) {
    struct stat st;
    return fstatat(dirFd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_size == 0 && int64_t(time(nullptr)) - int64_t(st.st_mtime) >= olderThan;
  }

  // Tries the two stronger ways on a file of its own in the folder (reached
  // through `dirFd`, or by `prefix` joined when it has none) and notes what
  // is lacking; answers the lacking bits. Leaves nothing behind it can
  // remove.
  uint32_t Probe(int dirFd, const std::string& prefix, const std::string& folder) {
    const std::string base = prefix + ".vantreck-probe-" + std::to_string(getpid());
    const std::string first = base + ".a.tmp", second = base + ".b.tmp";
    const int fd = openat(dirFd, first.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return 0;  // nothing can be told: the renames will find out
    close(fd);
    const uint32_t withheld = withheld_.load();
    uint32_t lacking = 0;
    const int renamed =
        (withheld & kNoReplaceRename) != 0 ? EINVAL
        : posix_system::RenameWithoutReplacing(dirFd, first.c_str(), second.c_str()) == 0
            ? 0
            : LastError();
    if (LacksNoReplaceRename(renamed)) lacking |= kNoReplaceRename;
    const std::string& now = renamed == 0 ? second : first;
    const std::string& other = renamed == 0 ? first : second;
    const int linked = (withheld & kSecondName) != 0                              ? EPERM
                       : linkat(dirFd, now.c_str(), dirFd, other.c_str(), 0) == 0 ? 0
                                                                                  : LastError();
    if (LacksSecondName(linked)) lacking |= kSecondName;
    if (linked == 0) unlinkat(dirFd, other.c_str(), 0);
    unlinkat(dirFd, now.c_str(), 0);
    ways_.Note(folder, lacking);
    return lacking;
  }

  int OpenDirectory(const std::string& path, NativeHandle& handle) override {
    handle = kInvalidHandle;
    int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return LastError();
    handle = NativeHandle(fd);
    return 0;
  }

  int CloseDirectory(NativeHandle handle) override {
    return close(Fd(handle)) == 0 ? 0 : LastError();
  }

  int StatAt(const Directory& dir, const std::string& name, PathInfo& info) override {
    const AtPath at(dir, name);
    return StatRelative(at.fd, at.path, info);
  }

  ChangeStamp ChangeStampOf(const Directory& dir) override {
    struct stat st;
    if (dir.handle() == kInvalidHandle || fstat(int(dir.handle()), &st) != 0) return {};
    constexpr int64_t kNano = 1000000000;
    return {true, int64_t(st.st_mtim.tv_sec) * kNano + st.st_mtim.tv_nsec,
            int64_t(st.st_ctim.tv_sec) * kNano + st.st_ctim.tv_nsec, int64_t(st.st_size)};
  }

  int MakeDirectory(const std::string& path) override {
    return mkdir(path.c_str(), 0777) == 0 ? 0 : LastError();
  }

  // The listing DirReader would give, read in one loop: the call is watched
  // once as a whole (platform::ListFolderFiles), not once per entry.
  int ListFolderFiles(const Directory& dir, std::vector<std::string>& names,
                      std::vector<std::string>& others) override {
    if (dir.handle() == kInvalidHandle) return FileSystem::ListFolderFiles(dir, names, others);
    names.clear();
    others.clear();
    int rc = 0;
    DIR* listing = ListingOfHandle(int(dir.handle()), rc);
    if (listing == nullptr) return rc;
    constexpr uint32_t kNotOrdinary = kAttrHidden | kAttrSystem | kAttrDirectory;
    while (const struct dirent* item = readdir(listing)) {
      const char* name = item->d_name;
      if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
      const uint32_t attributes = EntryAttributes(listing, item);
      if ((attributes & kNotOrdinary) == 0) {
        names.emplace_back(name);
      } else {
        others.emplace_back(name);
      }
    }
    closedir(listing);
    return 0;
  }

  int SyncDirectoryAt(const Directory& dir) override {
    if (dir.handle() == kInvalidHandle) return SyncDirectory(dir.path());
    return fsync(int(dir.handle())) == 0 ? 0 : LastError();
  }

  // The file is this process's own, just made and closed: no check.
  int RenameOwnAt(const Directory& dir, const std::string& from, const std::string& to) override {
    if (dir.handle() == kInvalidHandle) {
      const std::string fromPath = dir.PathOf(from), toPath = dir.PathOf(to);
      return RenameRelative(AT_FDCWD, FolderOf(toPath), fromPath, toPath, false);
    }
    return RenameRelative(int(dir.handle()), FolderOf(dir.PathOf(to)), from, to, false);
  }

  int SyncDirectory(const std::string& path) override {
    int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return LastError();
    int rc = fsync(fd) == 0 ? 0 : LastError();
    close(fd);
    return rc;
  }

  int Stat(const std::string& path, PathInfo& info) override {
    return StatRelative(AT_FDCWD, path.c_str(), info);
  }

  int StatRelative(int dirFd, const char* path, PathInfo& info) {
    struct stat st;
    info = PathInfo();
    if (fstatat(dirFd, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
    info.regular = S_ISREG(st.st_mode);
    info.directory = S_ISDIR(st.st_mode);
    info.readOnly = info.regular && (st.st_mode & 0222) == 0;
    info.size = int64_t(st.st_size);
    info.lastWriteTime = int64_t(st.st_mtim.tv_sec);
    return 0;
  }
};

struct DirState {
  DIR* dir = nullptr;
  std::string path;  // for FileSystem::ListingStep
  int error = 0;     // what ended the listing early
};

}  // namespace

// Every text without a zero byte is a name (std::string paths reach the OS
// as C strings, so a zero would cut it).
bool IsConvertibleName(const std::string& path) { return path.find('\0') == std::string::npos; }

FileSystem& NativeFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

int IdentityOf(const std::string& path, FileIdentity& identity) {
  const WatchedCall watched(path);
  struct stat st;
  if (stat(path.empty() ? "." : path.c_str(), &st) != 0) return LastError();
  identity.volume = uint64_t(st.st_dev);
  identity.index = uint64_t(st.st_ino);
  return 0;
}

DirReader::~DirReader() { Close(); }

int DirReader::Open(const std::string& directory) {
  Close();
  const WatchedCall watched(directory);
  if (const int refused = CurrentFileSystem().ListingStep(directory)) return refused;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return LastError();
  state_ = new DirState{dir, directory};
  return 0;
}

int DirReader::Open(const Directory& directory) {
  if (directory.handle() == kInvalidHandle) return Open(directory.path());
  Close();
  const WatchedCall watched(directory.path());
  if (const int refused = CurrentFileSystem().ListingStep(directory.path())) return refused;
  int rc = 0;
  DIR* dir = ListingOfHandle(int(directory.handle()), rc);
  if (dir == nullptr) return rc;
  state_ = new DirState{dir, directory.path()};
  return 0;
}

bool DirReader::Next(DirEntry& entry) { return Next(entry.name, entry.attributes); }

bool DirReader::Next(std::string& entryName, uint32_t& attributes) {
  if (state_ == nullptr) return false;
  DirState* state = static_cast<DirState*>(state_);
  if (state->error != 0) return false;
  const WatchedCall watched(state->path);
  state->error = CurrentFileSystem().ListingStep(state->path);
  if (state->error != 0) return false;
  DIR* dir = state->dir;
  for (;;) {
    errno = 0;
    struct dirent* item = readdir(dir);
    if (item == nullptr) {
      state->error = errno;  // 0 at the end of the listing
      return false;
    }
    const char* name = item->d_name;
    const bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
    if (dots) continue;  // "." and ".."
    // Listed names mostly have one length: copied over the last one then.
    const size_t length = strlen(name);
    if (entryName.size() == length) {
      memcpy(entryName.data(), name, length);
    } else {
      entryName.assign(name, length);
    }
    attributes = EntryAttributes(dir, item);
    return true;
  }
}

int DirReader::Error() const {
  return state_ == nullptr ? 0 : static_cast<const DirState*>(state_)->error;
}

void DirReader::Close() {
  if (state_ == nullptr) return;
  DirState* state = static_cast<DirState*>(state_);
  closedir(state->dir);
  delete state;
  state_ = nullptr;
}

// ---- Processor faults ----------------------------------------------------

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Process-wide by nature: a signal handler reaches only what is global.
FaultHandler g_faultHandler = nullptr;
// Local time minus UTC when the handler was installed: localtime_r is not
// async-signal-safe, so the handler cannot ask for the zone itself.
long g_faultUtcOffset = 0;

// Large enough for the handler's formatting and the calls it makes, whatever
// the platform's own minimum.
constexpr size_t kFaultStackSize = 64 * 1024;
alignas(16) char g_faultStack[kFaultStackSize];

void OnFault(int signal, siginfo_t* info, void* context) {
  FaultInfo fault;
  switch (signal) {
    case SIGSEGV:
      fault.name = "SIGSEGV";
      fault.description = "segmentation fault";
      break;
    case SIGBUS:
      fault.name = "SIGBUS";
      fault.description = "bus error";
      break;
    case SIGILL:
      fault.name = "SIGILL";
      fault.description = "illegal instruction";
      break;
    default:
      fault.name = "SIGFPE";
      fault.description = "arithmetic fault";
      break;
  }
  fault.data = info != nullptr ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  fault.instruction = posix_system::FaultInstruction(context);
  if (fault.instruction == 0) fault.instruction = fault.data;
  FaultHandler handler = g_faultHandler;
  if (handler != nullptr) handler(fault);
  LeaveProcess(128 + signal);  // a handler that returns: never back to the fault
}

}  // namespace

void InstallFaultHandler(FaultHandler handler) {
  g_faultHandler = handler;
  if (handler == nullptr) {
    for (int signal : kFaultSignals) ::signal(signal, SIG_DFL);
    return;
  }
  time_t now = time(nullptr);
  struct tm fields;
  if (localtime_r(&now, &fields) != nullptr) g_faultUtcOffset = fields.tm_gmtoff;
  stack_t stack = {};
  stack.ss_sp = g_faultStack;
  stack.ss_size = sizeof g_faultStack;
  sigaltstack(&stack, nullptr);
  struct sigaction action = {};
  action.sa_sigaction = &OnFault;
  // SA_RESETHAND: a fault inside the handler ends the process the default way.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : kFaultSignals) sigaction(signal, &action, nullptr);
}

void FaultConsoleWrite(const char* text, size_t size) {
  WriteAll(STDOUT_FILENO, std::string_view(text, size));
}

void FaultAppend(const char* path, const char* text, size_t size) {
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return;
  struct stat info;
  // Another writer holds the lock only for one line: wait up to a second.
  bool locked = false;
  for (int attempt = 0; attempt < 40 && !locked; ++attempt) {
    locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked) {
      struct timespec pause = {0, 25 * 1000000L};
      nanosleep(&pause, nullptr);
    }
  }
  if (locked && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      lseek(fd, 0, SEEK_END) != off_t(-1)) {
    if (!WriteAll(fd, std::string_view(text, size))) {
      if (ftruncate(fd, info.st_size) != 0) {
        // nothing more can be done from here
      }
    }
  }
  close(fd);
}

LocalTime FaultLocalTime() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t seconds = int64_t(now.tv_sec) + g_faultUtcOffset;
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t rest = seconds - days * 86400;
  LocalTime local;
  local.hour = int(rest / 3600);
  local.minute = int(rest % 3600 / 60);
  local.second = int(rest % 60);
  local.millisecond = int(now.tv_nsec / 1000000);
  local.weekday = int((days % 7 + 11) % 7);  // 1970-01-01 was a Thursday
  // Civil date from a day count (days since 1970-01-01), in 400-year eras.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  local.day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  local.month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  local.year = int(yearOfEra + era * 400 + (local.month <= 2 ? 1 : 0));
  return local;
}

void FaultExit(int code) { LeaveProcess(code); }

// ---- Failure capture -----------------------------------------------------

std::vector<uintptr_t> CaptureCallChain(int max) {
  std::vector<void*> frames(size_t(max > 0 ? max : 0));
  int n = max > 0 ? backtrace(frames.data(), max) : 0;
  std::vector<uintptr_t> chain;
  chain.reserve(size_t(n));
  for (int i = 0; i < n; ++i) chain.push_back(reinterpret_cast<uintptr_t>(frames[size_t(i)]));
  return chain;
}

CodeRange ProgramCode() { return posix_system::ProgramCodeRange(); }

}  // namespace vt::platform
