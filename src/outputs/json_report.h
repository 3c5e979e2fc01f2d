// JSON report: the run's report, drawn from the run record (schema in README.md):
// run, warnings, unknownNames, files, chains, merges, removals, summary.
#pragma once

#include <string>
#include <vector>

#include "record/run_record.h"

namespace vt {

std::string JsonReport(const TRunRecord& record, const std::vector<std::string>& warnings);

}  // namespace vt
