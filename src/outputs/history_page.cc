/*
 * Turns a folder of JSON run reports into one HTML page of inline SVG charts and a freshness
 * table. ReadHistory picks the reports by file name, sorts them by start time and walks the
 * calendar days, so that days without a report also get an entry. HistoryNightOf parses one
 * report's text, and ReadHistory then adds the date and file name. HistoryPage renders the
 * resulting list in the order given, which must be oldest first.
 */
#include "outputs/history_page.h"

#include <algorithm>
#include <map>

#include "outputs/html_text.h"
#include "outputs/run_text.h"
#include "platform/platform.h"
#include "runtime/format.h"
#include "runtime/json_reader.h"
#include "time/dates.h"

namespace vt {

namespace {

// HistoryReportName builds names from these two and DateOfName recognises them by the same two, so
// a change here also hides reports already written under the old name.
constexpr std::string_view kPrefix = "vantreck-";
constexpr std::string_view kSuffix = ".json";

// Empty text is no number, which is how DateOfName refuses a name that ends in a bare "-" where
// the serial should be.
bool Digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The day ("2011-12-06") a history file name carries; empty for a name that
// is no history report's.
std::string DateOfName(std::string_view name) {
  // vantreck-YYYYMMDD-hhmmss[-N].json
  if (name.size() < kPrefix.size() + 15 + kSuffix.size()) return "";
  if (name.substr(0, kPrefix.size()) != kPrefix) return "";
  if (name.substr(name.size() - kSuffix.size()) != kSuffix) return "";
  // The length check above leaves at least 15 characters here, so the fixed positions below exist.
  // "vantreck-20111206-013000-2.json" gives "20111206-013000-2".
  const std::string_view stamp =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (!Digits(stamp.substr(0, 8)) || stamp[8] != '-' || !Digits(stamp.substr(9, 6))) return "";
  // A serial is a dash and one to eight digits (24 - 16), which keeps the number within what
  // ReadHistory's std::stoll can convert. Only the shape of the name is checked here; ReadHistory
  // drops names whose day comes out as NullDate.
  if (stamp.size() > 15 && (stamp[15] != '-' || stamp.size() > 24 || !Digits(stamp.substr(16)))) {
    return "";
  }
  return std::string(stamp.substr(0, 4)) + "-" + std::string(stamp.substr(4, 2)) + "-" +
         std::string(stamp.substr(6, 2));
}

// Takes the "YYYY-MM-DD" that DateOfName builds, cut at fixed positions; std::stoi would throw on
// anything but digits there. EncodeDate takes the day first and the year last.
TDayNumber DayOfDate(const std::string& date) {
  return EncodeDate(int16_t(std::stoi(date.substr(8, 2))), int16_t(std::stoi(date.substr(5, 2))),
                    int16_t(std::stoi(date.substr(0, 4))));
}

// The zero padding makes text order the same as date order, and ReadHistory relies on that when it
// compares dates as strings.
std::string DateOfDay(TDayNumber day) {
  int32_t d = 0, m = 0, y = 0;
  DecodeDate(day, d, m, y);
  return ZeroPadded(y, 4) + "-" + ZeroPadded(m, 2) + "-" + ZeroPadded(d, 2);
}

// The whole file, or why not.
bool ReadReport(const std::string& path, std::string& text, std::string& problem) {
  platform::File file;
  int rc = platform::OpenFile(path, platform::Access::kRead, platform::Share::kShareAll,
                              platform::Disposition::kOpenExisting, file);
  if (rc != 0) {
    problem = "cannot be opened (" + platform::ErrorText(rc) + ")";
    return false;
  }
  const int64_t size = file.SizeAtOpen();
  // Checked before the buffer is sized, so an oversized file costs no memory; it shows on the page
  // as an unreadable night.
  if (size > kMaxHistoryReportBytes) {
    problem = "is larger than " + IntText(kMaxHistoryReportBytes) + " bytes";
    return false;
  }
  text.resize(size_t(size));
  size_t read = 0;
  // An empty file skips the read and succeeds with empty text, which leaves the verdict to
  // ParseJson.
  rc = size == 0 ? 0 : file.Read(text.data(), text.size(), read);
  if (rc != 0) {
    problem = "cannot be read (" + platform::ErrorText(rc) + ")";
    return false;
  }
  // Cuts the text to what was really read, so a file that became shorter after the open leaves no
  // trailing zero bytes for the parser.
  text.resize(read);
  return true;
}

// The member pointer lets Chart draw any of the night's counts with the same code; id becomes the
// id attribute of the SVG element.
struct Figure {
  const char* id;
  const char* title;
  int64_t THistoryNight::*value;
};
// HistoryPage draws the charts in this order.
const Figure kFigures[] = {
    {"files", "BGL files", &THistoryNight::files},
    {"errors", "Files in error and unknown names", &THistoryNight::errors},
    {"gaps", "Open gaps", &THistoryNight::gapsOpen},
    {"merged", "Merged files written", &THistoryNight::merged},
    {"removed", "Files moved or deleted", &THistoryNight::removed},
    {"duration", "Duration (ms)", &THistoryNight::durationMs},
};

// In SVG units: each night takes a slot of 16 with a bar of 12, which leaves a gap of 4. The third
// night (k = 2) starts at x = 4 + 2 * 16 = 36, and 30 nights make a chart 488 wide.
constexpr double kSlot = 16, kBar = 12, kHeight = 90, kTop = 8, kLeft = 4;

// Returns plain text, so callers must pass it through Html. The problem texts follow the file name
// directly, which is why they are worded as "is not JSON" or "cannot be opened".
std::string NightTip(const THistoryNight& night) {
  switch (night.state) {
    case THistoryNight::State::kMissing: return night.date + ": no report";
    case THistoryNight::State::kUnreadable:
      return night.date + ": " + night.file + " " + night.problem;
    case THistoryNight::State::kRead: break;
  }
  return night.date + " " + night.start + " (" + night.file + ")";
}

// A night's mark where it has no figure: grey for missing, orange for
// unreadable, the full height of the chart.
std::string Absent(const THistoryNight& night, double x) {
  // Any state other than kMissing is marked unreadable, so callers must filter out the nights that
  // were read.
  const char* cls = night.state == THistoryNight::State::kMissing ? "missing" : "unreadable";
  return "<rect class=\"" + std::string(cls) + "\" data-night=\"" + Html(night.date) + "\" x=\"" +
         Num(x) + "\" y=\"" + Num(kTop) + "\" width=\"" + Num(kBar) + "\" height=\"" +
         Num(kHeight) + "\"><title>" + Html(NightTip(night)) + "</title></rect>\n";
}

std::string Chart(const std::vector<THistoryNight>& nights, const Figure& figure) {
  // Starts at 1 so that the height calculation never divides by zero when all values are 0.
  int64_t max = 1;
  for (const THistoryNight& night : nights) {
    if (night.state == THistoryNight::State::kRead) max = std::max(max, night.*figure.value);
  }
  const double width = kLeft * 2 + kSlot * double(nights.size());
  std::string svg = "<h2>" + Html(figure.title) + " <span class=\"max\">(highest " + IntText(max) +
                    ")</span></h2>\n<svg class=\"chart\" id=\"" + figure.id + "\" width=\"" +
                    Num(width) + "\" height=\"" + Num(kHeight + kTop * 2) +
                    "\" xmlns=\"http://www.w3.org/2000/svg\">\n";
  for (size_t k = 0; k < nights.size(); ++k) {
    const THistoryNight& night = nights[k];
    const double x = kLeft + kSlot * double(k);
    if (night.state != THistoryNight::State::kRead) {
      svg += Absent(night, x);
      continue;
    }
    const int64_t value = night.*figure.value;
    // A small positive value still gets a visible bar: with a maximum of 500, a value of 250 is 45
    // high, while a value of 1 would be 0.18 and is raised to 1. Zero keeps height 0, but its
    // element with the data-value is still written.
    const double h = value <= 0 ? 0 : std::max(1.0, kHeight * double(value) / double(max));
    // Errors and open gaps are the figures where any positive value is bad news; the others are
    // never drawn in red.
    const bool bad =
        (figure.value == &THistoryNight::errors || figure.value == &THistoryNight::gapsOpen) &&
        value > 0;
    // SVG's y axis points down, so a bar standing on the baseline starts at kTop + kHeight - h: a
    // bar 45 high starts at 53 and ends at 98.
    svg += "<rect class=\"bar" + std::string(bad ? " bad" : "") + "\" data-night=\"" +
           Html(night.date) + "\" data-value=\"" + IntText(value) + "\" x=\"" + Num(x) + "\" y=\"" +
           Num(kTop + kHeight - h) + "\" width=\"" + Num(kBar) + "\" height=\"" + Num(h) +
           "\"><title>" + Html(NightTip(night) + ": " + IntText(value)) + "</title></rect>\n";
  }
  return svg + "</svg>\n";
}

// The class names must match the selectors in kStyle. Any code without a case of its own counts as
// fatal.
const char* ExitClass(int64_t code) {
  switch (code) {
    case 0: return "exit ok";
    case 1: return "exit errors";
    case 4453: return "exit unavailable";
    default: return "exit fatal";
  }
}

// Uses the same slots as Chart, so a night stands in the same column in all charts. The code is
// shown by colour alone, in squares of equal size.
std::string ExitChart(const std::vector<THistoryNight>& nights) {
  const double width = kLeft * 2 + kSlot * double(nights.size());
  std::string svg = "<h2>Exit code</h2>\n<svg class=\"chart\" id=\"exit\" width=\"" + Num(width) +
                    "\" height=\"" + Num(kSlot + kTop * 2) +
                    "\" xmlns=\"http://www.w3.org/2000/svg\">\n";
  for (size_t k = 0; k < nights.size(); ++k) {
    const THistoryNight& night = nights[k];
    const double x = kLeft + kSlot * double(k);
    if (night.state != THistoryNight::State::kRead) {
      // Written out here because Absent draws a mark of the full chart height, 90, and this row
      // has squares of 12.
      const char* cls = night.state == THistoryNight::State::kMissing ? "missing" : "unreadable";
      svg += "<rect class=\"" + std::string(cls) + "\" data-night=\"" + Html(night.date) +
             "\" x=\"" + Num(x) + "\" y=\"" + Num(kTop) + "\" width=\"" + Num(kBar) +
             "\" height=\"" + Num(kBar) + "\"><title>" + Html(NightTip(night)) +
             "</title></rect>\n";
      continue;
    }
    svg += "<rect class=\"" + std::string(ExitClass(night.exitCode)) + "\" data-night=\"" +
           Html(night.date) + "\" data-value=\"" + IntText(night.exitCode) + "\" x=\"" + Num(x) +
           "\" y=\"" + Num(kTop) + "\" width=\"" + Num(kBar) + "\" height=\"" + Num(kBar) +
           "\"><title>" + Html(NightTip(night) + ": exit code " + IntText(night.exitCode)) +
           "</title></rect>\n";
  }
  return svg + "</svg>\n";
}

// The sign is put in front here, so DurationText gets the magnitude. A lag is negative when a
// chain's last file is later than the newest moment the report names.
std::string LagText(int64_t seconds) {
  return seconds < 0 ? "-" + DurationText(-seconds) : DurationText(seconds);
}

// One row per chain any night names, one cell per night: the chain's lag
// behind that night's newest file, marked when stale.
std::string FreshnessTable(const std::vector<THistoryNight>& nights) {
  // Collected over all nights first, so a chain that appears in just one report still gets a full
  // row.
  std::vector<std::string> chains;
  for (const THistoryNight& night : nights) {
    for (const THistoryNight::Chain& chain : night.chains) {
      if (std::find(chains.begin(), chains.end(), chain.chain) == chains.end()) {
        chains.push_back(chain.chain);
      }
    }
  }
  std::sort(chains.begin(), chains.end());
  std::string table = "<h2>Chain freshness: lag behind the directory's newest file</h2>\n";
  if (chains.empty()) return table + "<p>No chains.</p>\n";
  table += "<table class=\"freshness\">\n<tr><th>chain</th>";
  // Drops the year: "2011-12-06" becomes "12-06". Each night must have its date by now, since
  // substr throws on text shorter than five characters; HistoryNightOf alone does not set it.
  for (const THistoryNight& night : nights) table += "<th>" + Html(night.date.substr(5)) + "</th>";
  table += "</tr>\n";
  for (const std::string& name : chains) {
    table += "<tr><td class=\"chain\">" + Html(name) + "</td>";
    for (const THistoryNight& night : nights) {
      const THistoryNight::Chain* found = nullptr;
      for (const THistoryNight::Chain& chain : night.chains) {
        // There is no break, so if a report lists a chain twice the later entry counts.
        if (chain.chain == name) found = &chain;
      }
      // Tested before found: a night without a readable report has no chains either, and would
      // otherwise be shown as a night on which the chain had no files.
      if (night.state != THistoryNight::State::kRead) {
        table += "<td class=\"absent\" title=\"" + Html(NightTip(night)) + "\"></td>";
      } else if (!found) {
        table += "<td class=\"none\" title=\"" + Html(night.date + ": no files") + "\">-</td>";
      } else {
        table += "<td class=\"lag" + std::string(found->stale ? " stale" : "") +
                 "\" data-night=\"" + Html(night.date) + "\" data-value=\"" +
                 IntText(found->lagSeconds) + "\" title=\"" +
                 Html(night.date + " " + name + ": " + LagText(found->lagSeconds) +
                      (found->stale ? " (stale)" : "")) +
                 "\">" + Html(LagText(found->lagSeconds)) + "</td>";
      }
    }
    table += "</tr>\n";
  }
  return table + "</table>\n";
}

// The selectors repeat class names written by the functions above, so rename them in both places.
const char kStyle[] = R"(body{font-family:sans-serif;margin:16px;color:#222}
h1{font-size:20px}h2{font-size:15px;margin:18px 0 4px}.max{font-weight:normal;color:#666}
.chart{background:#fafafa;border:1px solid #ddd}.bar{fill:#4a7fc1}.bar.bad{fill:#e03030}
.missing{fill:#ccc;fill-opacity:.6}.unreadable{fill:#f0a030}
.exit.ok{fill:#3a9a3a}.exit.errors{fill:#e03030}.exit.unavailable{fill:#f0a030}.exit.fatal{fill:#800000}
table.freshness{border-collapse:collapse;font-size:11px}.freshness td,.freshness th{border:1px solid #ddd;padding:2px 4px}
.freshness td.stale{background:#f8c0c0}.freshness td.absent{background:#eee}.freshness td.chain{white-space:nowrap}
.legend span{display:inline-block;width:10px;height:10px;margin:0 4px 0 12px}
)";

}  // namespace

bool IsHistoryReportName(std::string_view name) { return !DateOfName(name).empty(); }

std::string HistoryReportName(std::string_view startTime, int serial) {
  // Refuses a start time that cannot be read before the fixed positions below are picked from it.
  // "2011-12-06T01:30:00" becomes "20111206-013000"; serial 2 adds "-2", while 1 or less adds
  // nothing.
  if (IsoTextUnixSeconds(startTime) < 0) return "";
  std::string stamp;
  for (size_t k : {0, 1, 2, 3, 5, 6, 8, 9}) stamp += startTime[k];
  stamp += '-';
  for (size_t k : {11, 12, 14, 15, 17, 18}) stamp += startTime[k];
  return std::string(kPrefix) + stamp + (serial > 1 ? "-" + IntText(serial) : "") +
         std::string(kSuffix);
}

THistoryNight HistoryNightOf(std::string_view reportText) {
  THistoryNight night;
  // Set first so that each early return leaves an unreadable night with its problem; kRead follows
  // only once the text has proved to be a report.
  night.state = THistoryNight::State::kUnreadable;
  TJsonValue report;
  std::string error;
  if (!ParseJson(reportText, report, error)) {
    night.problem = "is not JSON (" + error + ")";
    return night;
  }
  const TJsonValue* run = report.Find("run");
  const TJsonValue* summary = report.Find("summary");
  if (!run || run->TextOf("program", "") != "vantreck" || !summary ||
      summary->kind != TJsonValue::Kind::kObject) {
    night.problem = "is not a report of this program";
    return night;
  }
  night.state = THistoryNight::State::kRead;
  night.start = run->TextOf("start", "");
  night.directory = run->TextOf("directory", "");
  // A field the report lacks falls back to 0 or to empty text and does not make the night
  // unreadable.
  night.durationMs = run->IntOf("durationMs", 0);
  night.exitCode = run->IntOf("exitCode", 0);
  night.files = summary->IntOf("files", 0);
  night.errors = summary->IntOf("inError", 0) + summary->IntOf("unknownNames", 0);
  night.gapsOpen = summary->IntOf("gapsOpen", 0);
  night.merged = summary->IntOf("mergedFiles", 0);
  night.removed = summary->IntOf("removed", 0);
  const int64_t newest = IsoTextUnixSeconds(run->TextOf("newest", ""));
  if (const TJsonValue* chains = report.Find("chains"); chains) {
    for (const TJsonValue& chain : chains->items) {
      THistoryNight::Chain row;
      row.chain = chain.TextOf("chain", "");
      const int64_t last = IsoTextUnixSeconds(chain.TextOf("last", ""));
      // The recorded lag wins. Without it the lag is worked out from the two times: newest
      // 02:00:00 and last 01:00:00 on the same day give 3600. If either time cannot be read, it is
      // 0.
      row.lagSeconds =
          chain.IntOf("behindNewestSeconds", newest >= 0 && last >= 0 ? newest - last : 0);
      const TJsonValue* stale = chain.Find("stale");
      // Only a JSON true counts; a missing field or another type means not stale.
      row.stale = stale && stale->kind == TJsonValue::Kind::kBool && stale->boolean;
      if (!row.chain.empty()) night.chains.push_back(std::move(row));
    }
  }
  return night;
}

// The folder is joined to file names as it stands, so it must end with a separator. A folder that
// cannot be opened gives an empty list, just like one without reports.
std::vector<THistoryNight> ReadHistory(const std::string& folder, int32_t nights) {
  std::vector<std::pair<std::string, std::string>> reports;  // name, date
  platform::DirReader reader;
  if (reader.Open(folder) == 0) {
    platform::DirEntry entry;
    while (reader.Next(entry)) {
      if (entry.IsDirectory()) continue;
      std::string date = DateOfName(entry.name);
      if (!date.empty() && DayOfDate(date) != NullDate) reports.emplace_back(entry.name, date);
    }
  }
  std::vector<THistoryNight> out;
  if (reports.empty() || nights <= 0) return out;
  // By start time, then by the serial of runs that started in one second
  // ("-2" sorts before ".json" as text).
  auto order = [](const std::string& name) {
    // The key is the name up to the end of the time stamp, then the serial as a number, so "-10"
    // comes after "-2", which plain text order would reverse. A name without a serial counts as 1.
    const size_t stampEnd = kPrefix.size() + 15;
    const std::string serial = name.substr(stampEnd, name.size() - stampEnd - kSuffix.size());
    return std::pair(name.substr(0, stampEnd), serial.empty() ? 1 : std::stoll(serial.substr(1)));
  };
  std::sort(reports.begin(), reports.end(),
            [&](const auto& a, const auto& b) { return order(a.first) < order(b.first); });
  // The window ends at the newest report's day, not at today, and never starts before the oldest
  // report. With 30 nights and a newest report of 2011-12-06 it starts at 2011-11-07.
  const TDayNumber last = DayOfDate(reports.back().second);
  const TDayNumber first =
      std::max<int32_t>(DayOfDate(reports.front().second), int32_t(last) - nights + 1);
  // Runs through the sorted reports once, across all days; reports from before the window are
  // passed over on the first day.
  size_t next = 0;
  for (int32_t day = first; day <= int32_t(last); ++day) {
    const std::string date = DateOfDay(TDayNumber(day));
    while (next < reports.size() && reports[next].second < date) ++next;
    // A day without a report gets one entry that carries just its date, so the charts keep a slot
    // for it.
    if (next >= reports.size() || reports[next].second != date) {
      THistoryNight missing;
      missing.date = date;
      out.push_back(missing);
      continue;
    }
    // Each run of the day gets its own entry, so the list can be longer than the number of nights
    // asked for.
    for (; next < reports.size() && reports[next].second == date; ++next) {
      const std::string& name = reports[next].first;
      std::string text, problem;
      THistoryNight night;
      if (ReadReport(folder + name, text, problem)) {
        night = HistoryNightOf(text);
      } else {
        night.state = THistoryNight::State::kUnreadable;
        night.problem = problem;
      }
      // Set after parsing, because the assignment from HistoryNightOf replaces the whole night.
      night.date = date;
      night.file = name;
      out.push_back(std::move(night));
    }
  }
  return out;
}

std::string HistoryPage(const std::vector<THistoryNight>& nights, const std::string& folder) {
  std::string directory;
  size_t read = 0, missing = 0, unreadable = 0;
  for (const THistoryNight& night : nights) {
    // Both steps belong to the if. The last night read decides the directory, so with the oldest
    // first the page is titled with the newest report's.
    if (night.state == THistoryNight::State::kRead) ++read, directory = night.directory;
    missing += night.state == THistoryNight::State::kMissing;
    unreadable += night.state == THistoryNight::State::kUnreadable;
  }
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<title>vantreck history " + Html(directory) + "</title>\n";
  page += "<style>\n" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
  // Falls back to the report folder when no night was read or the last one read names no
  // directory.
  page += "<h1>History of the nights: " + Html(directory.empty() ? folder : directory) + "</h1>\n";
  page += "<p class=\"summary\">Reports in " + Html(folder) + ": " +
          (nights.empty() ? std::string("none")
                          : nights.front().date + " to " + nights.back().date + ", " +
                                IntText(int64_t(read)) + " read, " + IntText(int64_t(unreadable)) +
                                " unreadable, " + IntText(int64_t(missing)) + " nights missing") +
          ".</p>\n";
  page +=
      "<p class=\"legend\"><span style=\"background:#ccc\"></span>no report"
      "<span style=\"background:#f0a030\"></span>unreadable report (or exit 4453)"
      "<span style=\"background:#e03030\"></span>errors</p>\n";
  for (const Figure& figure : kFigures) page += Chart(nights, figure);
  page += ExitChart(nights);
  page += FreshnessTable(nights);
  return page + "</body>\n</html>\n";
}

}  // namespace vt
