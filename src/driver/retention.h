// Retention: in a clean run with -DX or -MX, deletes (or moves into YYYYMM
// month folders) the files more than 38 days older than the newest file, and
// every redundant file.
#pragma once

#include "driver/catalogue.h"
#include "driver/settings.h"

namespace vt {

void RunRetention(const TRunSettings& settings, const TCatalogue& catalogue);

}  // namespace vt
