/*
 * Turns the run record into the text of a dry run's plan without changing the record. DryRunPlan
 * goes through the merges, then the removals, takes the wording of each from MergeLine or
 * RemovalLine, and tallies outcomes as it goes for the closing line. Lines keep the record's
 * order, and entries are named from their catalogue indexes through ListedName.
 */
#include "outputs/dry_run_plan.h"

#include "outputs/run_text.h"
#include "runtime/format.h"
#include "time/dates.h"

namespace vt {

namespace {

std::string Plural(size_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string MergeLine(const TRunRecord& record, const TMergeRecord& merge) {
  const std::string files = Plural(merge.sources.size(), "file");
  switch (merge.Outcome()) {
    case TMergeOutcome::kWouldFail:
      return "would fail " + std::to_string(merge.result) + ": " + merge.failure +
             "; no later merge and no removal would follow";
    case TMergeOutcome::kAlreadyMerged:
      return "would keep " + record.settings.merge.mergePath + merge.name + ": already merged (" +
             files + ")";
    // Every outcome not named above lands here, while DryRunPlan counts only kWouldWrite as a
    // planned merge.
    default:
      return "would merge " + merge.name + ": " + files + ", " + std::to_string(merge.bytes) +
             " bytes, group " + DateText(DayOfMoment(merge.group), true);
  }
}

std::string RemovalLine(const TRunRecord& record, const TRemovalRecord& removal) {
  const std::string name = ListedName(record, removal.entry);
  // A reason to keep the file wins over the action, age and cover, none of which is then printed.
  if (!removal.keptBecause.empty()) return "would keep " + name + ": " + removal.keptBecause;
  // The target loses as many characters as the listed name has, which leaves the folder with its
  // separator: /data/201110/X.BGL less X.BGL gives /data/201110/. This relies on the target ending
  // in that same name.
  std::string line = removal.action == TRemovalAction::kMove
                         ? "would move " + name + " to " +
                               removal.target.substr(0, removal.target.size() - name.size())
                         : "would delete " + name;
  line += ": ";
  if (removal.older) line += "older than " + MomentToText(record.retentionCutOff);
  // Index 0 is a valid covering entry; only a negative one means none.
  if (removal.coveredBy >= 0) {
    if (removal.older) line += ", ";
    line += "covered by " + ListedName(record, removal.coveredBy);
  }
  if (removal.replaces) line += "; replaces the file already at " + removal.target;
  return line;
}

}  // namespace

std::string DryRunPlan(const TRunRecord& record, int exitCode) {
  std::string plan;
  size_t merges = 0, failures = 0, already = 0, removals = 0, kept = 0;
  for (const TMergeRecord& merge : record.Merges()) {
    plan += MergeLine(record, merge) + "\n";
    const TMergeOutcome outcome = merge.Outcome();
    merges += outcome == TMergeOutcome::kWouldWrite;
    failures += outcome == TMergeOutcome::kWouldFail;
    already += outcome == TMergeOutcome::kAlreadyMerged;
  }
  for (const TRemovalRecord& removal : record.Removals()) {
    plan += RemovalLine(record, removal) + "\n";
    (removal.keptBecause.empty() ? removals : kept) += 1;
  }
  plan += "dry run: " + Plural(merges, "merged file") + " and " + Plural(removals, "removal") +
          " planned";
  if (failures > 0) plan += ", " + Plural(failures, "merge") + " would fail";
  if (already > 0) plan += ", " + std::to_string(already) + " already merged";
  if (kept > 0) plan += ", " + Plural(kept, "file") + " would be kept";
  plan += std::string("; the real run would end with \"") +
          (exitCode == 0 ? "end ok" : "Errors found!") + "\", exit code " +
          std::to_string(exitCode) + "; nothing was created, written, moved or deleted\n";
  return plan;
}

}  // namespace vt
