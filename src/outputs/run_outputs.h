// Run outputs: the run's report and timeline page, written when the run
// ends, however it ends (normal end, a 4453 stop, a fatal stop): the shutdown
// step of the "Report" module draws them from the run record. Each is written
// under a temporary name, synced and renamed over the older one in one step
// (WriteFileReplacing). One that cannot be written is a warning on standard
// error and turns a clean exit (0) into exit code 1; the other output then
// tells that code and why. Before the run starts, the targets are checked: an
// output is never written over data.
#pragma once

#include <string>
#include <vector>

#include "record/run_record.h"
#include "record/run_settings.h"

namespace vt {

// Writes what the record's settings ask for; at most once per record.
void WriteRunOutputs(TRunRecord& record);

// Checked before the run starts: one text per -REPORT or -TIMELINE target
// that an output must never be written over, naming the target and why. A
// target is refused when its name is a *.BGL name (any letter case, trailing
// dots and spaces ignored); when it is the run log or the log's temporary
// copy, or the other output's target; when it is the audited or the merge
// directory, lies directly in one of them, or is the same file as one of
// their entries (compared by file identity, so a hard link, a symbolic link
// or another spelling of the path is seen). Empty when both may be written.
std::vector<std::string> OutputRefusals(const TRunSettings& settings);

}  // namespace vt
