// The run's report and timeline page, written when the run ends, however it
// ends (normal end, a 4453 stop, a fatal stop): the shutdown step of the
// "Report" module draws them from the active run record. Each is written under
// a temporary name and renamed into place; a failure is a warning on standard
// error and changes nothing else.
#pragma once

namespace vt {

void RunOutputsStop();

}  // namespace vt
