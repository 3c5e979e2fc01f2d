// Test helper for the file utilities, run as a separate process.
//
//   fs_probe hold <path> <milliseconds> <ready-file>
//     Opens <path> exclusively (as OpenReadStream does), creates <ready-file>
//     once the lock is held, keeps the lock for <milliseconds> or until a
//     file <ready-file>.stop appears, exits 0. Exits 2 when <path> cannot be
//     opened.
//   fs_probe copy <from> <to>
//     Runs CopyFileData(from, to, deny writers) with the file size signal
//     ignored and prints its result code on standard output.
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "runtime/file_utils.h"
#include "runtime/format.h"

namespace {

int Hold(const std::string& path, uint32_t ms, const std::string& ready) {
  using namespace vt::platform;
  File held;
  if (OpenFile(path, Access::kRead, Share::kExclusive, Disposition::kOpenExisting, held) != 0) {
    return 2;
  }
  File marker;
  if (OpenFile(ready, Access::kWrite, Share::kShareAll, Disposition::kCreateAlways, marker) != 0) {
    return 3;
  }
  marker.Close();
  const std::string stop = ready + ".stop";
  const uint32_t start = TickCount();
  while (TickCount() - start < ms && !PathExists(stop)) SleepMs(20);
  return 0;
}

int Copy(const std::string& from, const std::string& to) {
  vt::platform::IgnoreFileSizeSignal();
  int code = vt::CopyFileData(from, to, true);
  vt::platform::ConsoleWrite(vt::IntText(code) + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hold" && argc == 5) return Hold(argv[2], uint32_t(std::atol(argv[3])), argv[4]);
  if (mode == "copy" && argc == 4) return Copy(argv[2], argv[3]);
  vt::platform::ConsoleWrite("usage: fs_probe hold <path> <ms> <ready> | copy <from> <to>\n");
  return 1;
}
