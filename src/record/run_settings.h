// The settings of one run and the run-wide error flag: the data the passes
// share. Filled once from the command line by the driver (driver/settings.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "time/moment.h"

namespace vt {

class TObjectComChaveIntList;

inline constexpr int32_t kReadAheadAutomatic = -1;

struct TMergeSettings {
  bool enabled = false;     // a valid day count and a merge path were given
  std::string mergePath;    // normalised; empty when the switch is absent
  int32_t days = 0;         // days back from the newest day for the cut-off
  TMoment cutOff = NullMoment;
  bool perDay = false;      // MERGE_PER_DAY (true) or MERGE_ALL (false)
  // The day groups of the merge (TDiaDeMerge items), created by the merge step.
  std::unique_ptr<TObjectComChaveIntList> dayGroups;

  TMergeSettings();
  ~TMergeSettings();
  TMergeSettings(TMergeSettings&&) noexcept;
  TMergeSettings& operator=(TMergeSettings&&) noexcept;
};

struct TRunSettings {
  std::string directory;    // normalised: ends in a separator unless empty
  bool listAll = false;     // -A
  bool deleteOld = false;   // -DX
  bool moveOld = false;     // -MX, wins over -DX
  TMergeSettings merge;
  // Operator switches: plan the merge and retention without touching a file
  // (-DRYRUN), and where to write the JSON report and the timeline page
  // (empty: not written).
  bool dryRun = false;
  std::string reportPath;
  std::string timelinePath;
  // Workers reading ahead in the verification pass (-THREADS:N; 0: none), or
  // kReadAheadAutomatic: chosen by the directory's file system.
  int32_t readAheadThreads = kReadAheadAutomatic;
};

// Set by any finding that fails the run; never cleared.
bool ErrorsFound();
void SetErrorsFound();
// Clears the flag at the start of a run.
void ResetErrorsFound();
void ResetErrorsFoundForTesting();

}  // namespace vt
