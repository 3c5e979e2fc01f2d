// Settings evaluation (`CmdLine`): the settings of one run, taken once from
// the command line.
#pragma once

#include <string>

#include "record/run_settings.h"

namespace vt {

// Evaluates the settings from the process's command line.
TRunSettings EvaluateSettings();

// The directory audited when the command line names none.
std::string DefaultDirectory();

}  // namespace vt
