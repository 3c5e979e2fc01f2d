// Run outputs: the run's report and timeline page, written when the run
// ends, however it ends (normal end, a 4453 stop, a fatal stop): the shutdown
// step of the "Report" module draws them from the run record. Each is written
// under a temporary name and renamed into place; a failure is a warning on
// standard error and changes nothing else.
#pragma once

#include "record/run_record.h"

namespace vt {

// Writes what the record's settings ask for; at most once per record.
void WriteRunOutputs(TRunRecord& record);

}  // namespace vt
