// The main line: the passes of one run, once each, in order.
#pragma once

#include "record/run_record.h"

namespace vt {

// Evaluates the settings, then scans, sorts, verifies, marks redundant files,
// merges and applies retention as the settings ask, writes "end ok" or
// "Errors found!", and answers the exit code: 1 when errors were found, else 0.
// (A file that stays unavailable ends the process with 4453, a fatal stop with
// 250, without returning.) The passes fill `record` as they go.
int RunMainLine(TRunRecord& record);
// The same with a record of its own.
int RunMainLine();

}  // namespace vt
