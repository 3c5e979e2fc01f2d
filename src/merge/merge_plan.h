// Merge planning: the cut-off, the day groups (`TDiaDeMerge`) and their
// chains (`TMerged`), and the day-by-day merge into the merge directory.
#pragma once

#include <memory>
#include <string>

#include "merge/merged.h"
#include "record/catalogue.h"
#include "record/run_record.h"
#include "record/run_settings.h"

namespace vt {

class TDiaDeMerge;
class TObjectComChaveIntList;

// What the merge step works from: the cut-off and the day groups. Made by the
// run from its merge settings and the sorted catalogue; owns its groups.
struct TMergePlan {
  TMoment cutOff = NullMoment;
  // The day groups (TDiaDeMerge items), keyed by day; made by BuildDayGroups.
  std::unique_ptr<TObjectComChaveIntList> dayGroups;
  // Workers that read each merged file's sources ahead (0: none).
  int readAheadThreads = 0;

  TMergePlan();
  ~TMergePlan();
  TMergePlan(TMergePlan&&) noexcept;
  TMergePlan& operator=(TMergePlan&&) noexcept;
};

// The cut-off for the newest moment; reports the merge line.
TMoment ComputeMergeCutOff(const TMergeSettings& merge, TMoment newest);
// Creates plan.dayGroups when missing and, while merging is enabled and the
// record holds no error, gathers the eligible catalogue entries into day
// groups.
void BuildDayGroups(TMergePlan& plan, const TMergeSettings& merge, const TCatalogue& catalogue,
                    const TRunRecord& record);
// How the day merge treats each chain it would write.
struct TMergeMode {
  // Nothing is written: each chain gets the writer's checks only
  // (TMerged::PredictMerged), and a predicted failure counts as a failure.
  bool dryRun = false;
  // A merged file already there that holds what would be written counts as
  // done ("already merged NAME"): -SKIP_MERGED.
  bool skipMerged = false;
  // How the writer reaches the files (read-ahead, held directories).
  TMergeAccess access;
};

// Merges the day groups oldest first until one fails (then "error writing
// merged bgls!" and the record's error flag); reports "merged!". Every merged
// file goes to `record`. When its settings ask for a dry run the files are
// only predicted there: nothing is written, no line is reported, and a
// predicted failure sets the error flag as the real one would.
void MergeDayGroups(TMergePlan& plan, TRunRecord& record);
// Trims the group's chains, logs the group and, when it holds more than twice
// as many files as chains, writes every chain (all ending one second after the
// group's latest file) until one fails. False when a chain failed (or, in a
// dry run, would fail).
bool MergeDay(TDiaDeMerge& group, const std::string& directory, const std::string& mergePath,
              TRunRecord& record, TMergeMode mode);

}  // namespace vt
