#include "driver/run_outputs.h"

#include <functional>
#include <vector>

#include "driver/json_report.h"
#include "driver/run_text.h"
#include "driver/timeline_page.h"
#include "platform/platform.h"
#include "record/run_record.h"
#include "runtime/file_utils.h"
#include "runtime/lifecycle.h"
#include "runtime/warning.h"

namespace vt {

namespace {

constexpr int kExitErrorsFound = 1;

struct Output {
  std::string path;
  std::string what;  // "report", "timeline page"
  std::function<std::string(const TRunRecord&)> render;
  bool written = false;
};

}  // namespace

void RunOutputsStop() {
  TRunRecord* record = ActiveRecord();
  if (record == nullptr) return;
  SetActiveRecord(nullptr);
  const TRunSettings& settings = record->settings;
  std::vector<Output> outputs;
  if (!settings.reportPath.empty()) {
    outputs.push_back({settings.reportPath, "report",
                       [](const TRunRecord& r) { return JsonReport(r, WarningsGiven()); }});
  }
  if (!settings.timelinePath.empty()) {
    outputs.push_back({settings.timelinePath, "timeline page", TimelinePage});
  }
  if (outputs.empty()) return;
  record->endTime = LocalTimeText(platform::Now());
  record->durationMs = int64_t(uint32_t(platform::TickCount() - record->startTick));
  record->exitCode = ExitCodeOnTheWayOut();
  record->exitReason = ExitReasonOnTheWayOut();

  std::string failures;
  for (Output& output : outputs) {
    const int rc = WriteFileReplacing(output.path, output.render(*record));
    output.written = rc == 0;
    if (rc == 0) continue;
    const std::string text = output.what + " " + output.path + " not written (" + ReasonText(rc) + ")";
    Warn(text);
    failures += (failures.empty() ? "" : "; ") + text;
  }
  if (failures.empty()) return;
  // An output asked for and missing is an error of the run: a clean run ends
  // with exit code 1 (a 4453 or 250 stays). What was written already is
  // written again, so that it tells the code the process ends with.
  FailCleanExit(kExitErrorsFound);
  if (ExitCodeOnTheWayOut() == record->exitCode) return;
  record->exitCode = ExitCodeOnTheWayOut();
  record->exitReason = failures;
  for (Output& output : outputs) {
    if (!output.written) continue;
    const int rc = WriteFileReplacing(output.path, output.render(*record));
    if (rc != 0) {
      Warn(output.what + " " + output.path + " not updated with exit code " +
           std::to_string(record->exitCode) + " (" + ReasonText(rc) + ")");
    }
  }
}

}  // namespace vt
