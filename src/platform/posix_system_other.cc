// The POSIX layer's system calls on a POSIX system other than Linux
// (posix_system.h): portable answers only, so that the program builds and
// runs there; a port replaces each with what the system offers (the thread
// number its tools show, an in-kernel copy, a rename that never replaces, the
// fault's instruction register, the bounds of the program's code, remote
// file-system types). The build compiles this file on Linux too, unlinked, so
// that it keeps compiling.
#include "platform/posix_system.h"

#include <errno.h>

#include <atomic>

namespace vt::platform::posix_system {

std::string ExecutablePath() { return ""; }

uint32_t CurrentThreadId() {
  static std::atomic<uint32_t> next{1};
  thread_local const uint32_t id = next++;
  return id;
}

ssize_t CopyInKernel(int, int, size_t) {
  errno = ENOSYS;
  return -1;
}

int RenameWithoutReplacing(int, const char*, const char*) {
  errno = ENOSYS;
  return -1;
}

uintptr_t FaultInstruction(const void*) { return 0; }

CodeRange ProgramCodeRange() { return CodeRange{}; }

bool IsRemoteFileSystem(const std::string&) { return false; }
bool IsFuseFileSystem(const std::string&) { return false; }

std::string MountTypeOf(const std::string&) { return std::string(); }

bool IsFuseFolder(int) { return false; }
bool IsOnFuseMountUnasked(const std::string&) { return false; }

bool DieWithParent(pid_t) { return false; }

bool FlockHeldOn(uint64_t, uint64_t, bool& known) {
  known = false;
  return false;
}

}  // namespace vt::platform::posix_system
