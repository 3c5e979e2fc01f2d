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
    // A drive letter is ASCII: anything else names no drive.
    const wchar_t root[] = {wchar_t(static_cast<unsigned char>(directory[0])), L':', L'\\', 0};
    return GetDriveTypeW(root) == DRIVE_REMOTE;
  }
  return GetDriveTypeW(nullptr) == DRIVE_REMOTE;  // relative: the current drive
#else
  return posix_system::IsRemoteFileSystem(directory);
#endif
}

}  // namespace vt::platform
