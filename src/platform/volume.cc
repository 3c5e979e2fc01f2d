// Where a directory lives: on this machine's own disks or on a file server.
#include "platform/platform.h"
#include "platform/calls_in_flight.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/vfs.h>
#endif

namespace vt::platform {

#ifndef _WIN32
namespace {

constexpr unsigned long kFuse = 0x65735546;

// The statfs type of `directory`; false when it cannot be told.
bool FileSystemType(const std::string& directory, unsigned long& type) {
  const WatchedCall watched(directory);
  struct statfs info;
  if (statfs(directory.empty() ? "." : directory.c_str(), &info) != 0) return false;
  type = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL;
  return true;
}

// File-system types (statfs f_type) whose every call is a round trip to
// another machine. FUSE counts: the mounts an operator meets through it
// (sshfs, cloud and cluster clients) are remote far more often than not.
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
#endif

bool IsOnNetworkFileSystem(const std::string& directory) {
  return CurrentFileSystem().IsRemote(directory);
}

bool FileSystem::IsRemote(const std::string& directory) {
  return VolumeIsOnNetworkFileSystem(directory);
}

bool VolumeIsOnNetworkFileSystem(const std::string& directory) {
#ifdef _WIN32
  const WatchedCall watched(directory);
  // A UNC path names a share; a drive letter may be mapped to one.
  const bool unc = directory.size() >= 2 && (directory[0] == '\\' || directory[0] == '/') &&
                   (directory[1] == '\\' || directory[1] == '/');
  if (unc) return true;
  if (directory.size() >= 2 && directory[1] == ':') {
    const std::string root = directory.substr(0, 2) + "\\";
    return GetDriveTypeA(root.c_str()) == DRIVE_REMOTE;
  }
  return GetDriveTypeA(nullptr) == DRIVE_REMOTE;  // relative: the current drive
#else
  unsigned long type = 0;
  if (!FileSystemType(directory, type)) return false;
  for (unsigned long remote : kRemoteFileSystemTypes) {
    if (type == remote) return true;
  }
  return false;
#endif
}

bool LocksStayOnThisMachine(const std::string& directory) {
  return CurrentFileSystem().LocksStayLocal(directory);
}

bool FileSystem::LocksStayLocal(const std::string& directory) {
  return VolumeLocksStayOnThisMachine(directory);
}

bool VolumeLocksStayOnThisMachine(const std::string& directory) {
#ifdef _WIN32
  (void)directory;
  return false;  // the server keeps the share modes of every client's open
#else
  // A FUSE file system gets flock only as a local matter of the client
  // unless it asks for more, which none of the share clients does; NFS and
  // the kernel's SMB client send the lock to the server.
  unsigned long type = 0;
  return FileSystemType(directory, type) && type == kFuse;
#endif
}

}  // namespace vt::platform
