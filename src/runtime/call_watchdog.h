// The watchdog of a run on a share that stops answering: a call into a dead
// share can block in the kernel for minutes, on the run's thread or on a
// read-ahead worker, and nothing in the run would notice.
//
// A thread of its own looks every kCallWatchPollMs at the file-system call in
// flight the longest (platform::LongestCallInFlight). When one has been in
// flight for more than the limit (the 20 seconds a file may stay unavailable
// before the run gives up on it), the file was not available for that long:
// the run ends as OpenReadStream ends it, with "Erro 4453 ao abrir o arquivo
// PATH." in the run log, a warning naming the file on standard error, and
// exit code 4453 through the module shutdown. Every other thread's
// file-system calls are held from then on (platform::HoldOtherThreadsCalls),
// so the run goes no further. The shutdown (report, run log) may meet the
// dead share too: when the process still lives `graceMs` later, it ends at
// once with the same code. A call stuck while the run is already on its way
// out ends the process at once with the code it was leaving with (1 for a
// clean exit, as for an output that could not be written).
//
// A run therefore ends within limit + kCallWatchPollMs + graceMs of the start
// of a call that never comes back (about 26 seconds), plus the supervisor's
// grace (platform::kSupervisorGraceMs) where a thread the call holds in the
// kernel keeps the run's own process from ending (FUSE).
#pragma once

#include <cstdint>

namespace vt {

inline constexpr uint32_t kCallWatchPollMs = 250;
inline constexpr uint32_t kCallWatchGraceMs = 5000;

// Starts the watch, once per process (later calls do nothing).
void StartCallWatchdog(double limitSeconds, uint32_t graceMs = kCallWatchGraceMs);

}  // namespace vt
