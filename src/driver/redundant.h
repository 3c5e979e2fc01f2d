// Redundant-file pass ("BGLDesnecessario"): marks each file whose whole span
// a later file of its chain covers.
#pragma once

#include <cstdint>

#include "record/catalogue.h"
#include "record/run_record.h"

namespace vt {

// Walks the sorted, verified catalogue backwards and marks every entry whose
// start (from its SOB header) is at or after the earliest start of the later
// entries of its chain; the last entry of a chain is never marked. Reports
// "#BGLDesnecessario : <n>" and answers n. Notes in the record which later
// entry (the one with that earliest start) covers each one.
int32_t MarkRedundant(TRunRecord& record);

}  // namespace vt
