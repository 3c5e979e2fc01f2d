#include "driver/operator_switches.h"

#include <algorithm>
#include <string_view>

#include "driver/cmd_line.h"
#include "driver/switch_table.h"
#include "outputs/run_outputs.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "record/run_record.h"
#include "runtime/format.h"
#include "runtime/warning.h"

namespace vt {

namespace {

// The row that `param` is a form of, and its matched name; null when none.
// A parameter is a form of at most one row.
const TSwitch* SwitchOf(const std::string& param, std::string& value,
                        std::string_view* matchedName = nullptr) {
  for (const TSwitch& row : SwitchTable()) {
    if (!IsFormOf(row, param, value)) continue;
    if (matchedName != nullptr) {
      *matchedName = row.names.front();
      for (std::string_view name : row.names) {
        std::string ignored;
        if (MatchSwitch(param, name, ignored)) *matchedName = name;
      }
    }
    return &row;
  }
  return nullptr;
}

// The name of a switch parameter: after the prefix, up to ":" or "=".
std::string SwitchName(const std::string& param) {
  // The search starts after the prefix. In "-MERGE_ALL=20" the "=" stands at index 10, so 9
  // characters from index 1 give "MERGE_ALL". The parameter must not be empty, or substr(1) would
  // throw.
  const size_t end = param.find_first_of(":=", 1);
  return param.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

// Counts the fewest single-character insertions, deletions and replacements that turn `a` into
// `b`: "MERGEPATH" and "MERGE_PATH" are 1 apart, "HLEP" and "HELP" 2. Letter case counts as a
// difference, so callers pass upper case.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // One row serves for the whole table. Before it is overwritten, row[j] belongs to the
      // previous row of `a`; it is saved because the next column needs it as its diagonal.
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
  // The length is in bytes, so that the caller can strip a whole multi-byte dash at once.
  if (IsSwitchParam(text)) return 1;
  static constexpr std::string_view kLookalikes[] = {
      "\xE2\x80\x90", "\xE2\x80\x91", "\xE2\x80\x92", "\xE2\x80\x93", "\xE2\x80\x94",
      "\xE2\x80\x95", "\xE2\x88\x92", "\xEF\xB9\xA3", "\xEF\xBC\x8D"};
  for (std::string_view dash : kLookalikes) {
    if (text.substr(0, dash.size()) == dash) return dash.size();
  }
  return 0;
}

// The guarded switch that `param` may have been meant as; null when it is a
// form of a known switch, a positional parameter, or like none of them.
const TSwitch* MistypedSwitch(const std::string& param) {
  std::string value;
  if (SwitchOf(param, value) != nullptr) return nullptr;
  std::string_view rest = param;
  if (DashLength(rest) == 0) return nullptr;
  while (size_t dash = DashLength(rest)) rest.remove_prefix(dash);
  const std::string name = UpperCase(rest.substr(0, rest.find_first_of(":=")));
  for (const TSwitch& guarded : SwitchTable()) {
    for (const std::string& known : guarded.lookAlikes) {
      if (name.find(known) != std::string::npos || EditDistance(name, known) <= 2) {
        return &guarded;
      }
    }
  }
  return nullptr;
}

// The usage text's "Switches:" section: each row's item, its help beside it
// from column 23 (under it when the item is too long), each further line of
// the help under the first.
std::string SwitchItems() {
  constexpr size_t kHelpColumn = 22;
  std::string items;
  for (const TSwitch& row : SwitchTable()) {
    std::string line = "  " + UsageItem(row);
    if (line.size() + 2 > kHelpColumn) {
      items += line + "\n";
      line.clear();
    }
    line.resize(kHelpColumn, ' ');
    std::string_view help = row.help;
    size_t end = help.find('\n');
    for (; end != std::string_view::npos; end = help.find('\n')) {
      items += line + std::string(help.substr(0, end)) + "\n";
      line.assign(kHelpColumn, ' ');
      help.remove_prefix(end + 1);
    }
    items += line + std::string(help) + "\n";
  }
  return items;
}

// `text` broken into lines of at most `width` characters at its spaces.
std::string Wrapped(const std::string& text, size_t width) {
  std::string wrapped, line;
  size_t from = 0;
  while (from < text.size()) {
    size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    const std::string word = text.substr(from, to - from);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      wrapped += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    from = to + 1;
  }
  return wrapped + line + "\n";
}

// The paragraph on where an output may not be written, naming the output
// table's switches.
std::string OutputTargetRule() {
  const std::span<const TOutputKind> outputs = OutputKinds();
  std::string options;
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (i > 0) options += i + 1 == outputs.size() ? " or " : ", ";
    options += outputs[i].option;
  }
  return Wrapped("A FILE of " + options + " must not be a *.BGL name, the run log, " +
                     (outputs.size() == 2 ? "the other" : "another") +
                     " output's FILE, or the audited or merge directory or a file in either:"
                     " the run is then refused with exit code 2, before anything happens.",
                 78);
}

// The usage text's examples, in the platform's own path form.
std::string Examples() {
  const bool windows = platform::kSeparator == '\\';
  const std::string dir = windows ? "D:\\bgl" : "/data/bgl";
  const std::string merged = windows ? "D:\\merged" : "/data/merged";
  return "  vantreck " + dir +
         " -A\n"
         "      Audit " +
         dir +
         " and list every file with its span.\n"
         "  vantreck " +
         dir + " -MERGE_PER_DAY -MERGE_PATH:" + merged +
         " -MX -DRYRUN\n"
         "      Show what merging per day into " +
         merged +
         " and moving old files\n"
         "      into month folders would do; the same without -DRYRUN does it.\n";
}

}  // namespace

bool IsHelpRequest() { return RowGiven(*SwitchNamed("HELP")); }

bool IsVersionRequest() { return RowGiven(*SwitchNamed("VERSION")); }

std::string VersionText() {
  // VANTRECK_REVISION names the source the build came from; the build sets it
  // when it is configured ("unknown" outside a repository).
  return "vantreck " + std::string(kProgramVersion) + " (" + std::string(platform::kPlatformName) +
         ") revision " + VANTRECK_REVISION + "\n";
}

// The switches, defaults and exit codes are written out by hand, so a change to the switch table
// or to a default needs the same change here. Only the line about "/" and the example paths adapt
// to the platform.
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
)TEXT" + SwitchItems() +
         R"TEXT(
)TEXT" + OutputTargetRule() +
         R"TEXT(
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
)TEXT" + Examples() +
         R"TEXT(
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
    const TSwitch* meant = MistypedSwitch(param);
    if (meant == nullptr) continue;
    refusals.push_back("refused: " + param + " is no switch of this program; " +
                       std::string(meant->acceptedForms) +
                       " (any letter case, a value may follow after : or =); nothing was done");
  }
  return refusals;
}

std::vector<std::string> NameRefusals(const TRunSettings& settings) {
  std::vector<std::pair<std::string, const std::string*>> paths = {
      {"directory", &settings.directory},
      {"-MERGE_PATH", &settings.merge.mergePath},
      {"--history folder", &settings.historyFolder}};
  for (const TOutputKind& output : OutputKinds()) {
    paths.emplace_back(std::string(output.option) + " target", &(settings.*output.path));
  }
  std::vector<std::string> refusals;
  for (const auto& [what, path] : paths) {
    if (platform::IsConvertibleName(*path)) continue;
    refusals.push_back(
        "refused: " + what + " " + *path + " cannot be given to the system as a name (" +
        platform::ErrorText(platform::kErrNameNotConvertible) + "); nothing was done");
  }
  return refusals;
}

std::string NearestSwitch(const std::string& name) {
  const std::string upper = UpperCase(name);
  std::string best;
  size_t bestDistance = 3;
  for (const TSwitch& row : SwitchTable()) {
    for (std::string_view known : row.names) {
      const size_t distance = EditDistance(upper, std::string(known));
      if (distance < bestDistance) {
        bestDistance = distance;
        best = known;
      }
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
    const std::string name =
        param.size() > 1 && param[1] == '-' ? SwitchName(param.substr(1)) : SwitchName(param);
    const std::string nearest = NearestSwitch(name);
    if (!nearest.empty()) text += "; did you mean -" + nearest + "?";
    warnings.push_back(text);
  }
}

// A switch given again with another value (the first decides), and a value
// given to a switch that takes none.
void WarnAboutSwitchValues(std::vector<std::string>& warnings) {
  std::string value;
  for (const TSwitch& row : SwitchTable()) {
    if (row.value == TSwitchValue::kNone) continue;
    std::string first, firstValue;
    for (int i = 1; i <= platform::ParamCount(); ++i) {
      const std::string param = ParamText(i);
      if (!IsFormOf(row, param, value)) continue;
      if (first.empty()) {
        first = param;
        firstValue = value;
      } else if (value != firstValue) {
        warnings.push_back("-" + std::string(row.names.front()) +
                           " given twice with different values: " + first + " decides, " + param +
                           " is ignored");
        break;
      }
    }
  }
  for (int i = 1; i <= platform::ParamCount(); ++i) {
    const std::string param = ParamText(i);
    std::string_view name;
    const TSwitch* row = SwitchOf(param, value, &name);
    if (row == nullptr || row->value != TSwitchValue::kNone || value.empty()) continue;
    warnings.push_back(param + ": -" + std::string(name) + " takes no value" +
                       std::string(row->valueIgnored));
  }
}

void WarnAboutExtraDirectories(std::vector<std::string>& warnings) {
  std::string extra;
  if (FindParam(2, extra)) warnings.push_back("second directory " + extra + " ignored");
  for (int n = 3; FindParam(n, extra); ++n) {
    warnings.push_back("parameter " + extra + " ignored: a run audits one directory");
  }
}

// Where the locks of this program bind only this machine (FUSE mounts of a
// share), two machines' runs on one directory can meet: said once a run.
void WarnAboutLocksOfThisMachineOnly(const TRunSettings& settings,
                                     std::vector<std::string>& warnings) {
  std::vector<std::string> directories = {settings.directory};
  if (settings.merge.enabled) directories.push_back(settings.merge.mergePath);
  for (const std::string& directory : directories) {
    if (!platform::LocksStayOnThisMachine(directory)) continue;
    warnings.push_back(directory +
                       " is on a mount whose locks stay on this machine (FUSE):"
                       " a run on another machine is not kept out of it; let one machine at"
                       " a time work on a directory");
    return;
  }
}

}  // namespace

std::vector<std::string> CommandLineWarnings(const TRunSettings& settings) {
  std::vector<std::string> warnings;
  WarnAboutUnknownSwitches(warnings);
  WarnAboutSwitchValues(warnings);
  WarnAboutExtraDirectories(warnings);
  for (const TSwitch& row : SwitchTable()) {
    if (row.warn != nullptr) row.warn(row, settings, warnings);
  }
  WarnAboutLocksOfThisMachineOnly(settings, warnings);
  return warnings;
}

}  // namespace vt
