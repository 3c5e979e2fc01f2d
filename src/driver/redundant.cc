/*
 * One backward pass finds the covered files, carrying only the earliest start seen so far in the
 * current chain, so each chain's entries must be adjacent.
 */
#include "driver/redundant.h"

#include "bgl/bgl_name.h"
#include "runtime/format.h"
#include "runtime/run_log.h"

namespace vt {

int32_t MarkRedundant(TRunRecord& record) {
  TCatalogue& catalogue = record.catalogue;
  TChainKey key{0xFE, 0xFE, 0xFE};  // no real chain
  TMoment earliestStart = NullMoment;
  int32_t earliest = -1;  // the entry that starts at earliestStart
  int32_t redundantCount = 0;

  for (int32_t i = catalogue.count - 1; i >= 0; --i) {
    TBglEntry& entry = catalogue.entries[size_t(i)];
    // Also taken for the first entry visited, so earliest is a real index before Covered gets it.
    if (!ChainKeysEqual(entry.chainKey, key)) {
      key = entry.chainKey;
      earliestStart = entry.sob.start;
      earliest = i;
    } else if (MomentNotBefore(entry.sob.start, earliestStart)) {
      // Starts 10, 5, 7 in catalogue order: 7 and 5 stay, 10 is marked as covered by 5.
      entry.redundant = true;
      ++redundantCount;
      record.Covered(i, earliest);
    } else {
      earliestStart = entry.sob.start;
      earliest = i;
    }
  }

  ReportLine("#BGLDesnecessario : " + IntText(redundantCount));
  return redundantCount;
}

}  // namespace vt
