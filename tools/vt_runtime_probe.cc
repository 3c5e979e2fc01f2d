// Test helper for the runtime's start-up, shutdown, fatal stops and run log.
//
//   vt_runtime_probe lockhold <path> <milliseconds> <ready file>
//     Holds <path> open exclusively (as a second instance writing the run log
//     would), creates <ready file> once it does, and lets go after the time.
//   vt_runtime_probe <scenario> [argument] [-LI]
//     Starts the runtime modules as the program does, reports "probe
//     <scenario>" and then: end (exit 0), exit <code>, fatal <text>
//     (RunError250), unhandled <message> (an EInOutError nothing handles),
//     foreign <message> (a std::out_of_range nothing handles), callall (a
//     callback that asks for another pass every time), fault <kind> (a
//     processor fault: segv, overflow (a stack overflow), bus, ill, fpe).
#include <csignal>
#include <stdexcept>
#include <string>

#include "bgl/countries.h"
#include "platform/platform.h"
#include "runtime/failure.h"
#include "runtime/format.h"
#include "runtime/lifecycle.h"
#include "runtime/run_log.h"
#include "time/dates.h"
#include "time/moment.h"

namespace {

using namespace vt;

int HoldLock(const std::string& path, const std::string& milliseconds,
             const std::string& readyFile) {
  int32_t wait = 0;
  if (!TextToInt(milliseconds, wait) || wait < 0) return 2;
  platform::File held;
  if (platform::OpenFile(path, platform::Access::kReadWrite, platform::Share::kExclusive,
                         platform::Disposition::kOpenAlways, held) != 0) {
    return 3;
  }
  platform::File ready;
  if (platform::OpenFile(readyFile, platform::Access::kWrite, platform::Share::kShareAll,
                         platform::Disposition::kCreateAlways, ready) != 0) {
    return 4;
  }
  ready.Close();
  platform::SleepMs(uint32_t(wait));
  return 0;
}

// As the program's time module start-up: the runtime start-up happens here.
void MomentoModuleStart() {
  TraceLine("Momento");
  MomentoStart();
  MyInic("Momento");
}

[[noreturn]] void RaiseInOut() { throw EInOutError(platform::ParamStr(2)); }
[[noreturn]] void RaiseForeign() { throw std::out_of_range(platform::ParamStr(2)); }

// A failure leaving this function ends the process through the handler of
// last resort, as one that nothing handles.
void Unhandled(void (*raise)()) noexcept { raise(); }

void AskAgain() { CallBackCallAll(CallBackList(), "probe"); }

// Real processor faults, raised by the hardware wherever it can. The
// sanitizers would report the null access and the division themselves, so
// they stay out of these functions.
#if defined(__GNUC__)
#define VT_FAULTING __attribute__((noinline, no_sanitize("undefined", "address")))
#else
#define VT_FAULTING
#endif

VT_FAULTING void WriteThrough(volatile int* pointer) { *pointer = 1; }

VT_FAULTING int Recurse(int depth) {
  if (depth < 0) return 0;  // never: the depth only grows, until the stack ends
  volatile char frame[1024];
  frame[0] = char(depth);
  return Recurse(depth + 1) + frame[0];
}

VT_FAULTING int Divide(int dividend, int divisor) {
  // Both operands unknown to the compiler and the quotient kept: a real
  // division (a constant dividend of 1 becomes a comparison, and an unused
  // quotient no division at all).
  volatile int of = dividend;
  volatile int by = divisor;
  volatile int quotient = of / by;
  return quotient;
}

void RaiseFault(const std::string& kind) {
  volatile int* none = nullptr;
  if (kind == "segv") WriteThrough(none);
  if (kind == "overflow") Recurse(0);
  if (kind == "ill") __builtin_trap();
  if (kind == "fpe") Divide(1, 0);
  // Where the hardware does not fault (a bus error needs a mapped file cut
  // short; some processors divide by zero quietly) the signal is raised.
  if (kind == "segv" || kind == "overflow") std::raise(SIGSEGV);
  if (kind == "ill") std::raise(SIGILL);
  if (kind == "fpe") std::raise(SIGFPE);
#ifdef SIGBUS
  if (kind == "bus") std::raise(SIGBUS);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetCommandLine(argc, argv);
  const std::string scenario = platform::ParamStr(1);
  if (scenario == "lockhold") {
    return HoldLock(platform::ParamStr(2), platform::ParamStr(3), platform::ParamStr(4));
  }

  StartModules({
      {"StkDump", &StkDumpStart, &StkDumpStop},
      {"Datas", &DatasStart, &DatasStop},
      {"Momento", &MomentoModuleStart, nullptr},
      {"Basic2", &Basic2Start, &Basic2Stop},
      {"Basic", &BasicStart, &BasicStop},
      {"Paises", &PaisesStart, nullptr},
  });
  ReportLine("probe " + scenario);
  if (scenario == "exit") {
    int32_t code = 0;
    TextToInt(platform::ParamStr(2), code);
    ExitProcessWith(code);
  }
  if (scenario == "fatal") RunError250(platform::ParamStr(2));
  if (scenario == "unhandled") Unhandled(&RaiseInOut);
  if (scenario == "foreign") Unhandled(&RaiseForeign);
  if (scenario == "fault") RaiseFault(platform::ParamStr(2));
  if (scenario == "callall") {
    CallBackAdd(CallBackList(), &AskAgain, "probe");
    CallBackCallAll(CallBackList(), "probe");
  }
  ExitProcessWith(0);
}
