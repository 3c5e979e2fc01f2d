#include "driver/operator_switches.h"

#include <algorithm>
#include <string_view>

#include "driver/cmd_line.h"
#include "driver/verify_read_ahead.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "record/run_record.h"
#include "runtime/format.h"
#include "runtime/warning.h"

namespace vt {

namespace {

// One switch this program reads.
struct TSwitchForm {
  std::string_view name;      // after the prefix, in upper case
  std::string_view longName;  // after "--", in upper case; empty when none
  bool takesValue;
};

const std::vector<TSwitchForm>& Switches() {
  static const std::vector<TSwitchForm> switches = {
      {"A", "", false},          {"DX", "", false},
      {"MX", "", false},         {"MERGE_PATH", "", true},
      {"MERGE_PER_DAY", "", true}, {"MERGE_ALL", "", true},
      {"LI", "", false},         {"DRYRUN", "DRY-RUN", false},
      {"QUIET", "QUIET", false}, {"REPORT", "", true},
      {"TIMELINE", "", true},    {"HELP", "HELP", false},
      {"H", "", false},          {"?", "", false},
      {"VERSION", "VERSION", false}, {"SKIP_MERGED", "", false},
      {"THREADS", "", true},
  };
  return switches;
}

bool IsFormOf(const TSwitchForm& form, const std::string& param, std::string& value) {
  return MatchSwitch(param, form.name, value) ||
         (!form.longName.empty() && MatchLongSwitch(param, form.longName, value));
}

const TSwitchForm* SwitchOf(const std::string& param, std::string& value) {
  for (const TSwitchForm& form : Switches()) {
    if (IsFormOf(form, param, value)) return &form;
  }
  return nullptr;
}

bool Given(std::string_view name) {
  const auto form = std::find_if(Switches().begin(), Switches().end(),
                                 [&](const TSwitchForm& f) { return f.name == name; });
  std::string value;
  for (int i = 1; form != Switches().end() && i <= platform::ParamCount(); ++i) {
    if (IsFormOf(*form, ParamText(i), value)) return true;
  }
  return false;
}

// The name of a switch parameter: after the prefix, up to ":" or "=".
std::string SwitchName(const std::string& param) {
  const size_t end = param.find_first_of(":=", 1);
  return param.substr(1, end == std::string::npos ? std::string::npos : end - 1);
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

// The length of the dash at the start of `text`: a switch prefix, or one of
// the dashes that a word processor or a web page puts where "-" was typed
// (hyphen, non-breaking hyphen, figure dash, en dash, em dash, horizontal bar,
// minus sign, small and full-width hyphen-minus); 0 when there is none.
size_t DashLength(std::string_view text) {
  if (IsSwitchParam(text)) return 1;
  static constexpr std::string_view kLookalikes[] = {
      "\xE2\x80\x90", "\xE2\x80\x91", "\xE2\x80\x92", "\xE2\x80\x93", "\xE2\x80\x94",
      "\xE2\x80\x95", "\xE2\x88\x92", "\xEF\xB9\xA3", "\xEF\xBC\x8D"};
  for (std::string_view dash : kLookalikes) {
    if (text.substr(0, dash.size()) == dash) return dash.size();
  }
  return 0;
}

// A switch an operator must never get by guessing: its names, and the
// accepted forms as the refusal states them.
struct TGuardedSwitch {
  std::vector<std::string> names;
  std::string_view forms;
};

const std::vector<TGuardedSwitch>& GuardedSwitches() {
  static const std::vector<TGuardedSwitch> guarded = {
      {{"DRYRUN", "DRY-RUN", "DRY_RUN"}, "a dry run is -DRYRUN or --dry-run"},
      {{"HELP"}, "help is -HELP, -H, -? or --help"},
      {{"VERSION"}, "the version is -VERSION or --version"},
      {{"REPORT"}, "a report is -REPORT:FILE"},
      {{"TIMELINE"}, "a timeline page is -TIMELINE:FILE"},
  };
  return guarded;
}

// The guarded switch that `param` may have been meant as; null when it is a
// form of a known switch, a positional parameter, or like none of them.
const TGuardedSwitch* MistypedSwitch(const std::string& param) {
  std::string value;
  if (SwitchOf(param, value) != nullptr) return nullptr;
  std::string_view rest = param;
  if (DashLength(rest) == 0) return nullptr;
  while (size_t dash = DashLength(rest)) rest.remove_prefix(dash);
  const std::string name = UpperCase(rest.substr(0, rest.find_first_of(":=")));
  for (const TGuardedSwitch& guarded : GuardedSwitches()) {
    for (const std::string& known : guarded.names) {
      if (name.find(known) != std::string::npos || EditDistance(name, known) <= 2) {
        return &guarded;
      }
    }
  }
  return nullptr;
}

// The usage text's examples, in the platform's own path form.
std::string Examples() {
  const bool windows = platform::kSeparator == '\\';
  const std::string dir = windows ? "D:\\bgl" : "/data/bgl";
  const std::string merged = windows ? "D:\\merged" : "/data/merged";
  return "  vantreck " + dir + " -A\n"
         "      Audit " + dir + " and list every file with its span.\n"
         "  vantreck " + dir + " -MERGE_PER_DAY -MERGE_PATH:" + merged + " -MX -DRYRUN\n"
         "      Show what merging per day into " + merged + " and moving old files\n"
         "      into month folders would do; the same without -DRYRUN does it.\n";
}

}  // namespace

bool IsHelpRequest() { return Given("HELP") || Given("H") || Given("?"); }

bool IsVersionRequest() { return Given("VERSION"); }

std::string VersionText() {
  // VANTRECK_REVISION names the source the build came from; the build sets it
  // when it is configured ("unknown" outside a repository).
  return "vantreck " + std::string(kProgramVersion) + " (" + std::string(platform::kPlatformName) +
         ") revision " + VANTRECK_REVISION + "\n";
}

std::string UsageText() {
  const bool slashToo = platform::kSwitchPrefixes.find('/') != std::string_view::npos;
  return std::string(R"TEXT(Usage: vantreck [DIRECTORY] [switches]

Audits the BGL files of DIRECTORY: checks each file's header and end marker
against its name, shows each file's span, reports gaps in each chain and marks
files that a later file covers. On request it then merges old files into new
BGL files and deletes or moves old files. Merging and retention run only when
the audit found no error. Without DIRECTORY the built-in default directory is
audited. Findings go to standard output and to the run log; warnings and
refusals go to standard error.

A switch is -NAME, optionally followed by : or = and a value (-A, -a:,
-MERGE_ALL=20); names are not case-sensitive. --help, --version, --dry-run
and --quiet are long forms and take a value the same way. A parameter that
is no switch is the directory. When a switch is given twice, the first one
decides. An unknown switch is ignored with a warning, but one that resembles
-DRYRUN, -HELP, -VERSION, -REPORT or -TIMELINE (--dryrun, -DRY_RUN) stops
the run before anything happens, with exit code 2.
)TEXT") + (slashToo ? "On this system /NAME works as -NAME.\n" : "") +
         R"TEXT(
Switches:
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
  -SKIP_MERGED        A merged file already in the merge directory that holds
                      exactly what this run would write counts as done
                      ("already merged NAME") instead of an error (4245).
  -REPORT:FILE        Write a JSON report of the run to FILE (default: none).
  -TIMELINE:FILE      Write an HTML timeline page of the chains to FILE
                      (default: none).
  -THREADS:N          Read N files ahead on worker threads while checking
                      and merging them (0: one at a time; default: 32 on
                      a network share, 0 on a local disk).
  -QUIET, --quiet     Leave out the lines of files without findings; the
                      findings, counts and closing line stay.
  -HELP, -H, -?, --help
                      Show this text and exit; nothing else happens.
  -VERSION, --version
                      Show the program's version and exit.

A FILE of -REPORT or -TIMELINE must not be a *.BGL name, the run log, the
other output's FILE, or the audited or merge directory or a file in either:
the run is then refused with exit code 2, before anything happens.

Exit codes:
  0     No error found ("end ok").
  1     Errors found ("Errors found!").
  2     The command line was refused; nothing was audited or written.
  4453  A BGL file stayed unavailable for 20 seconds. POSIX keeps the low
        8 bits of an exit code: there it arrives as 101.
  250   Fatal stop; details and a stack dump in the run log.

Files:
  vantreck.log        The run log, in the working directory: the findings and
                      counts, one line each.
  qor.tmp.log         The lines the run log could not take (another program
                      held it), kept in the folder named by TEMP.

Environment:
  TEMP, TMPDIR        Folder of qor.tmp.log: TEMP; when it is unset, TMPDIR,
                      else /tmp.

Examples:
)TEXT" + Examples() + R"TEXT(
See also:
manual.md, installed as share/doc/vantreck/manual.md: the command line, the
dry run, the report, the timeline page and the run log in detail. README.md
beside it: installing, a first run and the nightly job.
)TEXT";
}

std::vector<std::string> SwitchRefusals() {
  std::vector<std::string> refusals;
  for (int i = 1; i <= platform::ParamCount(); ++i) {
    const std::string param = ParamText(i);
    const TGuardedSwitch* meant = MistypedSwitch(param);
    if (meant == nullptr) continue;
    refusals.push_back("refused: " + param + " is no switch of this program; " +
                       std::string(meant->forms) +
                       " (any letter case, a value may follow after : or =); nothing was done");
  }
  return refusals;
}

void ReadThreadsSwitch(TRunSettings& settings) {
  std::string value;
  int32_t n = 0;
  const bool usable = FindSwitch("THREADS", value) && TextToInt(value, n) && n >= 0 &&
                      n <= kMaxReadAheadThreads;
  settings.readAheadThreads = usable ? n : kReadAheadAutomatic;
}

std::string ThreadsSwitchWarning(const TRunSettings& settings) {
  if (!Given("THREADS") || settings.readAheadThreads != kReadAheadAutomatic) return "";
  return "-THREADS needs a number of workers from 0 to " + IntText(kMaxReadAheadThreads) +
         " (-THREADS:8); the directory's file system decides";
}

std::vector<std::string> NameRefusals(const TRunSettings& settings) {
  const struct {
    const char* what;
    const std::string& path;
  } paths[] = {{"directory", settings.directory},
               {"-MERGE_PATH", settings.merge.mergePath},
               {"-REPORT target", settings.reportPath},
               {"-TIMELINE target", settings.timelinePath}};
  std::vector<std::string> refusals;
  for (const auto& given : paths) {
    if (platform::IsConvertibleName(given.path)) continue;
    refusals.push_back("refused: " + std::string(given.what) + " " + given.path +
                       " cannot be given to the system as a name (" +
                       platform::ErrorText(platform::kErrNameNotConvertible) +
                       "); nothing was done");
  }
  return refusals;
}

void ReadOperatorSwitches(TRunSettings& settings) {
  settings.dryRun = Given("DRYRUN");
  settings.quiet = Given("QUIET");
  SwitchValue("REPORT", settings.reportPath);
  SwitchValue("TIMELINE", settings.timelinePath);
  ReadThreadsSwitch(settings);
}

std::string NearestSwitch(const std::string& name) {
  const std::string upper = UpperCase(name);
  std::string best;
  size_t bestDistance = 3;
  for (const TSwitchForm& known : Switches()) {
    const size_t distance = EditDistance(upper, std::string(known.name));
    if (distance < bestDistance) {
      bestDistance = distance;
      best = known.name;
    }
  }
  return best;
}

namespace {

void WarnAboutUnknownSwitches(std::vector<std::string>& warnings) {
  std::string value;
  for (int i = 1; i <= platform::ParamCount(); ++i) {
    const std::string param = ParamText(i);
    if (!IsSwitchParam(param) || SwitchOf(param, value) != nullptr) continue;
    std::string text = "unknown switch " + param + " ignored";
    // A long form is compared without its second dash.
    const std::string name = param.size() > 1 && param[1] == '-' ? SwitchName(param.substr(1))
                                                                  : SwitchName(param);
    const std::string nearest = NearestSwitch(name);
    if (!nearest.empty()) text += "; did you mean -" + nearest + "?";
    warnings.push_back(text);
  }
}

// A switch given again with another value (the first decides), and a value
// given to a switch that takes none.
void WarnAboutSwitchValues(std::vector<std::string>& warnings) {
  std::string value;
  for (const TSwitchForm& form : Switches()) {
    if (!form.takesValue) continue;
    std::string first, firstValue;
    for (int i = 1; i <= platform::ParamCount(); ++i) {
      const std::string param = ParamText(i);
      if (!IsFormOf(form, param, value)) continue;
      if (first.empty()) {
        first = param;
        firstValue = value;
      } else if (value != firstValue) {
        warnings.push_back("-" + std::string(form.name) + " given twice with different values: " +
                           first + " decides, " + param + " is ignored");
        break;
      }
    }
  }
  for (int i = 1; i <= platform::ParamCount(); ++i) {
    const std::string param = ParamText(i);
    const TSwitchForm* form = SwitchOf(param, value);
    if (form == nullptr || form->takesValue || value.empty()) continue;
    // The trace switch is read at start-up, as "-LI" exactly.
    warnings.push_back(form->name == "LI"
                           ? param + ": -LI takes no value; with one it is no trace switch and "
                                     "nothing is traced"
                           : param + ": -" + std::string(form->name) +
                                 " takes no value; the value is ignored");
  }
}

void WarnAboutDirectories(const TRunSettings& settings, std::vector<std::string>& warnings) {
  std::string extra;
  if (FindParam(2, extra)) warnings.push_back("second directory " + extra + " ignored");
  for (int n = 3; FindParam(n, extra); ++n) {
    warnings.push_back("parameter " + extra + " ignored: a run audits one directory");
  }

  if (!settings.directory.empty()) {
    platform::DirReader reader;
    const int rc = reader.Open(settings.directory);
    if (rc != 0) {
      warnings.push_back("directory " + settings.directory + " cannot be audited (" +
                         ReasonText(rc) + "); it is audited as an empty one");
    }
  }
}

bool SameDirectory(const std::string& a, const std::string& b) {
  return a == b || platform::SameFile(a, b);
}

void WarnAboutMerging(const TRunSettings& settings, std::vector<std::string>& warnings) {
  std::string value;
  const bool perDay = FindSwitch("MERGE_PER_DAY", value);
  const bool all = FindSwitch("MERGE_ALL", value);
  const bool path = FindSwitch("MERGE_PATH", value);
  const TMergeSettings& merge = settings.merge;
  if ((perDay || all || path) && !merge.enabled) {
    std::string why;
    if (!path) {
      why = "no -MERGE_PATH given";
    } else if (merge.mergePath.empty()) {
      why = "-MERGE_PATH is empty";
    } else if (!perDay && !all) {
      why = "neither -MERGE_PER_DAY nor -MERGE_ALL given";
    } else {
      why = "the day count is not a number";
    }
    warnings.push_back("merging is off: " + why);
  } else if (merge.skipMerged && !merge.enabled) {
    warnings.push_back("-SKIP_MERGED has no effect: merging is off");
  }
  if (path && !merge.mergePath.empty()) {
    platform::DirReader reader;
    const int rc = reader.Open(merge.mergePath);
    if (rc != 0) {
      warnings.push_back("merge path " + merge.mergePath + " is not a usable directory (" +
                         ReasonText(rc) + ")");
    } else if (SameDirectory(merge.mergePath, settings.directory)) {
      warnings.push_back("merge path " + merge.mergePath +
                         " is the audited directory: merged files land among their sources");
    }
  }
  if (merge.enabled && merge.days <= 0) {
    warnings.push_back(std::string(merge.perDay ? "-MERGE_PER_DAY" : "-MERGE_ALL") +
                       " day count " + IntText(merge.days) +
                       " is not positive: the merge cut-off is at or after the start of"
                       " the newest file's day");
  }
}

}  // namespace

std::vector<std::string> CommandLineWarnings(const TRunSettings& settings) {
  std::vector<std::string> warnings;
  WarnAboutUnknownSwitches(warnings);
  WarnAboutSwitchValues(warnings);
  WarnAboutDirectories(settings, warnings);
  WarnAboutMerging(settings, warnings);
  if (settings.deleteOld && settings.moveOld) {
    warnings.push_back("-DX and -MX both given: files are moved (-MX wins)");
  }
  if (Given("REPORT") && settings.reportPath.empty()) {
    warnings.push_back("-REPORT needs a file name (-REPORT:FILE.json); no report is written");
  }
  if (Given("TIMELINE") && settings.timelinePath.empty()) {
    warnings.push_back("-TIMELINE needs a file name (-TIMELINE:FILE.html); no page is written");
  }
  const std::string threads = ThreadsSwitchWarning(settings);
  if (!threads.empty()) warnings.push_back(threads);
  return warnings;
}

}  // namespace vt
