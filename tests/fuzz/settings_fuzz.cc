// The command line and the evaluation of the run settings. The input is the
// parameters after the program, separated by zero bytes (at most 16). The
// settings must come out well formed whatever the parameters, and the merge
// cut-off must be computable for any day count.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/cmd_line.h"
#include "driver/settings.h"
#include "fuzz/fuzz_support.h"
#include "merge/merge_plan.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "runtime/lifecycle.h"

using namespace vt;

namespace {

// A normalised directory ends in a separator (or in ':' or '\\', which it
// keeps as they are).
bool EndsInSeparator(const std::string& path) {
  return !path.empty() &&
         (path.back() == platform::kSeparator || path.back() == ':' || path.back() == '\\');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Begin();
  std::vector<std::string> params(1);
  for (size_t i = 0; i < size && params.size() <= 16; ++i) {
    if (data[i] == 0) {
      params.emplace_back();
    } else {
      params.back() += char(data[i]);
    }
  }
  if (params.size() > 16) params.pop_back();
  const fuzz::CommandLine commandLine(params);

  const TRunSettings settings = EvaluateSettings();
  // Cut to 255 characters, then the separator; a directory of spaces only
  // comes out empty (the current directory).
  fuzz::Check((settings.directory.empty() || EndsInSeparator(settings.directory)) &&
                  settings.directory.size() <= 256,
              "directory not normalised", settings.directory);
  const TMergeSettings& merge = settings.merge;
  fuzz::Check(merge.mergePath.empty() ||
                  (EndsInSeparator(merge.mergePath) && merge.mergePath.size() <= 256),
              "merge path not normalised", merge.mergePath);
  fuzz::Check(!merge.enabled || !merge.mergePath.empty(), "merging without a merge path");
  fuzz::Check(settings.listAll == HasSwitch("a") && settings.deleteOld == HasSwitch("dx") &&
                  settings.moveOld == HasSwitch("Mx"),
              "flag switches");
  if (merge.enabled) {
    fuzz::Check(merge.perDay == HasSwitch("MERGE_PER_DAY") ||
                    (!merge.perDay && HasSwitch("MERGE_ALL")),
                "merge mode");
    TMergeSettings cut;
    cut.days = merge.days;
    cut.perDay = merge.perDay;
    cut.mergePath = merge.mergePath;
    // Any day count against the earliest, a typical and the latest moment.
    for (TMoment newest : {TMoment(0), TMoment(1008287999), TMoment(0x7FFFFFFF)}) {
      ComputeMergeCutOff(cut, newest);
    }
  }
  for (int i = 0; i <= platform::ParamCount(); ++i) {
    const std::string param = ParamText(i);
    fuzz::Check(param.size() + 2 >= platform::ParamStr(i).size(), "unquoting lost text");
    IsTraceSwitch(param);
  }
  std::string first;
  if (FindParam(1, first)) {
    fuzz::Check(!first.empty() && platform::kSwitchPrefixes.find(first[0]) == std::string::npos,
                "first parameter is a switch", first);
  }
  return 0;
}
