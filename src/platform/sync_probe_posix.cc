// sync_probe: a library the POSIX end-to-end tests preload into vantreck
// (LD_PRELOAD) to see the system calls that make files durable. It notes
// every fsync and fdatasync and every rename (rename, renameat, renameat2,
// linkat) with absolute paths, one line each, in the file VT_PROBE_LOG:
//
//   fsync /abs/path/of/the/descriptor
//   rename /abs/from /abs/to
//
// and passes each call on. With VT_PROBE_CROSS_DEVICE=TEXT set, a rename
// whose target holds TEXT and whose source is not a hidden name (".x.tmp")
// fails with EXDEV, as a rename across file systems does: the program then
// takes its copy path, whose own final rename of the hidden copy goes through.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

std::string FdPath(int fd) {
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, size_t(n)) : "?";
}

std::string AtPath(int dirFd, const char* path) {
  if (path[0] == '/') return path;
  char cwd[PATH_MAX];
  const std::string dir = dirFd == AT_FDCWD ? (getcwd(cwd, sizeof cwd) ? cwd : "?") : FdPath(dirFd);
  return dir + "/" + path;
}

void Note(const std::string& line) {
  const char* log = getenv("VT_PROBE_LOG");
  if (log == nullptr) return;
  const int saved = errno;
  const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) < 0) {
    }
    close(fd);
  }
  errno = saved;
}

// True when the rename must fail as if it crossed file systems.
bool CrossDevice(const std::string& from, const std::string& to) {
  const char* part = getenv("VT_PROBE_CROSS_DEVICE");
  if (part == nullptr || to.find(part) == std::string::npos) return false;
  const size_t slash = from.rfind('/');
  return from[slash == std::string::npos ? 0 : slash + 1] != '.';
}

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int RenameNoted(const std::string& from, const std::string& to) {
  if (CrossDevice(from, to)) {
    Note("rename-refused " + from + " " + to);
    errno = EXDEV;
    return -1;
  }
  Note("rename " + from + " " + to);
  return 0;
}

}  // namespace

extern "C" {

int fsync(int fd) {
  Note("fsync " + FdPath(fd));
  return Real<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  Note("fsync " + FdPath(fd));
  return Real<int (*)(int)>("fdatasync")(fd);
}

int rename(const char* from, const char* to) {
  if (RenameNoted(AtPath(AT_FDCWD, from), AtPath(AT_FDCWD, to)) != 0) return -1;
  return Real<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  if (RenameNoted(AtPath(fromDir, from), AtPath(toDir, to)) != 0) return -1;
  return Real<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  if (RenameNoted(AtPath(fromDir, from), AtPath(toDir, to)) != 0) return -1;
  return Real<int (*)(int, const char*, int, const char*, unsigned int)>(
      "renameat2")(fromDir, from, toDir, to, flags);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  if (RenameNoted(AtPath(fromDir, from), AtPath(toDir, to)) != 0) return -1;
  return Real<int (*)(int, const char*, int, const char*, int)>("linkat")(fromDir, from, toDir, to,
                                                                          flags);
}

}  // extern "C"
