// Dry-run plan: what the merge and retention of the real run would do,
// drawn from the run record, one line per merged file and per removal, then a
// summary line. Printed after the run's own output.
//
// Lines starting "would merge", "would move" and "would delete" are exactly
// what the real run would carry out; "would fail" is the merge that would
// fail (the real run merges nothing after it and removes nothing), "would
// keep" a file the real run would leave in place, or (-SKIP_MERGED) a merged
// file it would not write again:
//
//   would merge BRA420111010000000L.BGL: 8 files, 4711 bytes, group 2011/10/10
//   would keep out/merged/BRA420111009000000L.BGL: already merged (8 files)
//   would move BRA420111001075959L.BGL to /data/bgl/201110/: older than 2011/10/22-23:59:59
//   would delete BRA420111005235959L.BGL: covered by BRA420111006075959L.BGL
//   would keep BRA420111004235959L.BGL: read-only
//
// and, where a merge would fail, in place of everything after it:
//
//   would fail 4245: out/merged/BRA420111011000000L.BGL exists
//
// The summary line counts them and names the closing line and exit code the
// real run would end with; `exitCode` is that code (the dry run's own).
#pragma once

#include <string>

#include "record/run_record.h"

namespace vt {

std::string DryRunPlan(const TRunRecord& record, int exitCode);

}  // namespace vt
