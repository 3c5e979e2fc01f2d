// Program: the modules in their fixed order around the main line.
//
// vantreck's main() is this one call. Test programs call it too, after
// installing a file system of their own, so that they run exactly the
// program's code; they may add one module of their own.
#pragma once

#include "runtime/lifecycle.h"

namespace vt {

// Starts the modules, runs the main line and ends the process with its exit
// code through the module shutdown; never returns. A failure that nothing
// handled goes to the handler of last resort (exit code 250). `extra`, when
// given, starts before every other module and so stops after all of them.
[[noreturn]] void RunProgram(int argc, char** argv, const ModuleSteps* extra = nullptr);

}  // namespace vt
