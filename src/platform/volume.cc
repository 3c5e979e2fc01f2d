// Where a directory lives: on this machine's own disks or on a file server.
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/vfs.h>
#endif

namespace vt::platform {

#ifndef _WIN32
namespace {

// File-system types (statfs f_type) whose every call is a round trip to
// another machine. FUSE counts: the mounts an operator meets through it
// (sshfs, cloud and cluster clients) are remote far more often than not.
constexpr unsigned long kRemoteFileSystemTypes[] = {
    0x6969,      // NFS
    0x517B,      // SMB (the old client)
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2/3
    0x65735546,  // FUSE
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
#ifdef _WIN32
  // A UNC path names a share; a drive letter may be mapped to one.
  const bool unc = directory.size() >= 2 && (directory[0] == '\\' || directory[0] == '/') &&
                   (directory[1] == '\\' || directory[1] == '/');
  if (unc) return true;
  if (directory.size() >= 2 && directory[1] == ':') {
    // A drive letter is ASCII: anything else names no drive.
    const wchar_t root[] = {wchar_t(static_cast<unsigned char>(directory[0])), L':', L'\\', 0};
    return GetDriveTypeW(root) == DRIVE_REMOTE;
  }
  return GetDriveTypeW(nullptr) == DRIVE_REMOTE;  // relative: the current drive
#else
  struct statfs info;
  if (statfs(directory.empty() ? "." : directory.c_str(), &info) != 0) return false;
  const unsigned long type = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL;
  for (unsigned long remote : kRemoteFileSystemTypes) {
    if (type == remote) return true;
  }
  return false;
#endif
}

}  // namespace vt::platform
