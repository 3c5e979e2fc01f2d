#include "driver/main_line.h"

#include "driver/catalogue_scan.h"
#include "driver/dry_run_plan.h"
#include "driver/operator_switches.h"
#include "driver/redundant.h"
#include "driver/retention.h"
#include "driver/run_text.h"
#include "driver/settings.h"
#include "driver/verify.h"
#include "merge/merge_plan.h"
#include "platform/platform.h"
#include "runtime/format.h"
#include "runtime/run_log.h"
#include "runtime/warning.h"

namespace vt {

namespace {
constexpr int kExitOk = 0;
constexpr int kExitErrorsFound = 1;
}  // namespace

int RunMainLine(TRunRecord& record) {
  record.settings = EvaluateSettings();
  TRunSettings& settings = record.settings;
  record.startTime = LocalTimeText(platform::Now());
  record.startTick = platform::TickCount();
  for (const std::string& warning : CommandLineWarnings(settings)) Warn(warning);
  ReportLine("----- Vantreck v2011.12.06a - reading " + settings.directory);

  TCatalogue& catalogue = record.catalogue;
  ScanCatalogue(settings.directory, catalogue, &record);
  SortCatalogue(catalogue);
  FindNewest(catalogue);

  if (settings.merge.enabled) ComputeMergeCutOff(settings.merge, catalogue.newest);
  VerifyChains(settings, catalogue, &record);
  MarkRedundant(catalogue, &record);

  BuildDayGroups(settings.merge, catalogue);
  if (settings.merge.enabled) MergeDayGroups(settings.merge, settings.directory, &record);

  if (!ErrorsFound() && catalogue.count > 1) RunRetention(settings, catalogue, &record);

  record.finished = true;
  int code = kExitOk;
  if (ErrorsFound()) {
    ConsoleWrite("\n");
    ReportLine("Errors found!");
    code = kExitErrorsFound;
  } else {
    ReportLine("end ok");
  }
  if (settings.dryRun) ConsoleWrite(DryRunPlan(record));
  return code;
}

int RunMainLine() {
  TRunRecord record;
  return RunMainLine(record);
}

}  // namespace vt
