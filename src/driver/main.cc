// Vantreck: audits a directory of BGL files.
#include "driver/program.h"
#include "platform/command_line.h"

#ifdef _WIN32
// Built with -municode: the parameters arrive in UTF-16, so a path outside
// the ANSI code page reaches the program whole.
int wmain(int argc, wchar_t** argv) {
  vt::RunProgram(argc, vt::platform::Utf8CommandLine(argc, argv));
}
#else
int main(int argc, char** argv) { vt::RunProgram(argc, argv); }
#endif
