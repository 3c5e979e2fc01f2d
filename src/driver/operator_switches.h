// The operator's switches: help and version (answered before anything else
// happens), the dry run, the report and the timeline page, and the warnings
// about a command line that will not do what its writer likely meant.
#pragma once

#include <string>
#include <vector>

#include "record/run_settings.h"

namespace vt {

// True when any parameter asks for help: --help, -h, -?, -HELP in any letter
// case (with "/" instead of "-" where "/" introduces a switch).
bool IsHelpRequest();
// True when any parameter is --version or -VERSION.
bool IsVersionRequest();
// The usage text for --help (ends in a line break); the man page is made
// from it too.
std::string UsageText();
// "vantreck 2011.12.06a (<platform>) revision <source revision>" and a line
// break.
std::string VersionText();

// Sets settings.dryRun (-DRYRUN or --dry-run), reportPath (-REPORT:FILE) and
// timelinePath (-TIMELINE:FILE) from the command line.
void ReadOperatorSwitches(TRunSettings& settings);

// The warnings for a command line and its evaluated settings, in the order of
// the checks: unknown switches (with the nearest known one within two edits),
// a second directory, a directory that cannot be audited, merging asked for
// but off, a merge path that is no directory, -DX with -MX, a -REPORT or
// -TIMELINE without a file name.
std::vector<std::string> CommandLineWarnings(const TRunSettings& settings);

// The known switch nearest to `name` within two edits (letter case ignored);
// empty when none is that near.
std::string NearestSwitch(const std::string& name);

}  // namespace vt
