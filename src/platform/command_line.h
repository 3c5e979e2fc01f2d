// Command-line conventions: which characters introduce a switch on this
// platform, and how Windows hands the parameters over.
#pragma once

#include <string_view>

namespace vt::platform {

// The characters that introduce a switch: "-" on POSIX, where "/" starts an
// absolute path; "/" and "-" on Windows.
extern const std::string_view kSwitchPrefixes;

#ifdef _WIN32
// The UTF-16 parameters of wmain (Windows programs are built with -municode,
// so no parameter passes through the ANSI code page) as UTF-8, for
// SetCommandLine; they live as long as the process.
char** Utf8CommandLine(int argc, wchar_t** argv);
#endif

}  // namespace vt::platform
