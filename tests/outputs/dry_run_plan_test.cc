// The dry run's plan: one line per predicted outcome, and a summary that
// names the real run's closing line and exit code.
#include "outputs/dry_run_plan.h"

#include <gtest/gtest.h>

#include <string>

#include "support/bgl_builder.h"

namespace vt {
namespace {

using testsupport::At;

// Both records are filled by hand and the plan's whole text is compared, so any change in wording,
// order or plural form fails here. The first record ends well; the second holds a merge that would
// fail.
TEST(DryRunPlanTest, SaysWhatTheRealRunWouldDoFailOnAndKeep) {
  TRunRecord record;
  record.settings.merge.mergePath = "out/merged/";
  const char* names[] = {"BRA420111001075959L.BGL", "BRA420111001155959L.BGL",
                         "BRA420111002075959L.BGL", "BRA420111002155959L.BGL"};
  for (const char* name : names) {
    // The index is the count before it is raised, so the names take entries 0 to 3 in array order.
    // The removals below refer to them by these numbers.
    record.catalogue.SetFileName(record.catalogue.entries[size_t(record.catalogue.count++)], name);
  }
  record.retentionCutOff = At(2011, 10, 22, 23, 59, 59);

  TMergeRecord merge;
  merge.name = "BRA420111002000000L.BGL";
  merge.group = At(2011, 10, 1, 0, 0, 0);
  merge.sources = {names[0], names[1]};
  merge.bytes = 812;
  record.Merge(merge);
  merge.alreadyMerged = true;
  record.Merge(merge);

  TRemovalRecord removal;
  removal.entry = 0;
  // A move's target is the full new path. The plan prints only its folder, bgl/201110/, after
  // "to", and the full path again where a file would be replaced.
  removal.action = TRemovalAction::kMove;
  removal.target = std::string("bgl/201110/") + names[0];
  removal.older = true;
  removal.replaces = true;
  record.Removal(removal);
  // A fresh record drops the move's target and its replaces flag. The action falls back to its
  // default, which the plan words as a delete.
  removal = TRemovalRecord{};
  removal.entry = 1;
  removal.older = true;
  removal.coveredBy = 2;
  record.Removal(removal);
  // There is no reset this time: older and coveredBy still hold the values given for entry 1, yet
  // the plan prints only the reason for keeping the file.
  removal.entry = 3;
  removal.keptBecause = "read-only";
  record.Removal(removal);

  EXPECT_EQ(DryRunPlan(record, 0),
            "would merge BRA420111002000000L.BGL: 2 files, 812 bytes, group 2011.10.01\n"
            "would keep out/merged/BRA420111002000000L.BGL: already merged (2 files)\n"
            "would move BRA420111001075959L.BGL to bgl/201110/: older than 2011/10/22-23:59:59; "
            "replaces the file already at bgl/201110/BRA420111001075959L.BGL\n"
            "would delete BRA420111001155959L.BGL: older than 2011/10/22-23:59:59, covered by "
            "BRA420111002075959L.BGL\n"
            "would keep BRA420111002155959L.BGL: read-only\n"
            "dry run: 1 merged file and 2 removals planned, 1 already merged, 1 file would be "
            "kept; the real run would end with \"end ok\", exit code 0; nothing was created, "
            "written, moved or deleted\n");

  // A merge that would fail ends the merge and skips retention.
  TRunRecord failing;
  // The merge still has alreadyMerged set, so this record starts with a kept file. Its settings
  // name no merge folder, hence the bare file name in the expected line.
  failing.Merge(merge);
  merge.alreadyMerged = false;
  merge.result = 4245;
  merge.failure = "out/merged/BRA420111002000000L.BGL exists";
  failing.Merge(merge);
  EXPECT_EQ(DryRunPlan(failing, 1),
            "would keep BRA420111002000000L.BGL: already merged (2 files)\n"
            "would fail 4245: out/merged/BRA420111002000000L.BGL exists; no later merge and no "
            "removal would follow\n"
            "dry run: 0 merged files and 0 removals planned, 1 merge would fail, 1 already "
            "merged; the real run would end with \"Errors found!\", exit code 1; nothing was "
            "created, written, moved or deleted\n");
}

}  // namespace
}  // namespace vt
