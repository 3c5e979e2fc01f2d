/*
 * Builds the history page from stored reports and ends the process with an exit code. Checks on
 * the target come first and end the process before a report is read or the page written. Warnings
 * follow and do not stop the run; then the nights are read, rendered and written in one pass, and
 * their states are counted for the closing console line.
 */
#include "driver/history_mode.h"

#include <string>
#include <vector>

#include "driver/operator_switches.h"
#include "driver/settings.h"
#include "driver/switch_table.h"
#include "outputs/history_page.h"
#include "outputs/run_outputs.h"
#include "platform/platform.h"
#include "runtime/dos.h"
#include "runtime/file_utils.h"
#include "runtime/format.h"
#include "runtime/warning.h"

namespace vt {

namespace {

// Does not return, so callers need no branch after it and later checks can rely on the earlier
// ones having passed.
[[noreturn]] void Refuse(const std::string& why) {
  Warn("refused: " + why + "; nothing was done");
  platform::ExitProcess(kExitRefused);
}

}  // namespace

bool IsHistoryRequest() {
  const TSwitch* row = SwitchNamed("HISTORY");
  return row != nullptr && RowGiven(*row);
}

void RunHistoryMode() {
  const TRunSettings settings = EvaluateSettings();
  const std::string& page = settings.timelinePath;
  if (page.empty()) Refuse("--history needs -TIMELINE:FILE, the page it writes");
  std::vector<std::string> refusals = NameRefusals(settings);
  // The output checks run only once the names have passed. The refusals are then all printed
  // before the exit, so the operator sees more than the first.
  if (refusals.empty()) refusals = OutputRefusals(settings, kRefuseBglName | kRefuseRunLog);
  for (const std::string& refusal : refusals) Warn(refusal);
  if (!refusals.empty()) platform::ExitProcess(kExitRefused);
  std::string folder, name, ext;
  DosSplitPath(page, folder, name, ext);
  // The name is compared without its folder, so a target named like a report is refused wherever
  // it would lie.
  if (IsHistoryReportName(name + ext)) {
    Refuse("-TIMELINE target " + page + " has the name of a report of the history");
  }
  // Only the switches of this mode are warned about: the directory
  // parameter is the report folder, not a directory to audit.
  std::vector<std::string> warnings;
  for (const char* mine : {"NIGHTS", "TIMELINE"}) {
    const TSwitch* row = SwitchNamed(mine);
    if (row != nullptr && row->warn != nullptr) row->warn(*row, settings, warnings);
  }
  for (const std::string& warning : warnings) Warn(warning);

  const std::vector<THistoryNight> nights =
      ReadHistory(settings.historyFolder, settings.historyNights);
  const int rc = WriteFileReplacing(page, HistoryPage(nights, settings.historyFolder));
  if (rc != 0) {
    Warn("history page " + page + " not written (" + ReasonText(rc) + ")");
    platform::ExitProcess(1);
  }
  int64_t read = 0, unreadable = 0, missing = 0;
  for (const THistoryNight& night : nights) {
    // Each comparison adds 1 or 0, so a night counts towards the total of its own state.
    read += night.state == THistoryNight::State::kRead;
    unreadable += night.state == THistoryNight::State::kUnreadable;
    missing += night.state == THistoryNight::State::kMissing;
  }
  const std::string line = "history page " + page + ": " + IntText(read) + " reports read, " +
                           IntText(unreadable) + " unreadable, " + IntText(missing) +
                           " nights missing, from " + settings.historyFolder + "\n";
  // By now the page is written; exit code 1 here means that the console line could not be.
  platform::ExitProcess(platform::ConsoleWrite(line) ? 0 : 1);
}

}  // namespace vt
