// Timeline page: one self-contained HTML file with an inline SVG drawing
// of the run record, readable without scripts or network.
//
// A header gives the run's directory, settings, start, duration and exit
// code with its reason. The plot has one row per chain, time along the
// x-axis: each file's span as a bar in the row's upper lane, redundant files
// in a lane of their own below it; a file in error is red and at least a few
// pixels wide however short its span, and its row carries a red mark in the
// margin. Gaps are red with their length, merged days outlined by outcome
// (written, failed, would be written), the merge and retention cut-offs are
// vertical lines; every bar's tooltip gives the file's name, span, findings
// and what retention did with it. A chain whose bars would be narrower than a
// pixel is drawn as one bar per day with the day's counts. Under the plot a
// findings table lists every unknown name, file in error (with its console
// texts), open gap, failed merge and failed removal, and the exit code and
// why.
#pragma once

#include <string>

#include "record/run_record.h"

namespace vt {

std::string TimelinePage(const TRunRecord& record);

}  // namespace vt
