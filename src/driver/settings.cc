#include "driver/settings.h"

#include "driver/cmd_line.h"
#include "driver/operator_switches.h"
#include "runtime/file_utils.h"
#include "runtime/format.h"

#ifndef VANTRECK_DEFAULT_DIRECTORY
#error "VANTRECK_DEFAULT_DIRECTORY must be defined by the build"
#endif

namespace vt {

namespace {

// MERGE_PER_DAY or MERGE_ALL: found with an empty value means the default day
// count; a value that is not a number leaves merging off.
bool ReadDaySwitch(std::string_view name, int32_t defaultDays, TMergeSettings& merge) {
  std::string value;
  if (!SwitchValue(name, value)) return false;
  if (value.empty()) {
    merge.days = defaultDays;
    merge.enabled = true;
  } else {
    int32_t days = 0;
    merge.enabled = TextToInt(value, days);
    merge.days = merge.enabled ? days : 0;
  }
  return true;
}

}  // namespace

std::string DefaultDirectory() { return VANTRECK_DEFAULT_DIRECTORY; }

TRunSettings EvaluateSettings() {
  TRunSettings settings;

  settings.listAll = HasSwitch("A");
  settings.deleteOld = HasSwitch("DX");
  settings.moveOld = HasSwitch("MX");

  TMergeSettings& merge = settings.merge;
  if (SwitchValue("MERGE_PATH", merge.mergePath)) NormaliseDirectory(merge.mergePath);
  if (ReadDaySwitch("MERGE_PER_DAY", 10, merge)) merge.perDay = true;
  // MERGE_ALL is honoured only when MERGE_PER_DAY did not enable merging.
  if (!merge.enabled && ReadDaySwitch("MERGE_ALL", 30, merge)) merge.perDay = false;
  merge.skipMerged = HasSwitch("SKIP_MERGED");

  ParamValue(1, settings.directory);
  if (settings.directory.empty()) settings.directory = DefaultDirectory();
  NormaliseDirectory(settings.directory);

  merge.enabled = merge.enabled && !merge.mergePath.empty();
  ReadOperatorSwitches(settings);
  return settings;
}

}  // namespace vt
