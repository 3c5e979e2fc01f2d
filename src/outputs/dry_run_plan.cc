#include "outputs/dry_run_plan.h"

#include "outputs/run_text.h"
#include "runtime/format.h"
#include "time/dates.h"

namespace vt {

namespace {

std::string Plural(size_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

std::string DryRunPlan(const TRunRecord& record) {
  std::string plan;
  for (const TMergeRecord& merge : record.Merges()) {
    plan += "would merge " + merge.name + ": " + Plural(merge.sources.size(), "file") + ", " +
            std::to_string(merge.bytes) + " bytes, group " +
            DateText(DayOfMoment(merge.group), true) + "\n";
  }
  for (const TRemovalRecord& removal : record.Removals()) {
    plan += removal.action == TRemovalAction::kMove
                ? "would move " + ListedName(record, removal.entry) + " to " +
                      removal.target.substr(0, removal.target.size() -
                                                   ListedName(record, removal.entry).size())
                : "would delete " + ListedName(record, removal.entry);
    plan += ": ";
    if (removal.older) plan += "older than " + MomentToText(record.retentionCutOff);
    if (removal.coveredBy >= 0) {
      if (removal.older) plan += ", ";
      plan += "covered by " + ListedName(record, removal.coveredBy);
    }
    plan += "\n";
  }
  plan += "dry run: " + Plural(record.Merges().size(), "merged file") + " and " +
          Plural(record.Removals().size(), "removal") +
          " planned; nothing was created, written, moved or deleted\n";
  return plan;
}

}  // namespace vt
