// Shell commands, for test programs only (the product never starts one).
#pragma once

#include <string>

namespace vt::platform {

// Runs a command through the platform's shell and answers its exit status
// (-1 when it could not be run or did not exit normally).
int RunShell(const std::string& command);

}  // namespace vt::platform
