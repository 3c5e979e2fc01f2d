// The POSIX layer's system calls on Linux (posix_system.h). Calls that an
// older C library may lack are detected by the build (VT_HAVE_*); without
// one the call answers as a system without it would.
#include "platform/posix_system.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

extern "C" {
// Bounds of the program's text, provided by the linker.
extern const char __executable_start;
extern const char etext;
}

namespace vt::platform::posix_system {

std::string ExecutablePath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, size_t(n)) : "";
}

uint32_t CurrentThreadId() { return uint32_t(syscall(SYS_gettid)); }

ssize_t CopyInKernel(int from, int to, size_t length) {
#if VT_HAVE_COPY_FILE_RANGE
  return copy_file_range(from, nullptr, to, nullptr, length, 0);
#else
  (void)from, (void)to, (void)length;
  errno = ENOSYS;
  return -1;
#endif
}

int RenameWithoutReplacing(int dirFd, const char* from, const char* to) {
#if VT_HAVE_RENAMEAT2
  return renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE);
#else
  (void)dirFd, (void)from, (void)to;
  errno = ENOSYS;
  return -1;
#endif
}

uintptr_t FaultInstruction(const void* signalContext) {
  const ucontext_t* machine = static_cast<const ucontext_t*>(signalContext);
  if (machine == nullptr) return 0;
#if defined(__x86_64__)
  return uintptr_t(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return uintptr_t(machine->uc_mcontext.pc);
#else
  return 0;
#endif
}

namespace {

// The first executable segment of the program (the first object listed):
// where its machine code starts.
int FindCodeSegment(struct dl_phdr_info* info, size_t, void* data) {
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type == PT_LOAD && (header.p_flags & PF_X) != 0) {
      *static_cast<uintptr_t*>(data) = uintptr_t(info->dlpi_addr + header.p_vaddr);
      return 1;
    }
  }
  return 1;  // only the program itself is looked at
}

// File-system types (statfs f_type) whose every call is a round trip to
// another machine. FUSE counts: the mounts an operator meets through it
// (sshfs, cloud and cluster clients) are remote far more often than not.
constexpr unsigned long kFuse = 0x65735546;
constexpr unsigned long kRemoteFileSystemTypes[] = {
    0x6969,      // NFS
    0x517B,      // SMB (the old client)
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2/3
    kFuse,
    0x5346414F,  // AFS
    0x73757245,  // Coda
    0x564C,      // NCP
    0x01021997,  // 9P
    0x00C36400,  // Ceph
    0x47504653,  // GPFS
    0x0BD00BD0,  // Lustre
};

}  // namespace

CodeRange ProgramCodeRange() {
  CodeRange range;
  range.imageStart = reinterpret_cast<uintptr_t>(&__executable_start);
  range.start = range.imageStart;
  dl_iterate_phdr(FindCodeSegment, &range.start);
  range.end = reinterpret_cast<uintptr_t>(&etext);
  return range;
}

// The statfs type of `directory`; false when it cannot be told.
bool FileSystemType(const std::string& directory, unsigned long& type) {
  struct statfs info;
  if (statfs(directory.empty() ? "." : directory.c_str(), &info) != 0) return false;
  type = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL;
  return true;
}

bool IsRemoteFileSystem(const std::string& directory) {
  unsigned long type = 0;
  if (!FileSystemType(directory, type)) return false;
  for (unsigned long remote : kRemoteFileSystemTypes) {
    if (type == remote) return true;
  }
  return false;
}

bool IsFuseFileSystem(const std::string& directory) {
  unsigned long type = 0;
  return FileSystemType(directory, type) && type == kFuse;
}

bool IsFuseFolder(int dirFd) {
  struct statfs info;
  const int rc = dirFd == AT_FDCWD ? statfs(".", &info) : fstatfs(dirFd, &info);
  return rc == 0 && (static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL) == kFuse;
}

namespace {

// A mount point as /proc/self/mountinfo writes it: a blank, tab, newline or
// backslash in it as a backslash and three octal digits.
std::string UnescapedMountPoint(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool octal = text[i] == '\\' && i + 3 < text.size();
    if (octal && text[i + 1] >= '0' && text[i + 1] <= '3' && text[i + 2] >= '0' &&
        text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      plain += char((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// One line of /proc/self/mountinfo: "ID PARENT MAJOR:MINOR ROOT MOUNT-POINT
// OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS".
struct MountLine {
  std::string device;  // "MAJOR:MINOR"
  std::string point;   // as written: blanks and backslashes escaped
  std::string type;
};

// Calls `visit(const MountLine&)` for each of this process's mounts, in the
// system's order, until it answers true.
template <typename Visit>
void ForEachMount(const Visit& visit) {
  FILE* mounts = fopen("/proc/self/mountinfo", "re");
  if (mounts == nullptr) return;
  char* line = nullptr;
  size_t capacity = 0;
  while (getline(&line, &capacity, mounts) > 0) {
    std::vector<std::string> fields;
    for (char* word = strtok(line, " \n"); word != nullptr; word = strtok(nullptr, " \n")) {
      fields.emplace_back(word);
    }
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < 5 || dash + 1 >= fields.size()) continue;
    if (visit(MountLine{fields[2], fields[4], fields[dash + 1]})) break;
  }
  free(line);
  fclose(mounts);
}

// The mount points of this process's FUSE file systems: types "fuse",
// "fuseblk" and "fuse.SUBTYPE".
std::vector<std::string> FuseMountPoints() {
  std::vector<std::string> points;
  ForEachMount([&](const MountLine& mount) {
    const std::string& type = mount.type;
    if (type == "fuse" || type == "fuseblk" || type.rfind("fuse.", 0) == 0) {
      points.push_back(UnescapedMountPoint(mount.point));
    }
    return false;
  });
  return points;
}

// Whether the absolute, link-free `path` ("" for the root) is one of the
// mount points or lies below one.
bool WithinAny(const std::string& path, const std::vector<std::string>& points) {
  for (const std::string& point : points) {
    if (point == "/") return true;
    if (path.compare(0, point.size(), point) == 0 &&
        (path.size() == point.size() || path[point.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// Puts the parts of `path` on `pending`, the first part last (taken first).
void PushParts(const std::string& path, std::vector<std::string>& pending) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

}  // namespace

std::string MountTypeOf(const std::string& directory) {
  // The mount is the one of the directory's device: a path prefix would
  // miss bind mounts and links.
  struct stat info;
  if (stat(directory.empty() ? "." : directory.c_str(), &info) != 0) return std::string();
  const std::string device =
      std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
  std::string type;
  ForEachMount([&](const MountLine& mount) {
    if (mount.device != device) return false;
    type = mount.type;
    return true;
  });
  return type;
}

// The path is resolved as the kernel would, part by part, with the links of
// the folders on it read as it goes; a part that is a FUSE mount point or
// lies below one answers at once, unexamined.
bool IsOnFuseMountUnasked(const std::string& directory) {
  const std::vector<std::string> points = FuseMountPoints();
  if (points.empty()) return false;
  std::string resolved;  // absolute and free of links; "" is the root
  if (directory.empty() || directory[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    resolved = cwd;
    if (resolved == "/") resolved.clear();
  }
  std::vector<std::string> pending;
  PushParts(directory, pending);
  int links = 0;
  while (!pending.empty()) {
    if (WithinAny(resolved.empty() ? "/" : resolved, points)) return true;
    const std::string part = pending.back();
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      resolved.erase(std::min(resolved.rfind('/'), resolved.size()));
      continue;
    }
    const std::string next = resolved + "/" + part;
    if (WithinAny(next, points)) return true;
    struct stat info;
    if (lstat(next.c_str(), &info) != 0) return false;  // the run tells what is missing
    if (!S_ISLNK(info.st_mode)) {
      resolved = next;
      continue;
    }
    char target[PATH_MAX];
    const ssize_t length = readlink(next.c_str(), target, sizeof target);
    if (length <= 0 || size_t(length) >= sizeof target || ++links > 40) return false;
    if (target[0] == '/') resolved.clear();
    PushParts(std::string(target, size_t(length)), pending);
  }
  return WithinAny(resolved.empty() ? "/" : resolved, points);
}

bool DieWithParent(pid_t parent) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  // A parent that ended before the request would never be seen to end.
  return getppid() == parent;
}

// /proc/locks holds one line per lock ("1: FLOCK  ADVISORY  WRITE 4711
// 00:2d:123456 0 EOF"; a waiter's line has "->" after the number), the file
// named by major and minor device number in hex and the inode in decimal.
bool FlockHeldOn(uint64_t device, uint64_t inode, bool& known) {
  known = false;
  FILE* locks = fopen("/proc/locks", "re");
  if (locks == nullptr) return false;
  known = true;
  bool held = false;
  char line[512];
  while (!held && fgets(line, sizeof line, locks) != nullptr) {
    char kind[16] = "";
    unsigned major_ = 0, minor_ = 0;
    unsigned long long number = 0;
    const char* text = line;
    if (const char* colon = strchr(text, ':')) text = colon + 1;
    if (strncmp(text, " ->", 3) == 0) continue;  // waiting, not holding
    if (sscanf(text, " %15s %*s %*s %*s %x:%x:%llu", kind, &major_, &minor_, &number) != 4)
      continue;
    held = strcmp(kind, "FLOCK") == 0 && major_ == major(dev_t(device)) &&
           minor_ == minor(dev_t(device)) && number == inode;
  }
  fclose(locks);
  return held;
}

}  // namespace vt::platform::posix_system
