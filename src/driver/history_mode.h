// History mode (--history[:DIR] -TIMELINE:FILE [-NIGHTS:N]): audits nothing,
// reads the reports that nightly runs wrote into DIR (-REPORT:DIR/) and
// writes their history page to FILE. Answered before the modules start, like
// the help text: it writes no run-log line and touches no BGL file.
#pragma once

namespace vt {

// True when the command line asks for the history page.
bool IsHistoryRequest();

// Writes the page and ends the process: exit code 0 with one line on the
// console naming the page and its nights; kExitRefused when no -TIMELINE
// target is given or the target is refused (a *.BGL name, the run log, a
// report of the folder); 1 when the page cannot be written.
[[noreturn]] void RunHistoryMode();

}  // namespace vt
