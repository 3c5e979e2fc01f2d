#include "outputs/run_outputs.h"

#include <vector>

#include "outputs/history_page.h"
#include "outputs/json_report.h"
#include "outputs/metrics_text.h"
#include "outputs/run_text.h"
#include "outputs/timeline_page.h"
#include "platform/platform.h"
#include "record/run_record.h"
#include "runtime/dos.h"
#include "runtime/file_utils.h"
#include "runtime/format.h"
#include "runtime/lifecycle.h"
#include "runtime/run_log.h"
#include "runtime/warning.h"

namespace vt {

namespace {

// The file name of a path in upper case, without the trailing dots and
// spaces that Windows drops from a name ("X.BGL. " opens X.BGL).
std::string UpperFileName(const std::string& path) {
  std::string folder, name, ext;
  DosSplitPath(path, folder, name, ext);
  std::string file = UpperCase(name + ext);
  while (!file.empty() && (file.back() == '.' || file.back() == ' ')) file.pop_back();
  return file;
}

std::string FolderOf(const std::string& path) {
  std::string folder, name, ext;
  DosSplitPath(path, folder, name, ext);
  return folder;
}

// Whether two paths name the same file: the same existing file, or the same
// name (letter case ignored) in the same folder.
bool SameTarget(const std::string& a, const std::string& b) {
  if (platform::SameFile(a, b)) return true;
  return UpperFileName(a) == UpperFileName(b) && platform::SameFile(FolderOf(a), FolderOf(b));
}

// Why `target` must not be written as an output next to the directory `dir`
// (what: "audited", "merge"); empty when nothing there is in the way.
std::string DirectoryConflict(const std::string& target, const std::string& dir,
                              const std::string& what) {
  platform::FileIdentity dirId, targetId;
  if (platform::IdentityOf(dir, dirId) != 0) return "";
  const bool exists = platform::IdentityOf(target, targetId) == 0;
  if (exists && targetId == dirId) return "is the " + what + " directory " + dir;
  platform::FileIdentity folderId;
  if (platform::IdentityOf(FolderOf(target), folderId) == 0 && folderId == dirId) {
    return "lies in the " + what + " directory " + dir;
  }
  if (!exists) return "";
  // Another name for one of the directory's files: a hard or symbolic link.
  platform::DirReader reader;
  if (reader.Open(dir) != 0) return "";
  platform::DirEntry entry;
  while (reader.Next(entry)) {
    platform::FileIdentity entryId;
    if (platform::IdentityOf(dir + entry.name, entryId) == 0 && entryId == targetId) {
      return "is the same file as " + dir + entry.name + " of the " + what + " directory";
    }
  }
  return "";
}

bool HasBglName(const std::string& target) {
  const std::string name = UpperFileName(target);
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".BGL") == 0;
}

// Why the target of `output` must not be written; empty when it may be.
bool NamesAFolder(const std::string& path) {
  return !path.empty() && (path.back() == '/' || path.back() == platform::kSeparator);
}

std::string TargetConflict(const TOutputKind& output, const TRunSettings& settings,
                           unsigned checks) {
  const std::string& target = settings.*output.path;
  const unsigned refusals = output.refusals & checks;
  if (NamesAFolder(target)) {
    if (!output.seriesInFolder) return "ends in a separator: it names a folder, not a file";
    platform::PathInfo info;
    if (platform::Stat(target, info) != 0 || !info.directory) {
      return "ends in a separator but is no existing folder";
    }
  }
  if ((refusals & kRefuseBglName) && HasBglName(target)) return "names a BGL file (*.BGL)";
  if (refusals & kRefuseRunLog) {
    if (SameTarget(target, RunLogPath())) return "is the run log " + RunLogPath();
    if (SameTarget(target, MemoryLogCopyPath())) {
      return "is the run log's temporary copy " + MemoryLogCopyPath();
    }
  }
  if (refusals & kRefuseOtherOutput) {
    for (const TOutputKind& other : OutputKinds()) {
      const std::string& otherTarget = settings.*other.path;
      if (&other != &output && !otherTarget.empty() && SameTarget(target, otherTarget)) {
        return "is the " + std::string(other.option) + " target too";
      }
    }
  }
  if (!(refusals & kRefuseDataDirectories)) return "";
  std::string conflict = DirectoryConflict(target, settings.directory, "audited");
  if (conflict.empty() && !settings.merge.mergePath.empty()) {
    conflict = DirectoryConflict(target, settings.merge.mergePath, "merge");
  }
  return conflict;
}

struct TOutput {
  const TOutputKind& kind;
  std::string path;
  bool written = false;
};

// The file at `path` when it is small enough to be an earlier metrics file;
// empty otherwise.
std::string EarlierMetrics(const std::string& path) {
  constexpr int64_t kLimit = 16 << 20;
  platform::File file;
  if (platform::OpenFile(path, platform::Access::kRead, platform::Share::kShareAll,
                         platform::Disposition::kOpenExisting, file) != 0 ||
      file.SizeAtOpen() > kLimit) {
    return "";
  }
  std::string text(size_t(file.SizeAtOpen()), '\0');
  size_t read = 0;
  if (!text.empty() && file.Read(text.data(), text.size(), read) != 0) return "";
  text.resize(read);
  return text;
}

std::string Metrics(const TRunRecord& record) {
  return MetricsText(record, EarlierMetrics(record.settings.metricsPath));
}

// The file an output goes to: its target, or for a target that names a
// folder (-REPORT:DIR/), a name in it made of the run's start time that no
// earlier run's report has.
std::string OutputFile(const std::string& target, const TRunRecord& record) {
  if (!NamesAFolder(target)) return target;
  for (int serial = 1;; ++serial) {
    const std::string name = HistoryReportName(record.startTime, serial);
    if (name.empty()) return target;  // no start time: the write fails and says so
    if (!platform::PathExists(target + name)) return target + name;
  }
}

}  // namespace

void WriteRunOutputs(TRunRecord& record) {
  if (record.outputsWritten) return;
  record.outputsWritten = true;
  const TRunSettings& settings = record.settings;
  std::vector<TOutput> outputs;
  for (const TOutputKind& kind : OutputKinds()) {
    if (!(settings.*kind.path).empty()) outputs.push_back({kind, settings.*kind.path});
  }
  if (outputs.empty()) return;
  for (TOutput& output : outputs) output.path = OutputFile(output.path, record);
  record.endTime = LocalTimeText(platform::Now());
  record.durationMs = int64_t(uint32_t(platform::TickCount() - record.startTick));
  record.exitCode = ExitCodeOnTheWayOut();
  record.exitReason = ExitReasonOnTheWayOut();

  std::string failures;
  for (TOutput& output : outputs) {
    const int rc = WriteFileReplacing(output.path, output.kind.render(record));
    output.written = rc == 0;
    if (rc == 0) continue;
    const std::string text =
        std::string(output.kind.what) + " " + output.path + " not written (" + ReasonText(rc) + ")";
    Warn(text);
    failures += (failures.empty() ? "" : "; ") + text;
  }
  if (failures.empty()) return;
  // An output asked for and missing is an error of the run: a clean run ends
  // with exit code 1 (a 4453 or 250 stays). What was written already is
  // written again, so that it tells the code the process ends with.
  FailCleanExit(kExitErrorsFound);
  if (ExitCodeOnTheWayOut() == record.exitCode) return;
  record.exitCode = ExitCodeOnTheWayOut();
  record.exitReason = failures;
  for (TOutput& output : outputs) {
    if (!output.written) continue;
    const int rc = WriteFileReplacing(output.path, output.kind.render(record));
    if (rc != 0) {
      Warn(std::string(output.kind.what) + " " + output.path + " not updated with exit code " +
           std::to_string(record.exitCode) + " (" + ReasonText(rc) + ")");
    }
  }
}

std::span<const TOutputKind> OutputKinds() {
  static const TOutputKind kinds[] = {
      {
          .option = "-REPORT",
          .what = "report",
          .path = &TRunSettings::reportPath,
          .render = [](const TRunRecord& r) { return JsonReport(r, WarningsGiven()); },
          .refusals = kRefuseAll,
          .example = "FILE.json",
          .notWritten = "no report is written",
          .seriesInFolder = true,
      },
      {
          .option = "-TIMELINE",
          .what = "timeline page",
          .path = &TRunSettings::timelinePath,
          .render = TimelinePage,
          .refusals = kRefuseAll,
          .example = "FILE.html",
          .notWritten = "no page is written",
      },
      {
          .option = "-METRICS",
          .what = "metrics file",
          .path = &TRunSettings::metricsPath,
          .render = Metrics,
          .refusals = kRefuseAll,
          .example = "FILE.prom",
          .notWritten = "no metrics file is written",
      },
  };
  return kinds;
}

std::vector<std::string> OutputRefusals(const TRunSettings& settings, unsigned checks) {
  std::vector<std::string> refusals;
  for (const TOutputKind& output : OutputKinds()) {
    const std::string& path = settings.*output.path;
    if (path.empty()) continue;
    const std::string why = TargetConflict(output, settings, checks);
    if (!why.empty()) {
      refusals.push_back("refused: " + std::string(output.option) + " target " + path + " " + why +
                         "; an output is never written over data, nothing was done");
    }
  }
  return refusals;
}

}  // namespace vt
