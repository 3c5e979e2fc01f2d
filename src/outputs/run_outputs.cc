#include "outputs/run_outputs.h"

#include <vector>

#include "outputs/json_report.h"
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
std::string TargetConflict(const TOutputKind& output, const TRunSettings& settings) {
  const std::string& target = settings.*output.path;
  if ((output.refusals & kRefuseBglName) && HasBglName(target)) return "names a BGL file (*.BGL)";
  if (output.refusals & kRefuseRunLog) {
    if (SameTarget(target, RunLogPath())) return "is the run log " + RunLogPath();
    if (SameTarget(target, MemoryLogCopyPath())) {
      return "is the run log's temporary copy " + MemoryLogCopyPath();
    }
  }
  if (output.refusals & kRefuseOtherOutput) {
    for (const TOutputKind& other : OutputKinds()) {
      const std::string& otherTarget = settings.*other.path;
      if (&other != &output && !otherTarget.empty() && SameTarget(target, otherTarget)) {
        return "is the " + std::string(other.option) + " target too";
      }
    }
  }
  if (!(output.refusals & kRefuseDataDirectories)) return "";
  std::string conflict = DirectoryConflict(target, settings.directory, "audited");
  if (conflict.empty() && !settings.merge.mergePath.empty()) {
    conflict = DirectoryConflict(target, settings.merge.mergePath, "merge");
  }
  return conflict;
}

struct TOutput {
  const TOutputKind& kind;
  const std::string& path;
  bool written = false;
};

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
  };
  return kinds;
}

std::vector<std::string> OutputRefusals(const TRunSettings& settings) {
  std::vector<std::string> refusals;
  for (const TOutputKind& output : OutputKinds()) {
    const std::string& path = settings.*output.path;
    if (path.empty()) continue;
    const std::string why = TargetConflict(output, settings);
    if (!why.empty()) {
      refusals.push_back("refused: " + std::string(output.option) + " target " + path + " " + why +
                         "; an output is never written over data, nothing was done");
    }
  }
  return refusals;
}

}  // namespace vt
