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

// Moves one file into its month folder, creating the folder (one level) at
// most once when the first move fails. True when the file was moved.
// `dir` is the audited directory, held open so that each move is made
// relative to it.
bool MoveToMonthFolder(const platform::Directory& dir, const std::string& fileName,
                       TMoment moment) {
  const std::string monthName = MonthFolderName(moment);
  const std::string to = monthName + platform::kSeparator + fileName;
  if (MoveOrCopyFileAt(dir, fileName, to)) return true;
  // An existing folder refuses its creation, so no second attempt follows.
  if (platform::MakeDirectory(dir.PathOf(monthName)) != 0) return false;
  return MoveOrCopyFileAt(dir, fileName, to);
}

}  // namespace

void RunRetention(const TRunSettings& settings, const TCatalogue& catalogue) {
  if (ErrorsFound() || catalogue.count <= 1 || !MomentAfter(catalogue.newest, kRetentionFloor) ||
      !(settings.moveOld || settings.deleteOld)) {
    return;
  }
  const TMoment cutOff = AddSeconds(catalogue.newest, -kRetentionSeconds);
  int32_t removedCount = 0;
  platform::Directory dir;
  if (settings.moveOld) dir.Open(settings.directory);
  ReportLine(IifText(settings.moveOld, "moving", "deleting") + " files dated before " +
             MomentToText(cutOff) + " or BGLDesnecessario");
  for (int32_t i = 0; i < catalogue.count; ++i) {
    const TBglEntry& entry = catalogue.entries[size_t(i)];
    if (!MomentBefore(entry.name.info.moment, cutOff) && !entry.redundant) continue;
    if (settings.listAll) ConsoleWrite(BglNameText(entry.name, false) + " ");
    const std::string fileName(catalogue.FileName(entry));
    const bool removed = settings.moveOld
                             ? MoveToMonthFolder(dir, fileName, entry.name.info.moment)
                             : EraseFile(settings.directory + fileName);
    if (removed) ++removedCount;
  }
  if (settings.listAll) ConsoleWrite("\n");
  ReportLine(IntText(removedCount) + " files removed from " + settings.directory);
}

}  // namespace vt
