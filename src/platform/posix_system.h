// What the POSIX platform layer (platform_posix.cc) asks of the system under
// it beyond POSIX itself: the calls that only some systems have. One file per
// system answers them: posix_system_linux.cc on Linux, posix_system_other.cc
// (portable answers, nothing system-specific) on any other POSIX system. A
// port to a new POSIX system starts from the latter and implements what that
// system offers. Used only inside src/platform.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace vt::platform::posix_system {

// The running program's own file; empty when the system cannot say (the
// caller falls back on parameter 0).
std::string ExecutablePath();

// The system's number for the calling thread, as the system's tools show it;
// where there is none, a number unique among the process's live threads.
uint32_t CurrentThreadId();

// Copies up to `length` bytes from `from` to `to` (both at their current
// offsets) inside the kernel: the bytes copied, 0 at the source's end, or -1
// with errno set. errno ENOSYS when the system has no such copy (the caller
// then copies through its own buffer).
ssize_t CopyInKernel(int from, int to, size_t length);

// Renames `from` to `to` in the directory `dirFd` without replacing an
// existing `to`: 0, or -1 with errno set (EEXIST when `to` exists). errno
// EINVAL or ENOSYS when the system or the file system has no such rename
// (the caller then links and unlinks).
int RenameWithoutReplacing(int dirFd, const char* from, const char* to);

// The instruction address of a processor fault from its signal context
// (the third argument of an SA_SIGINFO handler); 0 when unknown (the caller
// then names the faulting data address).
uintptr_t FaultInstruction(const void* signalContext);

// Where the program's machine code lies in memory.
CodeRange ProgramCodeRange();

// Whether the directory lies on a file system whose every call is a round
// trip to another machine (false when that cannot be told).
bool IsRemoteFileSystem(const std::string& directory);
// Whether the directory lies on a FUSE file system (false when that cannot
// be told or the system has none).
bool IsFuseFileSystem(const std::string& directory);
// The type of the mount `directory` lies on, as the system's list of
// mounts names it ("ext4", "nfs4", "fuse.sshfs"); empty when that cannot be
// told or the system keeps no such list.
std::string MountTypeOf(const std::string& directory);
// Whether the folder open as `dirFd` (AT_FDCWD: the current one) lies on a
// FUSE file system (false when that cannot be told or the system has none).
bool IsFuseFolder(int dirFd);
// Whether the directory lies on a FUSE file system, told from the system's
// list of mounts and the links of the folders on its path outside FUSE
// mounts, never by a call into a FUSE file system (false when that cannot be
// told or the system has none).
bool IsOnFuseMountUnasked(const std::string& directory);
// Makes the system kill the calling process (SIGKILL) when its parent ends;
// false when the system cannot, or when `parent` is no longer its parent
// (it ended before the request was made).
bool DieWithParent(pid_t parent);
// Whether a process of this machine holds a flock() lock on the file of
// device `device` and inode `inode`, as the kernel lists its locks; `known`
// is false where that cannot be told (the caller then takes the lock to see).
bool FlockHeldOn(uint64_t device, uint64_t inode, bool& known);

}  // namespace vt::platform::posix_system
