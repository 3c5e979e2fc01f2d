// Command-line conventions: which characters introduce a switch on this
// platform.
#pragma once

#include <string_view>

namespace vt::platform {

// The characters that introduce a switch: "-" on POSIX, where "/" starts an
// absolute path; "/" and "-" on Windows.
extern const std::string_view kSwitchPrefixes;

}  // namespace vt::platform
