// Timeline page: one self-contained HTML file with an inline SVG drawing
// of the run record, readable without scripts or network. One row per chain,
// time along the x-axis: each file's span as a bar (files in error red-edged,
// redundant files grey in the lower half of the row), gaps in red with their
// length, merged (or, in a dry run, planned) days outlined, the merge and
// retention cut-offs as vertical lines, a legend, and the name and span of
// each bar in its tooltip. A chain whose bars would be narrower than a pixel
// is drawn as one bar per day with the day's file count.
#pragma once

#include <string>

#include "record/run_record.h"

namespace vt {

std::string TimelinePage(const TRunRecord& record);

}  // namespace vt
