/*
 * Draws a run record as one HTML page: a header table, an inline SVG plot and a findings table.
 * TimelinePage first fixes the time scale from all entries, then appends SVG text in painting
 * order (legend, axis, one group per chain, cut-off lines), and wraps it in the page last. The
 * small helpers return markup and escape the texts they are given, but not class names, which must
 * be fixed words that match the style sheet. Bars and the findings table ask the record the same
 * questions about errors, gaps, merges and removals, so a new kind of problem needs a place in
 * both. Nothing here changes the record or writes a file.
 */
#include "outputs/timeline_page.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>

#include "outputs/chain_freshness.h"
#include "outputs/html_text.h"
#include "outputs/run_text.h"
#include "platform/platform.h"
#include "runtime/json_writer.h"
#include "runtime/lifecycle.h"
#include "time/dates.h"
#include "time/moment.h"

namespace vt {

namespace {

constexpr double kLeft = 230;         // label column
constexpr double kPlot = 1100;        // plot width in pixels
constexpr double kRow = 44;           // row height: the files' lane, then the redundant lane
// Two lanes must fit in a row: 3 pixels of margin, 18, 2 between the lanes and 18 make 41 of the
// 44. Bars relies on this, so change the two heights together.
constexpr double kLane = 18;          // height of a lane
constexpr double kTop = 110;          // legend and axis above the rows
constexpr double kMinErrorWidth = 4;  // a file in error is never thinner
constexpr int64_t kDay = 86400;

// Maps a time to an x position in the plot. `to` must be greater than `from`, or X divides by
// zero; the defaults 0 and 1 keep that true for an empty catalogue. Nothing is clamped: a time
// outside the range lands outside the plot. With from 0 and to 86400, noon (43200) gives 230 + 550
// = 780.
struct Scale {
  int64_t from = 0;
  int64_t to = 1;
  double X(int64_t t) const { return kLeft + double(t - from) * kPlot / double(to - from); }
};

// A bar at least `minWidth` wide, centred on its span when widened.
std::string Rect(const std::string& cls, double x, double y, double w, double h,
                 const std::string& tip, double minWidth = 1.0) {
  // The comma makes both assignments depend on the test, and x has to move before w is
  // overwritten. A bar 1 wide with a minimum of 4 moves left by 1.5, so its middle stays where it
  // was. An entry without a header has its start equal to its end, so this is also what makes it
  // visible.
  if (w < minWidth) x -= (minWidth - w) / 2, w = minWidth;
  return "<rect class=\"" + cls + "\" x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) +
         "\" height=\"" + Num(h) + "\"><title>" + Html(tip) + "</title></rect>\n";
}

std::string Line(const std::string& cls, double x, double y1, double y2, const std::string& tip) {
  return "<line class=\"" + cls + "\" x1=\"" + Num(x) + "\" x2=\"" + Num(x) + "\" y1=\"" + Num(y1) +
         "\" y2=\"" + Num(y2) + "\"><title>" + Html(tip) + "</title></line>\n";
}

std::string Text(const std::string& cls, double x, double y, const std::string& text) {
  return "<text class=\"" + cls + "\" x=\"" + Num(x) + "\" y=\"" + Num(y) + "\">" + Html(text) +
         "</text>\n";
}

// What retention did (or would do) with entry i, for its tooltip.
std::string RemovalText(const TRunRecord& record, int32_t i) {
  // Each text below starts with a line break because the caller appends it to a tooltip that
  // already has lines; an entry without a removal record adds nothing.
  const TRemovalRecord* removal = record.RemovalOf(i);
  if (removal == nullptr) return "";
  const std::string action = removal->action == TRemovalAction::kMove ? "move" : "delete";
  const std::string where = removal->target.empty() ? "" : " to " + removal->target;
  // The order of the tests matters: a reason for keeping the file wins over the planned action,
  // and `done` and `osError` are looked at only once the removal was attempted.
  if (!removal->keptBecause.empty()) return "\nwould keep: " + removal->keptBecause;
  if (!removal->attempted) return "\nwould " + action + where;
  if (!removal->done) {
    return "\n" + action + where + " failed: " + platform::ErrorText(removal->osError);
  }
  return removal->action == TRemovalAction::kMove ? "\nmoved" + where : "\ndeleted";
}

// One chain's bars: a bar per file, or per day when bars would be too narrow.
// Files in the upper lane, redundant files in the lower one.
std::string Bars(const TRunRecord& record, const TRunRecord::ChainRange& chain, const Scale& scale,
                 double y) {
  std::string svg;
  const double upper = y + 3, lower = y + 3 + kLane + 2;
  // Compares the number of files with the 1100 pixels of the plot, not the real bar widths: 1100
  // files still get a bar each, 1101 are drawn per day.
  const bool perDay = double(chain.last - chain.first) > kPlot;
  if (!perDay) {
    for (int32_t i = chain.first; i < chain.last; ++i) {
      const TBglEntry& entry = record.catalogue.entries[size_t(i)];
      const int64_t from = EntryStart(entry), to = entry.name.info.moment;
      std::string tip = ListedName(record, i) + "\n" + MomentToText(TMoment(from)) + " -> " +
                        MomentToText(TMoment(to));
      for (const std::string& finding : record.FindingsOf(i)) tip += "\n" + finding;
      // A negative index means that no other file covers this one.
      if (const int32_t by = record.CoveredBy(i); by >= 0)
        tip += "\ncovered by " + ListedName(record, by);
      tip += RemovalText(record, i);
      const double x = scale.X(from), w = scale.X(to) - scale.X(from);
      // Error is tested before redundancy, so a redundant file in error stays red and keeps the
      // wider minimum, yet still sits in the lower lane.
      if (record.IsInError(i)) {
        svg += Rect(entry.redundant ? "bar error redundant" : "bar error", x,
                    entry.redundant ? lower : upper, w, kLane, tip, kMinErrorWidth);
      } else if (entry.redundant) {
        svg += Rect("bar redundant", x, lower, w, kLane, tip);
      } else {
        svg += Rect("bar ok", x, upper, w, kLane, tip);
      }
    }
    return svg;
  }
  struct Day {
    int64_t files = 0, errors = 0, redundant = 0;
  };
  std::map<int64_t, Day> days;
  for (int32_t i = chain.first; i < chain.last; ++i) {
    const TBglEntry& entry = record.catalogue.entries[size_t(i)];
    // A file counts on the day it ends, even when it started the day before. Errors and redundant
    // files are counted within `files` as well, so the three numbers in the tooltip overlap and do
    // not add up to a total.
    Day& day = days[int64_t(entry.name.info.moment) / kDay];
    ++day.files;
    day.errors += record.IsInError(i);
    day.redundant += entry.redundant;
  }
  // The map is sorted by day number, so bars come out in time order and days without files draw
  // nothing. One file in error turns the whole day red in the upper lane, whichever lane the file
  // itself would have had; redundant files add a second bar below.
  for (const auto& [day, counts] : days) {
    const double x = scale.X(day * kDay), w = scale.X((day + 1) * kDay) - x;
    const std::string tip = DateText(DayOfMoment(TMoment(day * kDay)), true) + ": " +
                            std::to_string(counts.files) + " files, " +
                            std::to_string(counts.errors) + " in error, " +
                            std::to_string(counts.redundant) + " redundant";
    svg += Rect(counts.errors > 0 ? "bar error day" : "bar ok day", x, upper, w, kLane, tip,
                counts.errors > 0 ? kMinErrorWidth : 1.0);
    if (counts.redundant > 0) svg += Rect("bar redundant day", x, lower, w, kLane, tip);
  }
  return svg;
}

// Picks the outline style for a merge. Already merged looks the same as written, and a failure
// looks the same whether it happened or is only foreseen; MergeTip tells them apart in words.
// There is no default case, so a compiler that checks switches over enums can report a new
// outcome.
const char* MergeClass(TMergeOutcome outcome) {
  switch (outcome) {
    case TMergeOutcome::kWritten: return "merged written";
    case TMergeOutcome::kAlreadyMerged: return "merged written";
    case TMergeOutcome::kFailed: return "merged failed";
    case TMergeOutcome::kWouldFail: return "merged failed";
    case TMergeOutcome::kWouldWrite: break;
  }
  return "merged planned";
}

std::string MergeTip(const TMergeRecord& merge) {
  const std::string files = merge.name + ": " + std::to_string(merge.sources.size()) + " files";
  // Shown only for the two failing outcomes; the others leave the result code out.
  const std::string code = std::to_string(merge.result);
  switch (merge.Outcome()) {
    case TMergeOutcome::kWritten: return files + ", written";
    case TMergeOutcome::kAlreadyMerged: return files + ", already merged";
    case TMergeOutcome::kFailed: return files + ", not written (error " + code + ")";
    case TMergeOutcome::kWouldFail: return files + ", would fail (error " + code + ")";
    case TMergeOutcome::kWouldWrite: break;
  }
  return files + ", would be written";
}

// The class names here pair with those passed to Rect, Line and Text. The order of the rules
// counts: "bar error redundant" matches both .bar.redundant and .bar.error, which weigh the same,
// so the later one wins and the bar is red. Merge outlines have no fill, so the bars beneath stay
// visible and their tooltips stay reachable.
const char kStyle[] = R"(body{font-family:sans-serif;margin:16px;color:#222}
svg text{font-size:12px;fill:#222}
.bar.ok{fill:#4a7fb5}
.bar.redundant{fill:#8c8c8c}
.bar.error{fill:#e03030}
.error-mark{fill:#e03030}
.gap{fill:#e00;opacity:.75}
.gap-label{fill:#c00;font-size:11px}
.lag{fill:#f0a030;opacity:.5}.stale-label{fill:#b06000;font-size:11px}
.merged{fill:none;stroke-width:2}
.merged.written{stroke:#1a8a3a}
.merged.failed{stroke:#e03030;stroke-dasharray:2 2}
.merged.planned{stroke:#1a8a3a;stroke-dasharray:6 3}
.cutoff{stroke-width:2;stroke-dasharray:6 3}
.cutoff.merge{stroke:#7a3db8}
.cutoff.retention{stroke:#333}
.axis{stroke:#999}
.row{fill:#f6f6f6}
.lane-label{fill:#777;font-size:10px}
table{border-collapse:collapse;margin:8px 0}
td,th{border:1px solid #ccc;padding:2px 8px;text-align:left;font-size:13px}
#findings td:first-child{font-weight:bold}
)";

// One line of the findings table. `title` is the tooltip of the middle cell, where the callers put
// the full path of the file named there.
std::string Row(const std::string& cls, const std::string& kind, const std::string& what,
                const std::string& title, const std::string& detail) {
  return "<tr class=\"" + cls + "\"><td>" + Html(kind) + "</td><td title=\"" + Html(title) + "\">" +
         Html(what) + "</td><td>" + Html(detail) + "</td></tr>\n";
}

// Why the run ends with its exit code.
std::string ExitWhy(const TRunRecord& record) {
  // A recorded reason comes first, even when the exit code is 0; the texts below are fallbacks
  // chosen by the code alone.
  if (!record.exitReason.empty()) return record.exitReason;
  if (record.exitCode == 0) return "no error found";
  if (record.exitCode == kExitErrorsFound) return "errors found";
  return "run stopped";
}

// Every problem of the run, one row each, and the exit code last.
std::string FindingsTable(const TRunRecord& record) {
  // Joined to file names below without adding a separator, so the directory must already end in
  // one. The same holds for the merge path further down.
  const std::string& dir = record.settings.directory;
  std::string rows;
  for (const std::string& name : record.UnknownNames()) {
    rows += Row("unknown", "unknown name", name, dir + name, "unknown BGL: " + name);
  }
  for (int32_t i = 0; i < record.catalogue.count; ++i) {
    if (!record.IsInError(i)) continue;
    std::string texts;
    // Several findings of one file share a row, joined by a space.
    for (const std::string& finding : record.FindingsOf(i))
      texts += (texts.empty() ? "" : " ") + finding;
    rows +=
        Row("error", "file in error", ListedName(record, i), dir + ListedName(record, i), texts);
  }
  for (const TGapRecord& gap : record.Gaps()) {
    // A gap that a later file closed is no problem any more and is left out here; the plot still
    // shows it, marked as closed.
    if (gap.closedBy >= 0) continue;
    rows +=
        Row("gap", "open gap", ListedName(record, gap.entry), dir + ListedName(record, gap.entry),
            "GAP! " + MomentToText(gap.from) + " -> " + MomentToText(gap.to) + " (" +
                DurationText(int64_t(gap.to) - int64_t(gap.from)) + ")");
  }
  const int32_t staleAfter = record.settings.staleAfterHours;
  for (const TChainFreshness& chain : ChainFreshness(record, RunClockMoment(record), staleAfter)) {
    if (!chain.Stale()) continue;
    // `last` is one past the chain's final entry, so last - 1 is the file taken as its newest.
    const std::string newest = ListedName(record, chain.range.last - 1);
    rows += Row("stale", "stale chain", newest, dir + newest,
                StaleChainWarning(record, chain, staleAfter));
  }
  for (const TMergeRecord& merge : record.Merges()) {
    const TMergeOutcome outcome = merge.Outcome();
    if (outcome != TMergeOutcome::kFailed && outcome != TMergeOutcome::kWouldFail) continue;
    rows +=
        Row("merge-failed", outcome == TMergeOutcome::kFailed ? "merge failed" : "merge would fail",
            merge.name, record.settings.merge.mergePath + merge.name,
            "error " + std::to_string(merge.result));
  }
  for (const TRemovalRecord& removal : record.Removals()) {
    // A removal that was only planned, or that succeeded, is not a finding; only a failed attempt
    // is.
    if (!removal.attempted || removal.done) continue;
    const std::string name = ListedName(record, removal.entry);
    rows += Row("removal-failed",
                removal.action == TRemovalAction::kMove ? "move failed" : "delete failed", name,
                dir + name, platform::ErrorText(removal.osError));
  }
  // Added on every run, so the table has at least this row even when nothing was found.
  rows += Row("exit", "exit code", std::to_string(record.exitCode), "", ExitWhy(record));
  return "<table id=\"findings\">\n<tr><th>finding</th><th>file</th><th>detail</th></tr>\n" + rows +
         "</table>\n";
}

std::string SettingsText(const TRunSettings& s) {
  // Moving is tested first, so it is the one named when both switches are set.
  std::string text = s.moveOld     ? "old files moved"
                     : s.deleteOld ? "old files deleted"
                                   : "old files kept";
  if (s.merge.enabled) {
    text += "; merge " + std::string(s.merge.perDay ? "per day" : "all") + ", " +
            std::to_string(s.merge.days) + " days, into " + s.merge.mergePath;
  } else {
    text += "; no merge";
  }
  if (s.listAll) text += "; every file listed";
  if (s.dryRun) text += "; dry run";
  return text;
}

std::string Header(const TRunRecord& record, size_t chains) {
  // Escapes only the value; `id` and `label` go into the markup as they are and must be fixed
  // words.
  const auto row = [](const std::string& id, const std::string& label, const std::string& value) {
    return "<tr><th>" + label + "</th><td id=\"" + id + "\">" + Html(value) + "</td></tr>\n";
  };
  std::string html = "<h1>" + Html(record.settings.directory) + "</h1>\n<table id=\"run\">\n";
  html += row("directory", "directory", record.settings.directory);
  html += row("settings", "settings", SettingsText(record.settings));
  html += row("start", "start", record.startTime);
  // Tenths of a second are cut off, not rounded: 12380 ms is shown as "12.3 s".
  html += row("duration", "duration",
              std::to_string(record.durationMs / 1000) + "." +
                  std::to_string(record.durationMs % 1000 / 100) + " s");
  html += row("exit", "exit code", std::to_string(record.exitCode) + " (" + ExitWhy(record) + ")");
  html += "</table>\n";
  html += "<p id=\"summary\">" + std::to_string(record.catalogue.count) + " files in " +
          std::to_string(chains) + " chains, " + std::to_string(record.Gaps().size()) +
          " gaps; exit code " + std::to_string(record.exitCode) + "</p>\n";
  return html;
}

}  // namespace

std::string TimelinePage(const TRunRecord& record) {
  const TCatalogue& catalogue = record.catalogue;
  const std::vector<TRunRecord::ChainRange> chains = record.Chains();
  Scale scale;
  if (catalogue.count > 0) {
    // Opposite extremes, so that the first entry replaces both ends whatever its times are.
    scale.from = INT64_MAX, scale.to = INT64_MIN;
    for (int32_t i = 0; i < catalogue.count; ++i) {
      const TBglEntry& entry = catalogue.entries[size_t(i)];
      scale.from = std::min<int64_t>(scale.from, EntryStart(entry));
      scale.to = std::max<int64_t>(scale.to, entry.name.info.moment);
    }
    // When all entries share a single moment the range would be empty; one extra second keeps
    // Scale::X from dividing by zero.
    if (scale.to <= scale.from) scale.to = scale.from + 1;
  }
  const double height = kTop + kRow * double(chains.size()) + 30;
  const double width = kLeft + kPlot + 30;

  std::string svg;
  // Legend.
  svg += "<g id=\"legend\">\n";
  // The pen position of the legend. `item` captures it by reference and moves it on, so the order
  // of the calls is the order on the page, and it is set back to the left edge for the second row.
  double lx = kLeft;
  // One legend entry in the row at `y`; entries follow each other.
  const auto item = [&](double y, const std::string& cls, const std::string& label) {
    svg += Rect(cls, lx, y, 18, 12, label) + Text("legend-label", lx + 24, y + 10, label);
    // Estimates the label's width at 7 pixels a letter, plus 40 for the swatch and spacing: "file"
    // moves the next entry on by 68.
    lx += 40 + 7.0 * double(label.size());
  };
  item(10, "bar ok", "file");
  item(10, "bar error", "file in error");
  item(10, "bar redundant", "redundant file");
  item(10, "gap", "gap");
  lx = kLeft;
  svg += "</g>\n<g id=\"legend-merges\">\n";
  item(32, "merged written", "merged");
  item(32, "merged failed", "merge failed");
  item(32, "merged planned", "would be merged");
  svg += Line("cutoff merge", lx, 30, 46, "merge cut-off") +
         Text("legend-label", lx + 8, 42, "merge cut-off");
  // The cut-off entries are lines, not swatches, and bypass `item`, so the position is advanced by
  // hand.
  lx += 110;
  svg += Line("cutoff retention", lx, 30, 46, "retention cut-off") +
         Text("legend-label", lx + 8, 42, "retention cut-off");
  svg += "</g>\n";

  // Axis: about ten date ticks.
  if (catalogue.count > 0) {
    const int64_t spanDays = std::max<int64_t>(1, (scale.to - scale.from) / kDay);
    // A span of 365 days gets a tick every 36 days. Under 20 days the division gives 0 or 1, so
    // there is a tick each day; the lower bound of 1 also keeps the loop below from standing
    // still.
    const int64_t step = std::max<int64_t>(1, spanDays / 10) * kDay;
    // Starts at the first midnight after the earliest start, so ticks fall on day boundaries.
    for (int64_t t = (scale.from / kDay + 1) * kDay; t < scale.to; t += step) {
      svg +=
          Line("axis", scale.X(t), kTop - 20, height - 30, DateText(DayOfMoment(TMoment(t)), true));
      svg += Text("tick", scale.X(t) - 30, kTop - 26, DateText(DayOfMoment(TMoment(t)), true));
    }
  }

  const int32_t staleAfter = record.settings.staleAfterHours;
  // Read by index beside `chains` below, so it must hold one element per chain in the same order.
  // FindingsTable asks with the same arguments, which keeps the stale rows of the table in step
  // with the plot.
  const std::vector<TChainFreshness> freshness =
      ChainFreshness(record, RunClockMoment(record), staleAfter);
  for (size_t c = 0; c < chains.size(); ++c) {
    const TRunRecord::ChainRange& chain = chains[c];
    // The first entry's key stands for the whole chain, which relies on a range never being empty
    // and holding one chain only.
    const TChainKey& key = catalogue.entries[size_t(chain.first)].chainKey;
    const double y = kTop + kRow * double(c);
    const TChainFreshness& fresh = freshness[c];
    svg += std::string(fresh.Stale() ? "<g class=\"chain stale\"" : "<g class=\"chain\"") +
           " data-files=\"" + std::to_string(chain.last - chain.first) + "\">\n";
    svg += "<rect class=\"row\" x=\"" + Num(kLeft) + "\" y=\"" + Num(y) + "\" width=\"" +
           Num(kPlot) + "\" height=\"" + Num(kRow - 4) + "\"/>\n";
    svg += Text("chain-label", 8, y + 16,
                ChainText(key) + " (" + std::to_string(chain.last - chain.first) + ")");
    svg += Text("lane-label", kLeft - 58, y + 36, "redundant");
    // A mark in the margin for a row that holds files in error, however
    // thin their bars are.
    std::string inError;
    int32_t errors = 0;
    for (int32_t i = chain.first; i < chain.last; ++i) {
      if (!record.IsInError(i)) continue;
      ++errors;
      // The names go into the mark's tooltip, which makes them readable even in a row drawn per
      // day, where the bars show only counts.
      inError += "\n" + ListedName(record, i);
    }
    if (errors > 0) {
      svg += Rect("error-mark", kLeft - 16, y + 3, 12, kLane,
                  std::to_string(errors) + " in error:" + inError);
    }
    svg += Bars(record, chain, scale, y);
    for (const TMergeRecord& merge : record.Merges()) {
      // Merges carry a chain key rather than a position, so they are matched by key. They are
      // drawn after the bars, as later SVG elements lie on top.
      if (!ChainKeysEqual(merge.chain, key)) continue;
      svg += Rect(MergeClass(merge.Outcome()), scale.X(merge.from), y + 1,
                  scale.X(merge.to) - scale.X(merge.from), kRow - 6, MergeTip(merge));
    }
    for (const TGapRecord& gap : record.Gaps()) {
      // A gap belongs to this row when the entry it refers to lies in the chain's half-open index
      // range.
      if (gap.entry < chain.first || gap.entry >= chain.last) continue;
      const std::string length = DurationText(int64_t(gap.to) - int64_t(gap.from));
      svg += Rect("gap", scale.X(gap.from), y + 2, scale.X(gap.to) - scale.X(gap.from), kLane,
                  "gap " + MomentToText(gap.from) + " -> " + MomentToText(gap.to) + " (" + length +
                      (gap.closedBy >= 0 ? ", closed later)" : ", not closed)"));
      svg += Text("gap-label", scale.X(gap.from), y + kRow - 8, length);
    }
    // A stale chain: its lag behind the directory's newest file, drawn from
    // its newest file's end.
    if (fresh.Stale()) {
      // The band ends at the newest moment of the whole catalogue, so its width shows how far this
      // chain is behind the directory, not behind the clock.
      svg += Rect("lag", scale.X(fresh.newestEnd), y + 2,
                  scale.X(catalogue.newest) - scale.X(fresh.newestEnd), kLane,
                  StaleChainWarning(record, fresh, staleAfter));
      svg += Text("stale-label", scale.X(fresh.newestEnd) + 4, y + kRow - 8,
                  "stale " + DurationText(fresh.behindDirectory));
    }
    svg += "</g>\n";
  }

  const double bottom = height - 30;
  // With no entries the scale still spans 0 to 1, and a real moment would land far outside the
  // drawing.
  if (record.MergeRan() && catalogue.count > 0) {
    const TMoment cut = record.mergeCutOff;
    svg +=
        Line("cutoff merge", scale.X(cut), kTop - 12, bottom, "merge cut-off " + MomentToText(cut));
  }
  if (record.RetentionRan()) {
    svg += Line("cutoff retention", scale.X(record.retentionCutOff), kTop - 12, bottom,
                "retention cut-off " + MomentToText(record.retentionCutOff));
  }

  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<title>vantreck timeline: " + Html(record.settings.directory) + "</title>\n";
  page += "<style>\n" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
  page += Header(record, chains.size());
  // The viewBox has the same size as the drawing, so one unit in all the coordinates above is one
  // pixel.
  page += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(width) + "\" height=\"" +
          Num(height) + "\" viewBox=\"0 0 " + Num(width) + " " + Num(height) + "\">\n";
  page += svg + "</svg>\n";
  page += "<h2>Findings</h2>\n" + FindingsTable(record);
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace vt
