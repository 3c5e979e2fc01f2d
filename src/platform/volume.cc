// Where a directory lives: on this machine's own disks or on a file server.
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/posix_system.h"
#endif

namespace vt::platform {

bool IsOnNetworkFileSystem(const std::string& directory) {
#ifdef _WIN32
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
  return posix_system::IsRemoteFileSystem(directory);
#endif
}

}  // namespace vt::platform
