// History of the nights: the reports that nightly runs write into a folder
// (-REPORT:DIR/, one file per run named by its start time), read back and
// drawn as one self-contained page: per night the files, errors, open gaps,
// merged and removed files, duration and exit code as inline SVG charts, and
// per chain its lag behind the directory's newest file over the nights.
//
// A night is a calendar day of the run's start. The page covers the last
// `nights` days up to the newest report's day (no earlier than the first
// report's); a day without a report is drawn as missing, a report that cannot
// be read or is no report as unreadable, with the reason in its tooltip.
// Neither is fatal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt {

inline constexpr int32_t kDefaultHistoryNights = 60;
// A report larger than this is not read (it is shown as unreadable).
inline constexpr int64_t kMaxHistoryReportBytes = 256LL << 20;

// The file name of the report of a run that started at `startTime`
// (ISO 8601 as the report writes it): "vantreck-20111206-235959.json", with
// "-2", "-3", ... before ".json" for the `serial`-th run of that second.
// Empty when `startTime` is not of that form.
std::string HistoryReportName(std::string_view startTime, int serial);

// True when `name` is a name HistoryReportName makes.
bool IsHistoryReportName(std::string_view name);

struct THistoryNight {
  enum class State { kRead, kUnreadable, kMissing };
  State state = State::kMissing;
  std::string date;     // "2011-12-06"
  std::string file;     // the report's file name; empty for a missing night
  std::string problem;  // why it is unreadable
  std::string start;    // the run's start as the report gives it
  std::string directory;
  int64_t files = 0, errors = 0, gapsOpen = 0, merged = 0, removed = 0;
  int64_t durationMs = 0, exitCode = 0;
  struct Chain {
    std::string chain;
    int64_t lagSeconds = 0;  // behind the directory's newest file
    bool stale = false;
  };
  std::vector<Chain> chains;
};

// The nights of the reports in `folder`, oldest first, at most `nights` days.
std::vector<THistoryNight> ReadHistory(const std::string& folder, int32_t nights);

// What one report's text tells (state kRead), or why it cannot be read
// (kUnreadable).
THistoryNight HistoryNightOf(std::string_view reportText);

std::string HistoryPage(const std::vector<THistoryNight>& nights, const std::string& folder);

}  // namespace vt
