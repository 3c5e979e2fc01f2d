/*
 * Turns a run record into lines of metrics. MetricsText tallies the record's files, gaps, merges
 * and removals and hands the figures to TMetricsWriter, which collects the text and puts the
 * directory label on each sample. The figures per chain come last and rest on ChainFreshness. One
 * figure can outlive its run: MetricsSampleValue reads the last success out of the text written
 * before. It depends on the line layout that the writer produces, so the two must change together.
 */
#include "outputs/metrics_text.h"

#include "outputs/chain_freshness.h"
#include "outputs/run_text.h"
#include "platform/platform.h"
#include "runtime/format.h"
#include "runtime/json_writer.h"
#include "time/moment.h"

namespace vt {

namespace {

// Families in the order they are declared; each sample line follows its
// family's # HELP and # TYPE.
class TMetricsWriter {
 public:
  // Takes the label already escaped and sets it between quotes as it is; a raw quote or line break
  // in it would spoil each sample line.
  explicit TMetricsWriter(std::string directoryLabel)
      : directory_("directory=\"" + std::move(directoryLabel) + "\"") {}

  void Family(std::string_view name, std::string_view help) {
    // The name is kept for the samples that follow, so Family must come before Sample, and a
    // family's samples before the next Family.
    name_ = name;
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += help;
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += " gauge\n";
  }
  void Sample(int64_t value, std::string_view moreLabels = "") { Line(moreLabels, IntText(value)); }
  // For a value already in text form, such as seconds with a fraction, which an int64_t cannot
  // hold.
  void Sample(std::string_view value, std::string_view moreLabels = "") { Line(moreLabels, value); }
  // One family holding one sample of the run.
  void Run(std::string_view name, std::string_view help, int64_t value) {
    Family(name, help);
    Sample(value);
  }
  std::string Text() const { return out_; }

 private:
  // For family f, directory D and the extra label chain="A", the value 12 gives
  // f{directory="D",chain="A"} 12. Without extra labels the comma is dropped too.
  void Line(std::string_view moreLabels, std::string_view value) {
    out_ += name_;
    out_ += '{';
    out_ += directory_;
    if (!moreLabels.empty()) {
      out_ += ',';
      out_ += moreLabels;
    }
    out_ += "} ";
    out_ += value;
    out_ += '\n';
  }

  std::string directory_;
  std::string name_;
  std::string out_;
};

std::string Seconds(int64_t milliseconds) {
  // The remainder is padded to three digits: 1005 ms gives "1.005", where it would otherwise read
  // as 1.5. The count must not be negative; WriteRunOutputs takes it from a uint32_t.
  return IntText(milliseconds / 1000) + "." + ZeroPadded(milliseconds % 1000, 3);
}

}  // namespace

std::string MetricsLabelValue(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size();) {
    const size_t length = uint8_t(value[i]) < 0x80 ? 1 : Utf8SequenceLength(value, i);
    if (length == 0) {
      // Two backslashes go out because a reader of the format takes them as one: byte 0x90 is
      // stored as \\x90 and read as \x90.
      out += "\\\\x" + HexBytes(value.substr(i, 1));
      ++i;
      continue;
    }
    // In a sequence of several bytes the first is 0x80 or above, so it matches none of the tests
    // below and the sequence is copied whole.
    const char c = value[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.append(value.substr(i, length));
    }
    i += length;
  }
  return out;
}

int64_t MetricsSampleValue(std::string_view text, std::string_view family) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // The HELP and TYPE lines drop out here, as they start with '#'. The length test also keeps
    // the read of line[family.size()] inside the line.
    if (line.size() <= family.size() || line.compare(0, family.size(), family) != 0) continue;
    // The name must end at this point, or the family "vantreck_run" would match a sample of
    // "vantreck_run_exit_code".
    if (line[family.size()] != '{' && line[family.size()] != ' ') continue;
    // Searched from the end, because the directory label may hold spaces. With no space at all,
    // npos + 1 wraps to 0 and the whole line fails the digit test.
    const size_t space = line.rfind(' ');
    int64_t value = 0;
    const std::string_view digits = line.substr(space + 1);
    // 18 digits stay below the int64_t limit of about 9.2e18, so the sum cannot overflow. A sign,
    // a fraction or an exponent gives -1 as well.
    if (digits.empty() || digits.size() > 18) return -1;
    for (char c : digits) {
      if (c < '0' || c > '9') return -1;
      value = value * 10 + (c - '0');
    }
    return value;
  }
  return -1;
}

std::string MetricsText(const TRunRecord& record, std::string_view previous) {
  TMetricsWriter metrics(MetricsLabelValue(record.settings.directory));
  const int64_t start = IsoTextUnixSeconds(record.startTime);
  const int64_t end = IsoTextUnixSeconds(record.endTime);
  metrics.Run("vantreck_run_start_time_seconds",
              "Start of the run, in seconds since the Unix epoch.", start);
  metrics.Run("vantreck_run_end_time_seconds", "End of the run, in seconds since the Unix epoch.",
              end);
  metrics.Family("vantreck_run_duration_seconds", "Length of the run.");
  metrics.Sample(Seconds(record.durationMs));
  metrics.Run("vantreck_run_exit_code", "The run's exit code (0, 1, 250, 4453).", record.exitCode);
  const bool success = record.exitCode == 0;
  metrics.Run("vantreck_run_success", "1 when the run ended with exit code 0, else 0.",
              success ? 1 : 0);
  // A run with another exit code takes the time from `previous`. When that holds none, the result
  // is -1 and the family is left out, so a missing figure, not a zero, tells that no success is
  // known.
  const int64_t lastSuccess =
      success ? end : MetricsSampleValue(previous, "vantreck_last_success_time_seconds");
  if (lastSuccess >= 0) {
    metrics.Run("vantreck_last_success_time_seconds",
                "End of the last run that ended with exit code 0, in seconds since the Unix epoch.",
                lastSuccess);
  }

  const TCatalogue& catalogue = record.catalogue;
  int64_t inError = 0, redundant = 0;
  for (int32_t i = 0; i < catalogue.count; ++i) {
    inError += record.IsInError(i) ? 1 : 0;
    redundant += catalogue.entries[size_t(i)].redundant ? 1 : 0;
  }
  int64_t gapsOpen = 0, gapsClosed = 0;
  for (const TGapRecord& gap : record.Gaps()) (gap.closedBy >= 0 ? gapsClosed : gapsOpen) += 1;
  int64_t written = 0, failed = 0, alreadyMerged = 0, bytesMerged = 0;
  for (const TMergeRecord& merge : record.Merges()) {
    // The outcomes of a dry run fall to the default case and are counted nowhere; the size is
    // added for written files alone.
    switch (merge.Outcome()) {
      case TMergeOutcome::kWritten: ++written, bytesMerged += merge.fileBytes; break;
      case TMergeOutcome::kFailed: ++failed; break;
      case TMergeOutcome::kAlreadyMerged: ++alreadyMerged; break;
      default: break;
    }
  }
  int64_t moved = 0, deleted = 0, removalsFailed = 0;
  for (const TRemovalRecord& removal : record.Removals()) {
    // A removal that was planned but not tried counts neither as done nor as failed.
    if (!removal.attempted) continue;
    if (!removal.done) {
      ++removalsFailed;
    } else {
      (removal.action == TRemovalAction::kMove ? moved : deleted) += 1;
    }
  }
  metrics.Run("vantreck_files_audited", "BGL files the run listed.", catalogue.count);
  metrics.Run("vantreck_files_in_error", "BGL files with a finding that fails the run.", inError);
  metrics.Run("vantreck_unknown_names", "Listed *.BGL names that are no BGL file name.",
              int64_t(record.UnknownNames().size()));
  metrics.Run("vantreck_redundant_files", "Files whose span a later file of the chain covers.",
              redundant);
  metrics.Run("vantreck_gaps_open", "Gaps between files of a chain that no later file closed.",
              gapsOpen);
  metrics.Run("vantreck_gaps_closed", "Gaps that a later file of the chain closed.", gapsClosed);
  metrics.Run("vantreck_merged_files_written", "Merged files written.", written);
  metrics.Run("vantreck_merged_files_failed", "Merged files that could not be written.", failed);
  metrics.Run("vantreck_merged_files_already_merged",
              "Merged files already in the merge directory (-SKIP_MERGED).", alreadyMerged);
  metrics.Run("vantreck_merged_bytes", "Size of the merged files written.", bytesMerged);
  metrics.Run("vantreck_files_moved", "Old files moved into month folders.", moved);
  metrics.Run("vantreck_files_deleted", "Old files deleted.", deleted);
  metrics.Run("vantreck_files_removal_failed", "Old files that could not be moved or deleted.",
              removalsFailed);

  // Per chain.
  const int32_t staleAfter = record.settings.staleAfterHours;
  const std::vector<TChainFreshness> chains =
      ChainFreshness(record, RunClockMoment(record), staleAfter);
  // Both lists run parallel to `chains`: position k is the same chain in all three, which the
  // lambdas below rely on.
  std::vector<std::string> labels;
  std::vector<int64_t> openGaps;
  for (const TChainFreshness& chain : chains) {
    labels.push_back(
        "chain=\"" +
        MetricsLabelValue(ChainText(catalogue.entries[size_t(chain.range.first)].chainKey)) + "\"");
    int64_t open = 0;
    for (const TGapRecord& gap : record.Gaps()) {
      if (gap.closedBy < 0 && gap.entry >= chain.range.first && gap.entry < chain.range.last)
        ++open;
    }
    openGaps.push_back(open);
  }
  auto perChain = [&](std::string_view name, std::string_view help, auto value) {
    // With no chains nothing is written, not even the HELP and TYPE lines, so no family stands
    // without a sample.
    if (chains.empty()) return;
    metrics.Family(name, help);
    for (size_t k = 0; k < chains.size(); ++k) metrics.Sample(value(k), labels[k]);
  };
  perChain("vantreck_chain_files", "BGL files of the chain.",
           [&](size_t k) { return int64_t(chains[k].range.last - chains[k].range.first); });
  perChain("vantreck_chain_newest_end_time_seconds",
           "End of the chain's newest file, in seconds since the Unix epoch.",
           [&](size_t k) { return MomentUnixSeconds(chains[k].newestEnd); });
  perChain("vantreck_chain_open_gaps", "Gaps of the chain that no later file closed.",
           [&](size_t k) { return openGaps[k]; });
  perChain("vantreck_chain_lag_seconds",
           "How long before the directory's newest file the chain's newest file ends.",
           [&](size_t k) { return chains[k].behindDirectory; });
  perChain("vantreck_chain_age_seconds",
           "How long before the run's start the chain's newest file ends.",
           [&](size_t k) { return chains[k].behindClock; });
  // Without a limit the family is absent rather than 0, which would read as a chain found fresh.
  if (staleAfter > 0) {
    perChain("vantreck_chain_stale",
             "1 when the chain's newest file ends more than -STALE_AFTER hours before the "
             "directory's newest file or the run's start.",
             [&](size_t k) { return int64_t(chains[k].Stale() ? 1 : 0); });
  }
  return metrics.Text();
}

}  // namespace vt
