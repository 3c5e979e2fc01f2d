// Metrics text: the run's figures in the Prometheus text exposition format,
// for a node exporter's textfile collector (or the Windows exporter, which
// reads the same format). One `vantreck_` family per figure, each with its
// # HELP and # TYPE lines, in base units; every sample carries the label
// `directory` (the audited directory), the per-chain families also `chain`
// (the chain as the console names it). Label values are escaped as the format
// asks (\\, \", \n); a byte that is not part of valid UTF-8 is written as the
// text \xNN, so the file is always valid UTF-8.
//
// The run's figures are gauges: each run replaces the whole file, so a
// figure is what the last run found, not a count since some start.
// `vantreck_last_success_time_seconds` is the end of the last run that ended
// with exit code 0: this run's when it did, else the value the previous file
// held (`previous`, the text of the file being replaced; empty when none),
// so that "no success for 36 hours" can be alerted on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "record/run_record.h"

namespace vt {

std::string MetricsText(const TRunRecord& record, std::string_view previous);

// A label value as the exposition format writes it between its quotes.
std::string MetricsLabelValue(std::string_view value);

// The value of `family`'s sample in a metrics text written by MetricsText, or
// -1 when it has none (or none that reads as a whole number).
int64_t MetricsSampleValue(std::string_view text, std::string_view family);

}  // namespace vt
