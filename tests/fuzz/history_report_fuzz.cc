// Reading a report back for the history page. The input is a report file's
// text, as anything may have left it in the report folder. Reading must end
// with a night that is read or unreadable (never a crash, never a hang), a
// read night's page must be drawn, and whatever parses must parse again
// from the same text with the same verdict.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "outputs/history_page.h"
#include "runtime/json_reader.h"

using namespace vt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Begin();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  THistoryNight night = HistoryNightOf(text);
  if (night.state == THistoryNight::State::kMissing) std::abort();
  if (night.state == THistoryNight::State::kUnreadable && night.problem.empty()) std::abort();
  TJsonValue value;
  std::string error;
  const bool parsed = ParseJson(text, value, error);
  if (parsed != error.empty()) std::abort();
  if (!parsed && night.state == THistoryNight::State::kRead) std::abort();
  night.date = "2011-12-06";
  const std::string page = HistoryPage({night}, "reports/");
  if (page.find("</html>") == std::string::npos) std::abort();
  return 0;
}
