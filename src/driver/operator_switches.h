// Operator switches: help and version (answered before anything else
// happens), the dry run, the report and the timeline page, -QUIET, and what
// is said about a command line that will not do what its writer likely
// meant: warnings, or a refusal when a safety switch may have been mistyped.
//
// The grammar: a switch is a prefix (platform::kSwitchPrefixes), the name in
// any letter case, then nothing or ":" or "=" and a value (-DRYRUN,
// -dryrun:yes). --help, --version, --dry-run and --quiet are long forms of
// -HELP, -VERSION, -DRYRUN and -QUIET with the same optional value. Every
// such form is the switch; nothing else is.
#pragma once

#include <string>
#include <vector>

#include "record/run_settings.h"

namespace vt {

// Exit code of a command line refused before the run starts (SwitchRefusals,
// OutputRefusals): nothing was audited or written.
inline constexpr int kExitRefused = 2;

// True when any parameter is a form of -HELP, -H, -? or --help.
bool IsHelpRequest();
// True when any parameter is a form of -VERSION or --version.
bool IsVersionRequest();
// The usage text for --help (ends in a line break), its "Switches:" section
// made from the switch table; the man page is made from it too, so its headings ("Switches:", "Exit codes:", ...) and its
// indented items are the page's sections and items.
std::string UsageText();
// "vantreck 2011.12.06a (<platform>) revision <source revision>" and a line
// break.
std::string VersionText();

// One text per parameter that is no form of a known switch but looks like a
// mistyped guarded switch (a row of the switch table with look-alikes:
// -DRYRUN, -HELP, -VERSION, -REPORT, -TIMELINE): within two edits of one of
// its look-alike names (DRYRUN, DRY-RUN, DRY_RUN, ...), or containing one, whatever
// its prefix ("--dryrun", "-DRY_RUN", "-dry-run", and a word processor's
// dash "–dry-run"). Each text names the parameter and the accepted forms.
// Empty when the command line can run.
std::vector<std::string> SwitchRefusals();

// One text per path of the run (the audited directory, -MERGE_PATH, -REPORT,
// -TIMELINE) that the OS cannot be given as a name (on Windows, a text that
// is not UTF-8), so that such a path is refused instead of audited as an
// empty directory or written nowhere. Empty when the OS takes them all.
std::vector<std::string> NameRefusals(const TRunSettings& settings);

// The warnings for a command line and its evaluated settings, in the order of
// the checks: unknown switches (with the nearest known one within two edits),
// a switch given more than once with different values, a value given to a
// switch that takes none, a second and further directories (a directory that
// cannot be listed is the catalogue scan's to report), each switch table
// row's own warnings in the table's order (merging asked for but off, a
// merge path that is no directory or is the audited directory, a day count
// of zero or less, -DX with -MX, an output's switch without a file name, an
// unusable -THREADS), then an audited or merge directory on a mount whose
// locks stay on this machine (once).
std::vector<std::string> CommandLineWarnings(const TRunSettings& settings);

// The known switch name nearest to `name` within two edits (letter case
// ignored; on a tie the first in the switch table); empty when none is that
// near.
std::string NearestSwitch(const std::string& name);

}  // namespace vt
