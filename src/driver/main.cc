// Vantreck: audits a directory of BGL files.
//
// Starts the modules in their fixed order, runs the main line and ends the
// process with its exit code through the module shutdown. A failure that
// nothing handled goes to the handler of last resort (exit code 250).
#include <exception>
#include <vector>

#include "bgl/countries.h"
#include "driver/main_line.h"
#include "driver/operator_switches.h"
#include "driver/run_outputs.h"
#include "merge/merged.h"
#include "platform/platform.h"
#include "runtime/failure.h"
#include "runtime/lifecycle.h"
#include "runtime/run_log.h"
#include "time/dates.h"
#include "time/moment.h"

namespace {

// The time module's start-up also performs the runtime start-up. Its trace
// line comes before the trace switch is read, so it is never written.
void MomentoModuleStart() {
  vt::TraceLine("Momento");
  vt::MomentoStart();
  vt::MyInic("Momento");
}

const std::vector<vt::ModuleSteps>& Modules() {
  static const std::vector<vt::ModuleSteps> modules = {
      {"StkDump", vt::StkDumpStart, vt::StkDumpStop},
      {"Datas", vt::DatasStart, vt::DatasStop},
      {"Momento", MomentoModuleStart, nullptr},
      {"CmdLine", nullptr, nullptr},
      {"Basic2", vt::Basic2Start, vt::Basic2Stop},
      {"Basic", vt::BasicStart, vt::BasicStop},
      {"Paises", vt::PaisesStart, nullptr},
      {"QorBol", nullptr, nullptr},
      {"BGLcomTDD", nullptr, nullptr},
      // Removes a merged file's temporary copy when the run ends mid-merge.
      {"Merge", nullptr, vt::MergeStop},
      // Writes the report and the timeline page from the run record, first
      // of the shutdown steps, also when the run stops early.
      {"Report", nullptr, vt::RunOutputsStop},
  };
  return modules;
}

}  // namespace

int main(int argc, char** argv) {
  vt::platform::SetCommandLine(argc, argv);
  // Help and version come before the module start-up, so that they write no
  // run-log line (not even a trace) and touch no file.
  if (vt::IsHelpRequest()) {
    vt::platform::ConsoleWrite(vt::UsageText());
    vt::platform::ExitProcess(0);
  }
  if (vt::IsVersionRequest()) {
    vt::platform::ConsoleWrite(vt::VersionText());
    vt::platform::ExitProcess(0);
  }
  // A write past a file-size limit must fail with an error the writer
  // reports, not kill the process half-way through a merge.
  vt::platform::IgnoreFileSizeSignal();
  // A console that went away must not end a run either: console writes are
  // allowed to fail.
  vt::platform::IgnoreBrokenPipeSignal();
  vt::StartModules(Modules());
  int code = 0;
  // Lives until the process ends: the shutdown renders it.
  static vt::TRunRecord record;
  vt::SetActiveRecord(&record);
  try {
    code = vt::RunMainLine(record);
  } catch (const vt::TFailure& failure) {
    vt::MyExceptHandler(&failure, failure.Address());
  } catch (const std::exception& failure) {
    vt::MyExceptHandlerForeign(vt::ForeignClassName(failure).c_str(), failure.what(), 0);
  } catch (...) {
    vt::MyExceptHandlerForeign("UnknownException", nullptr, 0);
  }
  vt::ExitProcessWith(code);
}
