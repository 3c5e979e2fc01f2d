#include "driver/operator_switches.h"

#include <algorithm>

#include "driver/cmd_line.h"
#include "driver/verify_read_ahead.h"
#include "platform/platform.h"
#include "record/run_record.h"
#include "runtime/format.h"
#include "runtime/warning.h"

namespace vt {

namespace {

// Every switch this program reads, by its name after the prefix.
const std::vector<std::string>& KnownSwitches() {
  static const std::vector<std::string> known = {
      "A",      "DX",     "MX",      "MERGE_PATH", "MERGE_PER_DAY", "MERGE_ALL", "LI",
      "DRYRUN", "REPORT", "TIMELINE", "HELP",      "H",             "?",         "VERSION",
      "THREADS"};
  return known;
}
// Long forms, compared whole, without regard to letter case (kept in upper
// case here).
const std::vector<std::string>& LongForms() {
  static const std::vector<std::string> longForms = {"--HELP", "--VERSION", "--DRY-RUN"};
  return longForms;
}

bool IsLongForm(const std::string& param, const std::vector<std::string>& longForms) {
  return std::find(longForms.begin(), longForms.end(), UpperCase(param)) != longForms.end();
}

bool IsSwitchPrefix(char c) {
  return platform::kSwitchPrefixes.find(c) != std::string_view::npos;
}

// The name of a switch parameter: after the prefix, up to ":" or "=".
std::string SwitchName(const std::string& param) {
  const size_t end = param.find_first_of(":=", 1);
  return param.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

bool AnyParamIs(const std::vector<std::string>& names, const std::vector<std::string>& longForms) {
  for (int i = 1; i <= platform::ParamCount(); ++i) {
    const std::string param = ParamText(i);
    if (IsLongForm(param, longForms)) return true;
    if (param.size() < 2 || !IsSwitchPrefix(param[0])) continue;
    const std::string name = UpperCase(param.substr(1));
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
  }
  return false;
}

size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool IsKnownSwitch(const std::string& param) {
  if (IsLongForm(param, LongForms())) return true;
  const std::string name = UpperCase(SwitchName(param));
  return std::find(KnownSwitches().begin(), KnownSwitches().end(), name) != KnownSwitches().end();
}

}  // namespace

bool IsHelpRequest() { return AnyParamIs({"HELP", "H", "?"}, {"--HELP"}); }

bool IsVersionRequest() { return AnyParamIs({"VERSION"}, {"--VERSION"}); }

std::string VersionText() {
  return "vantreck " + std::string(kProgramVersion) + " (" + std::string(platform::kPlatformName) +
         ")\n";
}

std::string UsageText() {
  return R"(Usage: vantreck [DIRECTORY] [switches]

Audits the BGL files of DIRECTORY: checks each file's header and end marker
against its name, shows each file's span, reports gaps in each chain, marks
files a later file covers; on request merges old files and removes old files.
Without DIRECTORY the built-in default directory is audited.

A switch is -NAME, optionally followed by : or = and a value. Names are not
case-sensitive. When a switch is given twice, the first one decides.

  -A                  List every file on its own line (default: only files
                      with findings stay on screen).
  -MERGE_PER_DAY[:N]  Merge, one file per chain and day, the files ending at
                      or before midnight N days (default 10) before the newest
                      file's day. Needs -MERGE_PATH.
  -MERGE_ALL[:N]      The same cut-off (default 30 days), all eligible files
                      of a chain into one file. Needs -MERGE_PATH.
  -MERGE_PATH:DIR     Existing directory for the merged files (default: none,
                      nothing is merged).
  -DX                 Delete files more than 38 days older than the newest
                      file, and files a later file covers (default: keep).
  -MX                 Move those files into DIRECTORY/YYYYMM/ instead; wins
                      over -DX.
  -LI                 Trace module start-up and shutdown in the run log.
  -DRYRUN, --dry-run  Plan the merge and the removals and print the plan;
                      create, write, move and delete nothing.
  -REPORT:FILE        Write a JSON report of the run to FILE (default: none).
  -TIMELINE:FILE      Write an HTML timeline page of the chains to FILE
                      (default: none).
  -THREADS:N          Read N files ahead on worker threads while checking
                      them (0: one at a time; default: 32 on a network
                      share, 0 on a local disk).
  --help, -h, -?      Show this text and exit; nothing else happens.
  --version           Show the program's version and exit.

Exit codes:
  0     no error found ("end ok")
  1     errors found ("Errors found!")
  4453  a BGL file stayed unavailable for 20 seconds (POSIX reports 101)
  250   fatal stop; details and a stack dump in the run log

Findings go to standard output and to the run log vantreck.log in the
working directory. Warnings about the command line go to standard error.
See README.md for the rest.
)";
}

void ReadOperatorSwitches(TRunSettings& settings) {
  settings.dryRun = HasSwitch("DRYRUN") || AnyParamIs({}, {"--DRY-RUN"});
  SwitchValue("REPORT", settings.reportPath);
  SwitchValue("TIMELINE", settings.timelinePath);
  ReadThreadsSwitch(settings);
}

std::string NearestSwitch(const std::string& name) {
  const std::string upper = UpperCase(name);
  std::string best;
  size_t bestDistance = 3;
  for (const std::string& known : KnownSwitches()) {
    const size_t distance = EditDistance(upper, known);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = known;
    }
  }
  return best;
}

std::vector<std::string> CommandLineWarnings(const TRunSettings& settings) {
  std::vector<std::string> warnings;
  for (int i = 1; i <= platform::ParamCount(); ++i) {
    const std::string param = ParamText(i);
    if (param.empty() || !IsSwitchPrefix(param[0]) || IsKnownSwitch(param)) continue;
    std::string text = "unknown switch " + param + " ignored";
    // A long form is compared without its second dash.
    const std::string name = param.size() > 1 && param[1] == '-' ? SwitchName(param.substr(1))
                                                                  : SwitchName(param);
    const std::string nearest = NearestSwitch(name);
    if (!nearest.empty()) text += "; did you mean -" + nearest + "?";
    warnings.push_back(text);
  }

  std::string second;
  if (FindParam(2, second)) warnings.push_back("second directory " + second + " ignored");

  if (!settings.directory.empty()) {
    platform::DirReader reader;
    const int rc = reader.Open(settings.directory);
    if (rc != 0) {
      warnings.push_back("directory " + settings.directory + " cannot be audited (" +
                         ReasonText(rc) + "); it is audited as an empty one");
    }
  }

  std::string value;
  const bool perDay = FindSwitch("MERGE_PER_DAY", value);
  const bool all = FindSwitch("MERGE_ALL", value);
  const bool path = FindSwitch("MERGE_PATH", value);
  if ((perDay || all || path) && !settings.merge.enabled) {
    std::string why;
    if (!path) {
      why = "no -MERGE_PATH given";
    } else if (settings.merge.mergePath.empty()) {
      why = "-MERGE_PATH is empty";
    } else if (!perDay && !all) {
      why = "neither -MERGE_PER_DAY nor -MERGE_ALL given";
    } else {
      why = "the day count is not a number";
    }
    warnings.push_back("merging is off: " + why);
  }
  if (path && !settings.merge.mergePath.empty()) {
    platform::DirReader reader;
    const int rc = reader.Open(settings.merge.mergePath);
    if (rc != 0) {
      warnings.push_back("merge path " + settings.merge.mergePath + " is not a usable directory (" +
                         ReasonText(rc) + ")");
    }
  }

  if (settings.deleteOld && settings.moveOld) {
    warnings.push_back("-DX and -MX both given: files are moved (-MX wins)");
  }
  if (HasSwitch("REPORT") && settings.reportPath.empty()) {
    warnings.push_back("-REPORT needs a file name (-REPORT:FILE.json); no report is written");
  }
  if (HasSwitch("TIMELINE") && settings.timelinePath.empty()) {
    warnings.push_back("-TIMELINE needs a file name (-TIMELINE:FILE.html); no page is written");
  }
  const std::string threads = ThreadsSwitchWarning();
  if (!threads.empty()) warnings.push_back(threads);
  return warnings;
}

}  // namespace vt
