// Retention of old files: in a clean run with -DX or -MX, deletes (or moves
// into YYYYMM month folders) the files more than kRetentionDays older than the
// newest file, and every redundant file. Each removal, with its reason and outcome,
// goes to the record; a move or delete that fails is skipped, silently on the
// console and in the log, and the failures get one warning on standard error.
// Each chain's files are removed one after the other in catalogue order; where
// the read-ahead has workers (a share, -THREADS:N), up to that many chains at
// once. With settings.dryRun the removals are only
// planned into the record, each with what the real run would meet (a
// read-only file, a month folder blocked by a file, a file already in the
// month folder): nothing is moved or deleted and nothing is reported.
#pragma once

#include "record/catalogue.h"
#include "record/run_record.h"
#include "record/run_settings.h"

namespace vt {

// How much older than the newest file a file may be before retention takes
// it away: whole days of 86400 seconds, at the same time of day.
inline constexpr int32_t kRetentionDays = 38;

void RunRetention(TRunRecord& record);

}  // namespace vt
