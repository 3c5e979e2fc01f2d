// Start-up and shutdown of the program's modules (legacy Basic and Basic2:
// MyInic, the module steps, TCallBackList).
//
// The main program lists its modules in start-up order; StartModules runs
// their start steps once, in that order, and StopModules runs the stop steps
// of the started modules once, in reverse order. Every way out of the process
// (normal end, an exit code chosen by a pass, a fatal stop) goes through
// ExitProcessWith, so the shutdown always runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vt {

struct ModuleSteps {
  const char* name;
  std::function<void()> start;  // may be empty
  std::function<void()> stop;   // may be empty
};

void StartModules(const std::vector<ModuleSteps>& modules);
void StopModules();
// Runs the shutdown (once) and ends the process with the exit code.
// `reason`, for a stop before the run's end (4453, 250), says why, for the
// stop steps that report the run. One thread's: a thread that calls it while
// another's exit is under way waits for that one to end the process.
[[noreturn]] void ExitProcessWith(int code, const std::string& reason = std::string());
// True once ExitProcessWith has begun (on any thread).
bool ExitUnderWay();
// For in-process harnesses (fuzz targets): `hook` runs first in every
// ExitProcessWith, so a run that would end the process can be reported where
// it happened; a hook that returns lets the process end as usual. Null
// restores the normal behaviour.
using ExitHook = void (*)(int code);
void SetExitHookForTesting(ExitHook hook);
// The exit code ExitProcessWith was called with (for stop steps); 0 before.
int ExitCodeOnTheWayOut();
// The reason it was given with; empty when none.
const std::string& ExitReasonOnTheWayOut();
// The exit code of a run that found errors (or could not write an output
// it was asked for).
inline constexpr int kExitErrorsFound = 1;
// For stop steps: a process on its way out with code 0 ends with `code`
// instead (an output the run was asked for could not be written); any other
// code stays as it is.
void FailCleanExit(int code);

// Runtime start-up, done by its first caller: reads the trace switch, creates
// the run-log lock and installs the handler of last resort and the report of
// processor faults (BasicStop takes both out again). Later calls only
// check that it completed ("Basic.MyInic" fatal stop otherwise).
void MyInic(const std::string& callerModule);
// True when a command-line parameter is the trace switch: after ASCII
// upper-casing (and the 255-character cut) it is a switch prefix then "LI".
bool IsTraceSwitch(const std::string& parameter);

// Work under way that must not outlive the process half done (a temporary
// file being written). Its owner registers it while under way and clears it
// when done; the owning module's stop step calls TakeBackUnfinished, so every
// way out of the process (ExitProcessWith) takes it back. One at a time: the
// run does such work on one thread.
class TUnfinished {
 public:
  virtual void TakeBack() = 0;

 protected:
  ~TUnfinished() = default;
};
// Registers `work` (null: nothing under way).
void SetUnfinished(TUnfinished* work);
// Takes back the registered work, if any.
void TakeBackUnfinished();

// Callbacks run when the locale settings are reloaded. One process-wide list.
class TCallBackList {
 public:
  using Callback = void (*)();
  void Add(Callback callback);
  void Remove(Callback callback);
  // Calls every callback in registration order; a callback may ask for one
  // more pass by calling CallAll again; more than 10 passes is a fatal stop.
  void CallAll(const std::string& tag);
  int Count() const { return int(callbacks_.size()); }

 private:
  std::vector<Callback> callbacks_;
  bool busy_ = false;
  bool again_ = false;
};

// The process-wide list (null before it is created and after Basic2 stops).
TCallBackList* CallBackList();
void EnsureCallBackList();
// Add/Remove/CallAll on a list that may be null.
void CallBackAdd(TCallBackList* list, TCallBackList::Callback callback, const std::string& tag);
void CallBackRemove(TCallBackList* list, TCallBackList::Callback callback);
void CallBackCallAll(TCallBackList* list, const std::string& tag);

// Reloads the locale-dependent settings and tells the callback list ("B2.GFS").
void RefreshFormatSettings();

// Start-up and shutdown steps of the runtime modules.
void BasicStart();
void BasicStop();
void Basic2Start();
void Basic2Stop();

}  // namespace vt
