#include "runtime/lifecycle.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/command_line.h"
#include "platform/platform.h"
#include "runtime/failure.h"
#include "runtime/format.h"
#include "runtime/read_ahead.h"
#include "runtime/run_log.h"

namespace vt {

namespace {

constexpr int kMaxCallAllPasses = 10;

// Modules whose start step has begun, in start-up order. A module counts as
// started when its start step begins, so that a fatal stop inside that step
// still runs the module's stop step. This and the state below are
// process-wide by nature: every way out of the process (a fatal stop, the
// handler of last resort) runs the shutdown from wherever it happens, and the
// stop steps take no arguments.
std::vector<ModuleSteps>& StartedModules() {
  static std::vector<ModuleSteps> started;
  return started;
}

bool runtimeStarted = false;
bool runtimeReady = false;
std::terminate_handler previousFailureHandler = nullptr;

std::unique_ptr<TCallBackList> callBackList;

ExitHook exitHook = nullptr;

bool AlreadyStarted(const ModuleSteps& module) {
  const std::string_view name = module.name != nullptr ? module.name : "";
  if (name.empty()) return false;
  for (const ModuleSteps& started : StartedModules()) {
    if (name == (started.name != nullptr ? started.name : "")) return true;
  }
  return false;
}

void MyExit() {
  TraceLine("*Basic2.MyExit");
  callBackList.reset();
  TraceLine("*Basic2.MyExit end");
}

// This system has no legacy exit-procedure slot, so there is nothing to take
// over or run; only the markers remain.
void RodaTodasAsExitProcs() {
  TraceLine("*Basic2.RodaTodasAsExitProcs");
  TraceLine("*Basic2.RodaTodasAsExitProcs end");
}

}  // namespace

// ---- Module start-up and shutdown -----------------------------------------------

void StartModules(const std::vector<ModuleSteps>& modules) {
  for (const ModuleSteps& module : modules) {
    if (AlreadyStarted(module)) continue;
    StartedModules().push_back(module);
    if (module.start != nullptr) module.start();
  }
}

void StopModules() {
  // Each module leaves the list before its stop step runs: a fatal stop inside
  // a stop step re-enters here and goes on with the modules still left, and no
  // stop step runs twice.
  std::vector<ModuleSteps>& started = StartedModules();
  while (!started.empty()) {
    const ModuleSteps module = started.back();
    started.pop_back();
    if (module.stop != nullptr) module.stop();
  }
}

void SetExitHookForTesting(ExitHook hook) { exitHook = hook; }

namespace {
// Process-wide by nature, as the module list: read by the shutdown.
TUnfinished* unfinished = nullptr;
}  // namespace

void SetUnfinished(TUnfinished* work) { unfinished = work; }

void TakeBackUnfinished() {
  if (unfinished != nullptr) unfinished->TakeBack();
}

namespace {
// Process-wide by nature, as the module list: read by the stop steps.
std::atomic<int> exitCodeOnTheWayOut{0};
std::string& ExitReason() {
  static std::string reason;
  return reason;
}
}  // namespace

int ExitCodeOnTheWayOut() { return exitCodeOnTheWayOut; }
const std::string& ExitReasonOnTheWayOut() { return ExitReason(); }

void FailCleanExit(int code) {
  int clean = 0;
  exitCodeOnTheWayOut.compare_exchange_strong(clean, code);
}

namespace {
// The thread whose exit is under way (none: no exit yet).
std::atomic<std::thread::id> exitingThread{};
}  // namespace

bool ExitUnderWay() { return exitingThread.load() != std::thread::id(); }

void ExitProcessWith(int code, const std::string& reason) {
  // One thread runs the shutdown (a fatal stop inside a stop step comes back
  // here on the same thread and goes on with it).
  std::thread::id none;
  const std::thread::id me = std::this_thread::get_id();
  if (!exitingThread.compare_exchange_strong(none, me) && none != me) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  // No worker may run while the process shuts down.
  StopAllReadAhead();
  exitCodeOnTheWayOut = code;
  ExitReason() = reason;
  if (exitHook != nullptr) exitHook(code);
  StopModules();
  // A stop step may have turned a clean exit into a failed one.
  platform::ExitProcess(exitCodeOnTheWayOut);
}

// ---- Runtime start-up ---------------------------------------------------------

bool IsTraceSwitch(const std::string& parameter) {
  std::string text = Cut255(parameter);
  UpperCaseInPlace(text);
  return text.size() == 3 && platform::kSwitchPrefixes.find(text[0]) != std::string_view::npos &&
         text.compare(1, 2, "LI") == 0;
}

void MyInic(const std::string& callerModule) {
  if (!runtimeStarted) {
    runtimeStarted = true;
    for (int i = 1; i <= platform::ParamCount(); ++i) {
      if (IsTraceSwitch(platform::ParamStr(i))) SetTraceEnabled(true);
    }
    TraceLine("Basic " + callerModule);
    CreateLogSequencer();
    previousFailureHandler = std::set_terminate(&LastResortHandler);
    InstallFaultReport();
    runtimeReady = true;
  }
  if (!runtimeReady) RunError250("Basic.MyInic");
}

// ---- Callback list --------------------------------------------------------------

void TCallBackList::Add(Callback callback) { callbacks_.push_back(callback); }

void TCallBackList::Remove(Callback callback) {
  for (size_t i = 0; i < callbacks_.size(); ++i) {
    if (callbacks_[i] == callback) {
      callbacks_.erase(callbacks_.begin() + std::ptrdiff_t(i));
      return;
    }
  }
}

void TCallBackList::CallAll(const std::string& tag) {
  if (busy_) {  // called from one of our own callbacks: one more pass
    again_ = true;
    return;
  }
  busy_ = true;
  int passes = 0;
  do {
    again_ = false;
    ++passes;
    if (passes > kMaxCallAllPasses) {
      RunError250("TCBL.CA TCallBackList RC:" + IntText(passes) + " " + tag);
    }
    // The count is read afresh for every index: callbacks may add or remove.
    for (size_t i = 0; i < callbacks_.size(); ++i) {
      if (callbacks_[i] != nullptr) callbacks_[i]();
    }
  } while (again_);
  busy_ = false;
}

TCallBackList* CallBackList() { return callBackList.get(); }

void EnsureCallBackList() {
  if (!callBackList) callBackList = std::make_unique<TCallBackList>();
}

void CallBackAdd(TCallBackList* list, TCallBackList::Callback callback, const std::string& tag) {
  if (list == nullptr) RunError250("TCBL.A nil " + tag);
  list->Add(callback);
}

void CallBackRemove(TCallBackList* list, TCallBackList::Callback callback) {
  if (list != nullptr) list->Remove(callback);
}

void CallBackCallAll(TCallBackList* list, const std::string& tag) {
  if (list != nullptr) list->CallAll(tag);
}

// The program formats every number and date itself, independent of the locale,
// so there are no settings to reload; the registered callbacks still run.
void RefreshFormatSettings() { CallBackCallAll(CallBackList(), "B2.GFS"); }

// ---- Runtime modules ------------------------------------------------------------

void BasicStart() { MyInic(""); }

void BasicStop() {
  TraceLine("*Basic");
  if (runtimeReady) {
    std::set_terminate(previousFailureHandler);
    RemoveFaultReport();
  }
  FreeLogSequencer();
  DiscardMemoryLog();
  TraceLine("*Basic end");
}

void Basic2Start() {
  TraceLine("Basic2");
  EnsureCallBackList();
  RefreshFormatSettings();
}

void Basic2Stop() {
  TraceLine("*Basic2");
  MyExit();
  RodaTodasAsExitProcs();
  TraceLine("*Basic2 end");
}

}  // namespace vt
