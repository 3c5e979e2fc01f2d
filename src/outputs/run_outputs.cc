#include "outputs/run_outputs.h"

#include "outputs/json_report.h"
#include "outputs/run_text.h"
#include "outputs/timeline_page.h"
#include "platform/platform.h"
#include "record/run_record.h"
#include "runtime/file_utils.h"
#include "runtime/lifecycle.h"
#include "runtime/warning.h"

namespace vt {

namespace {

void WriteOutput(const std::string& path, const std::string& what, const std::string& content) {
  const int rc = WriteFileReplacing(path, content);
  if (rc != 0) Warn(what + " " + path + " not written (" + ReasonText(rc) + ")");
}

}  // namespace

void WriteRunOutputs(TRunRecord& record) {
  if (record.outputsWritten) return;
  record.outputsWritten = true;
  const TRunSettings& settings = record.settings;
  if (settings.reportPath.empty() && settings.timelinePath.empty()) return;
  record.endTime = LocalTimeText(platform::Now());
  record.exitCode = ExitCodeOnTheWayOut();
  if (!settings.reportPath.empty()) {
    WriteOutput(settings.reportPath, "report", JsonReport(record, WarningsGiven()));
  }
  if (!settings.timelinePath.empty()) {
    WriteOutput(settings.timelinePath, "timeline page", TimelinePage(record));
  }
}

}  // namespace vt
