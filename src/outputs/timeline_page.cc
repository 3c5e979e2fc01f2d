#include "outputs/timeline_page.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>

#include "outputs/run_text.h"
#include "runtime/json_writer.h"
#include "time/dates.h"
#include "time/moment.h"

namespace vt {

namespace {

constexpr double kLeft = 230;     // label column
constexpr double kPlot = 1100;    // plot width in pixels
constexpr double kRow = 34;       // row height
constexpr double kTop = 110;      // legend and axis above the rows
constexpr int64_t kDay = 86400;

// Text for HTML: markup characters as entities; bytes outside valid UTF-8 as
// the Latin-1 character of the byte.
std::string Html(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '&') {
      out += "&amp;", ++i;
    } else if (c == '<') {
      out += "&lt;", ++i;
    } else if (c == '>') {
      out += "&gt;", ++i;
    } else if (c == '"') {
      out += "&quot;", ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += "&#xFFFD;", ++i;
    } else if (c < 0x80) {
      out += char(c), ++i;
    } else if (const size_t n = Utf8SequenceLength(text, i); n > 0) {
      out.append(text.substr(i, n)), i += n;
    } else {
      out += "&#x";
      static const char hex[] = "0123456789ABCDEF";
      out += hex[c >> 4];
      out += hex[c & 15];
      out += ';';
      ++i;
    }
  }
  return out;
}

std::string Num(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

struct Scale {
  int64_t from = 0;
  int64_t to = 1;
  double X(int64_t t) const { return kLeft + double(t - from) * kPlot / double(to - from); }
};

std::string Rect(const std::string& cls, double x, double y, double w, double h,
                 const std::string& tip) {
  return "<rect class=\"" + cls + "\" x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" +
         Num(std::max(w, 1.0)) + "\" height=\"" + Num(h) + "\"><title>" + Html(tip) +
         "</title></rect>\n";
}

std::string Line(const std::string& cls, double x, double y1, double y2, const std::string& tip) {
  return "<line class=\"" + cls + "\" x1=\"" + Num(x) + "\" x2=\"" + Num(x) + "\" y1=\"" +
         Num(y1) + "\" y2=\"" + Num(y2) + "\"><title>" + Html(tip) + "</title></line>\n";
}

std::string Text(const std::string& cls, double x, double y, const std::string& text) {
  return "<text class=\"" + cls + "\" x=\"" + Num(x) + "\" y=\"" + Num(y) + "\">" + Html(text) +
         "</text>\n";
}

std::string BarClass(const TRunRecord& record, int32_t i) {
  if (record.IsInError(i)) return "bar error";
  if (record.catalogue.entries[size_t(i)].redundant) return "bar redundant";
  return "bar ok";
}

// One chain's bars: a bar per file, or per day when bars would be too narrow.
std::string Bars(const TRunRecord& record, const TRunRecord::ChainRange& chain, const Scale& scale,
                 double y) {
  std::string svg;
  const double upper = y + 4, full = kRow - 14, half = (kRow - 14) / 2;
  const bool perDay = double(chain.last - chain.first) > kPlot;
  if (!perDay) {
    for (int32_t i = chain.first; i < chain.last; ++i) {
      const TBglEntry& entry = record.catalogue.entries[size_t(i)];
      const int64_t from = EntryStart(entry), to = entry.name.info.moment;
      const std::string cls = BarClass(record, i);
      std::string tip = ListedName(record, i) + "\n" + MomentToText(TMoment(from)) + " -> " +
                        MomentToText(TMoment(to));
      for (const std::string& finding : record.FindingsOf(i)) tip += "\n" + finding;
      const bool redundant = cls == "bar redundant";
      svg += Rect(cls, scale.X(from), redundant ? upper + half : upper,
                  scale.X(to) - scale.X(from), redundant ? half : full, tip);
    }
    return svg;
  }
  struct Day {
    int64_t files = 0, errors = 0, redundant = 0;
  };
  std::map<int64_t, Day> days;
  for (int32_t i = chain.first; i < chain.last; ++i) {
    const TBglEntry& entry = record.catalogue.entries[size_t(i)];
    Day& day = days[int64_t(entry.name.info.moment) / kDay];
    ++day.files;
    day.errors += record.IsInError(i);
    day.redundant += entry.redundant;
  }
  for (const auto& [day, counts] : days) {
    const std::string cls = counts.errors > 0 ? "bar error day" : "bar ok day";
    svg += Rect(cls, scale.X(day * kDay), upper, scale.X((day + 1) * kDay) - scale.X(day * kDay),
                full,
                DateText(DayOfMoment(TMoment(day * kDay)), true) + ": " +
                    std::to_string(counts.files) + " files, " + std::to_string(counts.errors) +
                    " in error, " + std::to_string(counts.redundant) + " redundant");
  }
  return svg;
}

const char kStyle[] = R"(body{font-family:sans-serif;margin:16px;color:#222}
svg text{font-size:12px;fill:#222}
.bar.ok{fill:#4a7fb5}
.bar.redundant{fill:#b8b8b8}
.bar.error{fill:#f2b8b8;stroke:#c00;stroke-width:2}
.gap{fill:#e00;opacity:.75}
.gap-label{fill:#c00;font-size:11px}
.merged{fill:none;stroke:#1a8a3a;stroke-width:2;stroke-dasharray:4 2}
.cutoff{stroke-width:2;stroke-dasharray:6 3}
.cutoff.merge{stroke:#7a3db8}
.cutoff.retention{stroke:#333}
.axis{stroke:#999}
.row{fill:#f6f6f6}
)";

}  // namespace

std::string TimelinePage(const TRunRecord& record) {
  const TCatalogue& catalogue = record.catalogue;
  const std::vector<TRunRecord::ChainRange> chains = record.Chains();
  Scale scale;
  if (catalogue.count > 0) {
    scale.from = INT64_MAX, scale.to = INT64_MIN;
    for (int32_t i = 0; i < catalogue.count; ++i) {
      const TBglEntry& entry = catalogue.entries[size_t(i)];
      scale.from = std::min<int64_t>(scale.from, EntryStart(entry));
      scale.to = std::max<int64_t>(scale.to, entry.name.info.moment);
    }
    if (scale.to <= scale.from) scale.to = scale.from + 1;
  }
  const double height = kTop + kRow * double(chains.size()) + 30;
  const double width = kLeft + kPlot + 30;

  std::string svg;
  // Legend.
  svg += "<g id=\"legend\">\n";
  double lx = kLeft;
  const auto item = [&](const std::string& cls, const std::string& label) {
    svg += Rect(cls, lx, 10, 18, 12, label) + Text("legend-label", lx + 24, 20, label);
    lx += 40 + 7.0 * double(label.size());
  };
  item("bar ok", "file");
  item("bar error", "file in error");
  item("bar redundant", "redundant file");
  item("gap", "gap");
  item("merged", record.settings.dryRun ? "would be merged" : "merged");
  svg += Line("cutoff merge", lx, 8, 24, "merge cut-off") + Text("legend-label", lx + 8, 20, "merge cut-off");
  lx += 110;
  svg += Line("cutoff retention", lx, 8, 24, "retention cut-off") +
         Text("legend-label", lx + 8, 20, "retention cut-off");
  svg += "</g>\n";

  // Axis: about ten date ticks.
  if (catalogue.count > 0) {
    const int64_t spanDays = std::max<int64_t>(1, (scale.to - scale.from) / kDay);
    const int64_t step = std::max<int64_t>(1, spanDays / 10) * kDay;
    for (int64_t t = (scale.from / kDay + 1) * kDay; t < scale.to; t += step) {
      svg += Line("axis", scale.X(t), kTop - 20, height - 30, DateText(DayOfMoment(TMoment(t)), true));
      svg += Text("tick", scale.X(t) - 30, kTop - 26, DateText(DayOfMoment(TMoment(t)), true));
    }
  }

  for (size_t c = 0; c < chains.size(); ++c) {
    const TRunRecord::ChainRange& chain = chains[c];
    const TChainKey& key = catalogue.entries[size_t(chain.first)].chainKey;
    const double y = kTop + kRow * double(c);
    svg += "<g class=\"chain\" data-files=\"" + std::to_string(chain.last - chain.first) + "\">\n";
    svg += "<rect class=\"row\" x=\"" + Num(kLeft) + "\" y=\"" + Num(y) + "\" width=\"" +
           Num(kPlot) + "\" height=\"" + Num(kRow - 4) + "\"/>\n";
    svg += Text("chain-label", 8, y + kRow / 2, ChainText(key) + " (" +
                                                   std::to_string(chain.last - chain.first) + ")");
    svg += Bars(record, chain, scale, y);
    for (const TMergeRecord& merge : record.Merges()) {
      if (!ChainKeysEqual(merge.chain, key)) continue;
      svg += Rect("merged", scale.X(merge.from), y + 1, scale.X(merge.to) - scale.X(merge.from),
                  kRow - 8,
                  merge.name + ": " + std::to_string(merge.sources.size()) + " files" +
                      (merge.written ? "" : " (planned)"));
    }
    for (const TGapRecord& gap : record.Gaps()) {
      if (gap.entry < chain.first || gap.entry >= chain.last) continue;
      const std::string length = DurationText(int64_t(gap.to) - int64_t(gap.from));
      svg += Rect("gap", scale.X(gap.from), y + 2, scale.X(gap.to) - scale.X(gap.from), kRow - 10,
                  "gap " + MomentToText(gap.from) + " -> " + MomentToText(gap.to) + " (" + length +
                      (gap.closedBy >= 0 ? ", closed later)" : ", not closed)"));
      svg += Text("gap-label", scale.X(gap.from), y + kRow - 2, length);
    }
    svg += "</g>\n";
  }

  const double bottom = height - 30;
  if (record.settings.merge.enabled && catalogue.count > 0) {
    const TMoment cut = record.mergeCutOff;
    svg += Line("cutoff merge", scale.X(cut), kTop - 12, bottom, "merge cut-off " + MomentToText(cut));
  }
  if (record.RetentionRan()) {
    svg += Line("cutoff retention", scale.X(record.retentionCutOff), kTop - 12, bottom,
                "retention cut-off " + MomentToText(record.retentionCutOff));
  }

  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<title>vantreck timeline: " + Html(record.settings.directory) + "</title>\n";
  page += "<style>\n" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
  page += "<h1>" + Html(record.settings.directory) + "</h1>\n";
  page += "<p id=\"summary\">" + std::to_string(catalogue.count) + " files in " +
          std::to_string(chains.size()) + " chains, " + std::to_string(record.Gaps().size()) +
          " gaps; exit code " + std::to_string(record.exitCode) + "</p>\n";
  page += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(width) + "\" height=\"" +
          Num(height) + "\" viewBox=\"0 0 " + Num(width) + " " + Num(height) + "\">\n";
  page += svg + "</svg>\n</body>\n</html>\n";
  return page;
}

}  // namespace vt
