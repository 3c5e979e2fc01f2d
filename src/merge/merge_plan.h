// Merge planning: the cut-off, the day groups and their chains, and the
// day-by-day merge into the merge directory.
#pragma once

#include <string>

#include "record/catalogue.h"
#include "record/run_record.h"
#include "record/run_settings.h"

namespace vt {

class TDiaDeMerge;

// Sets merge.cutOff from the newest moment and reports the merge line.
void ComputeMergeCutOff(TMergeSettings& merge, TMoment newest);
// Creates merge.dayGroups when missing and, while merging is enabled and no
// error was found, gathers the eligible catalogue entries into day groups.
void BuildDayGroups(TMergeSettings& merge, const TCatalogue& catalogue);
// How the day merge treats each chain it would write.
struct TMergeMode {
  // Nothing is written: each chain gets the writer's checks only
  // (TMerged::PredictMerged), and a predicted failure counts as a failure.
  bool dryRun = false;
  // A merged file already there that holds what would be written counts as
  // done ("already merged NAME"): -SKIP_MERGED.
  bool skipMerged = false;
};

// Merges the day groups oldest first until one fails (then "error writing
// merged bgls!" and the run's error flag); reports "merged!". Every merged
// file goes to `record` when given. When its settings ask for a dry run the
// files are only predicted there: nothing is written, no line is reported,
// and a predicted failure sets the error flag as the real one would.
void MergeDayGroups(TMergeSettings& merge, const std::string& directory,
                    TRunRecord* record = nullptr);
// Trims the group's chains, logs the group and, when it holds more than twice
// as many files as chains, writes every chain (all ending one second after the
// group's latest file) until one fails. False when a chain failed (or, in a
// dry run, would fail).
bool MergeDay(TDiaDeMerge& group, const std::string& directory, const std::string& mergePath,
              TRunRecord* record = nullptr, TMergeMode mode = {});

}  // namespace vt
