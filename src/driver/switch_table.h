// The switch table: one row per switch of this program, read by everything
// that knows about switches: the settings evaluation (each row's reader),
// the warnings (unknown switches, values, each row's own checks), the usage
// text and through it the man page, the refusal of look-alikes of the
// safety switches, and the tests. A new switch is one row here and the code
// that uses its setting.
//
// A row is read with the command line's lookup (FindSwitchForms, which for a
// switch of one name is FindSwitch): the first parameter that is one of its
// forms decides.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "record/run_settings.h"

namespace vt {

enum class TSwitchValue {
  kNone,      // -A; a value given is warned about and ignored
  kOptional,  // -MERGE_PER_DAY[:N]
  kNeeded,    // -REPORT:FILE
};

struct TSwitch {
  // After the prefix, in upper case; the first is the switch's own name (the
  // one warnings name), the others are its short aliases (-H, -?).
  std::vector<std::string_view> names = {};
  // After "--", as the usage text shows it (matched in any letter case);
  // empty when the switch has no long form.
  std::string_view longName = {};
  TSwitchValue value = TSwitchValue::kNone;
  std::string_view valueName = {};  // "N", "DIR", "FILE" in the usage text
  // The usage text of the switch, its default included: lines of at most 57
  // characters, separated by line breaks.
  std::string help = {};
  // Names whose look-alikes are refused before the run (a name within two
  // edits, or one contained in the parameter), and the accepted forms as the
  // refusal states them. Empty: the switch is not guarded.
  std::vector<std::string> lookAlikes = {};
  std::string_view acceptedForms = {};
  // What the warning about a value given to a switch that takes none says
  // after "PARAM: -NAME takes no value".
  std::string_view valueIgnored = "; the value is ignored";
  // Sets the switch's fields of the settings from the command line; null for
  // switches answered before the run (help, version) or read elsewhere (the
  // trace switch, at start-up).
  void (*read)(const TSwitch& row, TRunSettings& settings) = nullptr;
  // Appends the switch's own warnings about the evaluated settings; null
  // when it has none.
  void (*warn)(const TSwitch& row, const TRunSettings& settings,
               std::vector<std::string>& warnings) = nullptr;
};

// Every switch, in the order of the usage text. The warnings of the rows come
// in this order too.
std::span<const TSwitch> SwitchTable();
// The row whose first name is `name`; null when there is none.
const TSwitch* SwitchNamed(std::string_view name);

// The first parameter that is a form of the row decides: true and its value.
bool FindRow(const TSwitch& row, std::string& value);
bool RowGiven(const TSwitch& row);
// Whether one parameter is a form of the row; sets `value` when it is.
bool IsFormOf(const TSwitch& row, std::string_view param, std::string& value);
// The row's item in the usage text: "-MERGE_PER_DAY[:N]", "-HELP, -H, -?,
// --help".
std::string UsageItem(const TSwitch& row);

// -THREADS:N into settings.readAheadThreads (0 to kMaxReadAheadThreads);
// absent, or not such a number: kReadAheadAutomatic. The -THREADS row's
// reader.
void ReadThreadsSwitch(TRunSettings& settings);
// The warning for a -THREADS that gave no usable number to `settings`; empty
// otherwise. The -THREADS row's warning.
std::string ThreadsSwitchWarning(const TRunSettings& settings);

}  // namespace vt
