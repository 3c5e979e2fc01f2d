#include "driver/main_line.h"

#include "driver/catalogue.h"
#include "driver/catalogue_scan.h"
#include "driver/redundant.h"
#include "driver/retention.h"
#include "driver/settings.h"
#include "driver/verify.h"
#include "merge/merge_plan.h"
#include "runtime/run_log.h"

namespace vt {

namespace {
constexpr int kExitOk = 0;
constexpr int kExitErrorsFound = 1;
}  // namespace

int RunMainLine() {
  TRunSettings settings = EvaluateSettings();
  ReportLine("----- Vantreck v2011.12.06a - reading " + settings.directory);

  TCatalogue catalogue;
  ScanCatalogue(settings.directory, catalogue);
  SortCatalogue(catalogue);
  FindNewest(catalogue);

  if (settings.merge.enabled) ComputeMergeCutOff(settings.merge, catalogue.newest);
  VerifyChains(settings, catalogue);
  MarkRedundant(catalogue);

  BuildDayGroups(settings.merge, catalogue);
  if (settings.merge.enabled) MergeDayGroups(settings.merge, settings.directory);

  if (!ErrorsFound() && catalogue.count > 1) RunRetention(settings, catalogue);

  if (ErrorsFound()) {
    ConsoleWrite("\n");
    ReportLine("Errors found!");
    return kExitErrorsFound;
  }
  ReportLine("end ok");
  return kExitOk;
}

}  // namespace vt
