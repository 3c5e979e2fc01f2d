// Run outputs: the run's report and timeline page, written when the run
// ends, however it ends (normal end, a 4453 stop, a fatal stop): the shutdown
// step of the "Report" module draws them from the run record. Each is written
// under a temporary name, synced and renamed over the older one in one step
// (WriteFileReplacing). One that cannot be written is a warning on standard
// error and turns a clean exit (0) into exit code 1; the other output then
// tells that code and why. Before the run starts, the targets are checked: an
// output is never written over data.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "record/run_record.h"
#include "record/run_settings.h"

namespace vt {

// What an output's target is refused on (OutputRefusals), as bits.
enum TOutputRefusal : unsigned {
  kRefuseBglName = 1,          // a *.BGL name
  kRefuseRunLog = 2,           // the run log or its temporary copy
  kRefuseOtherOutput = 4,      // the target of another output of the run
  kRefuseDataDirectories = 8,  // the audited or merge directory, or a file of either
  kRefuseAll = 15,
};

// One output of the run: a row of the output table. A new output is a row
// here, a switch row that fills its settings field, and its renderer.
struct TOutputKind {
  std::string_view option;          // "-REPORT": names the target in refusals
  std::string_view what;            // "report": names it in warnings
  std::string TRunSettings::*path;  // its target; empty: not asked for
  std::string (*render)(const TRunRecord& record);
  unsigned refusals;  // TOutputRefusal bits
  // The warning about the switch given without a target: "-REPORT needs a
  // file name (-REPORT:<example>); <notWritten>".
  std::string_view example;     // "FILE.json"
  std::string_view notWritten;  // "no report is written"
  // A target ending in a separator is a folder that keeps one file per run
  // (-REPORT:DIR/), named by the run's start time; false: such a target is
  // refused.
  bool seriesInFolder = false;
};

// Every output, in the order they are checked and written.
std::span<const TOutputKind> OutputKinds();

// Writes what the record's settings ask for; at most once per record.
void WriteRunOutputs(TRunRecord& record);

// Checked before the run starts: one text per output target that an output
// must never be written over, naming the target and why, in the order of
// the output table. As its row's refusal bits say, a target is refused when
// its name is a *.BGL name (any letter case, trailing dots and spaces
// ignored); when it is the run log or the log's temporary copy, or the
// target of another output (the first such in the table is named); when it
// is the audited or the merge directory, lies directly in one of them, or is
// the same file as one of their entries (compared by file identity, so a
// hard link, a symbolic link or another spelling of the path is seen). A
// target that ends in a separator must be an existing folder, and only for
// an output that keeps a series in a folder. Empty when every output may be
// written.
// `checks` keeps only some of the TOutputRefusal checks (the history page,
// which audits nothing, has no data directories).
std::vector<std::string> OutputRefusals(const TRunSettings& settings, unsigned checks = kRefuseAll);

}  // namespace vt
