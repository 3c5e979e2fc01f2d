// JSON report: the run's report, drawn from the run record: run, warnings,
// unknownNames, files, chains, merges, removals, summary; its schema is
// docs/report.schema.json.
#pragma once

#include <string>
#include <vector>

#include "record/run_record.h"

namespace vt {

std::string JsonReport(const TRunRecord& record, const std::vector<std::string>& warnings);

}  // namespace vt
