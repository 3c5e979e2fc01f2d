#include "driver/program.h"

#include <exception>
#include <string>
#include <vector>

#include "bgl/countries.h"
#include "driver/history_mode.h"
#include "driver/main_line.h"
#include "driver/operator_switches.h"
#include "driver/settings.h"
#include "merge/merged.h"
#include "outputs/run_outputs.h"
#include "platform/platform.h"
#include "record/run_record.h"
#include "runtime/call_watchdog.h"
#include "runtime/failure.h"
#include "runtime/file_utils.h"
#include "runtime/lifecycle.h"
#include "runtime/run_log.h"
#include "runtime/warning.h"
#include "time/dates.h"
#include "time/moment.h"

namespace vt {

namespace {

// The time module's start-up also performs the runtime start-up. Its trace
// line comes before the trace switch is read, so it is never written.
void MomentoModuleStart() {
  TraceLine("Momento");
  MomentoStart();
  MyInic("Momento");
}

std::vector<ModuleSteps> Modules(const ModuleSteps* extra, TRunRecord& record) {
  std::vector<ModuleSteps> modules;
  if (extra != nullptr) modules.push_back(*extra);
  const std::vector<ModuleSteps> own = {
      {"StkDump", StkDumpStart, StkDumpStop},
      {"Datas", DatasStart, DatasStop},
      {"Momento", MomentoModuleStart, nullptr},
      {"CmdLine", nullptr, nullptr},
      {"Basic2", Basic2Start, Basic2Stop},
      {"Basic", BasicStart, BasicStop},
      {"Paises", PaisesStart, nullptr},
      {"QorBol", nullptr, nullptr},
      {"BGLcomTDD", nullptr, nullptr},
      // Removes a merged file's temporary copy when the run ends mid-merge.
      {"Merge", nullptr, MergeStop},
      // The run's last step: writes the report and the timeline page from
      // the run record, first of the shutdown steps, so also when the run
      // stops early (4453, a fatal stop).
      {"Report", nullptr, [&record] { WriteRunOutputs(record); }},
  };
  modules.insert(modules.end(), own.begin(), own.end());
  return modules;
}

// Prints the text asked for and ends the process: exit code 0, or 1 when
// the text could not be written (a closed or full standard output), so that
// a calling job never takes a missing text for an answer.
[[noreturn]] void AnswerAndExit(const std::string& text, const std::string& what) {
  if (platform::ConsoleWrite(text)) platform::ExitProcess(0);
  Warn(what + " not written: standard output does not take it");
  platform::ExitProcess(1);
}

// Ends the process with kExitRefused when a parameter may be a mistyped
// safety switch, a path cannot be named to the OS or an output would be
// written over data.
void RefuseDoubtfulCommandLine() {
  std::vector<std::string> refusals = SwitchRefusals();
  if (refusals.empty()) refusals = NameRefusals(EvaluateSettings());
  if (refusals.empty()) refusals = OutputRefusals(EvaluateSettings());
  if (refusals.empty()) return;
  for (const std::string& refusal : refusals) Warn(refusal);
  platform::ExitProcess(kExitRefused);
}

}  // namespace

void RunProgram(int argc, char** argv, const ModuleSteps* extra) {
  platform::SetCommandLine(argc, argv);
  // Help, version and the refusals come before the module start-up, so that
  // they write no run-log line (not even a trace) and touch no file.
  if (IsHelpRequest()) AnswerAndExit(UsageText(), "usage text");
  if (IsVersionRequest()) AnswerAndExit(VersionText(), "version");
  if (SwitchRefusals().empty() && IsHistoryRequest()) RunHistoryMode();
  RefuseDoubtfulCommandLine();
  // A write past a file-size limit must fail with an error the writer
  // reports, not kill the process half-way through a merge.
  platform::IgnoreFileSizeSignal();
  // A console that went away must not end a run either: console writes are
  // allowed to fail.
  platform::IgnoreBrokenPipeSignal();
  // Where a call stuck in the kernel can keep the process from ending (a
  // FUSE client that answers a dead server's calls only after minutes), the
  // run goes on in a child whose end decides this process's, however long
  // the child's stuck threads take. Before any thread and any output.
  {
    const TRunSettings settings = EvaluateSettings();
    std::vector<std::string> directories = {settings.directory};
    if (settings.merge.enabled) directories.push_back(settings.merge.mergePath);
    platform::SuperviseWhereStuckCallsHoldTheExit(directories);
  }
  // The run's state. Lives until the process ends: the shutdown renders it.
  static TRunRecord record;
  StartModules(Modules(extra, record));
  // A call into a share that stopped answering ends the run after the wait
  // a file may take, wherever it blocks.
  StartCallWatchdog(kOpenWaitSeconds);
  int code = 0;
  try {
    code = RunMainLine(record);
  } catch (...) {
    ReportUnhandled(std::current_exception());
  }
  ExitProcessWith(code);
}

}  // namespace vt
