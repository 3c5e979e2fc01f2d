#include "driver/switch_table.h"

#include <algorithm>

#include "driver/cmd_line.h"
#include "driver/retention.h"
#include "driver/verify_read_ahead.h"
#include "merge/merged.h"
#include "outputs/history_page.h"
#include "outputs/run_outputs.h"
#include "platform/platform.h"
#include "runtime/file_utils.h"
#include "runtime/format.h"
#include "runtime/warning.h"

namespace vt {

namespace {

// -MERGE_PER_DAY or -MERGE_ALL: found with an empty value means the default
// day count; a value that is not a number leaves merging off.
bool ReadDaySwitch(const TSwitch& row, int32_t defaultDays, TMergeSettings& merge) {
  std::string value;
  if (!FindRow(row, value)) return false;
  value = Cut255(value);
  if (value.empty()) {
    merge.days = defaultDays;
    merge.enabled = true;
  } else {
    int32_t days = 0;
    merge.enabled = TextToInt(value, days);
    merge.days = merge.enabled ? days : 0;
  }
  return true;
}

// The row's value cut to 255 characters into `path`; empty when absent.
bool ReadPath(const TSwitch& row, std::string& path) {
  const bool found = FindRow(row, path);
  path = Cut255(path);
  return found;
}

bool SameDirectory(const std::string& a, const std::string& b) {
  return a == b || platform::SameFile(a, b);
}

// Merging asked for but off, -SKIP_MERGED without merging, a merge path that
// is no directory or is the audited one, a day count that is not positive.
void WarnAboutMerging(const TSwitch&, const TRunSettings& settings,
                      std::vector<std::string>& warnings) {
  const bool perDay = HasSwitch("MERGE_PER_DAY");
  const bool all = HasSwitch("MERGE_ALL");
  const bool path = HasSwitch("MERGE_PATH");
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
    warnings.push_back(std::string(merge.perDay ? "-MERGE_PER_DAY" : "-MERGE_ALL") + " day count " +
                       IntText(merge.days) +
                       " is not positive: the merge cut-off is at or after the start of"
                       " the newest file's day");
  }
}

// The output whose target the row's switch names (-REPORT: the report).
const TOutputKind* OutputOf(const TSwitch& row) {
  for (const TOutputKind& output : OutputKinds()) {
    if (output.option.substr(1) == row.names.front()) return &output;
  }
  return nullptr;
}

// The reader of an output's switch: its value, cut to 255 characters, is
// the output's target.
void ReadOutputTarget(const TSwitch& row, TRunSettings& settings) {
  if (const TOutputKind* output = OutputOf(row)) ReadPath(row, settings.*output->path);
}

// An output's switch without a file name: the output is not written.
void WarnWithoutOutputTarget(const TSwitch& row, const TRunSettings& settings,
                             std::vector<std::string>& warnings) {
  const TOutputKind* output = OutputOf(row);
  if (output == nullptr || !RowGiven(row) || !(settings.*output->path).empty()) return;
  const std::string name(output->option);
  warnings.push_back(name + " needs a file name (" + name + ":" + std::string(output->example) +
                     "); " + std::string(output->notWritten));
}

std::vector<TSwitch> MakeTable() {
  std::vector<TSwitch> table;
  table.push_back({
      .names = {"A"},
      .help = "List every file on its own line (default: only files\n"
              "with findings stay on screen).",
      .read = [](const TSwitch& row, TRunSettings& s) { s.listAll = RowGiven(row); },
  });
  table.push_back({
      .names = {"MERGE_PER_DAY"},
      .value = TSwitchValue::kOptional,
      .valueName = "N",
      .help = "Merge, one file per chain and day, the files ending at\n"
              "or before midnight N days (default " +
              IntText(kPerDayMergeDays) +
              ") before the newest\n"
              "file's day. Needs -MERGE_PATH.",
      .read =
          [](const TSwitch& row, TRunSettings& s) {
            if (ReadDaySwitch(row, kPerDayMergeDays, s.merge)) s.merge.perDay = true;
          },
  });
  table.push_back({
      .names = {"MERGE_ALL"},
      .value = TSwitchValue::kOptional,
      .valueName = "N",
      .help = "The same cut-off (default " + IntText(kMergeAllDays) +
              " days), all eligible files\n"
              "of a chain into one file. Needs -MERGE_PATH.",
      // Honoured only when -MERGE_PER_DAY (the row before) did not enable
      // merging.
      .read =
          [](const TSwitch& row, TRunSettings& s) {
            if (!s.merge.enabled && ReadDaySwitch(row, kMergeAllDays, s.merge)) {
              s.merge.perDay = false;
            }
          },
  });
  table.push_back({
      .names = {"MERGE_PATH"},
      .value = TSwitchValue::kNeeded,
      .valueName = "DIR",
      .help = "Existing directory for the merged files (default: none,\n"
              "nothing is merged).",
      .read =
          [](const TSwitch& row, TRunSettings& s) {
            if (ReadPath(row, s.merge.mergePath)) NormaliseDirectory(s.merge.mergePath);
          },
      .warn = WarnAboutMerging,
  });
  table.push_back({
      .names = {"DX"},
      .help = "Delete files more than " + IntText(kRetentionDays) +
              " days older than the newest\n"
              "file, and files a later file covers (default: keep).",
      .read = [](const TSwitch& row, TRunSettings& s) { s.deleteOld = RowGiven(row); },
  });
  table.push_back({
      .names = {"MX"},
      .help = "Move those files into DIRECTORY/YYYYMM/ instead; wins\n"
              "over -DX.",
      .read = [](const TSwitch& row, TRunSettings& s) { s.moveOld = RowGiven(row); },
      .warn =
          [](const TSwitch&, const TRunSettings& s, std::vector<std::string>& warnings) {
            if (s.deleteOld && s.moveOld) {
              warnings.push_back("-DX and -MX both given: files are moved (-MX wins)");
            }
          },
  });
  table.push_back({
      .names = {"LI"},
      .help = "Trace module start-up and shutdown in the run log.",
      // Read at start-up, as "-LI" exactly (runtime/lifecycle.h).
      .valueIgnored = "; with one it is no trace switch and nothing is traced",
  });
  table.push_back({
      .names = {"DRYRUN"},
      .longName = "dry-run",
      .help = "Plan the merge and the removals and print the plan;\n"
              "create, write, move and delete nothing.",
      .lookAlikes = {"DRYRUN", "DRY-RUN", "DRY_RUN"},
      .acceptedForms = "a dry run is -DRYRUN or --dry-run",
      .read = [](const TSwitch& row, TRunSettings& s) { s.dryRun = RowGiven(row); },
  });
  table.push_back({
      .names = {"SKIP_MERGED"},
      .help = "A merged file already in the merge directory that holds\n"
              "exactly what this run would write counts as done\n"
              "(\"already merged NAME\") instead of an error (" +
              IntText(kMergeTargetExists) + ").",
      .read = [](const TSwitch& row, TRunSettings& s) { s.merge.skipMerged = RowGiven(row); },
  });
  table.push_back({
      .names = {"REPORT"},
      .value = TSwitchValue::kNeeded,
      .valueName = "FILE",
      .help = "Write a JSON report of the run to FILE (default: none);\n"
              "FILE ending in a separator is a folder: each run's\n"
              "report goes there under a name made of its start time.",
      .lookAlikes = {"REPORT"},
      .acceptedForms = "a report is -REPORT:FILE",
      .read = ReadOutputTarget,
      .warn = WarnWithoutOutputTarget,
  });
  table.push_back({
      .names = {"TIMELINE"},
      .value = TSwitchValue::kNeeded,
      .valueName = "FILE",
      .help = "Write an HTML timeline page of the chains to FILE\n"
              "(default: none).",
      .lookAlikes = {"TIMELINE"},
      .acceptedForms = "a timeline page is -TIMELINE:FILE",
      .read = ReadOutputTarget,
      .warn = WarnWithoutOutputTarget,
  });
  table.push_back({
      .names = {"METRICS"},
      .value = TSwitchValue::kNeeded,
      .valueName = "FILE",
      .help = "Write the run's figures for a monitoring system to FILE\n"
              "(Prometheus text format, for a node exporter's textfile\n"
              "collector; default: none).",
      .lookAlikes = {"METRICS"},
      .acceptedForms = "a metrics file is -METRICS:FILE",
      .read = ReadOutputTarget,
      .warn = WarnWithoutOutputTarget,
  });
  table.push_back({
      .names = {"STALE_AFTER"},
      .value = TSwitchValue::kNeeded,
      .valueName = "HOURS",
      .help = "Warn about each chain whose newest file ends more than\n"
              "HOURS before the directory's newest file or the run's\n"
              "start (default: no check).",
      .read =
          [](const TSwitch& row, TRunSettings& s) {
            std::string value;
            int32_t hours = 0;
            const bool usable = FindRow(row, value) && TextToInt(value, hours) && hours > 0;
            s.staleAfterHours = usable ? hours : 0;
          },
      .warn =
          [](const TSwitch& row, const TRunSettings& s, std::vector<std::string>& warnings) {
            if (RowGiven(row) && s.staleAfterHours == 0) {
              warnings.push_back(
                  "-STALE_AFTER needs a number of hours above 0 (-STALE_AFTER:36); no chain is "
                  "checked");
            }
          },
  });
  table.push_back({
      .names = {"HISTORY"},
      .longName = "history",
      .value = TSwitchValue::kOptional,
      .valueName = "DIR",
      .help = "Audit nothing: make the -TIMELINE page of the history of\n"
              "the nights from the reports in DIR (written there by\n"
              "-REPORT:DIR/); DIR may also be the directory parameter.",
      .read =
          [](const TSwitch& row, TRunSettings& s) {
            std::string folder;
            if (!FindRow(row, folder)) return;
            if (folder.empty()) FindParam(1, folder);
            s.historyFolder = Cut255(folder);
            if (s.historyFolder.empty()) s.historyFolder = ".";
            NormaliseDirectory(s.historyFolder);
          },
  });
  table.push_back({
      .names = {"NIGHTS"},
      .value = TSwitchValue::kNeeded,
      .valueName = "N",
      .help = "With --history: the last N nights (default " + IntText(kDefaultHistoryNights) + ").",
      .read =
          [](const TSwitch& row, TRunSettings& s) {
            std::string value;
            int32_t nights = 0;
            const bool usable = FindRow(row, value) && TextToInt(value, nights) && nights > 0;
            s.historyNights = usable ? nights : kDefaultHistoryNights;
          },
      .warn =
          [](const TSwitch& row, const TRunSettings& s, std::vector<std::string>& warnings) {
            std::string value;
            int32_t nights = 0;
            if (FindRow(row, value) && !(TextToInt(value, nights) && nights > 0)) {
              warnings.push_back("-NIGHTS needs a number of nights above 0 (-NIGHTS:30); " +
                                 IntText(s.historyNights) + " nights are drawn");
            }
          },
  });
  table.push_back({
      .names = {"THREADS"},
      .value = TSwitchValue::kNeeded,
      .valueName = "N",
      .help = "Read N files ahead on worker threads while checking\n"
              "and merging them (0: one at a time; default: " +
              IntText(kNetworkReadAheadThreads) +
              " on\n"
              "a network share, 0 on a local disk).",
      .read = [](const TSwitch&, TRunSettings& s) { ReadThreadsSwitch(s); },
      .warn =
          [](const TSwitch&, const TRunSettings& s, std::vector<std::string>& warnings) {
            std::string warning = ThreadsSwitchWarning(s);
            if (!warning.empty()) warnings.push_back(std::move(warning));
          },
  });
  table.push_back({
      .names = {"QUIET"},
      .longName = "quiet",
      .help = "Leave out the lines of files without findings; the\n"
              "findings, counts and closing line stay.",
      .read = [](const TSwitch& row, TRunSettings& s) { s.quiet = RowGiven(row); },
  });
  table.push_back({
      .names = {"HELP", "H", "?"},
      .longName = "help",
      .help = "Show this text and exit; nothing else happens.",
      .lookAlikes = {"HELP"},
      .acceptedForms = "help is -HELP, -H, -? or --help",
  });
  table.push_back({
      .names = {"VERSION"},
      .longName = "version",
      .help = "Show the program's version and exit.",
      .lookAlikes = {"VERSION"},
      .acceptedForms = "the version is -VERSION or --version",
  });
  return table;
}

}  // namespace

std::span<const TSwitch> SwitchTable() {
  static const std::vector<TSwitch> table = MakeTable();
  return table;
}

const TSwitch* SwitchNamed(std::string_view name) {
  for (const TSwitch& row : SwitchTable()) {
    if (row.names.front() == name) return &row;
  }
  return nullptr;
}

bool FindRow(const TSwitch& row, std::string& value) {
  return FindSwitchForms(row.names, row.longName, value);
}

bool RowGiven(const TSwitch& row) {
  std::string value;
  return FindRow(row, value);
}

bool IsFormOf(const TSwitch& row, std::string_view param, std::string& value) {
  return std::any_of(row.names.begin(), row.names.end(),
                     [&](std::string_view name) { return MatchSwitch(param, name, value); }) ||
         (!row.longName.empty() && MatchLongSwitch(param, row.longName, value));
}

std::string UsageItem(const TSwitch& row) {
  std::string suffix;
  if (row.value == TSwitchValue::kOptional) suffix = "[:" + std::string(row.valueName) + "]";
  if (row.value == TSwitchValue::kNeeded) suffix = ":" + std::string(row.valueName);
  std::string item;
  for (std::string_view name : row.names) {
    item += (item.empty() ? "-" : ", -") + std::string(name) + suffix;
  }
  if (!row.longName.empty()) item += ", --" + std::string(row.longName) + suffix;
  return item;
}

void ReadThreadsSwitch(TRunSettings& settings) {
  std::string value;
  int32_t n = 0;
  const bool usable =
      FindSwitch("THREADS", value) && TextToInt(value, n) && n >= 0 && n <= kMaxReadAheadThreads;
  settings.readAheadThreads = usable ? n : kReadAheadAutomatic;
}

std::string ThreadsSwitchWarning(const TRunSettings& settings) {
  if (!HasSwitch("THREADS") || settings.readAheadThreads != kReadAheadAutomatic) return "";
  return "-THREADS needs a number of workers from 0 to " + IntText(kMaxReadAheadThreads) +
         " (-THREADS:8); the directory's file system decides";
}

}  // namespace vt
