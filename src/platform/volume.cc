// Where a directory lives: on this machine's own disks or on a file server.
#include "platform/calls_in_flight.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/posix_system.h"
#endif

namespace vt::platform {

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
    // A drive letter is ASCII: anything else names no drive.
    const wchar_t root[] = {wchar_t(static_cast<unsigned char>(directory[0])), L':', L'\\', 0};
    return GetDriveTypeW(root) == DRIVE_REMOTE;
  }
  return GetDriveTypeW(nullptr) == DRIVE_REMOTE;  // relative: the current drive
#else
  const WatchedCall watched(directory);
  return posix_system::IsRemoteFileSystem(directory);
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
  const WatchedCall watched(directory);
  return posix_system::IsFuseFileSystem(directory);
#endif
}

int SuitedRequestsInFlight(const std::string& directory) {
  return CurrentFileSystem().SuitedInFlight(directory);
}

int FileSystem::SuitedInFlight(const std::string& directory) {
  return VolumeSuitedRequestsInFlight(directory);
}

// rclone's mount serves as many requests at once as it has connections to
// the server open and keeps only a few of them; each request beyond them
// opens one more, and rclone sets new connections up one after another
// (about 100 ms apart over an SMB link 1 ms away, longer further away), so
// a burst of requests beyond them waits for seconds and the run with them.
// Any change of count costs so: a climb opens connections, and one back
// down lets them go, to be opened again at the next climb. Measured on an
// SMB share 0, 1 and 5 ms away: 8 was the best count or as good as the best
// at each; 32 opened 94 connections in an audit of 1,000 files and took 3
// to 7 times as long; 16 went slower than 8 5 ms away; and a count found as
// the run went (between 8 and 16, or 8 and 4 after a slow first moment
// while the first connections were opened) took up to 2.3 times as long.
inline constexpr int kRcloneRequestsInFlight = 8;

int VolumeSuitedRequestsInFlight(const std::string& directory) {
#ifdef _WIN32
  (void)directory;
  return 0;
#else
  const WatchedCall watched(directory);
  if (!posix_system::IsFuseFileSystem(directory)) return 0;  // no stat and no list of mounts
  return posix_system::MountTypeOf(directory) == "fuse.rclone" ? kRcloneRequestsInFlight : 0;
#endif
}

bool FileSystem::StuckCallsMayHoldTheExit(const std::string& directory) {
  return VolumeStuckCallsMayHoldTheExit(directory);
}

bool VolumeStuckCallsMayHoldTheExit(const std::string& directory) {
#ifdef _WIN32
  (void)directory;
  return false;  // no FUSE; and a run there is never supervised
#else
  // Not watched: it asks nothing of the file system that may be dead.
  return posix_system::IsOnFuseMountUnasked(directory);
#endif
}

}  // namespace vt::platform
