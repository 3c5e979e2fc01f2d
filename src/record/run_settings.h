// Run settings (`TRunSettings`, `TMergeSettings` of the legacy `CmdLine`
// module): what the command line asked for. Filled once by the driver
// (driver/settings.h) and only read afterwards; what the run finds and plans
// lives in the run record and the merge plan, not here.
#pragma once

#include <cstdint>
#include <string>

namespace vt {

inline constexpr int32_t kReadAheadAutomatic = -1;
// The merge's day count when -MERGE_PER_DAY or -MERGE_ALL is given without one.
inline constexpr int32_t kPerDayMergeDays = 10;
inline constexpr int32_t kMergeAllDays = 30;

struct TMergeSettings {
  bool enabled = false;   // a valid day count and a merge path were given
  std::string mergePath;  // normalised; empty when the switch is absent
  int32_t days = 0;       // days back from the newest day for the cut-off
  bool perDay = false;    // MERGE_PER_DAY (true) or MERGE_ALL (false)
  // -SKIP_MERGED: a merged file already in the merge path that holds exactly
  // what this run would write counts as done instead of failing with 4245.
  bool skipMerged = false;
};

struct TRunSettings {
  std::string directory;   // normalised: ends in a separator unless empty
  bool listAll = false;    // -A
  bool deleteOld = false;  // -DX
  bool moveOld = false;    // -MX, wins over -DX
  TMergeSettings merge;
  // Operator switches: plan the merge and retention without touching a file
  // (-DRYRUN), and where to write the JSON report and the timeline page
  // (empty: not written).
  bool dryRun = false;
  std::string reportPath;
  std::string timelinePath;
  // -METRICS:FILE: the run's figures for a monitoring system (empty: not
  // written).
  std::string metricsPath;
  // -STALE_AFTER:HOURS: a chain whose newest file ends more than HOURS before
  // the directory's newest (or the run's start) is stale; 0: no check.
  int32_t staleAfterHours = 0;
  // --history[:DIR]: make the history page of the reports in this folder
  // (normalised) instead of auditing; empty: audit. The last `historyNights`
  // nights are drawn (-NIGHTS:N).
  std::string historyFolder;
  int32_t historyNights = 60;
  // -QUIET: the verification pass leaves out the lines of files without
  // findings.
  bool quiet = false;
  // Workers reading ahead in the verification pass (-THREADS:N; 0: none), or
  // kReadAheadAutomatic: chosen by the directory's file system.
  int32_t readAheadThreads = kReadAheadAutomatic;
};

}  // namespace vt
