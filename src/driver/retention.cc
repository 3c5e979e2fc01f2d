// Retention: the last pass of a clean run removes the old and the redundant
// files of the audited directory, deleting them (-DX) or moving them into
// year-month folders (-MX).
#include "driver/retention.h"

#include "platform/platform.h"
#include "runtime/file_utils.h"
#include "runtime/format.h"
#include "runtime/run_log.h"
#include "time/dates.h"
#include "time/moment.h"

namespace vt {

namespace {

// 38 days of 86400 seconds.
constexpr TSeconds kRetentionSeconds = 3283200;
// The newest file must lie later than 48 days after the epoch.
constexpr TMoment kRetentionFloor = 4147200;

// "YYYYMM" of the day a moment lies on; "000000" for moments at or below 0.
std::string MonthFolderName(TMoment moment) {
  int16_t day = 0, month = 0, year = 0;
  DecodeDateFields(DayOfMoment(moment), true, day, month, year);
  return ZeroPadded(year, 4) + ZeroPadded(month, 2);
}

// The file's name inside its month folder ("201112/NAME").
std::string MonthEntry(const std::string& fileName, TMoment moment) {
  return MonthFolderName(moment) + platform::kSeparator + fileName;
}

// Moves one file into its month folder, creating the folder (one level) at
// most once when the first move fails. Answers 0 when the file was moved,
// else the error code of the last failed step. `dir` is the audited
// directory, held open so that each move is made relative to it.
int MoveToMonthFolder(const platform::Directory& dir, const std::string& fileName,
                      TMoment moment) {
  const std::string to = MonthEntry(fileName, moment);
  const int moved = MoveOrCopyFileAtCode(dir, fileName, to);
  if (moved == 0) return 0;
  // An existing folder refuses its creation, so no second attempt follows.
  if (platform::MakeDirectory(dir.PathOf(MonthFolderName(moment))) != 0) return moved;
  return MoveOrCopyFileAtCode(dir, fileName, to);
}

}  // namespace

void RunRetention(TRunRecord& record) {
  const TRunSettings& settings = record.settings;
  const TCatalogue& catalogue = record.catalogue;
  if (record.ErrorsFound() || catalogue.count <= 1 || !MomentAfter(catalogue.newest, kRetentionFloor) ||
      !(settings.moveOld || settings.deleteOld)) {
    return;
  }
  const TMoment cutOff = AddSeconds(catalogue.newest, -kRetentionSeconds);
  int32_t removedCount = 0;
  platform::Directory dir;
  const bool dryRun = settings.dryRun;
  if (settings.moveOld && !dryRun) dir.Open(settings.directory);
  record.retentionCutOff = cutOff;
  if (!dryRun) {
    ReportLine(IifText(settings.moveOld, "moving", "deleting") + " files dated before " +
               MomentToText(cutOff) + " or BGLDesnecessario");
  }
  for (int32_t i = 0; i < catalogue.count; ++i) {
    const TBglEntry& entry = catalogue.entries[size_t(i)];
    if (!MomentBefore(entry.name.info.moment, cutOff) && !entry.redundant) continue;
    const std::string fileName(catalogue.FileName(entry));
    TRemovalRecord removal;
    removal.entry = i;
    removal.action = settings.moveOld ? TRemovalAction::kMove : TRemovalAction::kDelete;
    if (settings.moveOld) {
      removal.target = settings.directory + MonthEntry(fileName, entry.name.info.moment);
    }
    removal.older = MomentBefore(entry.name.info.moment, cutOff);
    removal.coveredBy = entry.redundant ? record.CoveredBy(i) : -1;
    if (!dryRun) {
      if (settings.listAll) ConsoleWrite(BglNameText(entry.name, false) + " ");
      const int rc = settings.moveOld
                         ? MoveToMonthFolder(dir, fileName, entry.name.info.moment)
                         : platform::RemoveFile(settings.directory + fileName);
      if (rc == 0) ++removedCount;
      removal.attempted = true;
      removal.done = rc == 0;
      removal.osError = rc;
    }
    record.Removal(std::move(removal));
  }
  if (dryRun) return;
  if (settings.listAll) ConsoleWrite("\n");
  ReportLine(IntText(removedCount) + " files removed from " + settings.directory);
}

}  // namespace vt
