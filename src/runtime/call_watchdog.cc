/*
 * Polls the longest file-system call in flight from a detached thread and ends the process once it
 * exceeds the limit. The usual way out is the module shutdown, with a second thread timing it. A
 * stop met while the run is already leaving skips both.
 */
#include "runtime/call_watchdog.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "runtime/file_utils.h"
#include "runtime/format.h"
#include "runtime/lifecycle.h"
#include "runtime/run_log.h"
#include "runtime/warning.h"

namespace vt {

namespace {

[[noreturn]] void EndAfter(uint32_t graceMs, int code) {
  std::this_thread::sleep_for(std::chrono::milliseconds(graceMs));
  platform::FaultExit(code);
}

[[noreturn]] void StopTheRun(const platform::CallInFlight& call, double limitSeconds,
                             uint32_t graceMs) {
  // Comes first, so that no other thread moves the run on while the messages are written.
  platform::HoldOtherThreadsCalls();
  // Cut to whole seconds: a limit of 2.5 is shown as 2.
  const std::string seconds = IntText(int64_t(limitSeconds));
  if (ExitUnderWay()) {
    const int code = ExitCodeOnTheWayOut() != 0 ? ExitCodeOnTheWayOut() : kExitErrorsFound;
    Warn(call.path + ": no answer from the file system for " + seconds +
         " seconds while the run ended; stopped at once (exit code " + IntText(code) + ")");
    platform::FaultExit(code);
  }
  // The shutdown below may block on the dead share itself.
  std::thread(EndAfter, graceMs, kExitFileUnavailable).detach();
  const std::string reason =
      call.path + ": no answer from the file system for " + seconds + " seconds";
  Warn(reason + ", run stopped (exit code " + IntText(kExitFileUnavailable) + ")");
  LogLine("Erro " + IntText(kExitFileUnavailable) + " ao abrir o arquivo " + call.path + ".");
  ExitProcessWith(kExitFileUnavailable, reason);
}

void Watch(double limitSeconds, uint32_t graceMs) {
  // A limit of 20 gives 20000; a call at exactly that age is left until the next poll.
  const uint32_t limitMs = uint32_t(limitSeconds * 1000);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kCallWatchPollMs));
    platform::CallInFlight call;
    if (platform::LongestCallInFlight(call) && call.elapsedMs > limitMs) {
      StopTheRun(call, limitSeconds, graceMs);
    }
  }
}

}  // namespace

void StartCallWatchdog(double limitSeconds, uint32_t graceMs) {
  // The exchange sets the flag and reads its old value in one step, so of two threads calling at
  // once just one starts the watch.
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  std::thread(Watch, limitSeconds, graceMs).detach();
}

}  // namespace vt
