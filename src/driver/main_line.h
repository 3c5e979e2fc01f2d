// Main line: the passes of one run, once each, in order. The report and
// the timeline page are not written here but by the shutdown (program.cc), so
// that a run that stops early still leaves them.
#pragma once

#include "record/run_record.h"

namespace vt {

// Evaluates the settings, then scans, sorts, verifies, marks redundant files,
// merges and applies retention as the settings ask, writes "end ok" or
// "Errors found!", and answers the exit code: 1 when errors were found, else 0.
// (A file that stays unavailable ends the process with 4453, a fatal stop with
// 250, without returning.) The passes fill `record` as they go.
int RunMainLine(TRunRecord& record);

}  // namespace vt
