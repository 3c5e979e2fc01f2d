// The run's report and timeline page, written when the run ends, however it
// ends (normal end, a 4453 stop, a fatal stop): the shutdown step of the
// "Report" module draws them from the active run record. Each is written under
// a temporary name, synced and renamed over the older one in one step
// (WriteFileReplacing). One that cannot be written is a warning on standard
// error and turns a clean exit (0) into exit code 1; the other output then
// tells that code and why.
#pragma once

namespace vt {

void RunOutputsStop();

}  // namespace vt
