// Command-line module ("CmdLine"): switches and positional parameters.
//
// Parameters are numbered from 1; parameter 0, the program, is never looked
// at. A switch is a parameter that starts with one of the platform's switch
// prefixes (platform::kSwitchPrefixes), then the switch name in any letter
// case, then nothing or ":" or "=" and a value: -A, -a:, -MERGE_ALL=20. Any
// other non-empty parameter is positional. Surrounding quotes ("..." or
// '...', one pair) are removed from parameters and values.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vt {

// Removes one pair of matching quotes (" or ') around a text of at least two
// characters; any other text is answered unchanged.
std::string Unquote(std::string_view text);
// Parameter i, unquoted; empty when there is none.
std::string ParamText(int i);

// The first parameter that is switch `name` decides: answers true and its
// value (unquoted, possibly empty). `value` is cleared first.
bool FindSwitch(std::string_view name, std::string& value);
// The same lookup for a switch with several names: the first parameter that
// is a form of any of `names`, or the long form `longName` (none when empty),
// decides. FindSwitch is this lookup for one name.
bool FindSwitchForms(std::span<const std::string_view> names, std::string_view longName,
                     std::string& value);
bool HasSwitch(std::string_view name);
// FindSwitch with the value cut to 255 characters.
bool SwitchValue(std::string_view name, std::string& value);

// The long form of switch `name`: "--NAME", then nothing or ":" or "=" and a
// value, in any letter case ("--dry-run", "--HELP=x"). Long forms are this
// program's addition; they start with "--" on every platform.
bool FindLongSwitch(std::string_view name, std::string& value);

// The same matches for one unquoted parameter.
bool MatchSwitch(std::string_view param, std::string_view name, std::string& value);
bool MatchLongSwitch(std::string_view param, std::string_view name, std::string& value);
// True when the parameter starts with one of the platform's switch prefixes.
bool IsSwitchParam(std::string_view param);

// The n-th (1-based) positional parameter, unquoted. `value` is cleared first.
bool FindParam(int n, std::string& value);
// FindParam with the value cut to 255 characters.
bool ParamValue(int n, std::string& value);

}  // namespace vt
