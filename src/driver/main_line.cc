/*
 * Drives one audit run from settings to exit code, with the record carrying results from pass to
 * pass. The catalogue is scanned, sorted and dated before verification, and merging and retention
 * come after it because errors found on the way hold them back. Passes may end the process
 * themselves, so the code at the end runs only for a run that got through.
 */
#include "driver/main_line.h"

#include "driver/catalogue_scan.h"
#include "driver/operator_switches.h"
#include "driver/redundant.h"
#include "driver/retention.h"
#include "driver/settings.h"
#include "driver/verify.h"
#include "driver/verify_read_ahead.h"
#include "merge/merge_plan.h"
#include "outputs/chain_freshness.h"
#include "outputs/dry_run_plan.h"
#include "outputs/run_text.h"
#include "platform/platform.h"
#include "runtime/format.h"
#include "runtime/lifecycle.h"
#include "runtime/run_log.h"
#include "runtime/warning.h"

namespace vt {

namespace {
constexpr int kExitOk = 0;
}  // namespace

int RunMainLine(TRunRecord& record) {
  // Must come first: the settings reference below and the passes that take the record read what is
  // stored here.
  record.settings = EvaluateSettings();
  const TRunSettings& settings = record.settings;
  record.startTime = LocalTimeText(platform::Now());
  record.startTick = platform::TickCount();
  for (const std::string& warning : CommandLineWarnings(settings)) Warn(warning);
  ReportLine("----- Vantreck v2011.12.06a - reading " + settings.directory);

  TCatalogue& catalogue = record.catalogue;
  ScanCatalogue(record);
  SortCatalogue(catalogue);
  FindNewest(catalogue);

  TMergePlan mergePlan;
  if (settings.merge.enabled) {
    // Needs FindNewest to have run, since the cut-off is computed from the newest moment in the
    // catalogue and not from the clock.
    mergePlan.cutOff = ComputeMergeCutOff(settings.merge, catalogue.newest);
    record.mergeCutOff = mergePlan.cutOff;
    mergePlan.readAheadThreads = ChooseReadAheadThreads(record);
  }
  VerifyChains(record);
  // Where the count adapts, the merge goes on with what suited the share.
  if (ReadAheadAdapts(record) && record.readAheadWorkers > 0) {
    mergePlan.readAheadThreads = record.readAheadWorkers;
  }
  MarkRedundant(record);
  if (settings.staleAfterHours > 0) {
    for (const TChainFreshness& chain :
         ChainFreshness(record, RunClockMoment(record), settings.staleAfterHours)) {
      if (chain.Stale()) Warn(StaleChainWarning(record, chain, settings.staleAfterHours));
    }
  }

  // The console and the run log keep silent about skipped steps; standard
  // error tells the operator who asked for them.
  if (settings.merge.enabled && record.ErrorsFound()) Warn("errors were found: merging skipped");
  BuildDayGroups(mergePlan, settings.merge, catalogue, record);
  if (settings.merge.enabled) MergeDayGroups(mergePlan, record);

  // Errors are asked for again after the merge, so one noted while merging also holds back
  // retention. A catalogue of one file or none skips it without a warning.
  if (!record.ErrorsFound() && catalogue.count > 1) {
    RunRetention(record);
  } else if (record.ErrorsFound() && (settings.deleteOld || settings.moveOld)) {
    Warn(settings.moveOld ? "errors were found: retention skipped, -MX moved nothing"
                          : "errors were found: retention skipped, -DX deleted nothing");
  }

  // Set only after the last pass has returned; a run that ends the process earlier never gets
  // here.
  record.finished = true;
  int code = kExitOk;
  if (record.ErrorsFound()) {
    ConsoleWrite("\n");
    ReportLine("Errors found!");
    code = kExitErrorsFound;
  } else {
    ReportLine("end ok");
  }
  // Comes last because the plan is given the final exit code.
  if (settings.dryRun) ConsoleWrite(DryRunPlan(record, code));
  return code;
}

}  // namespace vt
