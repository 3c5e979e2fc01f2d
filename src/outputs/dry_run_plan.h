// Dry-run plan: what the merge and retention would have done, drawn
// from the run record, one line per merged file and per removal, then a
// summary line. Printed after the run's own output.
//
//   would merge BRA420111010000000L.BGL: 8 files, 4711 bytes, group 2011/10/10
//   would move BRA420111001075959L.BGL to /data/bgl/201110/: older than 2011/10/22-23:59:59
//   would delete BRA420111005235959L.BGL: covered by BRA420111006075959L.BGL
//   dry run: 1 merged file and 2 removals planned; nothing was created, written, moved or deleted
#pragma once

#include <string>

#include "record/run_record.h"

namespace vt {

std::string DryRunPlan(const TRunRecord& record);

}  // namespace vt
