#include "driver/settings.h"

#include "driver/cmd_line.h"
#include "driver/switch_table.h"
#include "runtime/file_utils.h"

#ifndef VANTRECK_DEFAULT_DIRECTORY
#error "VANTRECK_DEFAULT_DIRECTORY must be defined by the build"
#endif

namespace vt {

std::string DefaultDirectory() { return VANTRECK_DEFAULT_DIRECTORY; }

TRunSettings EvaluateSettings() {
  TRunSettings settings;

  for (const TSwitch& row : SwitchTable()) {
    if (row.read != nullptr) row.read(row, settings);
  }

  ParamValue(1, settings.directory);
  if (settings.directory.empty()) settings.directory = DefaultDirectory();
  NormaliseDirectory(settings.directory);

  TMergeSettings& merge = settings.merge;
  merge.enabled = merge.enabled && !merge.mergePath.empty();
  return settings;
}

}  // namespace vt
