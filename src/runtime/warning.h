// Warnings to the operator: one line each on standard error,
// "vantreck: warning: <text>". Standard output and the run log never see
// them. The texts given so far are kept for the run's report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt {

void Warn(std::string_view text);
// An OS error code as a reason in a warning: "held by another process" for a
// lock another process holds, else the OS's text in lower case ("no such file
// or directory").
std::string ReasonText(int code);
const std::vector<std::string>& WarningsGiven();

}  // namespace vt
